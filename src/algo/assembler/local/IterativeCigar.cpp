// IterativeCigar.cpp: iterative placement of assembled haplotypes and the
// base-by-base rewrite of their CIGARs against the reference.
#include "algo/assembler/local/IterativeCigar.h"

#include <cstdio>
#include <memory>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/SmithWaterman.h"

using namespace SMITHWATERMAN;

namespace {

// A CIGAR element packs its length above a 4-bit operation code, so `e >> 4` is the length and `e
// & 15` the operation: 3D is 3 * 16 + 2 = 50.
constexpr uint32_t kOpM = 0, kOpI = 1, kOpD = 2, kOpS = 4, kOpEq = 7, kOpX = 8;

// The best alignment a candidate has had over the passes so far. `offset` and `cigar` are in the
// coordinates of `target`, which may be an older haplotype than the one the current pass aligns
// to.
struct Best {
  const Haplotype* target = nullptr;
  std::vector<uint32_t> cigar;
  int32_t offset = -1;
  int32_t score = 0;  // with the dangling penalty
  bool done = false;
};

int32_t leadingClip(const std::vector<uint32_t>& c) { return !c.empty() && (c.front() & 15) == kOpS ? c.front() >> 4 : 0; }
// The size test keeps a CIGAR made of one soft clip from being counted at both ends; leadingClip
// alone reports it.
int32_t trailingClip(const std::vector<uint32_t>& c) {
  return c.size() > 1 && (c.back() & 15) == kOpS ? c.back() >> 4 : 0;
}

}  // namespace

// Walks the old CIGAR with a position in each sequence and holds at most one open difference,
// begun at (rs, hs). Mismatches and indels extend it, and the next matching base closes it, so
// neighbouring differences merge into one event. `run` counts matching bases not yet written.
void normalizeHapCigar(const Haplotype& ref, Haplotype& hap) {
  int64_t refPos = int64_t{hap.loc.start} - ref.loc.start, hapPos = 0;
  bool open = false;
  int64_t rs = 0, hs = 0, run = 0;
  int32_t newStart = hap.loc.start;
  std::vector<uint32_t> q;
  auto put = [&q](int64_t n, uint32_t op) {
    if (n > 0) appendCigarOp(q, static_cast<uint32_t>(n), op);
  };
  for (uint32_t e : hap.cigar) {
    const int64_t L = e >> 4;
    const uint32_t op = e & 15;
    if (op == kOpM || op == kOpEq || op == kOpX) {
      // Checked before the loop reads any base of the element; 64-bit sums keep a long element
      // from wrapping.
      if (refPos < 0 || refPos + L > static_cast<int64_t>(ref.len) || hapPos + L > static_cast<int64_t>(hap.len))
        throw std::runtime_error("haplotype CIGAR leaves the reference haplotype: " + cigarElementsToString(hap.cigar));
      for (int64_t i = 0; i < L; ++i, ++refPos, ++hapPos) {
        const bool same = hap.bases[hapPos] == ref.bases[refPos];
        if (same && !open) {
          ++run;
        } else if (same) {
          // l and m are the reference and haplotype bases the difference covers. For 2M2D3M whose
          // first base after the deletion mismatches, l = 3 and m = 1, giving 1M2D; equal extents
          // give plain M.
          const int64_t l = refPos - rs, m = hapPos - hs;
          // No haplotype base precedes the difference, so it has no left anchor: its bases are
          // clipped and the start moves to this first match. A leading deletion clips nothing and
          // only moves the start.
          if (hs == 0) {
            put(hapPos, kOpS);
            newStart = static_cast<int32_t>(ref.loc.start + refPos);
          } else {
            put(std::min(l, m), kOpM);
            if (l > m) put(l - m, kOpD);
            if (m > l) put(m - l, kOpI);
          }
          open = false;
          run = 1;
        } else if (!open) {
          put(run, kOpM);
          run = 0;
          open = true, rs = refPos, hs = hapPos;
        }
      }
      // Opening a difference zeroes `run` and closing it clears `open`, so both being set means
      // the walk lost its state.
      if (run > 0 && open) throw std::runtime_error("ref_diff_off == -1");
      // Written at the end of each element so that a following indel opens its difference with
      // `run` already at zero.
      put(run, kOpM);
      run = 0;
    } else if (op == kOpI || op == kOpS || op == kOpD) {
      // An indel next to an open difference joins it, keeping the original rs and hs.
      if (!open) open = true, rs = refPos, hs = hapPos;
      if (op == kOpD) refPos += L;
      else hapPos += L;
    } else {
      std::fprintf(stderr, "invalid orgCigar op %u in haplotype\n", op);
      throw std::runtime_error("invalid orgCigar op " + std::to_string(op) + " in haplotype");
    }
  }
  // With no later match to anchor it, the remainder is clipped; reference bases it covered drop
  // out of the span, which is recomputed from the new CIGAR below.
  if (open) put(hapPos - hs, kOpS);
  hap.loc.start = newStart;
  hap.loc.stop = static_cast<int32_t>(newStart + cigarReferenceLength(q));
  hap.cigar = std::move(q);
}

// Each pass aligns the open candidates to `target` alone and relies on `best` for earlier targets.
// The winner is then extended to a full haplotype, projected onto the reference, normalized and
// made the target of the next pass.
void computeCigarIterative(const std::vector<HaplotypeInfo>& haps, AssemblyResultSet& set, const GenomeLoc& loc,
                           const Haplotype& refHaplotype, const Logger& logger, int32_t debugLevel) {
  if (set.getHaplotypeCount() != 1) throw std::runtime_error("assemblyResultSet.getHaplotypeCount() == 1");
  const bool debug = (debugLevel & 4) != 0;
  const Haplotype* ref = set.refHaplotype;
  std::vector<Best> best(haps.size());
  // A pure reference path is already represented by the haplotype in the set, so it never
  // competes.
  for (std::size_t i = 0; i < haps.size(); ++i) best[i].done = haps[i].isRef;
  // Kept per thread: their work areas, grown to the largest pair seen, were
  // allocated and zeroed afresh for every region, as long as the fill itself.
  thread_local SWPairwiseAlignment dangler(true, LOCAL), complete(false, GAPPED_START);
  // Owns the admitted haplotypes until the function returns, because `target` and the entries of
  // `best` point at them. Growing the vector moves only the owning pointers, not the haplotypes.
  std::vector<std::unique_ptr<Haplotype>> admitted;
  const Haplotype* target = ref;
  auto isDangling = [&](std::size_t i) { return !(haps[i].hasRefSource && haps[i].hasRefSink); };
  // Every pass admits or retires one candidate, so haps.size() + 1 passes end it.
  for (std::size_t pass = 0;; ++pass) {
    if (pass > haps.size()) throw AssemblyBoundExceeded("iterative haplotype CIGARs: more passes than candidates");
    if (debug) {
      std::fprintf(stderr, "Align to hap :");
      printEvents(stderr, *target, *ref, true);
      std::fprintf(stderr, "\n");
    }
    long winner = -1;
    int32_t winnerScore = 0;
    for (std::size_t i = 0; i < haps.size(); ++i) {
      Best& b = best[i];
      if (b.done) continue;
      const bool dangling = isDangling(i);
      const std::string& seq = haps[i].seq;
      SWAlignmentResult r;
      (dangling ? static_cast<SWPairwiseAlignment&>(dangler) : complete)
          .align(r, target->bases, static_cast<int32_t>(target->len), seq.data(), static_cast<int32_t>(seq.size()),
                 dangling ? kLocalParameters : kStandardParameters);
      if (debug)
        std::fprintf(stderr, "%s %lu %s align at %d, cigar %s, matching score (%d)\n", dangling ? "Dangling Hap" : "Hap",
                     static_cast<unsigned long>(i), seq.c_str(), r.alignment_offset,
                     cigarElementsToString(r.cigar).c_str(), r.score);
      if (r.alignment_offset < 0 || r.score < 0) {
        if (debug)
          std::fprintf(stderr, "Hap_%lu %s failed to aligned due to negtive start (%d) or bad matching score(%d)\n",
                       static_cast<unsigned long>(i), seq.c_str(), r.alignment_offset, r.score);
        continue;
      }
      const int64_t span = r.cigar.empty() ? 0 : cigarReferenceLength(r.cigar);
      // An alignment covering fewer than 30 target bases is refused; an empty CIGAR counts as 0.
      if (span < 30) {
        if (debug)
          std::fprintf(stderr, "Hap_%lu %s failed to align ue to cigar %s has too small aligned region %d\n",
                       static_cast<unsigned long>(i), seq.c_str(), cigarElementsToString(r.cigar).c_str(),
                       static_cast<int>(span));
        continue;
      }
      // The penalty ranks dangling candidates behind complete ones, whose scores are not negative
      // here: a dangling 250 becomes -999750.
      const int32_t score = dangling ? r.score - 1000000 : r.score;
      // On equal scores the earlier target is kept.
      if (b.target == nullptr || b.score < score) {
        b.target = target;
        b.cigar = r.cigar;
        b.offset = r.alignment_offset;
        b.score = score;
      }
      // Strict comparison, so the lowest index wins a tie.
      if (winner < 0 || b.score > winnerScore) winner = static_cast<long>(i), winnerScore = b.score;
    }
    if (winner < 0) return;

    Best& w = best[winner];
    const std::string& seq = haps[winner].seq;
    const bool dangling = isDangling(winner);
    const Haplotype& T = *w.target;
    int32_t o = w.offset;
    std::vector<uint32_t> aligned = w.cigar;
    int32_t score = w.score;
    int32_t sS = 0, sE = 0;
    // The local alignment only locates the window. The unclipped part of the sequence is aligned
    // again to exactly the L target bases from `o`, and must cover them all, since the clips and
    // flanks added below assume that window. The new score also replaces the penalized one.
    if (dangling) {
      sS = leadingClip(w.cigar);
      sE = trailingClip(w.cigar);
      const auto L = static_cast<int32_t>(cigarReferenceLength(w.cigar));
      SWAlignmentResult r;
      const int32_t n = static_cast<int32_t>(seq.size()) - sS - sE;
      if (n > 0)
        complete.align(r, T.bases + o, L, seq.data() + sS, n, kStandardParameters);
      const int64_t span = r.cigar.empty() ? 0 : cigarReferenceLength(r.cigar);
      if (n <= 0 || r.alignment_offset != 0 || span != L) {
        if (debug)
          std::fprintf(stderr,
                       "DanglingHap %ld %s failed to realign to hap %s:%d-%d %s expected range(%d,%d), got range "
                       "(%d,%d)\n",
                       winner, seq.c_str(), T.loc.contig, T.loc.start, T.loc.stop,
                       cigarElementsToString(T.cigar).c_str(), o, o + L, o + r.alignment_offset,
                       static_cast<int>(o + r.alignment_offset + span));
        w.done = true;  // retired unadmitted: repeating the pass could not make progress
        continue;
      }
      if (debug)
        std::fprintf(stderr,
                     "DanglingHap %ld %s realign to hap %s:%d-%d %s at range (%d, %d) and got %s, sc_s=%d sc_e=%d\n",
                     winner, seq.c_str(), T.loc.contig, T.loc.start, T.loc.stop, cigarElementsToString(T.cigar).c_str(),
                     o, o + L, cigarElementsToString(r.cigar).c_str(), sS, sE);
      aligned = std::move(r.cigar);
      score = r.score;
    }
    std::string text;
    std::vector<uint32_t> q;
    // A clipped start keeps its offset in `o`. Otherwise the target's first `o` bases are
    // prepended as M and `o` becomes 0, since the CIGAR now begins at the target's first base.
    if (dangling && sS > 0) {
      appendCigarOp(q, static_cast<uint32_t>(sS), kOpS);
    } else if (o > 0) {
      text.assign(T.bases, static_cast<std::size_t>(o));
      appendCigarOp(q, static_cast<uint32_t>(o), kOpM);
      o = 0;
    }
    text += seq;
    for (uint32_t e : aligned) appendCigarOp(q, e >> 4, e & 15);
    if (dangling && sE > 0) {
      appendCigarOp(q, static_cast<uint32_t>(sE), kOpS);
    } else {
      // Target position where the CIGAR ends. With a 300-base target, offset 20 and 250M, q is 20M
      // then 250M, e is 270, and the last 30 target bases are appended as M.
      const int64_t e = o + cigarReferenceLength(q);
      if (e < static_cast<int64_t>(T.len)) {
        text.append(T.bases + e, T.len - static_cast<uint64_t>(e));
        appendCigarOp(q, static_cast<uint32_t>(static_cast<int64_t>(T.len) - e), kOpM);
      }
    }
    int32_t start;
    // Aligned to the reference, q is already in reference terms. For another target, q describes
    // the haplotype against T and must be combined with T's own CIGAR.
    if (&T == ref) {
      start = loc.start + o;
    } else {
      std::vector<uint32_t> projected;
      start = T.loc.start + projectCigarToReference(q, T.cigar, projected, o);
      q = std::move(projected);
    }
    auto h = std::make_unique<Haplotype>();
    h->adoptBases(copyBases(text.data(), text.size()), text.size());
    h->loc = {start, static_cast<int32_t>(start + cigarReferenceLength(q)), loc.contig};
    h->score = score * 0.001;
    h->cigar = std::move(q);
    // Needs bases, span and CIGAR in place, and rewrites the last two, so it runs before the
    // haplotype is added and becomes a target whose CIGAR later projections use.
    normalizeHapCigar(refHaplotype, *h);
    set.add(h.get());
    w.done = true;
    if (debug) {
      std::fprintf(stderr, "Add haplotype %ld : ", winner);
      printEvents(stderr, *h, *ref, true);
      std::fprintf(stderr, "\n");
    }
    target = h.get();
    admitted.push_back(std::move(h));
  }
}
