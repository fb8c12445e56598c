// TiTvVariantEvaluator.cpp: transitions and transversions of biallelic SNPs,
// of the eval records and, apart, of the comp records.
#include "algo/vareval/CountArray.h"
#include "algo/vareval/Evaluators.h"
#include "algo/vareval/SiteRecord.h"

namespace vareval {

namespace {
// Sorts biallelic SNPs into transitions and transversions, the eval and comp halves of a pair
// independently, so one matched pair can raise two counters. The counters add up across shards,
// and ratios are taken only when a row is printed. Each transition code must sit directly before
// its transversion code, because printRow reads the pair as n[i] and n[i + 1].
enum { kTi, kTv, kTiComp, kTvComp, kTiDerived, kTvDerived, kCount };
using Counters = CountArray<unsigned long long, kCount>;

// The flags are compared for equality, so a record flagged as anything besides a SNP is left out.
bool biallelicSnp(const SiteRecord& r) { return r.present() && r.flags == kSnp && r.altCount == 1; }
}  // namespace

void TiTvVariantEvaluator::update(Slot& slot, const SiteView& pair) const {
  const SiteRecord& e = pair.eval();
  const SiteRecord& c = pair.comp();
  if (biallelicSnp(e)) ++countersIn<Counters>(slot).c[isTransition(e.ref.bases[0], e.alt.bases[0]) ? kTi : kTv];
  if (biallelicSnp(c)) ++countersIn<Counters>(slot).c[isTransition(c.ref.bases[0], c.alt.bases[0]) ? kTiComp : kTvComp];
}

void TiTvVariantEvaluator::merge(Slot& destination, Slot& source) const { addCounts<Counters>(destination, source); }

const std::vector<ColumnSpec>& TiTvVariantEvaluator::columns() const {
  static const std::vector<ColumnSpec> kColumns = {
      {"nTi", "%d"},        {"nTv", "%d"},        {"tiTvRatio", "%.2f"},
      {"nTiInComp", "%d"},  {"nTvInComp", "%d"},  {"TiTvRatioStandard", "%.2f"},
      {"nTiDerived", "%d"}, {"nTvDerived", "%d"}, {"tiTvDerivedRatio", "%.2f"}};
  return kColumns;
}

void TiTvVariantEvaluator::printRow(std::FILE* out, const Evaluation& counters, int) const {
  const auto& n = static_cast<const Counters&>(counters).c;
  for (int i : {kTi, kTiComp, kTiDerived})
    std::fprintf(out, "\t%llu\t%llu\t%.2f", n[i], n[i + 1],
                 static_cast<double>(n[i]) / orOne(static_cast<double>(n[i + 1])));
}

}  // namespace vareval
