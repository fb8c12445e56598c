// TumorEvidenceFilters.h: the FILTER rules on a call's tumor evidence that
// TNhaplotyper and Somalyx's small-variant detector apply alike:
// t_lod_fstar and low_t_alt_frac.
#pragma once
#include <set>
#include <string>

namespace onco {

// Each caller fills it from its own options.
struct TumorEvidenceOptions {
  double minTumorLod = 0;      // min_tumor_lod
  double minTumorAltFrac = 0;  // filter_t_alt_frac
};

// Adds t_lod_fstar when `tlod` is below the minimum and low_t_alt_frac when
// the tumor's ALT fraction is; a value equal to its minimum, or NaN, adds
// nothing.
void addTumorEvidenceFilters(const TumorEvidenceOptions& options, double tlod, double tumorAltFrac,
                             std::set<std::string>& filters);

}  // namespace onco
