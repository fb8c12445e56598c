// PairOrientationCountsAnnotator.cpp: FORMAT F1R2 and F2R1 from the
// informative reads.
#include "algo/onco/annotators/PairOrientationCountsAnnotator.h"

#include <cstdint>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/RawData.h"
#include "algo/onco/annotators/InformativeReads.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco_annotation {

// Counts, for each sample column, the informative reads of every allele in each of the two pair
// orientations. informativeAlleles settles which allele a read speaks for, the flag word settles
// the orientation, and the totals are written allele by allele with REF first. It needs only the
// base context, and it weighs all ALTs rather than a single called one.
const AnnotationDescriptor PairOrientationCountsAnnotator::kKeys[] = {
    {AnnotationDescriptor::kFormat, "F1R2", "R", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting each allele\""},
    {AnnotationDescriptor::kFormat, "F2R1", "R", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

PairOrientationCountsAnnotator::~PairOrientationCountsAnnotator() = default;

std::unique_ptr<Annotator::RawData> PairOrientationCountsAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

void PairOrientationCountsAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  if (c.reads == nullptr) return;
  const std::vector<Allele>& alts = *c.alts;
  for (std::size_t col = 0; col < c.samples->size(); ++col) {
    // Sized for all ALTs, those of length 0 included, so that the allele number from
    // informativeAlleles can be used as the index unchanged.
    std::vector<std::int32_t> f1r2(alts.size() + 1, 0), f2r1(alts.size() + 1, 0);
    const std::vector<std::int32_t> alleles = informativeAlleles(c, (*c.inputIndexOfSample)[col]);
    for (std::size_t i = 0; i < alleles.size(); ++i) {
      // Covers reads of other samples too, since the list has an entry for each clip at the site.
      if (alleles[i] < 0) continue;
      const Read& read = *(*c.reads)[i].read;
      // The flag as read: an unpaired read is no first of pair whatever it
      // stores, so a forward one counts in F2R1 and a reverse one in F1R2.
      const bool first = (read.flag & 0x40) != 0;
      ++(first != isReverseStrand(read) ? f1r2 : f2r1)[static_cast<std::size_t>(alleles[i])];
    }
    const std::string& name = (*c.samples)[col];
    for (std::size_t a = 0; a <= alts.size(); ++a) {
      // An ALT without bases gets no value, so later ones move up: with ALT lengths 1, 0 and 2
      // each key receives three values, for REF, the first ALT and the third.
      if (a > 0 && alts[a - 1].length == 0) continue;
      setFormat(record, name, "F1R2", f1r2[a]);
      setFormat(record, name, "F2R1", f2r1[a]);
    }
  }
}

}  // namespace onco_annotation
