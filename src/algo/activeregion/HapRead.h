// HapRead.h: a candidate haplotype shown as a read of the haplotype BAM
// output, named "HAPLOTYPE".
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/reads/Read.h"

class Haplotype;

namespace activeregion {

// Points at the haplotype's bases and CIGAR, which must outlive it; owns
// its qualities (all 'N', 78, one per base). Placed over the haplotype's
// reference span, mapping quality 60, flag 64, its mate position its own
// start; contig, mate contig, read group and the other fields come from
// `templateRead`. Written without a read-group tag.
class HapRead : public Read {
 public:
  HapRead(const Haplotype& haplotype, const Read& templateRead);
  ~HapRead() override;

 private:
  std::vector<std::uint8_t> quals_;
};

}  // namespace activeregion
