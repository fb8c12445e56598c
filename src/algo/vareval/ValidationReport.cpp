// ValidationReport.cpp: each comp record's status (no call, filtered,
// monomorphic, polymorphic) against its eval record's, and the sensitivity,
// specificity and predictive value that follow.
#include "algo/vareval/CountArray.h"
#include "algo/vareval/Evaluators.h"
#include "algo/vareval/SiteRecord.h"

namespace vareval {

namespace {
// Cross-tabulates the status of each comp record with that of its eval record, taking the comp
// record as the truth. update reduces both halves of a pair to one of four statuses and raises one
// cell of a 4 by 4 table; merge adds tables, and printRow derives its figures from the cells. The
// order of the statuses fixes the table layout.
enum { kNoCallStatus, kFilteredStatus, kMono, kPoly };
// M[comp status][eval status], row by row.
using Counters = CountArray<std::int32_t, 16>;

// The member pointer picks whose genotype codes are read, so one function serves both halves.
// Presence is tested first because the later steps read the record's event.
int status(const SiteRecord& r, const std::vector<int>& (SiteView::*codes)() const, const SiteView& pair) {
  if (!r.present() || r.flags == 0) return kNoCallStatus;
  if (isFiltered(r)) return kFilteredStatus;
  if (r.event->line[r.event->sampleOffset] == '\0') return kPoly;  // a sites-only call is taken as made
  int alleles = 0;
  // Counts alternate alleles over the samples: one hom-var, one het and one no-call give 2 + 1 + 0
  // = 3, hence polymorphic. Codes other than these two add nothing.
  for (int code : (pair.*codes)()) alleles += code == kHomVar ? 2 : code == kHet ? 1 : 0;
  return alleles > 0 ? kPoly : kMono;
}
}  // namespace

void ValidationReport::update(Slot& slot, const SiteView& pair) const {
  // Eval records without a comp record have no truth to be held against, so nComp counts only
  // pairs with a comp half.
  if (!pair.comp().present()) return;
  const int comp = status(pair.comp(), &SiteView::compCodes, pair);
  const int eval = status(pair.eval(), &SiteView::evalCodes, pair);
  // Polymorphic comp (3) against filtered eval (1) lands in cell 3 * 4 + 1 = 13.
  ++countersIn<Counters>(slot).c[comp * 4 + eval];
}

void ValidationReport::merge(Slot& destination, Slot& source) const { addCounts<Counters>(destination, source); }

const std::vector<ColumnSpec>& ValidationReport::columns() const {
  static const std::vector<ColumnSpec> kColumns = {{"nComp", "%d"},
                                                   {"TP", "%d"},
                                                   {"FP", "%d"},
                                                   {"FN", "%d"},
                                                   {"TN", "%d"},
                                                   {"sensitivity", "%.2f"},
                                                   {"specificity", "%.2f"},
                                                   {"PPV", "%.2f"},
                                                   {"FDR", "%.2f"},
                                                   {"CompMonoEvalNoCall", "%d"},
                                                   {"CompMonoEvalFiltered", "%d"},
                                                   {"CompMonoEvalMono", "%d"},
                                                   {"CompMonoEvalPoly", "%d"},
                                                   {"CompPolyEvalNoCall", "%d"},
                                                   {"CompPolyEvalFiltered", "%d"},
                                                   {"CompPolyEvalMono", "%d"},
                                                   {"CompPolyEvalPoly", "%d"},
                                                   {"CompFiltered", "%d"},
                                                   {"nDifferentAlleleSites", "%d"}};
  return kColumns;
}

void ValidationReport::printRow(std::FILE* out, const Evaluation& counters, int) const {
  const auto& c = static_cast<const Counters&>(counters).c;
  auto m = [&](int comp, int eval) { return c[comp * 4 + eval]; };
  int total = 0;
  for (std::int32_t x : c) total += x;
  const int tp = m(kPoly, kPoly), fp = m(kMono, kPoly);
  // A true variant is missed whether the eval side has no call, filtered it or called it
  // monomorphic; the same three statuses on a monomorphic comp record are true negatives.
  const int fn = m(kPoly, kNoCallStatus) + m(kPoly, kFilteredStatus) + m(kPoly, kMono);
  const int tn = m(kMono, kNoCallStatus) + m(kMono, kFilteredStatus) + m(kMono, kMono);
  // An empty denominator gives 100, so a stratum without any positives prints a sensitivity of
  // 100.00.
  auto percent = [](int a, int b) { return b == 0 ? 100.0 : 100.0 * a / b; };
  const double ppv = percent(tp, tp + fp);
  // With 8 true and 2 false positives, PPV is 80 and FDR 20; with neither, PPV is 100 and FDR 0.
  const double fdr = tp + fp == 0 ? 0.0 : 100 - ppv;
  std::fprintf(out, "\t%d\t%d\t%d\t%d\t%d\t%.2f\t%.2f\t%.2f\t%.2f", total, tp, fp, fn, tn, percent(tp, tp + fn),
               percent(tn, tn + fp), ppv, fdr);
  // The nesting must follow the column list: four CompMono columns, then four CompPoly ones.
  for (int comp : {kMono, kPoly})
    for (int eval : {kNoCallStatus, kFilteredStatus, kMono, kPoly}) std::fprintf(out, "\t%d", m(comp, eval));
  // These pairs are part of nComp but of none of TP, FP, FN and TN, so those four need not add up
  // to nComp.
  const int compFiltered =
      m(kFilteredStatus, 0) + m(kFilteredStatus, 1) + m(kFilteredStatus, 2) + m(kFilteredStatus, 3);
  std::fprintf(out, "\t%d\t%d", compFiltered, 0);
}

}  // namespace vareval
