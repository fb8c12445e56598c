// DebugLoci.h: the regions a region caller prints debug listings for, from a
// text such as "chr1:100-200,chr2#6" (the `dbgloc` environment variable).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace activeregion {

// A value: each caller owns its own, read once when it is made and only read
// afterwards, so any thread may ask it.
class DebugLoci {
 public:
  DebugLoci() = default;
  // Comma-separated region strings, then optionally "#" and the level
  // (default 1). "*" matches every region; pieces that do not parse are
  // skipped. A null text gives no loci.
  explicit DebugLoci(const char* text);
  // The loci of the `dbgloc` environment variable, none when it is unset. Every
  // caller reads its own copy when it is made.
  static DebugLoci fromEnvironment();

  // The level when [start, end) of `contig` overlaps a locus, else 0.
  int match(const char* contig, std::uint32_t start, std::uint32_t end) const;

 private:
  struct Locus {
    std::string contig;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  std::vector<Locus> loci_;
  int level_ = 0;
};

}  // namespace activeregion
