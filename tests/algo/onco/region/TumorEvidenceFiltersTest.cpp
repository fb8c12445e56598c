// TumorEvidenceFiltersTest.cpp: the t_lod_fstar and low_t_alt_frac rules the
// haplotype-based tumor-normal callers share: strictly below the minimum
// filters, the minimum itself and NaN pass, and each rule reads its own value.
#include "algo/onco/region/TumorEvidenceFilters.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TumorEvidenceFiltersTest, BelowTheMinimumOnly) {
  const onco::TumorEvidenceOptions options{6.3, 0.015};
  struct Case {
    const char* what;
    double tlod, tumorAltFrac;
    std::set<std::string> filters;
  };
  const Case cases[] = {
      {"both well above", 20, 0.3, {}},
      {"both at their minimum", 6.3, 0.015, {}},
      {"TLOD just below", 6.29, 0.3, {"t_lod_fstar"}},
      {"fraction just below", 20, 0.0149, {"low_t_alt_frac"}},
      {"both below", 1, 0.001, {"low_t_alt_frac", "t_lod_fstar"}},
      // A value that is not a number fails no "below" test.
      {"NaN TLOD, low fraction", kNaN, 0.001, {"low_t_alt_frac"}},
      {"NaN fraction, low TLOD", 1, kNaN, {"t_lod_fstar"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> filters;
    onco::addTumorEvidenceFilters(options, c.tlod, c.tumorAltFrac, filters);
    EXPECT_EQ(filters, c.filters);
  }
}

// TNhaplotyper's filter_t_alt_frac defaults to 0: no fraction is below it.
TEST(TumorEvidenceFiltersTest, ZeroFractionMinimumNeverFilters) {
  std::set<std::string> filters = {"str_contraction"};
  onco::addTumorEvidenceFilters({6.3, 0}, 20, 0, filters);
  EXPECT_EQ(filters, (std::set<std::string>{"str_contraction"})) << "names already there stay";
}

}  // namespace
