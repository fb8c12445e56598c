// IndelLengthHistogram.cpp: the share of each length from -10 to 10 among the
// simple biallelic indels of the eval records.
#include "algo/vareval/CountArray.h"
#include "algo/vareval/Evaluators.h"
#include "algo/vareval/SiteRecord.h"

namespace vareval {

namespace {
// Bin 10 + L counts length L; bin 10 (length 0) counts all indels.
using Counters = CountArray<std::int32_t, 21>;
constexpr int kZero = 10;
}  // namespace

void IndelLengthHistogram::update(Slot& slot, const SiteView& pair) const {
  const SiteRecord& e = pair.eval();
  if (!e.present() || e.flags != kIndel || e.altCount != 1 || e.ref.empty() || e.alt.empty() ||
      e.ref.bases[0] != e.alt.bases[0] || (e.ref.length != 1 && e.alt.length != 1))
    return;
  const int length = e.alt.length - e.ref.length;
  if (length == 0 || length < -10 || length > 10) return;
  Counters& n = countersIn<Counters>(slot);
  ++n.c[kZero + length];
  ++n.c[kZero];
}

void IndelLengthHistogram::merge(Slot& destination, Slot& source) const { addCounts<Counters>(destination, source); }

const std::vector<ColumnSpec>& IndelLengthHistogram::columns() const {
  static const std::vector<ColumnSpec> kColumns = {{"Length", "%d"}, {"Freq", "%.2f"}};
  return kColumns;
}

void IndelLengthHistogram::printRow(std::FILE* out, const Evaluation& counters, int row) const {
  const auto& n = static_cast<const Counters&>(counters).c;
  const int length = row < 10 ? row - 10 : row - 9;
  std::fprintf(out, "\t%d\t%.2f", length, static_cast<double>(n[kZero + length]) / n[kZero]);
}

}  // namespace vareval
