// SWTwoSided.cpp: alignment of many haplotypes against one reference window,
// reusing the forward rows (from the start) and backward rows (from the end)
// that a haplotype shares with the one aligned before it.
//
// Here rows index the haplotype (H + 1 of them) and columns the reference
// (R + 1). The forward set scores prefixes, the backward set suffixes; the two
// meet at row c, and the part of the path below c is rebuilt by following only
// the moves the backward set marks as optimal.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "algo/assembler/SmithWaterman.h"

namespace SMITHWATERMAN {

namespace {

constexpr int kM = 0, kI = 1, kD = 2, kS = 3;
constexpr int32_t kBackwardMinus = -1000000000;
// Tie bits of the backward set.
constexpr int32_t kDelTiesDiag = 1, kDelTiesIns = 2, kDiagTiesIns = 4, kDelOpenTies = 16, kInsOpenTies = 256;

class TwoSided {
 public:
  TwoSided(SWAlignmentResult& r, const char* ref, int32_t R, const char* hap, int32_t H, const SWParameters& p,
           const TwoSidedAreas& a)
      : r_(r), ref_(ref), hap_(hap), R_(R), H_(H), W_(static_cast<std::size_t>(R) + 1), p_(p), a_(a) {}

  void fillForwardRows(int32_t from, int32_t to);
  void fillBackwardRows(int32_t from, int32_t to);
  void traceForwardOnly();
  void traceJoined(int32_t c);

 private:
  std::size_t at(int32_t row, int32_t col) const { return static_cast<std::size_t>(row) * W_ + col; }
  int32_t score(int32_t hapIndex, int32_t refIndex) const {
    return hap_[hapIndex] == ref_[refIndex] ? p_.match : p_.mismatch;
  }
  uint8_t& seen(int32_t row, int32_t col) const {
    return a_.regionSeen[static_cast<std::size_t>(col) * a_.maxRows + row];
  }
  // Keeps a candidate move into a cell of the rebuilt part when it scores
  // better, or equally with a preferred move: diagonal, then insertion (longer
  // first), then deletion (longer first).
  void merge(int32_t row, int32_t col, int32_t trace, int32_t value);
  void expand(int32_t row, int32_t col, int32_t c);
  void addCandidate(std::size_t& n, int32_t row, int32_t col, int32_t trace, int32_t value) const;
  void flushCandidates(std::size_t n);
  void traceBack(int32_t row, int32_t col, int32_t c, int32_t overhang, int32_t best);

  SWAlignmentResult& r_;
  const char* ref_;
  const char* hap_;
  int32_t R_, H_;
  std::size_t W_;
  const SWParameters& p_;
  const TwoSidedAreas& a_;
};

void TwoSided::fillForwardRows(int32_t from, int32_t to) {
  int32_t *F = a_.fwdScore, *TF = a_.fwdTrace, *VF = a_.fwdVertScore, *LF = a_.fwdVertLen;
  for (int32_t i = from; i <= to; ++i) {
    int32_t u = kMinusInfinity, n = 0;
    for (int32_t j = 1; j <= R_; ++j) {
      const int32_t o = F[at(i, j - 1)] + p_.gap_open;
      u += p_.gap_extend;
      if (o > u) u = o, n = 1;
      else ++n;
      int32_t vert = F[at(i - 1, j)] + p_.gap_open, len = 1;
      if (VF[at(i - 1, j)] + p_.gap_extend >= vert) vert = VF[at(i - 1, j)] + p_.gap_extend, len = LF[at(i - 1, j)] + 1;
      VF[at(i, j)] = vert;
      LF[at(i, j)] = len;
      const int32_t d = F[at(i - 1, j - 1)] + score(i - 1, j - 1);
      if (vert > d && vert >= u) F[at(i, j)] = vert, TF[at(i, j)] = -len;
      else if (u > d) F[at(i, j)] = u, TF[at(i, j)] = n;
      else F[at(i, j)] = d, TF[at(i, j)] = 0;
    }
  }
}

void TwoSided::fillBackwardRows(int32_t from, int32_t to) {
  int32_t *S = a_.bwdScore, *T = a_.bwdTrace, *V = a_.bwdVertScore, *L = a_.bwdVertLen, *B = a_.bwdTies;
  for (int32_t k = from; k <= to; ++k) {
    int32_t u = kBackwardMinus, n = 0;
    for (int32_t m = 1; m <= R_; ++m) {
      int32_t bits = 0;
      const int32_t o = S[at(k, m - 1)] + p_.gap_open;
      u += p_.gap_extend;
      if (o == u) bits |= kDelOpenTies;
      if (o > u) u = o, n = 1;
      else ++n;
      int32_t vert = S[at(k - 1, m)] + p_.gap_open, len = 1;
      const int32_t ext = V[at(k - 1, m)] + p_.gap_extend;
      if (ext == vert) bits |= kInsOpenTies;
      if (ext >= vert) vert = ext, len = L[at(k - 1, m)] + 1;
      V[at(k, m)] = vert;
      L[at(k, m)] = len;
      const int32_t d = S[at(k - 1, m - 1)] + score(H_ - k, R_ - m);
      if (u >= std::max(vert, d)) {
        S[at(k, m)] = u, T[at(k, m)] = n;
        if (u == d) bits |= kDelTiesDiag;
        if (u == vert) bits |= kDelTiesIns;
      } else if (vert > d) {
        S[at(k, m)] = vert, T[at(k, m)] = -len;
      } else {
        S[at(k, m)] = d, T[at(k, m)] = 0;
        if (vert == d) bits |= kDiagTiesIns;
      }
      B[at(k, m)] = bits;
    }
  }
}

void TwoSided::traceBack(int32_t row, int32_t col, int32_t c, int32_t overhang, int32_t best) {
  pushCigar(r_.cigar, kS, overhang);
  int state = kM;
  int64_t run = 0;
  auto move = [&](int op, int32_t len) {
    if (op == state) {
      run += len;
    } else {
      pushCigar(r_.cigar, state, run);
      state = op, run = len;
    }
  };
  auto step = [&](int32_t t) {
    if (t > 0) move(kD, t), col -= t;
    else if (t < 0) move(kI, -t), row += t;
    else move(kM, 1), --row, --col;
  };
  while (row > c && col > 0) step(a_.regionTrace[at(row, col)]);
  while (row > 0 && col > 0) step(a_.fwdTrace[at(row, col)]);
  pushCigar(r_.cigar, state, run);
  pushCigar(r_.cigar, kS, row);
  r_.alignment_offset = col;
  r_.score = best;
  std::reverse(r_.cigar.begin(), r_.cigar.end());
}

void TwoSided::traceForwardOnly() {
  const int32_t* F = a_.fwdScore;
  int32_t bestRow = H_, bestCol = 1, best = F[at(H_, 1)];
  for (int32_t j = 2; j <= R_; ++j)
    if (F[at(H_, j)] >= best) best = F[at(H_, j)], bestCol = j;
  for (int32_t i = 1; i <= H_; ++i) {
    const int32_t s = F[at(i, R_)];
    if (s > best || (s == best && std::abs(R_ - i) < std::abs(bestCol - bestRow))) best = s, bestRow = i, bestCol = R_;
  }
  r_.cigar.reserve(5);
  traceBack(bestRow, bestCol, H_, H_ - bestRow, best);
}

void TwoSided::merge(int32_t row, int32_t col, int32_t trace, int32_t value) {
  uint8_t& s = seen(row, col);
  int32_t& score = a_.regionScore[at(row, col)];
  int32_t& old = a_.regionTrace[at(row, col)];
  bool take = !s || value > score;
  if (!take && value == score) {
    if (trace == 0) take = old != 0;
    else if (trace < 0) take = old > 0 || (old == -1 && trace < -1);
    else take = old == 1 && trace >= 2;
  }
  if (take) s = 1, score = value, old = trace;
}

void TwoSided::addCandidate(std::size_t& n, int32_t row, int32_t col, int32_t trace, int32_t value) const {
  if (n >= a_.candCapacity) throw std::runtime_error("two-sided alignment: candidate list overflow");
  a_.candCell[n] = static_cast<int64_t>(at(row, col));
  a_.candTrace[n] = trace;
  a_.candScore[n] = value;
  ++n;
}

void TwoSided::flushCandidates(std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const int64_t cell = a_.candCell[k];
    merge(static_cast<int32_t>(cell / static_cast<int64_t>(W_)), static_cast<int32_t>(cell % static_cast<int64_t>(W_)),
          a_.candTrace[k], a_.candScore[k]);
  }
}

// Every move that the backward set marks optimal at this cell's suffix.
void TwoSided::expand(int32_t row, int32_t col, int32_t c) {
  const int32_t k = H_ - row, m = R_ - col;
  const int32_t t = a_.bwdTrace[at(k, m)], ties = a_.bwdTies[at(k, m)] & 7;
  const int32_t here = a_.regionScore[at(row, col)], reached = a_.regionTrace[at(row, col)];
  std::size_t n = 0;
  if (t > 0) {
    const bool cont = reached > 0;
    int32_t value = here + (cont ? p_.gap_extend : p_.gap_open);
    for (int32_t x = 1; x <= t && col + x <= R_; ++x) {
      if (x == t || (a_.bwdTies[at(k, m - x + 1)] & kDelOpenTies))
        addCandidate(n, row, col + x, cont ? reached + x : x, value);
      value += p_.gap_extend;
    }
  }
  if (t < 0 || ties == 2 || ties == 3 || ties == 4) {
    const int32_t len = t < 0 ? -t : a_.bwdVertLen[at(k, m)];
    const bool cont = reached < 0;
    int32_t value = here + (cont ? p_.gap_extend : p_.gap_open);
    for (int32_t y = 1; y <= len && row + y <= H_; ++y) {
      if (y == len || (a_.bwdTies[at(k - y + 1, m)] & kInsOpenTies))
        addCandidate(n, row + y, col, cont ? reached - y : -y, value);
      value += p_.gap_extend;
    }
  }
  if (t == 0 || ties == 1 || ties == 3 || ties == 4)
    if (row < H_ && col < R_) addCandidate(n, row + 1, col + 1, 0, here + score(row, col));
  flushCandidates(n);
  (void)c;
}

void TwoSided::traceJoined(int32_t c) {
  const int32_t *F = a_.fwdScore, *VF = a_.fwdVertScore, *LF = a_.fwdVertLen;
  const int32_t *S = a_.bwdScore, *BV = a_.bwdVertScore;
  const int32_t k0 = H_ - c - 1;
  // 1. The best score through each column of the meeting row.
  int32_t V = kMinusInfinity;
  for (int32_t j = 1; j <= R_ - 1; ++j) {
    const int32_t diag = F[at(c, j)] + score(c, j) + S[at(k0, R_ - j - 1)];
    const int32_t ins = std::max(F[at(c, j)] + p_.gap_open, VF[at(c, j)] + p_.gap_extend) +
                        std::max(S[at(k0, R_ - j)], BV[at(k0, R_ - j)] + p_.gap_extend - p_.gap_open);
    a_.regionScore[at(c, j)] = std::max(diag, ins);
    V = std::max(V, a_.regionScore[at(c, j)]);
  }
  // 2. Ends in the forward part (last column above the meeting row).
  int32_t fwdBest = kMinusInfinity, fwdRow = -1, fwdDist = R_;
  for (int32_t i = 1; i <= c; ++i) {
    const int32_t s = F[at(i, R_)];
    if (s > fwdBest || (s == V && std::abs(R_ - i) < fwdDist)) fwdBest = s, fwdRow = i, fwdDist = std::abs(R_ - i);
  }
  if (fwdRow > 0 && V < fwdBest) {
    traceBack(fwdRow, R_, c, H_ - fwdRow, fwdBest);
    return;
  }
  // 4. Rebuild the optimal paths below the meeting row, column by column.
  for (int32_t j = 1; j <= R_ - 1; ++j) {
    if (a_.regionScore[at(c, j)] == V) {
      const int32_t diag = F[at(c, j)] + score(c, j) + S[at(k0, R_ - j - 1)];
      const int32_t open = F[at(c, j)] + p_.gap_open, ext = VF[at(c, j)] + p_.gap_extend;
      const int32_t bwdStop = S[at(k0, R_ - j)], bwdCont = BV[at(k0, R_ - j)] + p_.gap_extend - p_.gap_open;
      const int32_t ins = std::max(open, ext) + std::max(bwdStop, bwdCont);
      std::size_t n = 0;
      if (diag == V) addCandidate(n, c + 1, j + 1, 0, F[at(c, j)] + score(c, j));
      if (ins == V) {
        const int32_t first = std::max(open, ext);
        const int32_t len = ext >= open ? LF[at(c, j)] + 1 : 1;
        addCandidate(n, c + 1, j, -len, first);
        if (bwdCont >= bwdStop) {
          const int32_t run = a_.bwdVertLen[at(k0, R_ - j)];
          int32_t value = first;
          for (int32_t y = 1; y <= run && c + 1 + y <= H_; ++y) {
            value += p_.gap_extend;
            if (y == run || (a_.bwdTies[at(k0 - y + 1, R_ - j)] & kInsOpenTies))
              addCandidate(n, c + 1 + y, j, -(len + y), value);
          }
        }
      }
      flushCandidates(n);
    }
    for (int32_t row = c + 1; row <= H_ - 1; ++row) {
      if (!seen(row, j)) continue;
      seen(row, j) = 0;
      expand(row, j, c);
    }
  }
  // 5. The end cell: last row, against the forward candidate, then last column.
  int32_t bestRow = -1, bestCol = -1, best = kMinusInfinity;
  for (int32_t j = 1; j <= R_; ++j) {
    if (!seen(H_, j)) continue;
    if (bestRow < 0 || a_.regionScore[at(H_, j)] >= best) best = a_.regionScore[at(H_, j)], bestRow = H_, bestCol = j;
  }
  if (fwdRow > 0 &&
      (bestRow < 0 || fwdBest > best || (fwdBest == best && fwdDist < std::abs(bestCol - H_)))) {
    best = fwdBest, bestRow = fwdRow, bestCol = R_;
  }
  for (int32_t i = c + 1; i <= H_; ++i) {
    if (!seen(i, R_)) continue;
    const int32_t s = a_.regionScore[at(i, R_)];
    if (bestRow < 0 || s > best || (s == best && std::abs(R_ - i) < std::abs(bestCol - bestRow)))
      best = s, bestRow = i, bestCol = R_;
  }
  for (int32_t j = 1; j <= R_; ++j) seen(H_, j) = 0;
  for (int32_t i = c + 1; i <= H_; ++i) seen(i, R_) = 0;
  if (bestRow < 0) throw std::runtime_error("two-sided alignment: no path reaches an end cell");
  traceBack(bestRow, bestCol, c, H_ - bestRow, best);
}

}  // namespace

void SWPairwiseAlignment::alignTwoSided(SWAlignmentResult& result, const char* ref, int32_t R, const char* hap,
                                        int32_t H, const SWParameters& params, int32_t b, int32_t c, int32_t d,
                                        int32_t e, const TwoSidedAreas& areas) {
  if (overhand_strategy != SOFTCLIP)
    throw std::runtime_error("Should not use overhand_strategy other than SOFTCLIP");
  TwoSided two(result, ref, R, hap, H, params, areas);
  if (b < c) two.fillForwardRows(b + 1, c);
  if (e <= 2) {
    two.traceForwardOnly();
    return;
  }
  if (d < e) two.fillBackwardRows(d, e - 1);
  two.traceJoined(c);
}

}  // namespace SMITHWATERMAN
