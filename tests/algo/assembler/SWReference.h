// SWReference.h: a plain, unoptimised statement of the aligners' recurrences,
// end-cell and tie rules, for comparison with the aligners (tests only).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/assembler/SmithWaterman.h"

namespace swref {

using SMITHWATERMAN::SWParameters;
using Matrix = std::vector<std::vector<int64_t>>;
// Aligns a read to a reference by filling full 64-bit matrices, row i for reference bases used and
// column j for read bases used, with row 0 and column 0 as the boundary. Both aligners fill, pick
// an end cell and walk back through one shared trace; they differ in how a move is found.
// alignPlanes derives it from the scores, while alignTable reads moves stored during the fill. The
// rescoring function works from the CIGAR text alone, so it checks a result independently of the
// matrices.
constexpr int64_t kNegInf = -(int64_t{1} << 30);

struct Alignment {
  std::string cigar;  // text
  int64_t offset = -1;
  int64_t score = 0;
  // Set by alignTable when the traced path crosses a marked cell; alignPlanes leaves it false.
  bool tieMajor = false;
};

inline Matrix matrix(std::size_t rows, std::size_t cols, int64_t v = 0) {
  return Matrix(rows, std::vector<int64_t>(cols, v));
}

inline bool gapBoundary(int strategy) {
  return strategy == SMITHWATERMAN::GLOBAL || strategy == SMITHWATERMAN::GAPPED_START;
}

inline int64_t pairScore(char a, char b, const SWParameters& p) { return a == b ? p.match : p.mismatch; }

// The H, V and E planes of the vectorised fill (columns 0..readLen only). A
// reference byte other than A, C, G, T scores as 'N'.
struct Planes {
  Matrix H, V, E;
};

inline Planes planes(const std::string& ref, const std::string& read, const SWParameters& p, int strategy) {
  const std::size_t n = ref.size(), m = read.size();
  Planes q{matrix(n + 1, m + 1), matrix(n + 1, m + 1, kNegInf), matrix(n + 1, m + 1, kNegInf)};
  if (gapBoundary(strategy)) {
    // The first gap base costs only the opening score: with open -260 and extend -11, three bases
    // give -260 - 22 = -282.
    for (std::size_t j = 1; j <= m; ++j) q.H[0][j] = p.gap_open + int64_t(j - 1) * p.gap_extend;
    for (std::size_t i = 1; i <= n; ++i) q.H[i][0] = p.gap_open + int64_t(i - 1) * p.gap_extend;
  }
  for (std::size_t i = 1; i <= n; ++i) {
    char rb = ref[i - 1];
    if (rb != 'A' && rb != 'C' && rb != 'G' && rb != 'T') rb = 'N';
    std::vector<int64_t> hp(m + 1);
    for (std::size_t j = 0; j <= m; ++j) {
      q.V[i][j] = std::max(q.H[i - 1][j] + p.gap_open, q.V[i - 1][j] + p.gap_extend);
      // Column 0 has no diagonal neighbour, so its boundary value stands in as the candidate; a
      // free start thus stays at 0 when gaps cost.
      const int64_t d = j == 0 ? q.H[i][0] : q.H[i - 1][j - 1] + pairScore(rb, read[j - 1], p);
      hp[j] = std::max(d, q.V[i][j]);
    }
    int64_t e = kNegInf;
    for (std::size_t j = 0; j <= m; ++j) {
      // e is stored before it is advanced, so E[i][j] covers only gaps opened from columns left of
      // j, and column 0 holds none.
      q.E[i][j] = e;
      q.H[i][j] = std::max(hp[j], e);
      e = std::max(q.H[i][j] + p.gap_open, e + p.gap_extend);
    }
  }
  return q;
}

struct End {
  int64_t i, j, score;
};

// GLOBAL must end in the corner and GAPPED_START in the last column, with the whole read used.
// LOCAL searches every cell, and the other strategies search the last column and then the last
// row.
inline End endCell(const Matrix& S, int strategy) {
  const int64_t n = int64_t(S.size()) - 1, m = int64_t(S[0].size()) - 1;
  if (strategy == SMITHWATERMAN::GLOBAL) return {n, m, S[n][m]};
  End b{0, m, S[0][m]};
  if (strategy == SMITHWATERMAN::LOCAL) {
    b = {0, 0, kNegInf};
    for (int64_t i = 0; i <= n; ++i)
      for (int64_t j = 0; j <= m; ++j)
        if (S[i][j] > b.score || (S[i][j] == b.score && std::abs(i - j) < std::abs(b.i - b.j))) b = {i, j, S[i][j]};
    return b;
  }
  // Equal scores move the end to the later row: with a free start, AC on ACAC ties at rows 2 and
  // 4, and row 4 wins, giving offset 2.
  for (int64_t i = 1; i <= n; ++i)
    if (S[i][m] >= b.score) b = {i, m, S[i][m]};
  if (strategy == SMITHWATERMAN::GAPPED_START) return b;
  for (int64_t j = 0; j <= m; ++j)
    if (S[n][j] > b.score || (S[n][j] == b.score && std::abs(n - j) < std::abs(b.i - b.j))) b = {n, j, S[n][j]};
  return b;
}

// Moves collected from the end, as (letter, length), then written out.
struct Runs {
  std::vector<std::pair<char, int64_t>> ops;
  // Dropping empty runs lets the trace flush its initial M run without checking whether it has any
  // length.
  void add(char op, int64_t len) {
    if (len <= 0) return;
    if (!ops.empty() && ops.back().first == op) ops.back().second += len;
    else ops.push_back({op, len});
  }
  std::string text() const {
    std::string s;
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) s += std::to_string(it->second) + it->first;
    return s;
  }
};

// Shared end of every trace: opening overhang, the moves, the closing rules.
template <typename NextMove>
Alignment trace(int64_t n, int64_t m, End end, int strategy, NextMove next) {
  Alignment a;
  a.score = end.score;
  Runs runs;
  const int64_t overhang = m - end.j;
  char state = 'M';
  // Read bases past the end cell count as matches here: with 9 aligned bases and an overhang of 6,
  // the run ends as 15M where SOFTCLIP writes 9M6S.
  int64_t run = strategy == SMITHWATERMAN::EXTEND_MATCH ? overhang : 0;
  if ((strategy == SMITHWATERMAN::SOFTCLIP || strategy == SMITHWATERMAN::LOCAL) && overhang > 0)
    runs.add('S', overhang);
  int64_t i = end.i, j = end.j;
  while (i > 0 && j > 0) {
    char op;
    int64_t len;
    if (!next(i, j, op, len)) break;
    if (op == state) run += len;
    else runs.add(state, run), state = op, run = len;
    if (op == 'M') --i, --j;
    else if (op == 'I') j -= len;
    else i -= len;
  }
  switch (strategy) {
    case SMITHWATERMAN::SOFTCLIP:
    case SMITHWATERMAN::LOCAL:
      runs.add(state, run), runs.add('S', j), a.offset = i;
      break;
    case SMITHWATERMAN::EXTEND_MATCH:
      // Unaligned leading read bases join the last run, and the offset moves back by as many.
      // Stopping at i = 0 with j = 6 gives offset -6, so a negative offset is valid.
      runs.add(state, run + j), a.offset = i - j;
      break;
    default:
      // The walk stops once i or j is 0, so at most one sequence has bases left, and these become
      // a leading gap.
      runs.add(state, run);
      if (i > 0) runs.add('D', i);
      else if (j > 0) runs.add('I', j);
      a.offset = 0;
  }
  a.cigar = runs.text();
  (void)n;
  return a;
}

// The default aligner: vectorised planes read back without a trace matrix.
inline Alignment alignPlanes(const std::string& ref, const std::string& read, const SWParameters& p, int strategy) {
  const Planes q = planes(ref, read, p, strategy);
  const int64_t n = ref.size(), m = read.size();
  return trace(n, m, endCell(q.H, strategy), strategy, [&](int64_t i, int64_t j, char& op, int64_t& len) {
    const int64_t h = q.H[i][j];
    // The order of these tests is the tie rule: diagonal first, then insertion, then deletion.
    if (h == q.H[i - 1][j - 1] + pairScore(ref[i - 1], read[j - 1], p)) return op = 'M', len = 1, true;
    if (h == q.E[i][j]) {
      // The gap grows while the cell to the left holds the same gap one extension shorter. With
      // extend -11, an insertion scoring X - 282 finds X - 271 and X - 260, then no X - 249, so
      // its length is 3.
      len = 1;
      while (len < j && q.E[i][j - len] == h - len * p.gap_extend) ++len;
      return op = 'I', true;
    }
    len = 1;
    while (len < i && q.V[i - len][j] == h - len * p.gap_extend) ++len;
    return op = 'D', true;
  });
}

// The scalar fills: local (floor 0) and alternative path (tie marks), with
// per-column and per-row gap bookkeeping. Trace values: 0 diagonal, +k a
// deletion, -k an insertion; `mark` set where a tie was recorded.
struct Table {
  Matrix S, T, mark;
};

inline Table scalarFill(const std::string& ref, const std::string& read, const SWParameters& p, int strategy,
                        bool floor, bool marks) {
  const std::size_t n = ref.size(), m = read.size();
  Table t{matrix(n + 1, m + 1), matrix(n + 1, m + 1), matrix(n + 1, m + 1)};
  if (gapBoundary(strategy)) {
    for (std::size_t j = 1; j <= m; ++j) t.S[0][j] = p.gap_open + int64_t(j - 1) * p.gap_extend, t.T[0][j] = -int64_t(j);
    for (std::size_t i = 1; i <= n; ++i) t.S[i][0] = p.gap_open + int64_t(i - 1) * p.gap_extend, t.T[i][0] = i;
  }
  std::vector<int64_t> bv(m + 1, kNegInf), lv(m + 1, 0), bh(n + 1, kNegInf), lh(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const int64_t d = t.S[i - 1][j - 1] + pairScore(ref[i - 1], read[j - 1], p);
      bv[j] += p.gap_extend, ++lv[j];
      // A new gap must be strictly better than the extended one, so a tie keeps the longer gap;
      // this matters most when open and extend are equal.
      if (t.S[i - 1][j] + p.gap_open > bv[j]) bv[j] = t.S[i - 1][j] + p.gap_open, lv[j] = 1;
      bh[i] += p.gap_extend, ++lh[i];
      if (t.S[i][j - 1] + p.gap_open > bh[i]) bh[i] = t.S[i][j - 1] + p.gap_open, lh[i] = 1;
      const bool vertical = bv[j] > bh[i];
      const int64_t gap = vertical ? bv[j] : bh[i];
      int64_t best;
      // The diagonal wins ties with a gap, and an insertion wins ties with a deletion. With marks
      // on, a tied diagonal and every chosen insertion are marked, but a deletion is not.
      if (d >= gap) best = d, t.T[i][j] = 0, t.mark[i][j] = marks && d == gap;
      else if (vertical) best = gap, t.T[i][j] = lv[j];
      else best = gap, t.T[i][j] = -lh[i], t.mark[i][j] = marks;
      // Only the score is floored; T keeps its move even in a zero cell, so a local trace has to
      // stop on the score.
      t.S[i][j] = floor ? std::max<int64_t>(0, best) : best;
    }
  return t;
}

inline Alignment alignTable(const std::string& ref, const std::string& read, const SWParameters& p, int strategy,
                            bool local) {
  const Table t = scalarFill(ref, read, p, strategy, local, !local);
  const int64_t n = ref.size(), m = read.size();
  bool tie = false;
  Alignment a = trace(n, m, endCell(t.S, strategy), strategy, [&](int64_t i, int64_t j, char& op, int64_t& len) {
    if (strategy == SMITHWATERMAN::LOCAL && t.S[i][j] == 0) return false;
    // Only cells on the walked path count, so ties elsewhere in the matrix do not raise the flag.
    tie = tie || t.mark[i][j];
    const int64_t v = t.T[i][j];
    if (v > 0) op = 'D', len = v;
    else if (v < 0) op = 'I', len = -v;
    else op = 'M', len = 1;
    return true;
  });
  a.tieMajor = tie;
  return a;
}

// The score of a CIGAR (M, I, D, S only) placed at `offset` on the reference:
// clips score nothing, every gap scores open + (L - 1) * extend.
inline int64_t rescore(const std::string& cigar, int64_t offset, const std::string& ref, const std::string& read,
                       const SWParameters& p) {
  // The offset indexes the reference directly, so it must not be negative.
  int64_t s = 0, i = offset, j = 0;
  for (std::size_t k = 0; k < cigar.size();) {
    std::size_t e = k;
    while (std::isdigit(static_cast<unsigned char>(cigar[e]))) ++e;
    const int64_t len = std::stoll(cigar.substr(k, e - k));
    const char op = cigar[e];
    k = e + 1;
    if (op == 'M') {
      for (int64_t x = 0; x < len; ++x) s += pairScore(ref[i + x], read[j + x], p);
      i += len, j += len;
    } else if (op == 'I') {
      // For example, 4M4I4M with match 200, open -260 and extend -11 scores 1600 - 293 = 1307.
      s += p.gap_open + (len - 1) * p.gap_extend, j += len;
    } else if (op == 'D') {
      s += p.gap_open + (len - 1) * p.gap_extend, i += len;
    } else {
      j += len;
    }
  }
  return s;
}

}  // namespace swref
