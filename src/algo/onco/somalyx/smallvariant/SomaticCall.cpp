// SomaticCall.cpp: supported haplotypes, record alleles, filters and QUAL of
// the detector's calls.
#include "algo/onco/somalyx/smallvariant/SomaticCall.h"

#include <cmath>

#include "algo/onco/region/TumorEvidenceFilters.h"
#include "algo/onco/somalyx/smallvariant/TumorNormalLikelihoods.h"

namespace onco::somalyx {

// Free functions that keep no state between calls, each taking plain numbers or alleles and
// returning or filling one result. Haplotype selection is a greedy cover over a matrix with one
// row per read: it counts supporters, takes haplotypes with enough reads of their own, then keeps
// taking the best of the rest as the counts shrink. The filter step turns the two LOD scores into
// margins over their thresholds, the same quantities the QUAL formula takes. Allele trimming is
// independent of both.
std::vector<std::int32_t> selectSupportedHaplotypes(const std::vector<double>& likelihoods, std::size_t nReads,
                                                    std::size_t nHaplotypes, std::int32_t threshold) {
  std::vector<std::int32_t> selected(nHaplotypes, 0), cover(nHaplotypes, 0), unique(nHaplotypes, 0);
  std::vector<std::vector<std::size_t>> supporters(nHaplotypes);  // reads per haplotype
  std::vector<std::vector<std::size_t>> supported(nReads);        // haplotypes per read
  if (nHaplotypes == 0) return selected;
  for (std::size_t r = 0; r < nReads; ++r) {
    const double* row = likelihoods.data() + r * nHaplotypes;
    // An unscored read supports nothing, so its lists stay empty and it adds to no count.
    if (std::isnan(row[0])) continue;
    double best = row[0];
    for (std::size_t h = 1; h < nHaplotypes; ++h)
      if (row[h] > best) best = row[h];
    for (std::size_t h = 0; h < nHaplotypes; ++h)
      if (row[h] > best - 1e-6) {
        supported[r].push_back(h);
        supporters[h].push_back(r);
        ++cover[h];
      }
    // A read counts as unique only when no other haplotype ties with its best. With likelihoods
    // -3, -3 and -8 it adds to the cover of the first two and to neither unique count.
    if (supported[r].size() == 1) ++unique[supported[r][0]];
  }
  std::vector<bool> taken(nReads, false);
  // A chosen haplotype takes its reads: they no longer count for the others.
  auto choose = [&](std::size_t h) {
    selected[h] = 1;
    for (std::size_t r : supporters[h]) {
      if (taken[r]) continue;
      // The chosen haplotype is already marked selected, so its own cover stays put and only the
      // open ones lose this read. Marking the read taken stops a later choice from subtracting it
      // twice.
      for (std::size_t other : supported[r])
        if (selected[other] == 0) --cover[other];
      taken[r] = true;
    }
  };
  // The order does not matter for who passes here: a unique read has a single supporter, so no
  // other choice can take it.
  for (std::size_t h = 0; h < nHaplotypes; ++h)
    if (unique[h] >= threshold) choose(h);
  for (;;) {
    std::size_t best = nHaplotypes;
    for (std::size_t h = 0; h < nHaplotypes; ++h)
      if (selected[h] == 0 && (best == nHaplotypes || cover[h] > cover[best])) best = h;
    if (best == nHaplotypes || cover[best] < threshold) break;
    choose(best);
  }
  return selected;
}

double somaticQual(double tumorMargin, double normalMargin, bool hasNormal) {
  // P is exactly 0 when every power underflows; its QUAL is the scaled margin.
  const bool tumorZero = std::pow(10.0, -tumorMargin) == 0;
  // A missing normal counts as zero, so the tumor margin alone decides the shortcut.
  const bool normalZero = !hasNormal || std::pow(10.0, -normalMargin) == 0;
  if (tumorZero && normalZero) return 10 * tumorMargin;
  const double sum = hasNormal ? log10SumOfTwo(-tumorMargin, -normalMargin) : -tumorMargin;
  // With a tumor margin of 2 and no normal, sum is -2, the second term is log10(1.01) = 0.0043,
  // and QUAL is 20.04. At margin 0 it is 3.01.
  return -10 * (sum - log10SumOfTwo(sum, 0.0));
}

RecordAlleles recordAlleles(const Allele& eventRef, const Allele& paddedAlt, std::int32_t pad,
                            const Allele& siteRef) {
  RecordAlleles out;
  if (pad > 0) {
    out.ref.bases = siteRef.bases;
    // Only the length is cut, since the padding sits at the end: a site REF of 5 bases with pad 2
    // leaves its first 3.
    out.ref.length = siteRef.length - pad;
    out.alt.bases = paddedAlt.bases;
    out.alt.length = paddedAlt.length - pad;
  } else {
    out.ref = eventRef;
    out.alt = paddedAlt;
  }
  out.ref.extra = out.alt.extra = 0;
  return out;
}

void addCallFilters(const CallThresholds& t, const SiteFacts& site, CallInfo& info) {
  info.tlodMargin = info.tlod - t.minTumorLod;
  info.nlodMargin = info.nlod - site.normalLodThreshold;
  // An NLOD equal to the threshold passes; without a normal the test is skipped, though nlodMargin
  // is still set.
  if (site.hasNormal && site.normalLodThreshold > info.nlod) info.filters.insert("germline_risk");
  if (site.numPass != 1) info.filters.insert("triallelic_site");
  addTumorEvidenceFilters({t.minTumorLod, t.filterTumorAltFrac}, info.tlod, info.tumorAf, info.filters);
  if (site.panelOfNormals) info.filters.insert("panel_of_normals");
  // Count or fraction must reach its limit and the quality sum must exceed its own. With the
  // defaults, one ALT read of quality 30 fires, while one of quality 15 does not.
  if (site.hasNormal &&
      (site.normalAltReads >= t.maxNormalAltCount || info.normalAf >= t.maxNormalAltFrac) &&
      info.normalAltQualSum > t.maxNormalAltQualSum)
    info.filters.insert("alt_allele_in_normal");
  // Fires for units of two or more bases when the ALT has exactly one copy fewer, such as 6 copies
  // in REF and 5 in ALT.
  if (t.filterStrContraction && info.repeatUnit.size() > 1 && info.refRepeatCount - info.altRepeatCount == 1)
    info.filters.insert("str_contraction");
}

}  // namespace onco::somalyx
