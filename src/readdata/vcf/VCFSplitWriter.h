// VCFSplitWriter.h: writes a multi-sample call set as a sites file plus one
// file per sample group, the pieces linked by the INFO key RECID.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/GVCFWriter.h"

// Temporary files (written by ordinary GVCFWriter clones) hold whole
// records; the split happens on the merge thread while a shard's range is
// appended. The main file gets CHROM to FILTER and INFO "RECID=n;..."; each
// group file CHROM, POS, five dots, "RECID=n", FORMAT and its samples'
// columns. The creator declares RECID in the header before writeHeader.
class VCFSplitWriter : public GVCFWriter {
 public:
  // In a sample's group number: marks the last sample column of its group.
  static constexpr std::int32_t kLastOfGroup = 1 << 30;

  explicit VCFSplitWriter(std::string name);
  ~VCFSplitWriter() override;

  // Opens the main output at `path` and one plain writer per group; a
  // group's name is its output path, and `groups` maps it to its samples'
  // column indexes (every column in exactly one group, which the creator
  // has checked; std::invalid_argument otherwise).
  void open(const std::string& path, const std::map<std::string, std::vector<int>>& groups);
  // The header without samples to the main output, each group's samples to
  // its own.
  void writeHeader(VCFHeader& header) override;
  void close() override;
  void enableAsync(thread_coop* pool) override;

  const std::vector<std::string>& groupPaths() const { return groupPaths_; }

 protected:
  void copy(IOHandle* source, GenomeIndex::ContigIndex& tci) override;

 private:
  using VCFWriter::open;

  std::vector<std::string> groupPaths_;
  std::vector<std::int32_t> sampleGroup_;  // per sample column; -1: none
  std::vector<std::unique_ptr<VCFWriter>> writers_;
  std::int32_t recordId_ = 0;
};
