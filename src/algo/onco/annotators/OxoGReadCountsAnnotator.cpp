// OxoGReadCountsAnnotator.cpp: pair orientations of the REF and called-ALT
// reads, and FOXOG.
#include "algo/onco/annotators/OxoGReadCountsAnnotator.h"

#include "algo/annotator/RawData.h"
#include "algo/onco/annotators/AnnotationContextZIdeda.h"
#include "algo/onco/annotators/TumorNormalReads.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco_annotation {

// Counts, for each sample column, the paired informative reads by pair orientation and by side,
// REF or called ALT. From the two ALT counts it then derives FOXOG, the share of ALT reads in the
// orientation where oxidation damage would show for this REF base. The counts are written for
// every kind of variant, but the fraction needs a single-base change and at least one ALT read.
const AnnotationDescriptor OxoGReadCountsAnnotator::kKeys[] = {
    {AnnotationDescriptor::kFormat, "ALT_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the alternate allele\""},
    {AnnotationDescriptor::kFormat, "ALT_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the alternate allele\""},
    {AnnotationDescriptor::kFormat, "FOXOG", "1", "Float", "\"Fraction of alt reads indicating OxoG error\""},
    {AnnotationDescriptor::kFormat, "REF_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the reference allele\""},
    {AnnotationDescriptor::kFormat, "REF_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the reference allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

OxoGReadCountsAnnotator::~OxoGReadCountsAnnotator() = default;

std::unique_ptr<Annotator::RawData> OxoGReadCountsAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

void OxoGReadCountsAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
  const AnnotationContextZIdeda& c = asZIdeda(context);
  if (c.reads == nullptr) return;
  // Looks at the record's own alleles, not the context's, and of the ALTs only at the first.
  const bool snv = record.ref.length == 1 && !record.alts.empty() && record.alts[0].length == 1;
  // Oxidised G reads as T on the strand it was read from: for REF A or C the
  // damage shows in F2R1 reads, otherwise in F1R2 ones.
  const bool refAC = record.ref.length >= 1 && (record.ref.bases[0] == 'A' || record.ref.bases[0] == 'C');
  for (std::size_t col = 0; col < c.samples->size(); ++col) {
    const std::int32_t sample = (*c.inputIndexOfSample)[col];
    const bool normal = sample == c.normalSample;
    int f1r2[2] = {0, 0}, f2r1[2] = {0, 0};  // by side: REF, ALT
    for (std::size_t i = 0; i < c.reads->size(); ++i) {
      if (!takesPart(c, i, sample)) continue;
      const Read& read = *(*c.reads)[i].read;
      // Pair orientation means nothing for an unpaired read, so bit 0x1 must be set.
      if (!passesMapQual(read, normal) || (read.flag & 0x1) == 0) continue;
      const int side = supportedSide(c, i);
      if (side < 0) continue;
      const bool reverse = (read.flag & 0x10) != 0, first = (read.flag & 0x40) != 0;
      // A forward first read and a reverse second read both land in F1R2, so the two mates of a
      // pair that face each other count in the same orientation. A reverse first read or a forward
      // second read lands in F2R1.
      ++(reverse != first ? f1r2 : f2r1)[side];
    }
    const std::string& name = (*c.samples)[col];
    record.addFormat(name, "ALT_F1R2", f1r2[1]);
    record.addFormat(name, "ALT_F2R1", f2r1[1]);
    record.addFormat(name, "REF_F1R2", f1r2[0]);
    record.addFormat(name, "REF_F2R1", f2r1[0]);
    // Also the divisor of FOXOG, hence the test for zero below. With 3 ALT reads in F1R2 and 1 in
    // F2R1, REF C gives 0.250 and REF G gives 0.750.
    const int alt = f1r2[1] + f2r1[1];
    if (alt > 0 && snv)
      record.addFormat(name, "FOXOG", "%.3f", static_cast<double>(refAC ? f2r1[1] : f1r2[1]) / alt);
    else
      record.addFormat(name, "FOXOG", "%s", ".");
  }
}

}  // namespace onco_annotation
