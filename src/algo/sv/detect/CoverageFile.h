// CoverageFile.h: read counts per reference position from ".bpu" coverage
// files (stem + "_" + contig + ".bpu": one little-endian int32 per position,
// no header), and the mean coverage of a window per sample.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/detect/ContigLengths.h"

namespace sv {

// The open coverage files of one stem, by contig. An entry is made on the
// first query of its contig and kept: a missing file is not looked for again.
// Used on one thread.
class CoverageHandles {
 public:
  struct Entry {
    std::uint64_t length = 0;  // bytes; 0 for a missing file
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream{nullptr, &std::fclose};
    std::string path;
  };

  // The entry of `contig`, opening its file on first use. Throws
  // std::runtime_error "Failed to process coverage file PATH: REASON" for a
  // file that exists but cannot be opened or positioned, and one naming the
  // file for a length that is no whole number of counts or, with contig
  // lengths set, more counts than its contig has bases.
  Entry& open(std::string_view stem, std::string_view contig);
  std::size_t size() const { return entries_.size(); }
  // The reference's contigs, which must outlive the table; none: files are
  // not checked against them.
  void setContigs(const ContigLengths* contigs) { contigs_ = contigs; }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
  const ContigLengths* contigs_ = nullptr;
};

// Mean count over 1-based positions [a, b), in single precision. Positions past
// the file's last value count as 0, and so does position 0, which no file
// holds; 0.0 when a >= b or there is no file. Throws std::runtime_error
// "Failed to read coverage file PATH, corrupted/truncated file at offset N"
// when the file holds fewer values than it did when opened, and one naming
// the file, the position and the value for a negative count.
float meanCoverage(CoverageHandles& handles, std::string_view stem, std::int64_t a,
                   std::int64_t b, std::string_view contig);

// One mean per stem over [min(a, b), max(a, b)) of contig 1, or -1.0 for
// each when the two contigs differ (contig 2 "=" is contig 1).
std::vector<float> sampleCoverage(std::vector<CoverageHandles>& handles,
                                  const std::vector<std::string>& stems, std::int64_t a,
                                  std::int64_t b, std::string_view contig1,
                                  std::string_view contig2);

// `sampleCoverage` over [a - 50, a + 50), from 0 when a < 50.
std::vector<float> windowCoverage(std::vector<CoverageHandles>& handles,
                                  const std::vector<std::string>& stems, std::int64_t a,
                                  std::string_view contig);

}  // namespace sv
