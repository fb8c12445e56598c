// SparseEvents.h: the selected sites of one window with a count-before
// table, so that a read or CIGAR block without a site is skipped with two
// look-ups; and the parsers that select the contamination sites from a
// population VCF's INFO text and a genotype VCF's sample column.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class SparseEvents {
 public:
  // `positions` ascending and distinct; those outside [first, end) are
  // dropped. std::runtime_error "assertion fail" when the list is not so.
  SparseEvents(std::uint32_t first, std::uint32_t end, const std::vector<std::uint32_t>& positions);

  // The number of kept positions below `p`, for first <= p <= end;
  // std::out_of_range otherwise.
  std::uint64_t getEventCntBefore(std::uint32_t p) const;
  const std::vector<std::uint32_t>& positions() const { return positions_; }
  std::uint32_t first() const { return first_; }
  std::uint32_t end() const { return end_; }

 private:
  std::uint32_t first_, end_;
  std::vector<std::uint64_t> before_;
  std::vector<std::uint32_t> positions_;
};

// The alleles of a population frequency entry, the minor one first.
struct PopulationFrequency {
  char major = 'N';
  char minor = 'N';
  double minorFrequency = 0;  // never above 0.5
};

// Reads the entry "<name>?{<allele>=<frequency>,<allele>}" of `info` (one
// character between the name and "{"), e.g. "CEU={A=0.30,G}". The first
// allele is the minor one unless its frequency is above 0.5. False when the
// text holds no such entry; throws std::runtime_error when its frequency is
// no number from 0 to 1.
bool parsePopulationFrequency(const std::string& info, const std::string& name, PopulationFrequency& out);

// Whether sample column `index` (tab-separated columns; a negative index is
// 0) has genotype "1/1" or its phased form "1|1" in the FORMAT key GT.
bool isHomVariant(const std::string& format, const std::string& samples, int index);
