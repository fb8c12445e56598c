// Consensus.cpp: building consensuses, left-aligning indels, scoring reads
// against consensuses and moving reads onto them.
#include "algo/realign/Consensus.h"

#include <algorithm>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algo/realign/AlignedRead.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/record/BamRecord.h"

namespace realign {

namespace {

// Upper case only: N, "=" and lower-case letters fail, so they never count as a mismatch and never
// enter a consensus as an inserted base.
bool isRegularBase(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

#if defined(__SSE2__)
// 0xff in each byte that holds A, C, G or T.
__m128i regularBases(__m128i v) {
  const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('A')), _mm_cmpeq_epi8(v, _mm_set1_epi8('C')));
  const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('G')), _mm_cmpeq_epi8(v, _mm_set1_epi8('T')));
  return _mm_or_si128(a, b);
}
#endif

std::int32_t cigarRefLength(std::uint32_t e) { return cigarConsumesRef(e & 15) ? cigarLength(e) : 0; }
std::int32_t cigarSeqLength(std::uint32_t e) {
  const int op = cigarCode(e);
  return (op == kCigarMatch || op == kCigarIns || op == kCigarSoftClip || op == kCigarEqual || op == kCigarDiff)
             ? cigarLength(e)
             : 0;
}

// Appends `e` to `out`, merging an M into a preceding M.
void pushMerged(std::vector<std::uint32_t>& out, std::uint32_t e) {
  // Just M joins M here. = and X runs stay separate, and so do two indels side by side.
  if (!out.empty() && cigarCode(e) == kCigarMatch && cigarCode(out.back()) == kCigarMatch)
    out.back() = cigarElement(static_cast<std::uint32_t>(cigarLength(out.back()) + cigarLength(e)), kCigarMatch);
  else
    out.push_back(e);
}

}  // namespace

std::string Consensus::debugText() const {
  std::string text = "Consensus(" + std::to_string(refOffset) + ":" + bases + ":";
  for (std::uint32_t e : cigar) text += std::to_string(cigarLength(e)) + cigarOpLetter(e & 15);
  return text + ":" + std::to_string(mismatchTotal) + ")";
}

// The window with REF swapped for ALT. With windowStart 1000, a window of 100 bases, eventPos
// 1010, REF length 1 and ALT of 3 bases, k is 10: the bases are 10 + 3 + 89 long and the CIGAR is
// 11M2I89M. With REF length 3 and ALT of 1 base it is 11M2D87M.
void createConsensus(std::string_view w, std::int32_t windowStart, std::int32_t eventPos, std::int32_t r,
                     std::string_view alt, Consensus& out) {
  const std::int32_t a = static_cast<std::int32_t>(alt.size());
  if (a == r) throw std::runtime_error("altLen == refLen in createConsensus");
  const std::int32_t n = static_cast<std::int32_t>(w.size());
  const std::int32_t k = eventPos - windowStart;
  out.refOffset = 0;
  out.mismatchTotal = 0;
  out.bases.clear();
  if (k > 0) out.bases.append(w.substr(0, static_cast<std::size_t>(std::min(k, n))));
  out.bases.append(alt);
  // substr throws when its start lies past the end, so the tail is added only when the event ends
  // inside the window. The last M run then has length 0 by the max below.
  if (n - k != r && k + r < n) out.bases.append(w.substr(static_cast<std::size_t>(k + r)));
  out.cigar.clear();
  if (r < a) {
    out.cigar = {cigarElement(static_cast<std::uint32_t>(k + r), kCigarMatch),
                 cigarElement(static_cast<std::uint32_t>(a - r), kCigarIns),
                 cigarElement(static_cast<std::uint32_t>(std::max(0, n - r - k)), kCigarMatch)};
  } else {
    out.cigar = {cigarElement(static_cast<std::uint32_t>(k + a), kCigarMatch),
                 cigarElement(static_cast<std::uint32_t>(r - a), kCigarDel),
                 cigarElement(static_cast<std::uint32_t>(std::max(0, n - r - k)), kCigarMatch)};
  }
}

// Match blocks copy the window's bases, not the read's, so the read's mismatches stay out of the
// consensus and only its inserted bases come in. A read at window offset 10 with 5M2I5M on a
// 100-base window gives 10 + 5 + 2 + 5 + 80 = 102 bases. On false, `out` may be partly filled and
// must not be used.
bool consensusFromRead(std::string_view w, std::int32_t windowStart, AlignedRead& aligned, Consensus& out) {
  const std::int64_t s =
      aligned.realignedStart >= 0 ? aligned.realignedStart : static_cast<std::int64_t>(alignedStart(*aligned.read));
  if (s < 0 || s < windowStart || aligned.realignedCigar.empty()) return false;
  const std::int64_t n = static_cast<std::int64_t>(w.size());
  out.refOffset = static_cast<std::int32_t>(s - windowStart);
  out.mismatchTotal = 0;
  out.cigar.clear();
  if (out.refOffset > n) return false;
  out.bases.assign(w.substr(0, static_cast<std::size_t>(out.refOffset)));
  const char* clipped = aligned.read->getBases() + aligned.leadingSoftClipped;
  const std::int64_t clippedLength = aligned.read->len - aligned.leadingSoftClipped - aligned.trailingSoftClipped;
  std::int64_t wi = out.refOffset, q = 0;
  int indels = 0;
  bool failed = false;
  // q counts from the first base after the leading soft clip, so realignedCigar must be free of
  // clipping here (setUnclippedCigar). An S run would fall to the default case and be skipped.
  for (std::uint32_t e : aligned.realignedCigar) {
    const std::int32_t l = cigarLength(e);
    switch (cigarCode(e)) {
      case kCigarMatch:
      case kCigarEqual:
      case kCigarDiff:
        q += l;
        [[fallthrough]];
      case kCigarRefSkip:
        // Tested before the copy because substr would silently cut a run that crosses the window's
        // end, and throws once wi is past it. An N run takes this path too and becomes M.
        if (wi + l > n) failed = true;
        else out.bases.append(w.substr(static_cast<std::size_t>(wi), static_cast<std::size_t>(l)));
        wi += l;
        out.cigar.push_back(cigarElement(static_cast<std::uint32_t>(l), kCigarMatch));
        break;
      case kCigarIns:
        for (std::int32_t k = 0; k < l; ++k) {
          // A CIGAR longer than the clipped bases reads as N here, which rejects the consensus
          // instead of reading past the bases.
          const char c = q + k < clippedLength ? clipped[q + k] : 'N';
          if (!isRegularBase(c)) {
            failed = true;
            break;
          }
          out.bases.push_back(c);
        }
        q += l;
        ++indels;
        out.cigar.push_back(e);
        break;
      case kCigarDel:
        wi += l;
        ++indels;
        out.cigar.push_back(e);
        break;
      default:
        break;
    }
  }
  // wi > n catches a deletion that runs off the window, which the loop does not test. It has to
  // come before the substr below, which would throw.
  if (failed || indels != 1 || wi > n) return false;
  out.bases.append(w.substr(static_cast<std::size_t>(wi)));
  return true;
}

// `work` gathers runs up to and including the indel; moveWork passes them to `out` and advances ri
// and si over them. Moving the indel left by t shortens the match run before it by t and puts t
// matches after it, so the totals on both sequences stay the same.
std::vector<std::uint32_t> shiftIndelLeft(const std::vector<std::uint32_t>& c, std::string_view ref,
                                          std::string_view seq, std::int32_t ri, std::int32_t si) {
  int indels = 0;
  for (std::uint32_t e : c) indels += cigarCode(e) == kCigarIns || cigarCode(e) == kCigarDel;
  if (indels != 1) return c;
  const std::int64_t n = static_cast<std::int64_t>(ref.size());
  std::vector<std::uint32_t> work, out;
  auto moveWork = [&]() {
    for (std::uint32_t e : work) {
      pushMerged(out, e);
      ri += cigarRefLength(e);
      si += cigarSeqLength(e);
    }
    work.clear();
  };
  // Outside the sequence the lookup gives '\0', which ends the shift loops at its edge.
  auto refAt = [&](std::int64_t i) { return i >= 0 && i < n ? ref[static_cast<std::size_t>(i)] : '\0'; };
  auto seqAt = [&](std::int64_t i) {
    return i >= 0 && i < static_cast<std::int64_t>(seq.size()) ? seq[static_cast<std::size_t>(i)] : '\0';
  };
  for (std::uint32_t x : c) {
    const int op = cigarCode(x);
    if (op != kCigarIns && op != kCigarDel) {
      pushMerged(work, x);
      continue;
    }
    work.push_back(x);
    // The shift needs a single match run directly before the indel and nothing ahead of it: a
    // leading clip makes `work` three long and the indel stays where it is.
    if (work.size() == 2 && isMatchOp(cigarCode(work[0]))) {
      const std::int64_t m = cigarLength(work[0]), f = cigarLength(x);
      if (m >= 1 && m + f <= n) {
        std::int64_t t = 0;
        const std::int64_t p = ri + m;
        // A deletion can step left while the base before it equals its last deleted base. For
        // reference GAAAT and 3M1D1M, t reaches 2 and the result is 1M1D3M.
        if (op == kCigarDel) {
          while (t < m && refAt(p - 1 - t) != '\0' && refAt(p - 1 - t) == refAt(p + f - 1 - t)) ++t;
        } else {
          // An insertion must also agree with the reference at each base it passes. For read GAAAT
          // on reference GAAT, 3M1I1M becomes 1M1I3M; a mismatch before the insertion stops the
          // shift.
          const std::int64_t q = si + m;
          while (t < m && seqAt(q - 1 - t) != '\0' && seqAt(q - 1 - t) == seqAt(q + f - 1 - t) &&
                 seqAt(q - 1 - t) == refAt(p - 1 - t))
            ++t;
        }
        if (t >= 1) {
          work.clear();
          // When t equals m no match run is left in front, and the CIGAR starts with the indel.
          // The t matches put behind it merge with a following M in pushMerged.
          if (m > t) work.push_back(cigarElement(static_cast<std::uint32_t>(m - t), kCigarMatch));
          work.push_back(x);
          work.push_back(cigarElement(static_cast<std::uint32_t>(t), kCigarMatch));
        }
      }
    }
    moveWork();
  }
  // Passes on what follows the indel, which the loop leaves in `work`.
  moveWork();
  return out;
}

namespace {

// consensusMismatchSum with the first clipped base at `start` on `b`.
std::int32_t mismatchSumFrom(Read& read, std::string_view b, std::int64_t start, std::int32_t lead,
                             std::int32_t trail, std::int32_t limit) {
  const std::int64_t n = static_cast<std::int64_t>(b.size());
  const std::int64_t length = read.len - lead - trail;
  if (length <= 0) return 0;
  const char* bases = read.getBases() + lead;
  const std::uint8_t* quals = read.getQuals() + lead;
  // Bases past the end cost 99 each and are not compared. For 20 bases at start 90 on a 100-base
  // consensus, over is 10, the sum starts at 990 and the loops stop at base 10.
  std::int64_t over = start + length - n;
  if (over < 0) over = 0;
  if (over > length) over = length;
  std::int64_t sum = 99 * over;
  std::int64_t k = 0;
  // Bases placed before the window's start hang out just as those past its end.
  if (start < 0) {
    // Capped at what `over` left, so that no base is charged twice. With start -5, 5 bases cost
    // 495 and comparing begins at base 5, where start + k is 0.
    const std::int64_t under = std::min(-start, length - over);
    sum += 99 * under;
    k = under;
  }
  const std::int64_t last = length - over;
#if defined(__SSE2__)
  // Placement tries every offset of the read on the consensus and most give
  // up within a few bases, so the limit is checked per 16 bases: the sum
  // past it is only known to exceed it, as the contract says.
  for (; k + 16 <= last; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bases + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + (start + k)));
    const __m128i counted =
        _mm_andnot_si128(_mm_cmpeq_epi8(x, y), _mm_and_si128(regularBases(x), regularBases(y)));
    // The mask keeps the qualities of true mismatches and zeroes the others. _mm_sad_epu8 then
    // adds them up in two halves of 8 bytes, each at most 8 * 255 = 2040, which the 16-bit read of
    // the upper half holds.
    const __m128i q = _mm_and_si128(counted, _mm_loadu_si128(reinterpret_cast<const __m128i*>(quals + k)));
    const __m128i halves = _mm_sad_epu8(q, _mm_setzero_si128());
    sum += _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4);
    if (sum > limit) return sum > INT_MAX ? INT_MAX : static_cast<std::int32_t>(sum);
  }
#endif
  // Takes the bases left over from the blocks of 16, or all of them without SSE2. Both loops must
  // count the same bases, or the score would depend on the build.
  for (; k < last; ++k) {
    const char x = bases[k], y = b[static_cast<std::size_t>(start + k)];
    if (x != y && isRegularBase(x) && isRegularBase(y)) {
      sum += quals[k];
      if (sum > limit) break;
    }
  }
  return sum > INT_MAX ? INT_MAX : static_cast<std::int32_t>(sum);
}

}  // namespace

// Turns a shift from the read's own place into an index on the consensus: alignedStart 1010,
// windowStart 1000 and shift -3 give start 7.
std::int32_t consensusMismatchSum(Read& read, std::string_view b, std::int32_t windowStart, std::int32_t lead,
                                  std::int32_t trail, std::int32_t shift, std::int32_t limit) {
  return mismatchSumFrom(read, b, static_cast<std::int64_t>(alignedStart(read)) + shift - windowStart, lead, trail,
                         limit);
}

Placement placeRead(AlignedRead& a, const Consensus& consensus, std::int32_t windowStart) {
  Read& read = *a.read;
  const std::int32_t o = static_cast<std::int32_t>(alignedStart(read)) - windowStart;
  const std::int32_t length = read.len - a.leadingSoftClipped - a.trailingSoftClipped;
  const std::int32_t n = static_cast<std::int32_t>(consensus.bases.size());
  // The read's own place is scored first and without a limit, so its score is exact even when it
  // hangs over an end. It is the score to beat.
  std::int32_t best = mismatchSumFrom(read, consensus.bases, o, a.leadingSoftClipped, a.trailingSoftClipped, INT_MAX);
  std::int32_t bestShift = 0;
  // o + i runs from 0 to n - length, so every tried place lies fully on the consensus. With o 10,
  // length 20 and n 100, i goes from -10 to 70. A score of 0 cannot be beaten and ends the search;
  // a read longer than the consensus keeps its own place.
  for (std::int32_t i = -o; best > 0 && i <= n - length - o; ++i) {
    if (i == 0) continue;
    const std::int32_t score =
        mismatchSumFrom(read, consensus.bases, o + i, a.leadingSoftClipped, a.trailingSoftClipped, best);
    // `best` was also the limit, so a sum cut short is above it and loses here. The strict
    // comparison is what makes ties keep the earlier choice.
    if (score < best) {
      best = score;
      bestShift = i;
    }
  }
  return {bestShift + o, best};
}

// Walks the read's stored CIGAR from read.pos, clips included, so q indexes the full bases. Unlike
// the consensus sum, bases outside the window cost nothing, and any difference counts, an N
// against a base too.
std::int32_t computeAlignedScore(Read& read, std::string_view w, std::int32_t windowStart) {
  const char* bases = read.getBases();
  const std::uint8_t* quals = read.getQuals();
  const std::int64_t n = static_cast<std::int64_t>(w.size());
  std::int64_t p = static_cast<std::int64_t>(read.pos) - windowStart, q = 0, sum = 0;
  for (int i = 0; i < read.cigarLen; ++i) {
    const std::uint32_t e = read.cigarOp(i);
    const std::int32_t l = cigarLength(e);
    const int op = cigarCode(e);
    if (isMatchOp(op)) {
      for (std::int32_t k = 0; k < l; ++k)
        if (p + k >= 0 && p + k < n && q + k < read.len && bases[q + k] != w[static_cast<std::size_t>(p + k)])
          sum += quals[q + k];
    }
    if (cigarConsumesRef(static_cast<std::uint32_t>(op))) p += l;
    if (cigarConsumesQuery(static_cast<std::uint32_t>(op))) q += l;
  }
  return sum > INT_MAX ? INT_MAX : static_cast<std::int32_t>(sum);
}

// Rebuilds the read's CIGAR from where x falls relative to the indel. Take 11M2I89M at refOffset 0
// and a read of 10 bases: x = 5 gives 6M2I2M, x = 2 gives 9M1I and x = 12 gives 1I9M. With
// 11M2D87M, x = 5 gives 6M2D4M.
bool applyConsensus(const Consensus& consensus, std::int32_t ws, AlignedRead& a, std::int32_t x) {
  const auto& cc = consensus.cigar;
  if (cc.size() < 2) return false;
  const int op0 = cigarCode(cc[0]), op1 = cigarCode(cc[1]);
  std::uint32_t indel;
  std::int32_t leadingMatch;
  if (op0 == kCigarIns && op1 == kCigarMatch) {
    indel = cc[0];
    leadingMatch = 0;
  } else if (op0 == kCigarMatch && (op1 == kCigarIns || op1 == kCigarDel)) {
    indel = cc[1];
    leadingMatch = cigarLength(cc[0]);
  } else {
    return false;
  }
  const bool insertion = cigarCode(indel) == kCigarIns;
  const std::int32_t indelLength = cigarLength(indel);
  const std::int32_t length = a.read->len - a.leadingSoftClipped - a.trailingSoftClipped;
  const std::int32_t endOfFirst = consensus.refOffset + leadingMatch;
  std::vector<std::uint32_t> g;
  auto finish = [&]() {
    a.setClippedCigar(g);
    return true;
  };
  if (x < endOfFirst) {
    a.realignedStart = ws + x;
    // The read ends before the indel and needs no new CIGAR. The result is still true: an empty
    // realignedCigar means unchanged, so callers cannot take true for a move.
    if (x + length <= endOfFirst) {
      a.realignedCigar.clear();
      return true;
    }
    g.push_back(cigarElement(static_cast<std::uint32_t>(endOfFirst - x), kCigarMatch));
    if (insertion) {
      if (x + length < endOfFirst + indelLength) {
        g.push_back(cigarElement(static_cast<std::uint32_t>(x + length - endOfFirst), kCigarIns));
        return finish();
      }
      g.push_back(cigarElement(static_cast<std::uint32_t>(indelLength), kCigarIns));
    } else {
      g.push_back(cigarElement(static_cast<std::uint32_t>(indelLength), kCigarDel));
    }
  } else if (!insertion) {
    a.realignedCigar.clear();
    return true;
  } else {
    if (x + length < endOfFirst + indelLength) {
      g.push_back(cigarElement(static_cast<std::uint32_t>(length), kCigarIns));
      return finish();
    }
    if (x >= endOfFirst + indelLength) {
      a.realignedCigar.clear();
      return true;
    }
    // The read starts inside the insertion, whose bases have no reference position, so its start
    // is the first reference base after it. Only the part of the insertion from x on goes into the
    // CIGAR.
    a.realignedStart = ws + endOfFirst;
    g.push_back(cigarElement(static_cast<std::uint32_t>(indelLength + endOfFirst - x), kCigarIns));
  }
  // Counts read bases, so D is left out. What remains becomes the closing M, skipped at 0 to avoid
  // an empty run.
  std::int32_t used = 0;
  for (std::uint32_t e : g)
    if (cigarCode(e) != kCigarDel) used += cigarLength(e);
  if (length - used > 0) g.push_back(cigarElement(static_cast<std::uint32_t>(length - used), kCigarMatch));
  return finish();
}

}  // namespace realign
