// AnnotationContext.cpp: the fixed columns of an annotated record and its
// standard per-sample fields (GT, PL, GQ, AD, DP).
#include "algo/annotator/AnnotationContext.h"

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/annotator/ReadEvidence.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Stands for a GQ mean or deviation that too few samples leave undefined.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// -10 x a log10 likelihood, rounded half away from zero, within 32 bits. A
// NaN likelihood counts as the least likely.
std::int64_t phredOf(double log10Likelihood) {
  double v = std::round(-10 * log10Likelihood);
  // The negated comparison is also true for NaN, which a plain >= would let through. Both limits
  // are tested before the cast, because converting NaN or an out-of-range double to an integer is
  // undefined.
  if (!(v < static_cast<double>(INT_MAX))) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<std::int64_t>(v);
}

bool isBase(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

// The read's base at `position` inside [start, end), or 0 when no aligned
// block of the read covers it there.
char baseAt(Read& read, std::uint32_t position, std::uint32_t start, std::uint32_t end) {
  if (start >= end || position < start || position >= end) return 0;
  CigarBlockIter it;
  read.beginBlocks(it, start, end, Read::SNP);
  while (read.nextBlock(it)) {
    if (it.refStart <= position && position < it.refEnd)
      return read.getBases()[it.queryStart + static_cast<std::int32_t>(position - it.refStart)];
    // Blocks ascend along the reference, so once one starts past the position, the position lies
    // in a gap such as a deletion.
    if (it.refStart > position) break;
  }
  return 0;
}

// The no-call genotype of a ploidy: "./." for a diploid.
std::string noCall(int ploidy) {
  // A ploidy of 3 gives "././."; a ploidy of 1 gives a single ".".
  std::string gt = ".";
  for (int i = 1; i < ploidy; ++i) gt += "/.";
  return gt;
}

}  // namespace

AnnotationContext::AnnotationContext() = default;
AnnotationContext::~AnnotationContext() = default;

void AnnotationContext::fillSite(VCFRecord& record) const {
  record.chrom = context->shard.contig ? context->shard.contig : "";
  record.pos = static_cast<std::int32_t>(position);
  // The end is exclusive: position 99 with a REF of 3 bases gives 102.
  record.end = static_cast<std::int32_t>(position + static_cast<std::uint32_t>(ref->length));
  record.ref = *ref;
  for (const Allele& alt : *alts)
    if (alt.length != 0) record.alts.push_back(alt);
  record.qual = qual;
  if (varType & 8) record.addInfo("SVTYPE", "%s", "BND");
}

int sampleOfRead(const Read& read, const std::vector<std::int32_t>& sampleOfInputIndex) {
  // The result is -1 in three cases: the read has no read group, its index lies outside the table,
  // or the table itself holds -1 for that input sample.
  if (read.readGroup == nullptr) return -1;
  const std::int32_t index = read.readGroup->sampleIndex;
  if (index < 0 || static_cast<std::size_t>(index) >= sampleOfInputIndex.size()) return -1;
  return sampleOfInputIndex[static_cast<std::size_t>(index)];
}

// The leading :: is needed because the member's own name hides the free function inside the class.
int AnnotationContext::sampleOfRead(const Read& read) const { return ::sampleOfRead(read, *sampleOfInputIndex); }

void AnnotationContext::fillGenotypes(VCFRecord& record) {
  const std::size_t nSamples = samples->size();
  const int nAlts = static_cast<int>(alts->size());
  // A sample's entry stays empty until a call is made, and fillDepths reads these entries later.
  genotypes.assign(nSamples, {});
  // 64-bit and double sums: many samples with large GQs overflow 32 bits.
  double gqSum = 0, gqSumSq = 0;
  std::int64_t gqCount = 0;
  for (std::size_t s = 0; s < nSamples; ++s) {
    const std::string& name = (*samples)[s];
    GenotypeLikelihoods& gl = (*genotypeLikelihoods)[s];
    const int P = gl.ploidy;
    std::vector<double>& L = gl.gl;
    // Such a sample gets a no-call GT and no other field, and it takes no part in the GQ mean.
    if (L.empty()) {
      record.addFormat(name, "GT", "%s", noCall(P).c_str());
      continue;
    }
    std::int64_t best = INT_MAX, second = INT_MAX, sum = 0, count = 0;
    // gi walks the genotypes in step with L: gi.index is the place in L of the genotype whose
    // alleles gi.held and gi.counts describe.
    GenotypeIndex gi(nAlts, P);
    // Only the genotype's own alleles are looked at: a walk over every ALT
    // for every genotype would cost the ALTs times the genotypes.
    auto usesDroppedAllele = [&]() {
      for (const int a : gi.held)
        if (a > 0 && (*alts)[a - 1].length == 0) return true;
      return false;
    };
    // The best genotype's alleles with their copies: at most P pairs to
    // keep at each better genotype, spread into counts once at the end.
    std::vector<std::pair<std::int32_t, std::int32_t>> bestHeld;
    for (; gi.index >= 0 && static_cast<std::size_t>(gi.index) < L.size(); gi.next()) {
      if (usesDroppedAllele()) continue;
      std::int64_t pl = phredOf(L[gi.index]);
      // The first genotype is the best so far even when nothing is likely.
      if (pl < best || count == 0) {
        // The old best becomes a candidate for second place. Values 30, 0, 45 leave best 0 and
        // second 30. At the first genotype best is still INT_MAX, so second does not change.
        second = std::min(second, best);
        best = pl;
        bestHeld.clear();
        for (const int a : gi.held) bestHeld.emplace_back(a, gi.counts[a]);
      } else {
        second = std::min(second, pl);
      }
      ++count;
      sum += pl;
    }
    if (count > 0) {
      // Indexed by the position in `alts`, dropped ones included; the renumbering happens only
      // when GT is written.
      genotypes[s].assign(static_cast<std::size_t>(nAlts) + 1, 0);
      for (const auto& [a, copies] : bestHeld) genotypes[s][static_cast<std::size_t>(a)] = copies;
    }
    // When dropped ALTs took genotypes away, the best one left may not be at 0, so the sum is
    // turned into the total distance from the best. Three values of 20 give 60 - 3 * 20 = 0:
    // nothing tells these genotypes apart.
    if (count < static_cast<std::int64_t>(L.size())) sum -= count * best;
    if (sum <= 0 && varType != 0) {
      // Emptying the likelihoods is the signal fillDepths reads as "not called", so this sample
      // also gets no AD or DP.
      L.clear();
      genotypes[s].clear();
      record.addFormat(name, "GT", "%s", noCall(P).c_str());
      continue;
    }
    // The number of genotypes grows fast with ALTs and ploidy, so PL is left out above 100 of
    // them, unless the sample is diploid and the caller supplied a pileup or read likelihoods.
    if (sum > 0 && varType != 0 && (count <= 100 || (P == 2 && (pileup || readLikelihoods)))) {
      // The first walk ran gi to its end, so it is reset before the second. PL can only be written
      // now because it needs the final best.
      for (gi.reset(P); gi.index >= 0 && static_cast<std::size_t>(gi.index) < L.size(); gi.next()) {
        if (usesDroppedAllele()) continue;
        // Values are relative to the best genotype, which therefore gets 0.
        std::int64_t pl = phredOf(L[gi.index]) - best;
        record.addFormat(name, "PL", static_cast<long>(std::min<std::int64_t>(pl, INT_MAX)));
      }
    }
    // GT in the record's own allele numbering: dropped ALTs take no number.
    std::string gt;
    // `written` counts only the ALTs that reach the record. If the first of two ALTs was dropped,
    // one copy of REF and one of the second ALT are written as 0/1, not 0/2.
    int written = 0;
    for (int a = 0; a <= nAlts; ++a) {
      if (a > 0 && (*alts)[a - 1].length == 0) continue;
      for (int c = 0; c < genotypes[s][a]; ++c) {
        if (!gt.empty()) gt += '/';
        gt += std::to_string(written);
      }
      ++written;
    }
    record.addFormat(name, "GT", "%s", gt.c_str());
    if (varType != 0) {
      std::int64_t gq = second - best;
      // The mean and deviation use the full value; only the number written to the record is capped
      // at 99.
      gqSum += static_cast<double>(gq);
      gqSumSq += static_cast<double>(gq) * static_cast<double>(gq);
      ++gqCount;
      record.addFormat(name, "GQ", static_cast<int>(std::min<std::int64_t>(gq, 99)));
    }
  }
  gqMean = gqCount > 0 ? gqSum / static_cast<double>(gqCount) : kNaN;
  // Variance from running sums. GQs of 10 and 20 give a sum of 30, a mean of 15 and squares of
  // 500, so (500 - 30 * 15) / 1 = 50 and a deviation of about 7.07.
  gqStdDev = gqCount > 1 ? std::sqrt((gqSumSq - gqSum * gqMean) / static_cast<double>(gqCount - 1))
                         : kNaN;
  // Has to come last: it depends on the genotypes set above and on which likelihoods were emptied.
  fillDepths(record);
}

void AnnotationContext::fillDepths(VCFRecord& record) {
  const std::size_t nSamples = samples->size();
  const std::size_t nAlleles = alts->size() + 1;
  std::vector<std::vector<std::int64_t>> ad(nSamples, std::vector<std::int64_t>(nAlleles, 0));
  std::vector<std::int64_t> dp(nSamples, 0);
  auto called = [&](int s) {
    return s >= 0 && static_cast<std::size_t>(s) < nSamples &&
           !(*genotypeLikelihoods)[s].gl.empty();
  };
  // Scored reads take precedence: when they exist, AD comes from their likelihoods even if a
  // pileup is also set.
  const bool haveReads = readLikelihoods != nullptr && reads != nullptr;
  if (haveReads) {
    for (std::size_t r = 0; r < reads->size(); ++r) {
      const ReadClip& clip = (*reads)[r];
      int s = sampleOfRead(*clip.read);
      if (!called(s)) continue;
      const int P = (*genotypeLikelihoods)[s].ploidy;
      double margin = 0;
      // The likelihoods form one flat array with nAlleles values per read, so row r begins at r *
      // nAlleles.
      int allele = bestCalledAlleleOfRead(*alts, readLikelihoods + r * nAlleles, margin);
      // A read with no best allele, or with a margin that readCounts turns down, adds nothing to
      // AD.
      bool counted = allele != -1 && readCounts(margin);
      if (counted) ++ad[s][allele];
      // DP follows three rules. With a pileup and a ploidy other than 2, a read counts if it shows
      // A, C, G or T at the site. With a pileup and ploidy 2, each read of a called sample counts.
      // Without a pileup, only reads that also entered AD do.
      if (pileup != nullptr && P != 2) {
        std::uint32_t start = position, end = position + 1;
        overlapWindow(*clip.read, start, end);
        if (isBase(baseAt(*clip.read, position, start, end))) ++dp[s];
      } else if (pileup != nullptr || counted) {
        ++dp[s];
      }
    }
  } else if (pileup != nullptr) {
    int alleleOfBase[256];
    // Bases that belong to no allele stay at -1. Alleles are told apart by their first base only.
    std::fill(std::begin(alleleOfBase), std::end(alleleOfBase), -1);
    alleleOfBase[static_cast<unsigned char>(ref->bases[0])] = 0;
    for (std::size_t a = 0; a < alts->size(); ++a)
      if ((*alts)[a].length > 0)
        alleleOfBase[static_cast<unsigned char>((*alts)[a].bases[0])] = static_cast<int>(a + 1);
    for (Read* read : *pileup) {
      // Stopping here relies on the pileup being ordered by ascending start position.
      if (read->pos > position) break;
      int s = sampleOfRead(*read);
      if (!called(s) || read->end <= position) continue;
      std::uint32_t start = position, end = position + 1;
      overlapWindow(*read, start, end);
      char base = baseAt(*read, position, start, end);
      if (base == 0) continue;
      int allele = alleleOfBase[static_cast<unsigned char>(base)];
      // With REF A and ALT G, a read showing T raises DP but no AD, so DP can exceed the sum of
      // AD.
      if (allele >= 0) ++ad[s][allele];
      if (isBase(base)) ++dp[s];
    }
  } else {
    // Joint genotyping: no reads; a homozygous ALT call makes a phased PGT "1|1".
    for (std::size_t s = 0; s < nSamples; ++s) {
      const std::string& name = (*samples)[s];
      const std::vector<std::int32_t>& g = genotypes[s];
      // g[0] must be 0, so a genotype with a REF copy is passed over, as is a sample that has no
      // PGT yet.
      if ((*genotypeLikelihoods)[s].gl.empty() || (*genotypeLikelihoods)[s].ploidy != 2 ||
          g.empty() || g[0] != 0 || record.getFormat(name, "PGT").empty())
        continue;
      bool homAlt = false;
      // Both copies must be the same ALT: a genotype of two different ALTs has no count of 2 and
      // keeps its PGT.
      for (std::size_t a = 1; a < g.size(); ++a)
        if (g[a] == 2 && (*alts)[a - 1].length != 0) homAlt = true;
      if (!homAlt) continue;
      record.samples[name]["PGT"] = {"1|1"};
    }
    // Without reads there is nothing to count, so no AD or DP is written on this path.
    return;
  }
  for (std::size_t s = 0; s < nSamples; ++s) {
    if (!called(static_cast<int>(s))) continue;
    const std::string& name = (*samples)[s];
    // AD leaves out dropped ALTs so that its values line up with the record's ALT column. At a
    // site with varType 0 only DP is written.
    if (varType != 0)
      for (std::size_t a = 0; a < nAlleles; ++a)
        if (a == 0 || (*alts)[a - 1].length != 0) record.addFormat(name, "AD", static_cast<long>(ad[s][a]));
    record.addFormat(name, "DP", static_cast<long>(dp[s]));
  }
}
