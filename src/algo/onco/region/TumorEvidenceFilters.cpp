// TumorEvidenceFilters.cpp: the FILTER rules on a call's tumor evidence that
// TNhaplotyper and Somalyx's small-variant detector share.
#include "algo/onco/region/TumorEvidenceFilters.h"

namespace onco {

void addTumorEvidenceFilters(const TumorEvidenceOptions& options, double tlod, double tumorAltFrac,
                             std::set<std::string>& filters) {
  // Written as "minimum > value" so that a NaN value passes both tests.
  if (options.minTumorLod > tlod) filters.insert("t_lod_fstar");
  if (options.minTumorAltFrac > tumorAltFrac) filters.insert("low_t_alt_frac");
}

}  // namespace onco
