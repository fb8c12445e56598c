// GenotyperIndel.cpp: the Genotyper's indel half: candidates from the
// reads' alignments, one haplotype per candidate allele, read likelihoods
// from the pair-HMM and the genotype likelihoods of each sample.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algo/annotator/ReadEvidence.h"
#include "algo/pairhmm/ReadLikelihoods.h"
#include "algo/pairhmm/ReadMarks.h"
#include "algo/vcalgo/AlleleCountModels.h"
#include "algo/vcall/genotyper/GenotyperEngine.h"
#include "base/math/Log10Math.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/Read.h"

namespace {

constexpr std::int64_t kHaplotypeReach = 200;  // bases of the reference around an indel site
constexpr int kMinSupport = 4;   // reads and candidates need more than this
constexpr int kContigEdge = 80;  // no site this close to a contig's ends

// Keys are compared by the alleles' contents, the REF side first and then the ALT, so the same
// insertion seen in two reads lands on one entry although its bases lie at different addresses.
struct CandidateOrder {
  bool operator()(const std::pair<Allele, Allele>& x, const std::pair<Allele, Allele>& y) const {
    const int c = pairhmm::compareAlleleBytes(x.first, y.first);
    return c != 0 ? c < 0 : pairhmm::compareAlleleBytes(x.second, y.second) < 0;
  }
};

// The distinct indels seen at one anchor with their support.
using CandidateSet = std::map<std::pair<Allele, Allele>, std::int32_t, CandidateOrder>;

// An empty allele passes, which the missing side of an insertion or deletion relies on. Lower-case
// letters and N are rejected.
bool onlyBases(const Allele& a) {
  for (std::int32_t i = 0; i < a.length; ++i) {
    const char c = a.bases[i];
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T') return false;
  }
  return true;
}

}  // namespace

// Works in two passes per sample: the first counts coverage and indel reads at each position, the
// second collects alleles, because the share test needs the finished counts. An indel is filed
// under its anchor, the base before it. After the last sample, the pooled candidates are filtered
// into indelSites_, which genotypeIndel reads.
void Genotyper::Engine::findIndelCandidates(const std::list<Read*>& reads, std::uint32_t from,
                                            std::uint32_t to) {
  indelSites_.clear();
  const std::size_t n = to - from;
  scratch_.assign(2 * n, 0);     // per position: coverage, indel reads (one sample)
  indelCounts_.assign(2 * n, 0);  // per position: insertion, deletion reads (all samples)
  std::map<std::uint32_t, CandidateSet> candidates;
  const char* refWindow = refBases.data();

  // The indel blocks of a read that count for this window: starting in
  // (from, to], not at the start of the read's used span.
  auto forBlocks = [&](const Read& read, auto&& visit) {
    CigarBlockIter it;
    // The window runs to the read's own end, not to `to`, so that ce tells where the used span
    // really stops. The test for an insertion at the end of a read depends on that.
    prepareRead(read, it, from, read.end, Read::INS | Read::DEL);
    const std::uint32_t cs = it.winStart, ce = it.winEnd;
    while (read.nextBlock(it)) {
      const std::uint32_t b = it.refStart;
      // A block starting at `to` is kept because its anchor, to - 1, is still in the window. One
      // starting at `from` would have its anchor before the first counter.
      if (b > to) break;
      if (b > from && b != cs) visit(it, cs, ce);
    }
    return std::make_pair(cs, ce);
  };

  for (std::size_t s = 0; s < samples->size(); ++s) {
    const int sample = static_cast<int>(s);
    for (Read* read : reads) {
      // The base quality limit is applied here to the mapping quality, in both passes, so the
      // counts and the candidates come from the same reads.
      if (sampleOf(*read) != sample || read->mapq < param_.minBaseQual) continue;
      auto [cs, ce] = forBlocks(*read, [&](const CigarBlockIter& it, std::uint32_t, std::uint32_t) {
        ++scratch_[2 * (it.refStart - 1 - from) + 1];
      });
      // Coverage where the read has a base or a deletion: none in a skip.
      CigarBlockIter it;
      // The end is cut at `to` because scratch_ has counters for [from, to) only.
      read->beginBlocks(it, cs, std::min(ce, to), Read::SNP | Read::DEL);
      while (read->nextBlock(it))
        for (std::uint32_t p = it.refStart; p < it.refEnd; ++p) ++scratch_[2 * (p - from)];
    }
    for (Read* read : reads) {
      if (sampleOf(*read) != sample || read->mapq < param_.minBaseQual) continue;
      const char* readBases = read->getBases();
      forBlocks(*read, [&](const CigarBlockIter& it, std::uint32_t, std::uint32_t ce) {
        const std::uint32_t a = it.refStart - 1;
        const bool insertion = it.type == Read::INS;
        // Counted before the tests below, so these totals over all samples also include indels
        // that add no candidate.
        ++indelCounts_[2 * (a - from) + (insertion ? 0 : 1)];
        // At least a quarter of this sample's coverage at the anchor must be indel reads: with
        // coverage 20, 5 indel reads pass (5 > 5 is false) and 4 do not.
        if (scratch_[2 * (a - from)] * 0.25 > scratch_[2 * (a - from) + 1]) return;
        CandidateSet& set = candidates[a];
        if (insertion && it.prevType == Read::DEL) return;
        Allele ref, alt;
        // Nothing is copied: REF points into the reference window and an inserted ALT into the
        // read's bases. A deletion's ALT stays empty and only borrows REF's address.
        ref.bases = refWindow + (it.refStart - refStart);
        if (insertion) {
          alt.bases = readBases + it.queryStart;
          alt.length = it.queryEnd - it.queryStart;
        } else {
          ref.length = static_cast<std::int32_t>(it.refEnd - it.refStart);
          alt.bases = ref.bases;
        }
        // The support this read brings to its own allele. It becomes 0 when the read was credited
        // to a candidate already in the set.
        std::int32_t w = 1;
        if (insertion && it.refStart == ce) {
          // The read ends inside the insertion: its bases may be a cut
          // copy of a longer candidate, or a longer copy of a cut one.
          const std::int32_t m = alt.length;
          // Suppose AC is in the set with support 3 and a read ends in ACG: AC is erased and ACG
          // enters with 1 + 3 = 4. Had ACG been there first, a read ending in AC would just raise
          // it by one. The scan goes on after such a credit, so one cut read can support several
          // longer candidates.
          for (auto c = set.begin(); c != set.end(); ++c) {
            if (c->first.first.length != 0) continue;
            const Allele& A = c->first.second;
            const std::int32_t L = A.length;
            if (m < L && std::memcmp(alt.bases, A.bases, static_cast<std::size_t>(m)) == 0) {
              ++c->second;
              w = 0;
            } else if (m >= L && std::memcmp(alt.bases, A.bases, static_cast<std::size_t>(L)) == 0) {
              if (m > L) {
                w += c->second;
                // The erased iterator can't be advanced, so the loop has to stop here.
                set.erase(c);
                break;
              }
              ++c->second;
              w = 0;
            }
          }
          if (w == 0) return;
        }
        set[{ref, alt}] += w;
      });
    }
    // Coverage and indel reads are judged per sample, so they start from zero again, while
    // indelCounts_ and the candidates carry on.
    std::fill(scratch_.begin(), scratch_.end(), 0);
  }

  for (const auto& [a, set] : candidates) {
    const std::int32_t ins = indelCounts_[2 * (a - from)], del = indelCounts_[2 * (a - from) + 1];
    // Insertions and deletions are not pooled: 3 of one and 3 of the other fail, 5 of one kind
    // pass. Each allele must then reach 5 by itself as well.
    if (!(ins > kMinSupport || del > kMinSupport)) continue;
    // With refEnd at 1000, anchors 81 to 919 pass. Signed 64-bit arithmetic lets the upper bound
    // go below zero on a very short reference, where nothing passes.
    if (!(a > kContigEdge && static_cast<std::int64_t>(a) < static_cast<std::int64_t>(refEnd) - kContigEdge))
      continue;
    for (const auto& [pair, count] : set) {
      if (count <= kMinSupport || !onlyBases(pair.first) || !onlyBases(pair.second)) continue;
      Allele alt = pair.second;
      alt.extra = kDiscovered;
      indelSites_[a].emplace_back(pair.first, alt);
    }
  }
  std::fill(indelCounts_.begin(), indelCounts_.end(), 0);
}

// Scores the reads against whole-window haplotypes, sums the scores into genotype likelihoods per
// sample and cuts the haplotypes down to record alleles at the end. The position must be a key of
// indelSites_, as at() throws otherwise. alts_ holds haplotypes until the last step, and their
// bases live in haplotypeBuffer_, which must not change before annotate returns.
void Genotyper::Engine::genotypeIndel(std::uint32_t p, std::uint32_t from, const std::list<Read*>& reads) {
  static ProfileTimer* const pairhmmTimer = ProfileTimer::get("pairhmm");
  const AllelePairs& pairs = indelSites_.at(p);
  // The signed length change of largest size; the first one wins a tie. Changes of +2, -5 and +5
  // give -5.
  std::int32_t dStar = 0;
  for (const auto& [ref, alt] : pairs) {
    const std::int32_t d = alt.length - ref.length;
    if (std::abs(d) > std::abs(dStar)) dStar = d;
  }
  for (const auto& [ref, alt] : pairs) {
    const bool discovered = alt.extra == kDiscovered;
    // The replaced bases must end by refEnd, since the rest of the reference is copied from right
    // behind them.
    if (static_cast<std::int64_t>(p) + ref.length + (discovered ? 1 : 0) > refEnd) return;
  }

  // One haplotype per pair: the reference window with the event in place.
  const std::size_t windowLen = refBases.size();
  haplotypeBuffer_.clear();
  std::vector<std::size_t> offsets;
  for (const auto& [ref, alt] : pairs) {
    // The event's index in the window. With refStart 900 and p 1000 it is 101 for a discovered
    // indel, whose anchor stays in the copied prefix, and 100 for a given one.
    const std::uint32_t e = p + (alt.extra == kDiscovered ? 1 : 0) - refStart;
    // Offsets are kept instead of pointers because later inserts may move the buffer. The pointers
    // are taken once it is complete.
    offsets.push_back(haplotypeBuffer_.size());
    haplotypeBuffer_.insert(haplotypeBuffer_.end(), refBases.begin(), refBases.begin() + e);
    haplotypeBuffer_.insert(haplotypeBuffer_.end(), alt.bases, alt.bases + alt.length);
    haplotypeBuffer_.insert(haplotypeBuffer_.end(), refBases.begin() + e + ref.length, refBases.end());
  }
  alts_.clear();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    Allele h;
    h.bases = haplotypeBuffer_.data() + offsets[i];
    h.length = static_cast<std::int32_t>(windowLen) + pairs[i].second.length - pairs[i].first.length;
    // From here on extra is the signed length change, and the record's allele lengths are computed
    // from it below.
    h.extra = pairs[i].second.length - pairs[i].first.length;
    alts_.push_back(h);
  }
  // Given alleles keep their order; discovered ones are ordered by their haplotypes' bytes.
  if (!givenCache)
    std::sort(alts_.begin(), alts_.end(),
              [](const Allele& x, const Allele& y) { return pairhmm::compareAlleleBytes(x, y) < 0; });
  // Column 0 of a read's row is the reference, and column i + 1 is alts_[i] in its final order.
  const std::size_t nHaps = alts_.size() + 1;

  // Each usable read against a slice of every haplotype around the site.
  readHapLikelihoods_.clear();
  siteClips_.clear();
  const std::int64_t X = std::max<std::int64_t>(refStart, static_cast<std::int64_t>(p) - kHaplotypeReach);
  const std::int64_t Y = std::min<std::int64_t>(static_cast<std::int64_t>(p) + kHaplotypeReach + 1, refEnd);
  for (Read* read : reads) {
    if (!alignedAt(*read, p) || read->mapq < param_.minBaseQual) continue;
    CigarBlockIter it;
    prepareRead(*read, it, from, read->end, Read::INS | Read::DEL);
    const std::uint32_t cs = it.winStart, ce = it.winEnd;
    if (!(cs <= p && p < ce)) continue;
    // A row and an entry of siteClips_ are added together, so row k belongs to clip k. The sample
    // loop below pairs them by that index.
    const std::size_t rowAt = readHapLikelihoods_.size();
    readHapLikelihoods_.resize(rowAt + nHaps, 0.0);
    ReadClip whole;
    whole.read = read;
    whole.eoff = read->len;
    whole.sloc = cs;
    whole.eloc = ce;
    siteClips_.push_back(whole);

    ReadClip clip;
    // A zero row adds nothing to a genotype: for ploidy 2, log10(1 + 1) - log10(2) = 0. The sample
    // still counts as having data.
    if (!read->clipForRegion(static_cast<Locus>(X + 4), static_cast<Locus>(Y - 3), p, dStar, 20, clip))
      continue;  // the row stays 0: the read counts the same for every haplotype
    // Three extra bases are taken on each side of the clip, within [X, Y]. The check on sloc keeps
    // the subtraction from going below zero.
    const std::int64_t hs = std::max<std::int64_t>(X, clip.sloc >= 3 ? clip.sloc - 3 : 0);
    std::int64_t he = std::min<std::int64_t>(static_cast<std::int64_t>(clip.eloc) + 3, Y);
    const std::int64_t L = clip.eoff - clip.soff;
    if (hs + L + 2 > he) he = hs + L;
    // All slices share one length, so the far end gives up |dStar| bases to leave room in the
    // haplotype with the largest deletion. With Y = 1201 and dStar = -5, the end is at most 1195.
    const std::int64_t len = std::min<std::int64_t>(he, Y - 1 - std::abs(dStar)) - hs - 1;
    if (len <= 0) return;  // a read the site cannot be scored for: no record

    slices_.clear();
    slices_.push_back(Allele());
    slices_.back().bases = refBases.data() + (hs - refStart);
    slices_.back().length = static_cast<std::int32_t>(len);
    for (const Allele& h : alts_) {
      Allele s;
      s.bases = h.bases + (hs - refStart);
      s.length = static_cast<std::int32_t>(len);
      slices_.push_back(s);
    }
    oneClip_.assign(1, clip);
    TimerScope timed(pairhmmTimer);
    // The row's address is computed anew for each read, as the resize above may have moved the
    // matrix.
    pairhmm::computeReadLikelihoods(*param_.hmm, oneClip_, slices_, readHapLikelihoods_.data() + rowAt, 0, 1, 0);
  }

  // Genotype likelihoods per sample from the reads that were scored.
  const int P = param_.ploidy;
  const int nAlts = static_cast<int>(alts_.size());
  const double log10P = log10Int(P);
  bool anyData = false;
  for (std::size_t s = 0; s < samples->size(); ++s) {
    std::vector<double>& v = sampleGLs_[s].gl;
    v.clear();
    const int sample = static_cast<int>(s);
    bool data = false;
    for (std::size_t k = 0; k < siteClips_.size(); ++k) {
      const double* L = readHapLikelihoods_.data() + k * nHaps;
      // A NaN in the reference column leaves the read out of the sample's likelihoods.
      if (sampleOf(*siteClips_[k].read) != sample || std::isnan(L[0])) continue;
      if (!data) {
        v.assign(GenotypeIndex::count(nAlts + 1, P), 0.0);
        data = true;
      }
      if (P == 2) {
        // Each read contributes the mean of its two haplotype likelihoods, in log10. The index g
        // follows VCF order: 0/0, 0/1, 1/1, 0/2, 1/2, 2/2.
        for (int U = 0, g = 0; U <= nAlts; ++U)
          for (int l = 0; l <= U; ++l, ++g) v[g] += log10Add(L[U], L[l]) - log10P;
      } else if (P == 1) {
        for (int l = 0; l <= nAlts; ++l) v[l] += L[l];
      } else {
        const bool plain = isPlainRow(L, nHaps);
        for (GenotypeIndex gi(nAlts, P); gi.index >= 0; gi.next())
          v[gi.index] += genotypeReadLikelihood(gi, L, plain) - log10P;
      }
    }
    if (!data) continue;
    anyData = true;
    // The best genotype becomes 0 and the others are rounded to tenths: with a best of -10.234, a
    // value of -12.587 turns into -2.4.
    const double u = *std::max_element(v.begin(), v.end());
    for (double& x : v) x = std::round((x - u) * -10) * -0.1;
  }

  // The ALTs are still full windows here, so REF has to be one too.
  const Allele windowRef(refBases.data(), static_cast<std::int32_t>(windowLen));
  double qual = std::numeric_limits<double>::quiet_NaN();
  bool everyAlt = false;
  if (anyData) {
    const int result =
        calcQual(windowRef, alts_, sampleGLs_, qual, emitMode, callConf, emitConf, genotypeModel, false);
    if (result == 0) return;
    everyAlt = result < 0;
  } else if (!(emitMode == VariantCallAlgo::kEmitAll && givenCache && givenSnpSites_.count(p) == 0)) {
    return;
  } else {
    everyAlt = true;
  }

  // The record spans the longest deletion plus the base before the event.
  std::int32_t V = 0;
  // For length changes -3 and +2, V is -3: REF gets 4 bases and the ALTs get 1 and 6. V never
  // rises above 0, so REF has at least the base at p. ALTs of length 0 are passed over unless
  // everyAlt is set.
  for (const Allele& a : alts_)
    if (everyAlt || a.length != 0) V = std::min(V, a.extra);
  for (Allele& a : alts_) {
    if (a.length == 0) continue;
    // Haplotypes match the reference before the event, so the same shift finds p in each of them.
    a.bases += p - refStart;
    a.length = a.extra + 1 - V;
    a.extra = 0;
  }
  const Allele ref(refBases.data() + (p - refStart), 1 - V);
  annotate(p, ref, alts_, sampleGLs_, &reads, qual, &siteClips_, readHapLikelihoods_.data());
}
