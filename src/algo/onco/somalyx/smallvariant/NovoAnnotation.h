// NovoAnnotation.h: the annotation of one record of Somalyx's small-variant
// detector: the site's reads and read-by-allele table handed to the
// detector's annotators through an AnnotationContextZIdeda, and what they
// found handed back for the filters.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/region/AnnotationSite.h"
#include "readdata/vcf/Allele.h"

class Annotator;
class AlgoContext;
class Read;
class VCFHeader;
class VCFRecord;
struct ReadClip;

namespace onco::somalyx {

// The engine's state at the site; borrowed for one call. Changed: every ALT
// but the annotated one gets length 0.
struct NovoAnnotationSite : AnnotationSite {
  const std::list<Read*>* regionReads = nullptr;  // the reads the region was built from
  // reads->size() rows of alts->size() + 1 log10 likelihoods (REF first).
  // Changed: the REF entry of every read outside the annotated set becomes NaN.
  std::vector<double>* likelihoods = nullptr;
  const std::vector<std::uint32_t>* clipStatus = nullptr;
  std::int32_t altIndex = 0;            // the annotated ALT, from 0
  const Allele* repeatRef = nullptr;    // REF of the site's longest event (padding base first)
  // Per ALT, the event that introduced it: its REF and its ALT normalised to
  // repeatRef.
  const std::vector<std::pair<Allele, Allele>>* altEvents = nullptr;
};

// What the annotators computed for the filters.
struct NovoAnnotationResult {
  std::int32_t repeatUnitLength = 0;
  std::string repeatUnit;
  std::int32_t refRepeatCount = 0, altRepeatCount = 0;
  double medianLeftOffset = -1, medianRightOffset = -1;
  double madLeftOffset = -1, madRightOffset = -1;
  std::int32_t normalAltQualSum = 0;
  std::int32_t normalAltDepth = 0;
};

// The reads the annotators see carry this status bit.
inline constexpr std::uint32_t kClipAnnotate = 0x80;

// Runs `annotators` in order on `record` (its REF, ALT and the detector's
// own values already in place) over the reads with kClipAnnotate; the
// annotators' exceptions pass through.
NovoAnnotationResult annotateCall(const NovoAnnotationSite& site,
                                  const std::vector<std::unique_ptr<Annotator>>& annotators, VCFRecord& record);

}  // namespace onco::somalyx
