// CountVariants.cpp: called, reference and variant loci of the eval records by
// variant class, their genotypes, and rates over the processed bases.
#include "algo/vareval/CountArray.h"
#include "algo/vareval/Evaluators.h"
#include "algo/vareval/SiteRecord.h"

namespace vareval {

namespace {
// Sorts each eval record into a locus class by its flags and tallies its genotype codes, all in
// one array of counts per slot. Slots merge by addition, and the rates are worked out only in
// printRow, from the counts and the number of processed loci. The names in columns and the values
// in printRow are matched by position alone, so the two must change together.
enum {
  kCalled,
  kRef,
  kVariant,
  kSnps,
  kMnps,
  kInsertions,
  kDeletions,
  kSymbolicLoci,
  kMixed,
  kComplex,
  kNoCalls,
  kHets,
  kHomRefs,
  kHomVars,
  kSingletons,
  kHomDerived,
  // Sizes the counter array, so a new counter belongs above it.
  kCount
};
using Counters = CountArray<unsigned long long, kCount>;
}  // namespace

void CountVariants::update(Slot& slot, const SiteView& pair) const {
  const SiteRecord& e = pair.eval();
  if (!e.present()) return;
  Counters& n = countersIn<Counters>(slot);
  // Variant alleles seen over all genotypes of this record, one per het and two per hom-var; used
  // for the singleton test below.
  int alleles = 0;
  for (int code : pair.evalCodes()) {
    switch (code) {
      case kNoCall:
        ++n.c[kNoCalls];
        break;
      case kHomRef:
        ++n.c[kHomRefs];
        break;
      case kHomVar:
        ++n.c[kHomVars];
        alleles += 2;
        break;
      case kHet:
        ++n.c[kHets];
        alleles += 1;
        break;
      default:
        break;
    }
  }
  ++n.c[kCalled];
  // Matches the whole flags value, so a record that carries more than one class falls to the
  // default and counts as mixed.
  switch (e.flags) {
    case 0:
      ++n.c[kRef];
      break;
    case kSnp:
    case kMnp:
      ++n.c[kVariant];
      ++n.c[e.flags == kSnp ? kSnps : kMnps];
      // A total of one means a single het and no hom-var. Indel and mixed records are not tested
      // for this.
      if (alleles == 1) ++n.c[kSingletons];
      break;
    case kIndel:
      ++n.c[kVariant];
      // Left-aligned with one shared base: a plain insertion or deletion.
      if (!e.ref.empty() && !e.alt.empty() && e.ref.bases[0] == e.alt.bases[0] && e.altCount == 1) {
        // REF A with ALT ATG is an insertion and REF ATG with ALT A a deletion, while REF ATG with
        // ALT AT keeps two bases on both sides and counts as complex.
        if (e.ref.length == 1)
          ++n.c[kInsertions];
        else if (e.alt.length == 1)
          ++n.c[kDeletions];
        else
          ++n.c[kComplex];
      } else {
        // Several ALT alleles, an empty allele or a different first base.
        ++n.c[kComplex];
      }
      break;
    case kSymbolic:
      // Symbolic records count as called but not as variant loci, so they do not enter
      // variantRate.
      ++n.c[kSymbolicLoci];
      break;
    default:
      ++n.c[kVariant];
      ++n.c[kMixed];
      break;
  }
}

void CountVariants::merge(Slot& destination, Slot& source) const { addCounts<Counters>(destination, source); }

const std::vector<ColumnSpec>& CountVariants::columns() const {
  static const std::vector<ColumnSpec> kColumns = {{"nProcessedLoci", "%d"},
                                                   {"nCalledLoci", "%d"},
                                                   {"nRefLoci", "%d"},
                                                   {"nVariantLoci", "%d"},
                                                   {"variantRate", "%.8f"},
                                                   {"variantRatePerBp", "%.8f"},
                                                   {"nSNPs", "%d"},
                                                   {"nMNPs", "%d"},
                                                   {"nInsertions", "%d"},
                                                   {"nDeletions", "%d"},
                                                   {"nComplex", "%d"},
                                                   {"nSymbolic", "%d"},
                                                   {"nMixed", "%d"},
                                                   {"nNoCalls", "%d"},
                                                   {"nHets", "%d"},
                                                   {"nHomRef", "%d"},
                                                   {"nHomVar", "%d"},
                                                   {"nSingletons", "%d"},
                                                   {"nHomDerived", "%d"},
                                                   {"heterozygosity", "%.2e"},
                                                   {"heterozygosityPerBp", "%.2f"},
                                                   {"hetHomRatio", "%.2f"},
                                                   {"indelRate", "%.2e"},
                                                   {"indelRatePerBp", "%.2f"},
                                                   {"insertionDeletionRatio", "%.2f"}};
  return kColumns;
}

void CountVariants::printRow(std::FILE* out, const Evaluation& counters, int) const {
  const auto& n = static_cast<const Counters&>(counters).c;
  const unsigned long long t = *processed_;
  // d is the guarded denominator and p the plain count: with no processed loci the rates divide by
  // 1, while the per-base columns still start from 0.
  const double d = orOne(static_cast<double>(t)), p = static_cast<double>(t);
  auto dbl = [](unsigned long long x) { return static_cast<double>(x); };
  // Complex loci count as indels in both indel rates, but not in the insertion to deletion ratio.
  const double indels = dbl(n[kInsertions] + n[kDeletions] + n[kComplex]);
  std::fprintf(out, "\t%llu\t%llu\t%llu\t%llu\t%.8f\t%.8f", t, n[kCalled], n[kRef], n[kVariant], dbl(n[kVariant]) / d,
               p / orOne(dbl(n[kVariant])));
  // Follows the column order, which differs from the enum's: complex and symbolic come before
  // mixed here.
  for (int i : {kSnps, kMnps, kInsertions, kDeletions, kComplex, kSymbolicLoci, kMixed, kNoCalls, kHets, kHomRefs,
                kHomVars, kSingletons, kHomDerived})
    std::fprintf(out, "\t%llu", n[i]);
  // The PerBp columns hold the inverse of the rate, processed loci per event: 500 hets in 1000000
  // loci print as 5.00e-04 and 2000.00.
  std::fprintf(out, "\t%.2e\t%.2f\t%.2f\t%.2e\t%.2f\t%.2f", dbl(n[kHets]) / d, p / orOne(dbl(n[kHets])),
               dbl(n[kHets]) / orOne(dbl(n[kHomVars])), indels / d, p / orOne(indels),
               dbl(n[kInsertions]) / orOne(dbl(n[kDeletions])));
}

}  // namespace vareval
