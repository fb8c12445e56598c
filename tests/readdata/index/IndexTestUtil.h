// IndexTestUtil.h: block maps, record feeding and feature parsing for the
// index tests.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/stream/BlockMap.h"
#include "readdata/index/GenomeIndex.h"
#include "testutil/TempDir.h"

namespace indextest {

inline BlockMap blockMap(
    std::initializer_list<std::pair<const std::int64_t, std::int64_t>> entries) {
  BlockMap map;
  map.insert(entries);
  return map;
}

// Feeds records to an index the way a writer does: a contig index per run
// of records of one contig, started at the offset where its first record
// begins.
class IndexFeeder {
 public:
  explicit IndexFeeder(GenomeIndex& index) : index_(index) {}
  void record(const std::string& contig, std::uint32_t start, std::uint32_t end,
              std::int64_t before, std::int64_t after) {
    if (!current_ || current_->name() != contig) {
      finish();
      current_ = index_.newContigIndex(contig.c_str());
      current_->setOffset(before);
    }
    current_->add(start, end, after);
  }
  void finish() {
    if (!current_) return;
    current_->finish();
    index_.addContigIndex(std::move(current_));
  }

 private:
  GenomeIndex& index_;
  std::unique_ptr<GenomeIndex::ContigIndex> current_;
};

// One data line of a VCF or BED text: contig, 0-based half-open range.
struct Feature {
  std::string contig;
  std::uint32_t start = 0, end = 0;
};

// VCF: the end is that of REF, or of an END= in INFO when it reaches further.
// BED: columns 2 and 3. Header lines give false.
inline bool parseFeature(const std::string& line, bool bed, Feature& f) {
  if (line.empty() || line[0] == '#') return false;
  std::vector<std::string> cols;
  std::size_t pos = 0;
  while (cols.size() < 8) {
    std::size_t tab = line.find('\t', pos);
    cols.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
    if (tab == std::string::npos) break;
    pos = tab + 1;
  }
  f.contig = cols[0];
  if (bed) {
    f.start = static_cast<std::uint32_t>(std::stoul(cols[1]));
    f.end = static_cast<std::uint32_t>(std::stoul(cols[2]));
    return true;
  }
  f.start = static_cast<std::uint32_t>(std::stoul(cols[1]) - 1);
  f.end = f.start + static_cast<std::uint32_t>(cols[3].size());
  if (cols.size() > 7) {
    std::string info = ";" + cols[7];
    std::size_t at = info.find(";END=");
    if (at != std::string::npos)
      f.end = std::max<std::uint32_t>(f.end,
                                      static_cast<std::uint32_t>(std::stoul(info.substr(at + 5))));
  }
  return true;
}

}  // namespace indextest
