// VariantSummary.cpp: SNPs, indels and structural variants of the eval
// records, all samples together and per sample column: counts, novelty,
// Ti/Tv and depth.
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "algo/vareval/CountArray.h"
#include "algo/vareval/Evaluators.h"
#include "algo/vareval/SiteRecord.h"

namespace vareval {

namespace {
// Tallies eval records by class (SNP, indel, structural variant), once for the whole site and once
// for each sample that carries it. update classifies the record and raises the affected tallies,
// merge adds two shards' tables, and printRow turns them into totals and per-sample means. The
// table grows with the number of genotype codes seen, so tables of different lengths can meet in
// merge. These codes index a Record, which has one place for each.
enum { kVariants, kKnown, kTi, kTv, kWithDepth };
enum { kSnpClass, kIndelClass, kSvClass, kClasses };
using Record = std::array<std::uint32_t, 5>;

// Record s * 3 + class: s = 0 all samples, s = k + 1 sample column k.
struct Counters : Evaluation {
  std::vector<Record> records;
};

// An indel whose length changes by more than this is a structural variant.
constexpr int kSvLength = 50;

// The flags are compared for equality, so a record of mixed kinds matches no class and gets -1,
// which update takes as "do not count".
int variantClass(const SiteRecord& e) {
  if (e.flags == kSnp) return kSnpClass;
  if (e.flags == kSymbolic) return kSvClass;
  if (e.flags != kIndel) return -1;
  // The limit itself is still an indel: a reference of 1 base against an alternate of 51 differs
  // by 50, and only 52 bases make it structural.
  auto large = [&](const Slice& a) { return std::abs(a.length - e.ref.length) > kSvLength; };
  if (e.altCount == 1) return large(e.alt) ? kSvClass : kIndelClass;
  const std::vector<Slice> all = siteAlleles(e);
  // One large allele is enough to put the whole record into the structural class.
  for (std::size_t i = 1; i < all.size(); ++i)
    if (large(all[i])) return kSvClass;
  return kIndelClass;
}

// tiTv is 1 for a transition, 0 for a transversion and negative when neither applies.
void add(Record& r, int tiTv) {
  ++r[kVariants];
  if (tiTv >= 0) {
    r[kTi] += tiTv;
    r[kTv] += 1 - tiTv;
  }
}
}  // namespace

void VariantSummary::update(Slot& slot, const SiteView& pair) const {
  const SiteRecord& e = pair.eval();
  if (!e.present()) return;
  const int cls = variantClass(e);
  if (cls < 0) return;
  const std::vector<int>& codes = pair.evalCodes();
  Counters& n = countersIn<Counters>(slot);
  // Two samples need (2 + 1) * 3 = 9 records. The table only grows, and the new records start at
  // zero.
  if (n.records.size() < (codes.size() + 1) * kClasses) n.records.resize((codes.size() + 1) * kClasses, Record{});
  // Only biallelic SNPs have a Ti/Tv flag.
  const int tiTv = e.flags == kSnp && e.altCount == 1 ? isTransition(e.ref.bases[0], e.alt.bases[0]) : -1;
  Record& all = n.records[cls];
  add(all, tiTv);
  // Known sites are tallied only in the all-samples record, which is where printRow takes the
  // novelty from.
  if (pair.comp().present()) ++all[kKnown];
  if (std::strstr(e.event->line + e.event->infoOffset, "DP=")) ++all[kWithDepth];
  const bool formatDepth = std::strstr(e.event->line + e.event->formatOffset, "DP") != nullptr;
  // Haploid and unreadable genotypes (-1) count as carrying, as hets and hom-vars do.
  for (std::size_t k = 0; k < codes.size(); ++k) {
    if (codes[k] == kNoCall || codes[k] == kHomRef) continue;
    // An indel (class 1) in sample column 1 goes to record (1 + 1) * 3 + 1 = 7.
    Record& r = n.records[(k + 1) * kClasses + cls];
    add(r, tiTv);
    if (formatDepth) ++r[kWithDepth];
  }
}

void VariantSummary::merge(Slot& destination, Slot& source) const {
  // Swapping puts the longer table in the destination, so the loop over the shorter one stays
  // within bounds. The source may hold the other table afterwards and must not be used again.
  if (static_cast<Counters&>(*destination).records.size() < static_cast<Counters&>(*source).records.size())
    std::swap(destination, source);
  auto& d = static_cast<Counters&>(*destination).records;
  const auto& s = static_cast<const Counters&>(*source).records;
  for (std::size_t i = 0; i < s.size(); ++i)
    for (std::size_t j = 0; j < d[i].size(); ++j) d[i][j] += s[i][j];
}

const std::vector<ColumnSpec>& VariantSummary::columns() const {
  static const std::vector<ColumnSpec> kColumns = {{"nSamples", "%d"},
                                                   {"nProcessedLoci", "%d"},
                                                   {"nSNPs", "%d"},
                                                   {"TiTvRatio", "%.2f"},
                                                   {"SNPNoveltyRate", "%s"},
                                                   {"nSNPsPerSample", "%d"},
                                                   {"TiTvRatioPerSample", "%.2f"},
                                                   {"SNPDPPerSample", "%.1f"},
                                                   {"nIndels", "%d"},
                                                   {"IndelNoveltyRate", "%s"},
                                                   {"nIndelsPerSample", "%d"},
                                                   {"IndelDPPerSample", "%.1f"},
                                                   {"nSVs", "%d"},
                                                   {"SVNoveltyRate", "%s"},
                                                   {"nSVsPerSample", "%d"}};
  return kColumns;
}

void VariantSummary::printRow(std::FILE* out, const Evaluation& counters, int) const {
  const auto& records = static_cast<const Counters&>(counters).records;
  // Reverses the sizing in update: 9 records are 9 / 3 - 1 = 2 samples.
  const int samples = static_cast<int>(records.size() / kClasses) - 1;
  struct PerClass {
    int variants = 0;
    double depth = 0, tiTv = 0, novelty = 0;
  } per[kClasses];
  for (int cls = 0; cls < kClasses; ++cls) {
    PerClass& p = per[cls];
    for (int s = 1; s <= samples; ++s) {
      const Record& r = records[s * kClasses + cls];
      p.variants += static_cast<int>(r[kVariants]);
      p.depth += r[kWithDepth];
      // Sums each sample's own ratio, so the printed value is a mean of ratios and not a ratio of
      // summed counts.
      p.tiTv += r[kTi] / orOne(r[kTv]);
    }
    const Record& all = records[cls];
    // With 10 variants of which 4 are known the rate is 60; a class without variants has no known
    // ones either and gives 100.
    p.novelty =
        all[kVariants] == 0 ? 100 - all[kKnown] * 100.0 : 100 - static_cast<double>(all[kKnown]) / all[kVariants] * 100;
  }
  const Record& snps = records[kSnpClass];
  // The per-sample counts use integer division while the depth does not: 5 carriers over 2 samples
  // print as 2, but 5 with depth as 2.5.
  std::fprintf(out, "\t%d\t%llu\t%d\t%.2f\t%.2f\t%d\t%.2f\t%.1f", samples, static_cast<unsigned long long>(*processed_),
               static_cast<int>(snps[kVariants]), snps[kTi] / orOne(snps[kTv]), per[kSnpClass].novelty,
               per[kSnpClass].variants / samples, per[kSnpClass].tiTv / samples, per[kSnpClass].depth / samples);
  std::fprintf(out, "\t%d\t%.2f\t%d\t%.1f", static_cast<int>(records[kIndelClass][kVariants]), per[kIndelClass].novelty,
               per[kIndelClass].variants / samples, per[kIndelClass].depth / samples);
  std::fprintf(out, "\t%d\t%.2f\t%d", static_cast<int>(records[kSvClass][kVariants]), per[kSvClass].novelty,
               per[kSvClass].variants / samples);
}

}  // namespace vareval
