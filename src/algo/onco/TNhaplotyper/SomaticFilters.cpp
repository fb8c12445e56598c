// SomaticFilters.cpp: TNhaplotyper's site log-odds, called ALT, strand test
// and the filters of a call and of a region.
#include "algo/onco/TNhaplotyper/SomaticFilters.h"

#include <algorithm>
#include <cmath>

#include "algo/onco/region/SiteAlleles.h"
#include "algo/onco/region/TumorEvidenceFilters.h"
#include "base/math/Log10Math.h"

namespace onco::tnhaplotyper {
namespace {

// Scores a site's reads against its alleles and turns the scores into a called ALT and filter
// names. computeSiteLods fills the log-odds, calledAlt picks an ALT from them, and strandTest
// repeats the tumor part per strand for one ALT. addCallFilters marks a single candidate and has
// to come before summarizeRegion, which looks for the alt_allele_in_normal filter it sets. In a
// read's row the reference is at 0 and ALT k at k + 1.
constexpr double kLog10Of2 = 0.3010299956639812;
// In log10 units: the best allele must be more than about 1.58 times as likely as the second.
constexpr double kMargin = 0.2;

// log10((1 - f) 10^l0 + f 10^la); a fraction of 0 or 1 leaves the other term.
double mixture(double f, double l0, double la) { return log10Add(std::log10(1 - f) + l0, std::log10(f) + la); }

}  // namespace

int informativeAllele(const double* row, std::size_t n) {
  int best, second;
  mostLikelyAlleles(row, n, best, second);
  if (best < 0 || second < 0) return -1;
  return row[best] - row[second] > kMargin ? best : -1;
}

void computeSiteLods(const std::vector<SiteRead>& reads, std::size_t columns, SiteLods& lods) {
  const std::size_t nAlt = columns - 1;
  std::vector<std::int32_t> counts(columns, 0);
  for (const SiteRead& r : reads) {
    // Reads of mapping quality 0 do not shape the fractions, though the tumor sums below include
    // them.
    if (!r.tumor || r.mapq <= 0) continue;
    const int a = informativeAllele(r.row, columns);
    if (a >= 0) ++counts[static_cast<std::size_t>(a)];
  }
  lods.fraction.assign(nAlt, 0.0);
  for (std::size_t k = 0; k < nAlt; ++k) {
    const std::int32_t sum = counts[0] + counts[k + 1];
    // Other ALTs stay out of the ratio: counts of 6, 3 and 1 give 3/9 and 1/7.
    lods.fraction[k] = sum == 0 ? 0.0 : static_cast<double>(counts[k + 1]) / sum;
  }
  std::vector<double> tg(columns, 0.0), ng(columns, 0.0);
  for (const SiteRead& r : reads) {
    const double l0 = r.row[0];
    if (r.tumor) {
      tg[0] += l0;
      for (std::size_t k = 0; k < nAlt; ++k) tg[k + 1] += mixture(lods.fraction[k], l0, r.row[k + 1]);
    } else {
      if (r.decidingMapq == 0) continue;
      ng[0] += l0;
      // The normal is tested as heterozygous, an even mix of both alleles, hence the halving.
      for (std::size_t k = 0; k < nAlt; ++k) ng[k + 1] += log10Add(r.row[k + 1], l0) - kLog10Of2;
    }
  }
  lods.tlod.assign(nAlt, 0.0);
  lods.nlod.assign(nAlt, 0.0);
  for (std::size_t k = 0; k < nAlt; ++k) {
    lods.tlod[k] = tg[k + 1] - tg[0];
    // The sign is the reverse of tlod: a high value favors the reference in the normal.
    lods.nlod[k] = ng[0] - ng[k + 1];
  }
  lods.tumorGLs = std::move(tg);
  lods.normalGLs = std::move(ng);
}

int calledAlt(const SiteLods& lods, bool hasNormal, double minTumorLod, double minNormalLod, int& passing) {
  passing = 0;
  int called = -1;
  for (std::size_t k = 0; k < lods.tlod.size(); ++k) {
    const bool pass = lods.tlod[k] >= minTumorLod && (!hasNormal || lods.nlod[k] >= minNormalLod);
    if (!pass) continue;
    ++passing;
    // The strict comparison keeps the earlier ALT on a tie.
    if (called < 0 || lods.tlod[k] > lods.tlod[static_cast<std::size_t>(called)]) called = static_cast<int>(k);
  }
  return called;
}

// `c` counts ALTs from 0 and must not be calledAlt's -1, which would make c + 1 the reference.
StrandTest strandTest(const std::vector<SiteRead>& reads, std::size_t columns, int c) {
  StrandTest t;
  for (const SiteRead& r : reads) {
    if (!r.tumor || r.mapq <= 0) continue;
    (r.reverse ? t.depthRev : t.depthFwd) += 1;
    const int a = informativeAllele(r.row, columns);
    if (a == c + 1) (r.reverse ? t.altRev : t.altFwd) += 1;
    else if (a == 0) (r.reverse ? t.refRev : t.refFwd) += 1;
  }
  t.fractionFwd = t.altFwd + t.refFwd == 0 ? 0.0 : static_cast<double>(t.altFwd) / (t.altFwd + t.refFwd);
  t.fractionRev = t.altRev + t.refRev == 0 ? 0.0 : static_cast<double>(t.altRev) / (t.altRev + t.refRev);
  for (const SiteRead& r : reads) {
    if (!r.tumor) continue;
    const double f = r.reverse ? t.fractionRev : t.fractionFwd;
    const double lod = mixture(f, r.row[0], r.row[c + 1]) - r.row[0];
    (r.reverse ? t.tlodRev : t.tlodFwd) += lod;
  }
  return t;
}

void addCallFilters(const FilterSettings& s, double tlod, bool inPon, SomaticCandidate& c) {
  addTumorEvidenceFilters({s.minTumorLod, s.filterTAltFrac}, tlod, c.tumorFraction, c.filters);
  if (s.detectPon) return;
  if (inPon) c.filters.insert("panel_of_normals");
  // A high count or a high fraction is not enough alone; the summed quality must exceed its limit
  // too.
  if ((c.normalAltCount > s.maxNormalAltCnt || c.normalFraction > s.maxNormalAltFrac) &&
      c.normalAltQualSum > s.maxNormalAltQsum)
    c.filters.insert("alt_allele_in_normal");
  if (s.strContraction && c.repeatUnit.size() > 1 && c.refRepeatCount - c.altRepeatCount == 1)
    c.filters.insert("str_contraction");
  auto near = [&s](double median, double mad) {
    // A negative median or deviation never counts as near, so such a value cannot trigger the
    // filter.
    return median >= 0 && median <= s.minPirMedian && mad >= 0 && mad <= s.minPirMad;
  };
  if (s.clusteredReadPosition && (near(c.medianLeft, c.madLeft) || near(c.medianRight, c.madRight)))
    c.filters.insert("clustered_read_position");
}

RegionSummary summarizeRegion(std::vector<SomaticCandidate>& candidates, bool detectPon) {
  RegionSummary s;
  const std::size_t n = candidates.size();
  if (n == 0) return s;
  if (n > 1) {
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (std::size_t i = 1; i < n; ++i) {
      // Distances are taken from the first candidate: positions 100, 101 and 104 give 1 and 4, and
      // 4 exceeds 2, so the region is clustered.
      const std::int64_t d = static_cast<std::int64_t>(candidates[i].pos) - candidates[0].pos;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    s.minEd = std::to_string(lo);
    s.maxEd = std::to_string(hi);
    s.clustered = hi > 2;
  }
  if (detectPon) return s;
  for (SomaticCandidate& c : candidates) {
    if (n != 1 && !c.filters.count("alt_allele_in_normal")) {
      // With exactly two candidates, one without normal ALT reads gets neither filter.
      if (c.normalAltCount > 0) c.filters.insert("multi_event_alt_allele_in_normal");
      else if (n != 2) c.filters.insert("homologous_mapping_event");
    }
    if (s.clustered) c.filters.insert("clustered_events");
  }
  return s;
}

}  // namespace onco::tnhaplotyper
