// NovoAnnotation.cpp: one record of the detector through its annotators.
#include "algo/onco/somalyx/smallvariant/NovoAnnotation.h"

#include <limits>

#include "algo/annotator/Annotator.h"
#include "algo/onco/annotators/AnnotationContextZIdeda.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco::somalyx {

NovoAnnotationResult annotateCall(const NovoAnnotationSite& site,
                                  const std::vector<std::unique_ptr<Annotator>>& annotators, VCFRecord& record) {
  std::vector<double>& table = *site.likelihoods;
  std::vector<Allele>& alts = *site.alts;
  const std::size_t width = alts.size() + 1;
  const std::vector<std::uint32_t>& status = *site.clipStatus;
  // Reads outside the record's span drop out for every annotator, and so,
  // for the rest of the site, do the ALTs not annotated here.
  for (std::size_t r = 0; r < status.size() && (r + 1) * width <= table.size(); ++r)
    if ((status[r] & kClipAnnotate) == 0) table[r * width] = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t j = 0; j < alts.size(); ++j)
    if (static_cast<std::int32_t>(j) != site.altIndex) alts[j].length = 0;

  onco_annotation::AnnotationContextZIdeda c;
  c.setSite(site, table.data());
  c.pileup = site.regionReads;
  c.longestRef = site.repeatRef;
  c.eventRefs = site.altEvents;
  c.readStatus = site.clipStatus;
  c.statusMask = kClipAnnotate;
  c.calledAlt = site.altIndex;
  c.annotate(annotators, record);

  NovoAnnotationResult out;
  out.repeatUnitLength = c.repeatUnitLength;
  out.repeatUnit = c.repeatUnit;
  out.refRepeatCount = c.refRepeatCount;
  out.altRepeatCount = c.altRepeatCount;
  out.medianLeftOffset = c.medianLeftOffset;
  out.medianRightOffset = c.medianRightOffset;
  out.madLeftOffset = c.madLeftOffset;
  out.madRightOffset = c.madRightOffset;
  out.normalAltQualSum = c.normalAltQualSum;
  out.normalAltDepth = c.normalAltCount;
  return out;
}

}  // namespace onco::somalyx
