// SomaticCall.h: the per-position decisions of a called region of Somalyx's
// small-variant detector that stand apart from its engine: which haplotypes
// the reads support, which ALTs pass the first LOD test, the REF and ALT a
// record is written with, the record's FILTER names and its QUAL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/onco/somalyx/smallvariant/CallInfo.h"
#include "readdata/vcf/Allele.h"

namespace onco::somalyx {

// Flags (non-zero) the haplotypes the reads support: each read (a row of
// `nHaplotypes` log10 likelihoods; NaN first value: not scored) supports
// every haplotype within 1e-6 of its best. Haplotypes with at least
// `threshold` reads supporting them alone are taken first, in index order;
// then, while some haplotype keeps `threshold` supporting reads not yet
// taken by a chosen one, the one with the most (the lowest index on ties).
std::vector<std::int32_t> selectSupportedHaplotypes(const std::vector<double>& likelihoods, std::size_t nReads,
                                                    std::size_t nHaplotypes, std::int32_t threshold);

// QUAL from the tumor margin (TLOD - min_tumor_lod) and, with a normal, the
// normal margin (NLOD - threshold): -10 log10 P with P = a / (1 + a) or
// (a + b) / (a + b + 1), a = 10^-tumorMargin, b = 10^-normalMargin. Summed
// as logarithms, so that a margin far below zero (whose power overflows)
// still gives a finite QUAL; when both powers underflow to 0 (margins above
// about 323), QUAL is 10 x tumorMargin.
double somaticQual(double tumorMargin, double normalMargin, bool hasNormal);

// The REF and ALT a record of ALT k is written with: the ALT's introducing
// event, kept aside before the annotation step shortens the site's ALT
// list. `pad` is the number of shared-REF bases appended to the event's ALT
// to bring it to the site's REF; its REF is then the first `refLength - pad`
// bases of the site REF and its ALT the event's ALT without the appended
// bases. With no padding both are the event's own.
struct RecordAlleles {
  Allele ref, alt;
};
RecordAlleles recordAlleles(const Allele& eventRef, const Allele& paddedAlt, std::int32_t pad,
                            const Allele& siteRef);

// The thresholds the position's filters read (the detector's parameters).
struct CallThresholds {
  double minTumorLod = 6.3;
  double filterTumorAltFrac = 0.015;
  std::int32_t maxNormalAltCount = 1;
  double maxNormalAltFrac = 0.03;
  std::int32_t maxNormalAltQualSum = 20;
  bool filterStrContraction = false;
};

// What the position tells the filters of one of its records.
struct SiteFacts {
  bool hasNormal = false;
  double normalLodThreshold = 0;  // min_normal_lod, or min_dbsnp_normal_lod at risk
  std::int32_t numPass = 1;       // ALTs of the position that passed the first test
  bool panelOfNormals = false;    // a panel-of-normals record starts at the position
  std::int32_t normalAltReads = 0;
};

// Sets info.tlodMargin and info.nlodMargin from info.tlod and info.nlod and
// adds the record's FILTER names to info.filters: germline_risk,
// triallelic_site, t_lod_fstar, low_t_alt_frac, panel_of_normals,
// alt_allele_in_normal and str_contraction. Reads info.tumorAf, normalAf,
// normalAltQualSum and the repeat counts, so it runs after the annotation.
void addCallFilters(const CallThresholds& t, const SiteFacts& site, CallInfo& info);

}  // namespace onco::somalyx
