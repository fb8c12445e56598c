// IndelSummary.cpp: SNP and indel alleles of the eval records, singletons,
// novel indels, insertion and deletion sizes, and their ratios.
#include "algo/vareval/CountArray.h"
#include "algo/vareval/Evaluators.h"
#include "algo/vareval/SiteRecord.h"

namespace vareval {

namespace {
// Sums up SNP and indel records per slot, from allele counts, allele lengths, sample genotypes and
// the mere presence of a comp record. An update derives the genotype totals first, then takes the
// SNP or the indel branch, and the indel branch hands each length difference to classify. Only raw
// counts are stored, so slots can be merged by addition; ratios and percentages are worked out
// when the row is printed. The enumerators are the array indices that these steps share.
enum {
  kSnpAlleles,
  kSingletonSnps,
  kIndelAlleles,
  kSingletonIndels,
  kGoldMatches,
  kIndelSites,
  kMultiIndelSites,
  kNovelIndels,
  kInsertions,
  kDeletions,
  kLargeDeletions,
  kLargeInsertions,
  kFrameshifts,
  kInFrame,
  kSnpHets,
  kSnpHomVars,
  kIndelHets,
  kIndelHomVars,
  // The three insertion bins, and likewise the three deletion bins, must stay consecutive and
  // ascending, because classify computes their index from the length.
  kIns1,
  kIns2,
  kIns3,
  kDel1,
  kDel2,
  kDel3,
  // Has to stay last, as it gives the size of the counter array.
  kCount
};
using Counters = CountArray<std::uint32_t, kCount>;

// d is the ALT length minus the REF length, and 0 counts nowhere. The size bins overlap the
// totals: d = 12 adds to insertions and large insertions, d = 10 to insertions alone.
void classify(Counters& n, int d) {
  if (d > 0) {
    ++n.c[kInsertions];
    if (d > 10) ++n.c[kLargeInsertions];
    if (d <= 3) ++n.c[kIns1 + d - 1];
  } else if (d < 0) {
    ++n.c[kDeletions];
    if (d < -10) ++n.c[kLargeDeletions];
    // Negative lengths run upwards from kDel1: d = -2 gives kDel1 + 2 - 1, which is kDel2.
    if (d >= -3) ++n.c[kDel1 - d - 1];
  }
}
}  // namespace

void IndelSummary::update(Slot& slot, const SiteView& pair) const {
  const SiteRecord& e = pair.eval();
  if (!e.present()) return;
  // Fetched before the type is tested, so a present record that is neither a pure SNP nor a pure
  // indel still gives the slot a row, if only of zeros.
  Counters& n = countersIn<Counters>(slot);
  std::uint32_t hets = 0, homVars = 0;
  for (int code : pair.evalCodes()) {
    hets += code == kHet;
    homVars += code == kHomVar;
  }
  // Exactly one sample is heterozygous and none is homozygous variant. Genotypes 0/1, 0/0 and ./.
  // qualify; 0/1 with 1/1 does not, nor does a record without samples. A 1/2 sample also counts as
  // one het.
  const bool singleton = hets == 1 && homVars == 0;
  const auto alleles = static_cast<std::uint32_t>(e.altCount);
  // The flags are compared whole, not by bit: a record with both a SNP and an indel allele has
  // flags 3 and enters neither branch.
  if (e.flags == kSnp) {
    n.c[kSnpHets] += hets;
    n.c[kSnpHomVars] += homVars;
    n.c[kSnpAlleles] += alleles;
    if (singleton) ++n.c[kSingletonSnps];
  } else if (e.flags == kIndel) {
    ++n.c[kIndelSites];
    n.c[kIndelHets] += hets;
    n.c[kIndelHomVars] += homVars;
    if (e.altCount == 1) {
      classify(n, e.alt.length - e.ref.length);
    } else {
      ++n.c[kMultiIndelSites];
      const std::vector<Slice> all = siteAlleles(e);
      // Entry 0 is REF, so the loop starts at 1. REF AT with ALT A,ATTT yields d = -1 and d = 2,
      // one deletion and one insertion from a single site.
      for (std::size_t i = 1; i < all.size(); ++i) classify(n, all[i].length - e.ref.length);
    }
    n.c[kIndelAlleles] += alleles;
    if (singleton) n.c[kSingletonIndels] += alleles;
    // Novel means that no comp record was paired with this one; the alleles of a present comp
    // record are not compared.
    if (!pair.comp().present()) n.c[kNovelIndels] += alleles;
  }
}

void IndelSummary::merge(Slot& destination, Slot& source) const { addCounts<Counters>(destination, source); }

const std::vector<ColumnSpec>& IndelSummary::columns() const {
  // The order here has to match the calls in printRow, since the header row comes from this list
  // and the values from there.
  static const std::vector<ColumnSpec> kColumns = {{"n_SNPs", "%d"},
                                                   {"n_singleton_SNPs", "%d"},
                                                   {"n_indels", "%d"},
                                                   {"n_singleton_indels", "%d"},
                                                   {"n_indels_matching_gold_standard", "%d"},
                                                   {"gold_standard_matching_rate", "%s"},
                                                   {"n_multiallelic_indel_sites", "%s"},
                                                   {"percent_of_sites_with_more_than_2_alleles", "%s"},
                                                   {"SNP_to_indel_ratio", "%s"},
                                                   {"SNP_to_indel_ratio_for_singletons", "%s"},
                                                   {"n_novel_indels", "%d"},
                                                   {"indel_novelty_rate", "%s"},
                                                   {"n_insertions", "%s"},
                                                   {"n_deletions", "%s"},
                                                   {"insertion_to_deletion_ratio", "%s"},
                                                   {"n_large_deletions", "%s"},
                                                   {"n_large_insertions", "%s"},
                                                   {"insertion_to_deletion_ratio_for_large_indels", "%s"},
                                                   {"n_coding_indels_frameshifting", "%s"},
                                                   {"n_coding_indels_in_frame", "%s"},
                                                   {"frameshift_rate_for_coding_indels", "%s"},
                                                   {"SNP_het_to_hom_ratio", "%s"},
                                                   {"indel_het_to_hom_ratio", "%s"},
                                                   {"ratio_of_1_and_2_to_3_bp_insertions", "%s"},
                                                   {"ratio_of_1_and_2_to_3_bp_deletions", "%s"}};
  return kColumns;
}

void IndelSummary::printRow(std::FILE* out, const Evaluation& counters, int) const {
  const auto& n = static_cast<const Counters&>(counters).c;
  auto count = [&](int i) { std::fprintf(out, "\t%d", static_cast<int>(n[i])); };
  auto ratio = [&](double a, double b) { std::fprintf(out, "\t%.2f", a / orOne(b)); };
  auto percent = [&](double a, double b) { std::fprintf(out, "\t%.2f", a / orOne(b) * 100); };
  // Converting to double first keeps the quotients below from being integer divisions.
  auto d = [&](int i) { return static_cast<double>(n[i]); };
  count(kSnpAlleles);
  count(kSingletonSnps);
  count(kIndelAlleles);
  count(kSingletonIndels);
  count(kGoldMatches);
  percent(d(kGoldMatches), d(kIndelAlleles));
  count(kMultiIndelSites);
  percent(d(kMultiIndelSites), d(kIndelSites));
  ratio(d(kSnpAlleles), d(kIndelAlleles));
  ratio(d(kSingletonSnps), d(kSingletonIndels));
  count(kNovelIndels);
  percent(d(kNovelIndels), d(kIndelAlleles));
  count(kInsertions);
  count(kDeletions);
  ratio(d(kInsertions), d(kDeletions));
  count(kLargeDeletions);
  count(kLargeInsertions);
  ratio(d(kLargeInsertions), d(kLargeDeletions));
  count(kFrameshifts);
  count(kInFrame);
  percent(d(kFrameshifts), d(kFrameshifts) + d(kInFrame));
  ratio(d(kSnpHets), d(kSnpHomVars));
  ratio(d(kIndelHets), d(kIndelHomVars));
  // With 4, 2 and 3 insertions of 1, 2 and 3 bases, this divides 6 by 3.
  ratio(d(kIns1) + d(kIns2), d(kIns3));
  ratio(d(kDel1) + d(kDel2), d(kDel3));
}

}  // namespace vareval
