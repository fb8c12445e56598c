// MultiallelicSummary.cpp: multi-allelic SNPs and indels among the eval
// records, the Ti/Tv of multi-allelic SNP alleles, and how many of those
// alleles the comp record knows.
#include "algo/vareval/CountArray.h"
#include "algo/vareval/Evaluators.h"
#include "algo/vareval/SiteRecord.h"

namespace vareval {

namespace {
// Counts SNP and indel sites and singles out those with more than one ALT allele. For
// multi-allelic SNPs it goes on to sort each allele into transition or transversion and to look
// the alleles up in the comp record, while indels stop at the site count. The counters are plain
// sums that merging adds up; the run's processed total stays outside them and enters when the row
// is printed.
enum { kSnps, kMultiSnps, kIndels, kMultiIndels, kTi, kTv, kKnownPartial, kKnownComplete, kCount };
using Counters = CountArray<std::uint32_t, kCount>;
}  // namespace

void MultiallelicSummary::update(Slot& slot, const SiteView& pair) const {
  const SiteRecord& e = pair.eval();
  // Leaving before countersIn keeps a null slot null, so a cell that saw no pure SNP or indel
  // record gets no row in the report.
  if (!e.present() || (e.flags != kSnp && e.flags != kIndel)) return;
  Counters& n = countersIn<Counters>(slot);
  ++n.c[e.flags == kSnp ? kSnps : kIndels];
  if (e.altCount == 1) return;
  if (e.flags == kIndel) {
    ++n.c[kMultiIndels];
    return;
  }
  ++n.c[kMultiSnps];
  const std::vector<Slice> mine = siteAlleles(e);
  // Pure SNP flags mean that REF and the alleles differing from it are one base long, so the first
  // byte is the whole allele. REF A with ALT G,T adds one transition and one transversion.
  for (std::size_t i = 1; i < mine.size(); ++i) ++n.c[isTransition(e.ref.bases[0], mine[i].bases[0]) ? kTi : kTv];
  if (!pair.comp().present()) return;
  const std::vector<Slice> theirs = siteAlleles(pair.comp());
  std::size_t known = 0;
  // Both loops skip entry 0, the REF, so an eval ALT that equals the comp REF is not known.
  for (std::size_t i = 1; i < mine.size(); ++i)
    for (std::size_t j = 1; j < theirs.size(); ++j)
      if (mine[i] == theirs[j]) {
        // Leaving the inner loop here counts an eval allele once, even if the comp record lists it
        // twice.
        ++known;
        break;
      }
  // The size less one is the number of ALT alleles. Eval G,T against comp G is partial (1 of 2),
  // against comp T,G complete, and against comp C neither.
  if (known == mine.size() - 1)
    ++n.c[kKnownComplete];
  else if (known > 0)
    ++n.c[kKnownPartial];
}

void MultiallelicSummary::merge(Slot& destination, Slot& source) const { addCounts<Counters>(destination, source); }

const std::vector<ColumnSpec>& MultiallelicSummary::columns() const {
  static const std::vector<ColumnSpec> kColumns = {{"nProcessedLoci", "%d"},
                                                   {"nSNPs", "%d"},
                                                   {"nMultiSNPs", "%d"},
                                                   {"processedMultiSnpRatio", "%.5f"},
                                                   {"variantMultiSnpRatio", "%.3f"},
                                                   {"nIndels", "%d"},
                                                   {"nMultiIndels", "%d"},
                                                   {"processedMultiIndelRatio", "%.5f"},
                                                   {"variantMultiIndelRatio", "%.3f"},
                                                   {"nTi", "%d"},
                                                   {"nTv", "%d"},
                                                   {"TiTvRatio", "%.2f"},
                                                   {"knownSNPsPartial", "%d"},
                                                   {"knownSNPsComplete", "%d"},
                                                   {"SNPNoveltyRate", "%s"}};
  return kColumns;
}

void MultiallelicSummary::printRow(std::FILE* out, const Evaluation& counters, int) const {
  const auto& n = static_cast<const Counters&>(counters).c;
  auto d = [&](int i) { return static_cast<double>(n[i]); };
  auto i32 = [&](int i) { return static_cast<int>(n[i]); };
  // Read through the pointer at print time, so the processed total must be final before the report
  // is written.
  const double t = orOne(static_cast<double>(*processed_));
  // The values follow the order of columns(). In the last one a partly known site weighs as much
  // as a complete one: 2 partial and 3 complete among 10 multi-allelic SNPs give 50.00.
  std::fprintf(out, "\t%llu\t%d\t%d\t%.5f\t%.3f\t%d\t%d\t%.5f\t%.3f\t%d\t%d\t%.2f\t%d\t%d\t%.2f",
               static_cast<unsigned long long>(*processed_), i32(kSnps), i32(kMultiSnps), d(kMultiSnps) / t,
               d(kMultiSnps) / orOne(d(kSnps)), i32(kIndels), i32(kMultiIndels), d(kMultiIndels) / t,
               d(kMultiIndels) / orOne(d(kIndels)), i32(kTi), i32(kTv), d(kTi) / orOne(d(kTv)), i32(kKnownPartial),
               i32(kKnownComplete), 100 - (d(kKnownPartial) + d(kKnownComplete)) / orOne(d(kMultiSnps)) * 100);
}

}  // namespace vareval
