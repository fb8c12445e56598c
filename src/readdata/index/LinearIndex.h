// LinearIndex.h: the genome index kept in "<data file>.idx" ("TIDX" files,
// version 3), with linear or interval-tree contig records.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "readdata/index/GenomeIndex.h"

class IOHandle;

class LinearIndex : public GenomeIndex {
 public:
  static constexpr std::int32_t kMagic = 0x58444954;  // "TIDX"
  // Size and time fields hold this 32-bit pattern when unknown.
  static constexpr std::int64_t kUnknown = 4294967295;
  static constexpr std::int32_t kBinWidth = 8000;
  static constexpr std::int32_t kCoarseBinWidth = 128000;
  static constexpr std::int32_t kOldDictionaryFlag = 0x8000;

  struct Header {
    std::int32_t magic = kMagic;
    std::int32_t indexType = 1;  // 1: linear records, 2: interval trees
    std::int32_t version = 3;
    std::string fileName;
    std::int64_t fileSize = kUnknown;
    std::int64_t timestamp = kUnknown;  // milliseconds
    std::string md5;
    std::int32_t flags = 0;
    std::vector<std::pair<std::string, std::string>> properties;
  };

  // The index type of new indexes: VCF_INDEX_TYPE as read by the first call
  // in the process; 1 unless it is 2.
  static std::int32_t indexTypeFromEnvironment();

  explicit LinearIndex(const Param& param);
  ~LinearIndex() override;

  std::unique_ptr<GenomeIndex> clone() const override;
  std::unique_ptr<ContigIndex> newContigIndex(const char* name) const override;
  bool load(const std::string& dataPath) override;
  // Rewrites the header's file fields and contig dictionary and coarsens the
  // linear records, so it is the last operation on the index.
  bool save(const std::string& dataPath) override;

  const Header& header() const { return header_; }
  std::int32_t binWidth() const { return binWidth_; }
  double optimizeThreshold() const { return optimizeThreshold_; }

 private:
  // Both leave `error` empty on a short read and say why otherwise.
  // `dataEnd`: the largest offset the data file holds, -1 when unknown.
  bool loadHeader(IOHandle& in, std::string& error);
  bool loadIndices(IOHandle& in, std::int64_t dataEnd, std::string& error);
  // Why the loaded contigs cannot be of the plain text `data` (of `dataEnd`
  // bytes), or the empty text: a contig's data, or an interval, that does
  // not begin or end at the start of a line (records are whole lines), or,
  // in `vcf` data, a contig whose first record is of another contig (a line
  // there that no index lists is noted for the data's readers).
  std::string lineStartFault(IOHandle& data, std::int64_t dataEnd, bool vcf);

  Header header_;
  std::int32_t binWidth_;
  double optimizeThreshold_;
};
