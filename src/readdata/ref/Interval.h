// Interval.h: genomic ranges as the interval inputs produce them, and the region-string parser.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// 0-based, half-open range on a contig. `contig` is not owned. An end of kIntervalToEnd
// means "to the end of the contig"; users clip it to the contig's length.
struct Interval {
  const char* contig = nullptr;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

inline constexpr std::uint32_t kIntervalToEnd = 0xFFFFFFFFu;

// An interval of an IntervalList: `contig` points at the list's own copy of the name.
struct NamedInterval {
  const char* contig = nullptr;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint8_t reverseStrand = 0;  // 1 only for "-" rows of Picard-style lists
  std::string name;                // empty when the input gives none

  // The naming rule of merging: keeps this name, adds `other`'s after a "|".
  void appendName(const NamedInterval& other);
};

// Parses one region string as users write it, 1-based and inclusive: "chr1",
// "chr1:1000", "chr1:1000-2000", "chr1:1000-", "chr1:1000+500", into `out` as a
// 0-based half-open range. The contig name is the text before the LAST ':'. On success
// out.contig points at `text` and that ':' has been overwritten with a NUL; on failure
// `text` is unchanged. Numbers are unsigned decimal and must fit in 32 bits; nothing may
// follow the last one. Prints nothing.
bool parseRegion(Interval& out, char* text);

// Parses the comma-separated region strings of `text` (cut in place) with parseRegion and
// appends each that names a contig to `out`, its contig pointing into `text`; empty
// pieces are skipped. On a piece that does not parse, writes "Failed to parse interval
// string <piece>" to stderr and returns false; the pieces before it are appended.
bool parseRegionList(char* text, std::vector<Interval>& out);
