// SiteGenotyping.cpp: one candidate position of a region: its alleles padded
// to a common reference, read-allele likelihoods from the read-haplotype
// likelihoods, the alleles kept, genotype likelihoods per sample, the call
// and the record.
#include "algo/vcall/haplotyper/SiteGenotyping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>

#include "algo/activeregion/BreakendAlleles.h"
#include "algo/annotator/phaser/Phaser.h"
#include "algo/pairhmm/ReadMarks.h"
#include "algo/vcalgo/AlleleCountModels.h"
#include "algo/vcall/haplotyper/HaplotyperEngine.h"
#include "base/math/Log10Math.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/AlleleLookup.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// copysign pins the sign bit, which quiet_NaN() alone does not promise.
double positiveNaN() { return std::copysign(std::numeric_limits<double>::quiet_NaN(), 1.0); }

// The cast matters where char is signed: a code above 127 would otherwise compare as a negative
// number.
bool isNonRef(const Allele& a) {
  return a.length == 1 && static_cast<unsigned char>(a.bases[0]) == Allele::kNonRefCode;
}

// The second-largest of the values (a repeated maximum counts twice); -inf
// for fewer than two, NaN when every value is -inf.
double secondBest(const double* v, std::size_t n) {
  // For -3, -1, -1 the pair goes from (-3, -inf) to (-1, -3), and the repeated -1 then fails the
  // first test but passes the second, giving -1.
  double best = kNegInf, second = kNegInf;
  bool finite = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (v[i] > kNegInf) finite = true;
    if (v[i] > best) {
      second = best;
      best = v[i];
    } else if (v[i] > second) {
      second = v[i];
    }
  }
  if (n >= 2 && !finite) return positiveNaN();
  return second;
}

}  // namespace

// Entry 0 is REF's and is never a candidate. With sums {0, -5, -2, -5} and maxAlts 2, the stable
// sort gives 2, 1, 3, the cut leaves 2, 1, and the last sort returns 1, 2. An unstable sort could
// let allele 3 win the tie against allele 1.
std::vector<std::size_t> keptAlleles(const std::vector<double>& sums, std::size_t maxAlts) {
  std::vector<std::size_t> order(sums.size() > 0 ? sums.size() - 1 : 0);
  std::iota(order.begin(), order.end(), 1);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sums[a] > sums[b]; });
  if (order.size() > maxAlts) order.resize(maxAlts);
  std::sort(order.begin(), order.end());
  return order;
}

void genotypeLikelihoods(const double* lik, std::size_t stride, const std::vector<std::size_t>& rows,
                         std::size_t alleles, int ploidy, std::vector<double>& out, std::vector<char>& plain) {
  out.clear();
  if (ploidy == 2) {
    const double log2 = std::log10(2.0);
    // With j running up to i, the order is 0/0, 0/1, 1/1, 0/2 and so on, as VCF numbers diploid
    // genotypes.
    for (std::size_t i = 0; i < alleles; ++i)
      for (std::size_t j = 0; j <= i; ++j) {
        double g = 0;
        // Each read comes from either allele with probability one half, so it adds log10((10^a +
        // 10^b) / 2). For a homozygous genotype this falls back to the allele's own value: two
        // values of -1 add to -0.699, and less 0.301 that is -1 again.
        for (std::size_t r : rows) g += log10Add(lik[r * stride + i], lik[r * stride + j]) - log2;
        out.push_back(g);
      }
  } else {
    // Whether each read's row can take the genotype's own alleles only.
    plain.clear();
    for (std::size_t r : rows) plain.push_back(isPlainRow(lik + r * stride, alleles));
    const double logP = log10Int(ploidy);
    for (GenotypeIndex gi(static_cast<int>(alleles) - 1, ploidy); gi.index >= 0; gi.next()) {
      double g = 0;
      // plain is indexed by position in rows, not by read number, because it was filled in the
      // order of rows.
      for (std::size_t i = 0; i < rows.size(); ++i)
        g += genotypeReadLikelihood(gi, lik + rows[i] * stride, plain[i]) - logP;
      out.push_back(g);
    }
  }
  if (rows.empty()) {
    std::fill(out.begin(), out.end(), 0.0);
    return;
  }
  const double m = *std::max_element(out.begin(), out.end());
  // Reads that no allele explains leave nothing to tell genotypes apart.
  if (!(m > kNegInf)) {
    std::fill(out.begin(), out.end(), 0.0);
    return;
  }
  // A difference of -3.14 becomes 31.4, then 31, then -3.1. The two negative factors also turn the
  // best genotype's zero into +0 rather than -0, and a genotype at -inf stays there.
  for (double& g : out) g = std::round((g - m) * -10.0) * -0.1;
}

void Haplotyper::Engine::genotypeSite(std::uint32_t p, std::vector<VarEntry>& entries, SiteRegion& region) {
  const bool given = givenCache != nullptr;
  const char* refAtP = &refBases[p - refStart];
  // With given alleles, only the entries without a haplotype set the common reference length, so a
  // longer discovered event cannot widen the site.
  std::int32_t L = 0;
  for (const VarEntry& v : entries)
    if (!given || v.haplotype < 0) L = std::max(L, v.ref.length);
  Allele refAllele(refAtP, 1);
  refAllele.length = L;

  siteAlleles_.clear();
  AlleleLookup lookup(siteAlleles_);
  std::vector<std::vector<std::int32_t>>& lists = region.hapLists;
  // lists[0] belongs to REF and lists[k + 1] to siteAlleles_[k]. Every later step relies on this
  // offset, so the two must grow and shrink together.
  lists.assign(1, {});
  bool allSubstitutions = true;
  for (VarEntry& v : entries) {
    // Skipped before the haplotype is marked: unless another entry marks it, the haplotype counts
    // as REF below.
    if (v.alt.length == 0) continue;
    const std::int32_t h = v.haplotype;
    if (h < 0) {
      v.ref.bases = refAtP;
    } else {
      // Marked before the length test, so a haplotype whose event is too long for the given
      // alleles is still not counted as REF support.
      region.marks[static_cast<std::size_t>(h)] = 1;
      if (given && v.ref.length > L) continue;
    }
    // Taken before padding changes alt.length, since the substitution test below needs the entry's
    // own lengths.
    const std::int32_t refLen = v.ref.length, altLen = v.alt.length;
    if (v.alt.extra == activeregion::kEntryLeadingBreakend || v.alt.extra == activeregion::kEntryTrailingBreakend) {
      // No reference bases follow a breakend: its extra only counts them for the trim.
      char* out = region.altCursor;
      v.alt.length = activeregion::writeBreakendAllele(out, v.alt.bases, v.alt.length, refAtP[0],
                                         v.alt.extra == activeregion::kEntryLeadingBreakend);
      v.alt.extra = L - v.ref.length;
      v.alt.bases = out;
      region.altCursor += v.alt.length;
    } else if (v.ref.length < L || v.alt.extra != 0) {
      // Padding appends the reference bases that the entry's own REF lacks. With reference ACT and
      // L = 3, A>G becomes GCT with two bases appended. The buffer behind altCursor needs room for
      // the ALT plus those bases, and must outlive the site's alleles, which point into it.
      char* out = region.altCursor;
      out[0] = v.alt.extra != 0 ? refAtP[0] : v.alt.bases[0];
      std::memcpy(out + 1, v.alt.bases + 1, static_cast<std::size_t>(v.alt.length - 1));
      const std::int32_t appended = L - v.ref.length;
      std::memcpy(out + v.alt.length, refAtP + v.ref.length, static_cast<std::size_t>(std::max(appended, 0)));
      // From here on extra is the number of appended bases, which the trim near the end takes away
      // again.
      v.alt.extra = appended;
      v.alt.length += appended;
      v.alt.bases = out;
      region.altCursor += v.alt.length;
    }
    // The lookup has to follow the padding: only then do A>G and ACT>GCT compare equal and share
    // one haplotype list.
    const std::size_t k = lookup.find(v.alt);
    if (k == siteAlleles_.size()) {
      // Given entries must therefore come before discovered ones, or a matching haplotype would be
      // dropped here instead of joining its allele's list.
      if (given && h >= 0) continue;  // discovered, but not given
      siteAlleles_.push_back(v.alt);
      lists.push_back(h >= 0 ? std::vector<std::int32_t>{h} : std::vector<std::int32_t>{});
    } else if (h >= 0) {
      lists[k + 1].push_back(h);
    }
    allSubstitutions = allSubstitutions && refLen == 1 && altLen == 1;
  }
  for (std::size_t h = 0; h < region.nH; ++h) {
    if (!region.marks[h]) lists[0].push_back(static_cast<std::int32_t>(h));
    // Cleared for the next site, which shares the same marks.
    region.marks[h] = 0;
  }
  // gVCF: any other allele, supported by no haplotype of its own.
  const bool gvcf = emitMode == VariantCallAlgo::kEmitGvcf;
  if (gvcf) {
    static const Allele kNonRef("<NON_REF>", 0);
    siteAlleles_.push_back(kNonRef);
    lists.emplace_back();
  }

  // Read-allele likelihoods: a read's best haplotype among those of each allele.
  const std::vector<ReadClip>& clips = *region.clips;
  const std::size_t nR = region.nR, nH = region.nH;
  std::size_t A = siteAlleles_.size();
  std::size_t cols = A + 1;
  readAlleleLikelihoods_.assign(nR * cols, 0.0);
  alleleSums_.assign(cols, 0.0);
  for (std::size_t r = 0; r < nR; ++r) {
    const ReadClip& c = clips[r];
    double* row = &readAlleleLikelihoods_[r * cols];
    const double* haps = region.readHaps + r * nH;
    const std::uint32_t readLen = static_cast<std::uint32_t>(c.read->len);
    // The window is the read stretched over its clipped ends, plus a small margin. With p = 100, L
    // = 1 and soff = 5, sloc may be at most 107. The offset is added on the right because
    // subtracting it from the unsigned sloc could wrap.
    const bool near = c.sloc < p + static_cast<std::uint32_t>(L) + 2 + static_cast<std::uint32_t>(c.soff) &&
                      p < c.eloc + (readLen - static_cast<std::uint32_t>(c.eoff)) + 2;
    for (std::size_t k = 0; k < cols; ++k) {
      if (!near) {
        row[k] = positiveNaN();
      } else if (std::isnan(haps[0])) {
        // The NaN is copied, not made afresh, because column 0 carries the read's mark.
        row[k] = haps[0];
      } else if (gvcf && k == A) {
        // This is the last column, so REF and every other ALT are already filled in: a row of -1,
        // -4 gives -4. The value is not added to alleleSums_, so this allele's sum stays 0, which
        // no sum of non-positive log10 values can exceed.
        row[k] = secondBest(row, A);
      } else {
        // An allele without haplotypes keeps -inf, and its sum then ranks last when alleles are
        // cut.
        double best = kNegInf;
        for (std::int32_t h : lists[k]) best = std::max(best, haps[h]);
        row[k] = best;
        alleleSums_[k] += best;
      }
    }
  }
  alleleSums_[0] = 0;

  // A limit of zero or less means no limit.
  const std::size_t M = static_cast<std::size_t>(std::max(param_.max_alt_alleles, 0));
  if (M > 0 && M < A) {
    std::fprintf(stderr, "Warning: %s: the site at %s:%u has %zu alternate alleles; the %zu best supported are kept "
                 "(max_alt_alleles)\n", algo_->name().c_str(), context_->shard.contig, p + 1, A, M);
    const std::vector<std::size_t> kept = keptAlleles(alleleSums_, M);
    std::vector<Allele> alleles;
    std::vector<std::vector<std::int32_t>> keptLists{lists[0]};
    for (std::size_t k : kept) {
      alleles.push_back(siteAlleles_[k - 1]);
      keptLists.push_back(lists[k]);
    }
    const std::size_t newCols = kept.size() + 1;
    // In place: kept ascends from 1, so every value moves down or stays and
    // is read before anything is written over it.
    for (std::size_t r = 0; r < nR; ++r) {
      const double* from = &readAlleleLikelihoods_[r * cols];
      double* to = &readAlleleLikelihoods_[r * newCols];
      to[0] = from[0];
      for (std::size_t j = 0; j < kept.size(); ++j) to[j + 1] = from[kept[j]];
    }
    readAlleleLikelihoods_.resize(nR * newCols);
    siteAlleles_ = std::move(alleles);
    lists = std::move(keptLists);
    A = siteAlleles_.size();
    cols = newCols;
  }

  // Genotype likelihoods of every output sample from its counting reads.
  std::vector<std::vector<std::size_t>>& readsOf = sampleReads_;
  readsOf.resize(sampleGLs_.size());
  for (std::vector<std::size_t>& rows : readsOf) rows.clear();
  for (std::size_t r = 0; r < nR; ++r) {
    const int s = sampleOf(*clips[r].read);
    if (s < 0 || static_cast<std::size_t>(s) >= readsOf.size()) continue;
    // Column 0 speaks for the whole row, as a read that is too far away or marked got NaN in every
    // column.
    if (std::isnan(readAlleleLikelihoods_[r * cols])) continue;
    readsOf[static_cast<std::size_t>(s)].push_back(r);
  }
  for (std::size_t s = 0; s < sampleGLs_.size(); ++s) {
    genotypeLikelihoods(readAlleleLikelihoods_.data(), cols, readsOf[s], cols, param_.ploidy, sampleGLs_[s].gl,
                        plainRows_);
    sampleGLs_[s].ploidy = param_.ploidy;
  }

  if (siteAlleles_.empty()) {
    if (emitMode == VariantCallAlgo::kEmitAll) {
      Allele one(refAtP, 1);
      one.length = 1;
      annotate(p, one, siteAlleles_, sampleGLs_, nullptr, std::numeric_limits<double>::quiet_NaN(), &clips,
               readAlleleLikelihoods_.data());
      region.nextUncovered = p + 1;
    }
    return;
  }
  double qual = std::numeric_limits<double>::quiet_NaN();
  const int n = calcQual(refAllele, siteAlleles_, sampleGLs_, qual, emitMode, callConf, emitConf, genotypeModel,
                         allSubstitutions);
  if (n == 0 && !given) return;
  // A given site without evidence has a quality of -10 x 0: written as "0", not "-0".
  if (qual == 0.0) qual = 0.0;

  // Runs only once the site is sure to be written, and before nextUncovered moves past it.
  if (gvcf) refConfidence_.coverBeforeSite(p, region);

  // The annotations see only the reads that reach the site itself.
  for (std::size_t r = 0; r < nR; ++r) {
    const ReadClip& c = clips[r];
    const std::uint32_t readLen = static_cast<std::uint32_t>(c.read->len);
    // Stricter than the earlier window, with no margin: for p = 100, L = 1 and soff = 0, a read at
    // sloc 101 was near but is marked here. This must follow the genotype likelihoods, which do
    // count such reads.
    if (static_cast<std::uint32_t>(c.soff) + static_cast<std::uint32_t>(L) + p <= c.sloc ||
        c.eloc + (readLen - static_cast<std::uint32_t>(c.eoff)) <= p)
      pairhmm::markPoorlyModelledRead(&readAlleleLikelihoods_[r * cols]);
  }

  // The bases every allele appended past its own reference go again.
  std::int32_t D = L - 1;
  std::size_t breakends = 0;
  for (const Allele& a : siteAlleles_)
    if ((n < 1 || a.length > 0) && !isNonRef(a)) {
      // The least padded allele sets the trim, and starting from L - 1 leaves REF at least one
      // base. With L = 3 and only GCT carrying two appended bases, D = 2 and the record reads A>G;
      // an allele with none appended makes D = 0.
      D = std::min(D, a.extra);
      if (a.length > 0 && activeregion::isBreakendAllele(a)) ++breakends;
    }
  D = std::max(D, 0);
  // A breakend keeps its length and names the haplotype it stands for; with
  // one at the site every written ALT gets a BNDHAP value.
  for (std::size_t k = 0; k < siteAlleles_.size(); ++k) {
    Allele& a = siteAlleles_[k];
    if (a.length <= 0) continue;
    if (isNonRef(a)) {
      // <NON_REF> keeps its bases; it only holds its BNDHAP place.
      if (breakends > 0) record.addInfo("BNDHAP", "%s", "");
      continue;
    }
    if (activeregion::isBreakendAllele(a)) {
      // Column k + 1, because column 0 is REF.
      const std::int32_t h = activeregion::bestAlleleHaplotype(k + 1, cols, nR, nH, lists[k + 1], region.readHaps,
                                                 readAlleleLikelihoods_.data());
      const std::string value =
          h >= 0 && region.haplotypes != nullptr ? activeregion::bndHapValue(*(*region.haplotypes)[static_cast<std::size_t>(h)], a)
                                                 : std::string();
      record.addInfo("BNDHAP", "%s", value.c_str());
    } else {
      if (breakends > 0) record.addInfo("BNDHAP", "%s", "");
      // Appended bases sit at the end, so shortening the length is enough and the bases stay where
      // they are.
      a.length -= D;
    }
    a.extra = 0;
  }
  refAllele.length = L - D;
  annotate(p, refAllele, siteAlleles_, sampleGLs_, nullptr, qual, &clips, readAlleleLikelihoods_.data());
  // The first position after the trimmed REF: p = 100, L = 3 and D = 2 give 101.
  region.nextUncovered = p + static_cast<std::uint32_t>(L - D);
  // Alleles of length 0 are still in place, so the lists keep matching by index.
  if (region.phaser != nullptr) region.phaser->add(siteAlleles_, lists);
}
