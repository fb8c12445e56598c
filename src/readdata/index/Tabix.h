// Tabix.h: the genome index kept in "<data file>.tbi", in the published tabix
// format (binning scheme plus a linear index of 16384-position windows).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"

class IOHandle;

class Tabix : public GenomeIndex {
 public:
  static constexpr std::int32_t kMagic = 0x01494254;  // "TBI\1"
  // The binning scheme covers positions below 2^29.
  static constexpr std::uint32_t kMaxPosition = 1u << 29;
  static constexpr int kWindowShift = 14;
  // Saving folds bins whose chunks span less than this into their parents.
  static constexpr std::int64_t kMinBinSpan = 65536;
  // Coarse lazy indexes fold further when a contig is acquired.
  static constexpr std::int64_t kCoarseBinSpan = 262144;

  struct Header {
    std::int32_t magic = 0;
    std::int32_t n_ref = 0;
    std::int32_t format = 0;
    std::int32_t col_seq = 0;
    std::int32_t col_beg = 0;
    std::int32_t col_end = 0;
    std::int32_t meta = 0;
    std::int32_t skip = 0;
    std::int32_t l_nm = 0;
  };

  // The index of one contig. Not thread-safe while built; a loaded one is
  // only read (in lazy mode its data come and go under the Tabix's mutex).
  class Index : public GenomeIndex::ContigIndex {
   public:
    explicit Index(const char* name);
    ~Index() override;

    bool query(std::uint32_t start, std::uint32_t end,
               std::vector<GenomeIndex::Chunk>& chunks) const override;
    // std::runtime_error for a record reaching beyond kMaxPosition.
    void add(std::uint32_t start, std::uint32_t end, std::int64_t offset) override;
    void add(const GenomeIndex::ContigIndex& other, const BlockMap& map) override;
    void shift(std::int32_t count, std::int64_t offset) override;
    // Folds bins whose chunks span less than `minSpan` (in compressed bytes
    // when `compressedUnits`) into their parents, finest level first.
    void compactBins(std::int64_t minSpan, bool compressedUnits);

    using Bins = std::map<std::uint32_t, std::vector<GenomeIndex::Chunk>>;
    const Bins& bins() const { return bins_; }
    const std::vector<std::int64_t>& linearOffsets() const { return linearOffsets_; }
    std::int32_t firstWindow() const { return firstWindow_; }      // -1: data dropped (lazy)
    std::int64_t sectionOffset() const { return sectionOffset_; }  // -1: not from a file

   private:
    friend class Tabix;
    // Reads this contig's section of a .tbi file; false on a short read
    // (`error` empty) or a section that cannot be sound (`error` says why).
    // `dataEnd`: the virtual offset of the end of the data file, -1 when
    // unknown. The pseudo-bin gives the record count and is not kept as a bin.
    bool readSection(IOHandle& in, std::int64_t dataEnd, std::string& error);
    // Why the section just read cannot be sound, or the empty text: a
    // negative count, a repeated bin, a bin the scheme lacks or past the
    // linear index, a pseudo-bin of another shape, an offset below 0 or past
    // the data, a chunk that ends before it begins or lies outside the
    // contig's records, windows that go back.
    std::string sectionFault(bool twice, std::uint32_t repeated, bool hasMeta,
                             const std::vector<GenomeIndex::Chunk>& meta, std::int64_t dataEnd) const;
    void dropData();

    // False when featureCount_ stands in for a record count: loaded from a
    // .tbi file without htslib's pseudo-bin of counts, it counts chunks, and
    // so does an index merged from such a one. Only real counts are saved.
    bool countsRecords_ = true;
    std::int32_t refcnt_ = 0;
    std::int32_t firstWindow_ = 0;
    std::int64_t sectionOffset_ = -1;
    std::vector<std::int64_t> linearOffsets_;
    Bins bins_;
    Bins::iterator currentBin_;  // bins_.end(): none
  };

  // The smallest bin holding [start, end) (end above start, at most kMaxPosition).
  static std::uint32_t binOf(std::uint32_t start, std::uint32_t end);

  explicit Tabix(const Param& param);
  ~Tabix() override;

  std::unique_ptr<GenomeIndex> clone() const override;
  std::unique_ptr<ContigIndex> newContigIndex(const char* name) const override;
  bool load(const std::string& dataPath) override;
  // Folds small bins (unless fullIndex), so it is the last operation. Each
  // contig whose records are counted gets the pseudo-bin of counts that
  // htslib writes, which bcftools and samtools read as the contig's count.
  bool save(const std::string& dataPath) override;
  // In lazy mode the first user of a contig reads its data back from the
  // .tbi file (std::runtime_error when that fails) and the last one to
  // release it drops them.
  ContigIndex* getContigIndex(const std::string& name) override;
  void releaseContigIndex(ContigIndex* index) override;

  const Header& header() const { return header_; }
  std::int64_t noCoorCount() const { return noCoorCount_; }
  std::int64_t minBinSpan() const { return minBinSpan_; }

 private:
  bool loadIndices(IOHandle& in, std::string& error);
  static std::string headerFault(const Header& header);
  // No tab-separated format keeps a position past this column.
  static constexpr std::int32_t kMaxColumn = 65535;

  Header header_;
  std::int64_t noCoorCount_ = 0;
  std::int64_t minBinSpan_;
  std::int64_t dataEnd_ = -1;  // the data file's end as a virtual offset; -1: unknown
  std::mutex mutex_;  // guards lazily loaded contig data
  std::string tbiPath_;
  std::unique_ptr<IOHandle> reloadHandle_;
};
