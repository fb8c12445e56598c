// CompOverlap.cpp: how many eval records sit at unfiltered comp sites, and
// how many of those share the comp record's alleles.
#include "algo/vareval/CountArray.h"
#include "algo/vareval/Evaluators.h"
#include "algo/vareval/SiteRecord.h"

namespace vareval {

namespace {
// Keeps three nested counts per slot: eval records, those at an unfiltered comp site, and those
// whose alleles also match. The novel count and both rates are derived from them only when a row
// is printed, so merging slots is plain addition.
enum { kEval, kAtComp, kConcordant };
using Counters = CountArray<unsigned long long, 3>;
}  // namespace

void CompOverlap::update(Slot& slot, const SiteView& pair) const {
  if (!pair.eval().present()) return;
  Counters& n = countersIn<Counters>(slot);
  ++n.c[kEval];
  // A filtered comp record counts as none, which leaves the eval record among the novel sites.
  if (pair.comp().present() && !isFiltered(pair.comp())) {
    ++n.c[kAtComp];
    if (allelesMatch(pair.eval(), pair.comp())) ++n.c[kConcordant];
  }
}

void CompOverlap::merge(Slot& destination, Slot& source) const { addCounts<Counters>(destination, source); }

const std::vector<ColumnSpec>& CompOverlap::columns() const {
  static const std::vector<ColumnSpec> kColumns = {{"nEvalVariants", "%d"},   {"novelSites", "%d"},
                                                   {"nVariantsAtComp", "%d"}, {"compRate", "%.2f"},
                                                   {"nConcordant", "%d"},     {"concordantRate", "%.2f"}};
  return kColumns;
}

void CompOverlap::printRow(std::FILE* out, const Evaluation& counters, int) const {
  const auto& n = static_cast<const Counters&>(counters).c;
  // With counts 200, 150 and 120 this prints 50 novel sites, a compRate of 75.00 and a
  // concordantRate of 80.00; a zero denominator gives 0.00.
  std::fprintf(out, "\t%llu\t%llu\t%llu\t%.2f\t%llu\t%.2f", n[kEval], n[kEval] - n[kAtComp], n[kAtComp],
               static_cast<double>(n[kAtComp]) / orOne(static_cast<double>(n[kEval])) * 100, n[kConcordant],
               100 * static_cast<double>(n[kConcordant]) / orOne(static_cast<double>(n[kAtComp])));
}

}  // namespace vareval
