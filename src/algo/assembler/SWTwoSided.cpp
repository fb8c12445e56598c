// SWTwoSided.cpp: alignment of many haplotypes against one reference window,
// reusing the forward rows (from the start) and backward rows (from the end)
// that a haplotype shares with the one aligned before it.
//
// Here rows index the haplotype (H + 1 of them) and columns the reference
// (R + 1). The forward set scores prefixes, the backward set suffixes; the two
// meet at row c, and the part of the path below c is rebuilt by following only
// the moves the backward set marks as optimal.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/assembler/SmithWaterman.h"
#include "base/system/ProcessorFeatures.h"

namespace SMITHWATERMAN {

namespace {

// Fills the missing rows of two score tables and reads one alignment out of them. The entry point,
// alignTwoSided, extends the forward rows and then either traces them alone or also extends the
// backward rows and joins both sets. Each row is made by rowAvx2, which leaves its last columns to
// a scalar loop, or by the scalar loop alone; both follow the same tie rules, so the results
// agree. All tables live in the caller's TwoSidedAreas and keep their rows between calls, and the
// seen bytes have to be zero when a joined trace begins.
constexpr int kM = 0, kI = 1, kD = 2, kS = 3;
constexpr int32_t kBackwardMinus = -1000000000;
// Tie bits of the backward set.
constexpr int32_t kDelTiesDiag = 1, kDelTiesIns = 2, kDiagTiesIns = 4, kDelOpenTies = 16, kInsOpenTies = 256;

// Works on one haplotype for the length of one call. It keeps references to the result, the
// parameters and the areas, so all three must outlive it. Both sets and the rebuilt region share
// the row stride W_ = R + 1.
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
    // Unlike the other tables this one is stored column by column, which makes the rows of one
    // column adjacent bytes. The scan in traceJoined depends on that layout.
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

// One row of either set: the previous row (score, vertical score and length)
// and the row being made; `profile` holds the pair score of each column.
struct RowView {
  const int32_t* up;
  const int32_t* upVert;
  const int32_t* upVertLen;
  const int32_t* profile;
  int32_t* score;
  // A positive value is a deletion of that many reference columns, a negative one an insertion of
  // that many haplotype bases, and 0 a diagonal step.
  int32_t* trace;
  int32_t* vert;
  int32_t* vertLen;
  int32_t* ties;  // backward only
};

// Forward row from column `from` on, the deletion run standing at (u, n).
void forwardRowScalar(const RowView& r, int32_t from, int32_t R, int32_t u, int32_t n, const SWParameters& p) {
  for (int32_t j = from; j <= R; ++j) {
    const int32_t o = r.score[j - 1] + p.gap_open;
    u += p.gap_extend;
    // The comparison is strict, so on a tie the older, longer run goes on. With gap_open -10,
    // gap_extend -1, a left score of 20 and u = 11, both ways give 10 and n grows by one. The
    // vertical gap below keeps its longer run too, through >=.
    if (o > u) u = o, n = 1;
    else ++n;
    int32_t vert = r.up[j] + p.gap_open, len = 1;
    if (r.upVert[j] + p.gap_extend >= vert) vert = r.upVert[j] + p.gap_extend, len = r.upVertLen[j] + 1;
    r.vert[j] = vert;
    r.vertLen[j] = len;
    const int32_t d = r.up[j - 1] + r.profile[j];
    // On equal scores the diagonal wins over both gaps, and the insertion over the deletion.
    if (vert > d && vert >= u) r.score[j] = vert, r.trace[j] = -len;
    else if (u > d) r.score[j] = u, r.trace[j] = n;
    else r.score[j] = d, r.trace[j] = 0;
  }
}

// Backward row: the deletion run wins ties, and ties are recorded.
void backwardRowScalar(const RowView& r, int32_t from, int32_t R, int32_t u, int32_t n, const SWParameters& p) {
  for (int32_t m = from; m <= R; ++m) {
    int32_t bits = 0;
    const int32_t o = r.score[m - 1] + p.gap_open;
    u += p.gap_extend;
    if (o == u) bits |= kDelOpenTies;
    if (o > u) u = o, n = 1;
    else ++n;
    int32_t vert = r.up[m] + p.gap_open, len = 1;
    const int32_t ext = r.upVert[m] + p.gap_extend;
    if (ext == vert) bits |= kInsOpenTies;
    if (ext >= vert) vert = ext, len = r.upVertLen[m] + 1;
    r.vert[m] = vert;
    r.vertLen[m] = len;
    const int32_t d = r.up[m - 1] + r.profile[m];
    // One move is stored, and the bits name the others that score the same. With u = 5, d = 5 and
    // vert = 3 the trace is the deletion length n and kDelTiesDiag is set, from which expand later
    // follows both moves. An insertion is stored only when it beats both others, so it carries no
    // move tie.
    if (u >= std::max(vert, d)) {
      r.score[m] = u, r.trace[m] = n;
      if (u == d) bits |= kDelTiesDiag;
      if (u == vert) bits |= kDelTiesIns;
    } else if (vert > d) {
      r.score[m] = vert, r.trace[m] = -len;
    } else {
      r.score[m] = d, r.trace[m] = 0;
      if (vert == d) bits |= kDiagTiesIns;
    }
    r.ties[m] = bits;
  }
}

// The same rows in eight lanes. With gap_open <= gap_extend a cell that ends a
// deletion run never opens a better one, so the run at column j is
// open + (j - 1 - k) * extend from the best earlier column k of the other two
// moves: a prefix maximum across the lanes, with the run's length from the
// column where that maximum was last raised (ties keep the longer run).
#define KESTROVA_AVX2 __attribute__((target("avx2")))
// Unaligned access is needed because blocks start at column 1 and the diagonal is read one column
// further left.
KESTROVA_AVX2 inline __m256i load8(const int32_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
KESTROVA_AVX2 inline void store8(int32_t* at, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }
// Lane j takes lane j - 1 (lane 0 takes `fill`).
KESTROVA_AVX2 inline __m256i shiftUp(__m256i v, __m256i by, __m256i fill, int mask) {
  return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, by), fill, mask);
}
// Shifts by one, two and four lanes let each lane see all lanes before it. For 3 1 4 1 5 9 2 6 the
// first step gives 3 3 4 4 5 9 9 6, the second 3 3 4 4 5 9 9 9, and the third changes nothing
// more. The vacated lanes take `fill`, which must not exceed a real value.
KESTROVA_AVX2 inline __m256i prefixMax(__m256i v, __m256i fill) {
  const __m256i up1 = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6), up2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5);
  const __m256i up4 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 3);
  v = _mm256_max_epi32(v, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, up1), fill, 0x01));
  v = _mm256_max_epi32(v, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, up2), fill, 0x03));
  return _mm256_max_epi32(v, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, up4), fill, 0x0F));
}

template <bool kBackward>
KESTROVA_AVX2 void rowAvx2(const RowView& view, int32_t R, int32_t sentinel, const SWParameters& p) {
  const RowView r = view;  // a local copy: the stores below cannot alias its pointers
  const __m256i open = _mm256_set1_epi32(p.gap_open), ext = _mm256_set1_epi32(p.gap_extend);
  const __m256i negInf = _mm256_set1_epi32(kMinusInfinity), minus1 = _mm256_set1_epi32(-1);
  const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
  const __m256i up1 = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6), last = _mm256_set1_epi32(7);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i openLessExt = _mm256_set1_epi32(p.gap_open - p.gap_extend);
  // Column 0 is the run's first origin.
  __m256i carry = _mm256_set1_epi32(r.score[0]), carryIdx = zero;
  __m256i lastScore = _mm256_set1_epi32(r.score[0]), lastRun = _mm256_set1_epi32(sentinel);
  int32_t j = 1;
  __m256i lastLen = zero, runAtEnd = _mm256_set1_epi32(sentinel);
  __m256i col = _mm256_add_epi32(_mm256_set1_epi32(1), lanes);
  __m256i colExt = _mm256_mullo_epi32(col, ext);
  const __m256i eight = _mm256_set1_epi32(8), eightExt = _mm256_set1_epi32(8 * p.gap_extend);
  for (; j + 7 <= R; j += 8) {
    const __m256i openV = _mm256_add_epi32(load8(r.up + j), open), extV = _mm256_add_epi32(load8(r.upVert + j), ext);
    const __m256i opens = _mm256_cmpgt_epi32(openV, extV);  // extension kept on a tie
    const __m256i vert = _mm256_max_epi32(openV, extV);
    const __m256i vlen = _mm256_blendv_epi8(_mm256_add_epi32(load8(r.upVertLen + j), one), one, opens);
    store8(r.vert + j, vert);
    store8(r.vertLen + j, vlen);
    const __m256i d = _mm256_add_epi32(load8(r.up + j - 1), load8(r.profile + j));
    const __m256i g = _mm256_max_epi32(vert, d);
    // Subtracting j * extend makes candidates from different columns comparable. With gap_open -10
    // and gap_extend -1, a best value of 30 at column 2 is held as 32; at column 5 the run is 32 -
    // 5 - 9 = 18, which equals 30 - 10 - 2 for a gap of three.
    const __m256i b = _mm256_sub_epi32(g, colExt);
    const __m256i s = prefixMax(b, negInf);
    const __m256i before = _mm256_max_epi32(shiftUp(s, up1, negInf, 1), carry);
    const __m256i run = _mm256_add_epi32(_mm256_add_epi32(before, colExt), openLessExt);
    // A lane holds its own column where the maximum strictly rises and -1 elsewhere. Column
    // numbers only grow, so the prefix maximum of these marks is the latest rise, and the distance
    // to it is the run's length. An equal later value leaves no mark, which keeps the longer run
    // as the scalar loop does.
    const __m256i raised = _mm256_blendv_epi8(minus1, col, _mm256_cmpgt_epi32(b, before));
    const __m256i k = prefixMax(raised, minus1);
    const __m256i origin =
        _mm256_max_epi32(shiftUp(k, up1, minus1, 1), carryIdx);
    const __m256i len = _mm256_sub_epi32(col, origin);
    __m256i score, trace;
    if (!kBackward) {
      const __m256i ins = _mm256_andnot_si256(_mm256_cmpgt_epi32(run, vert), _mm256_cmpgt_epi32(vert, d));
      const __m256i del = _mm256_andnot_si256(ins, _mm256_cmpgt_epi32(run, d));
      score = _mm256_blendv_epi8(_mm256_blendv_epi8(d, run, del), vert, ins);
      trace = _mm256_blendv_epi8(_mm256_blendv_epi8(zero, len, del), _mm256_sub_epi32(zero, vlen), ins);
    } else {
      // There is no greater-or-equal comparison for these lanes, so run >= g is the negation of g
      // > run.
      const __m256i del = _mm256_xor_si256(_mm256_cmpgt_epi32(g, run), minus1);  // run >= both
      const __m256i ins = _mm256_andnot_si256(del, _mm256_cmpgt_epi32(vert, d));
      const __m256i diag = _mm256_xor_si256(_mm256_or_si256(del, ins), minus1);
      score = _mm256_blendv_epi8(_mm256_blendv_epi8(d, vert, ins), run, del);
      trace = _mm256_blendv_epi8(_mm256_blendv_epi8(zero, _mm256_sub_epi32(zero, vlen), ins), len, del);
      // Ties: the run's opening against its extension at this column, the
      // vertical gap's, and the chosen move against the others.
      const __m256i prevScore = shiftUp(score, up1, lastScore, 1);
      const __m256i prevRun = shiftUp(run, up1, lastRun, 1);
      __m256i bits = _mm256_and_si256(
          _mm256_cmpeq_epi32(_mm256_add_epi32(prevScore, open), _mm256_add_epi32(prevRun, ext)),
          _mm256_set1_epi32(kDelOpenTies));
      bits = _mm256_or_si256(bits, _mm256_and_si256(_mm256_cmpeq_epi32(openV, extV), _mm256_set1_epi32(kInsOpenTies)));
      bits = _mm256_or_si256(bits, _mm256_and_si256(_mm256_and_si256(del, _mm256_cmpeq_epi32(run, d)),
                                                    _mm256_set1_epi32(kDelTiesDiag)));
      bits = _mm256_or_si256(bits, _mm256_and_si256(_mm256_and_si256(del, _mm256_cmpeq_epi32(run, vert)),
                                                    _mm256_set1_epi32(kDelTiesIns)));
      bits = _mm256_or_si256(bits, _mm256_and_si256(_mm256_and_si256(diag, _mm256_cmpeq_epi32(vert, d)),
                                                    _mm256_set1_epi32(kDiagTiesIns)));
      store8(r.ties + j, bits);
      lastScore = _mm256_permutevar8x32_epi32(score, last);
      lastRun = _mm256_permutevar8x32_epi32(run, last);
    }
    store8(r.score + j, score);
    store8(r.trace + j, trace);
    carry = _mm256_max_epi32(carry, _mm256_permutevar8x32_epi32(s, last));
    carryIdx = _mm256_max_epi32(carryIdx, _mm256_permutevar8x32_epi32(k, last));
    runAtEnd = run, lastLen = len;
    col = _mm256_add_epi32(col, eight);
    colExt = _mm256_add_epi32(colExt, eightExt);
  }
  // The scalar loop picks up the run where the last full block left it. For R = 20 the blocks
  // cover columns 1 to 16 and columns 17 to 20 remain; for R < 8 no block ran, and the loop starts
  // at column 1 with the sentinel.
  const int32_t u = j > 1 ? _mm256_extract_epi32(runAtEnd, 7) : sentinel;
  const int32_t n = j > 1 ? _mm256_extract_epi32(lastLen, 7) : 0;
  if (kBackward) backwardRowScalar(r, j, R, u, n, p);
  else forwardRowScalar(r, j, R, u, n, p);
}

bool haveAvx2() {
  static const bool have = processorSupports(ProcessorFeature::kAvx2);
  return have;
}

// Pair scores of every column against each haplotype byte, made on first use.
class ColumnProfiles {
 public:
  // Column j scores `base` against column(j - 1) of the reference.
  template <typename RefAt>
  const int32_t* row(char base, int32_t R, const SWParameters& p, RefAt refAt) {
    // Offsets are stored, not pointers, because growing the pool may move it. A returned pointer
    // is good only until the next call that adds a byte. The index knows the byte alone, so one
    // object must keep to one set of parameters and one direction of the reference.
    int32_t& at = index_[static_cast<uint8_t>(base)];
    if (at < 0) {
      at = static_cast<int32_t>(pool_.size());
      pool_.resize(pool_.size() + R + 1);
      int32_t* row = pool_.data() + at;
      row[0] = 0;
      for (int32_t j = 1; j <= R; ++j) row[j] = refAt(j - 1) == base ? p.match : p.mismatch;
    }
    return pool_.data() + at;
  }

 private:
  std::array<int32_t, 256> index_ = [] {
    std::array<int32_t, 256> a{};
    a.fill(-1);
    return a;
  }();
  std::vector<int32_t> pool_;
};

// Row `from` is built on row from - 1, and each row starts from its own column 0 score, so both
// must already be in the areas. The vector path is taken only when gap_open <= gap_extend, which
// its prefix maximum relies on.
void TwoSided::fillForwardRows(int32_t from, int32_t to) {
  const bool vector = haveAvx2() && p_.gap_open <= p_.gap_extend;
  ColumnProfiles profiles;
  for (int32_t i = from; i <= to; ++i) {
    const RowView r{a_.fwdScore + at(i - 1, 0), a_.fwdVertScore + at(i - 1, 0), a_.fwdVertLen + at(i - 1, 0),
                    profiles.row(hap_[i - 1], R_, p_, [&](int32_t j) { return ref_[j]; }),
                    a_.fwdScore + at(i, 0), a_.fwdTrace + at(i, 0), a_.fwdVertScore + at(i, 0),
                    a_.fwdVertLen + at(i, 0), nullptr};
    if (vector) rowAvx2<false>(r, R_, kMinusInfinity, p_);
    else forwardRowScalar(r, 1, R_, kMinusInfinity, 0, p_);
  }
}

// Row k stands for the last k haplotype bases and column m for the last m reference bases, so both
// sequences are read from their ends.
void TwoSided::fillBackwardRows(int32_t from, int32_t to) {
  const bool vector = haveAvx2() && p_.gap_open <= p_.gap_extend;
  ColumnProfiles profiles;
  for (int32_t k = from; k <= to; ++k) {
    const RowView r{a_.bwdScore + at(k - 1, 0), a_.bwdVertScore + at(k - 1, 0), a_.bwdVertLen + at(k - 1, 0),
                    profiles.row(hap_[H_ - k], R_, p_, [&](int32_t m) { return ref_[R_ - 1 - m]; }),
                    a_.bwdScore + at(k, 0), a_.bwdTrace + at(k, 0), a_.bwdVertScore + at(k, 0),
                    a_.bwdVertLen + at(k, 0), a_.bwdTies + at(k, 0)};
    if (vector) rowAvx2<true>(r, R_, kBackwardMinus, p_);
    else backwardRowScalar(r, 1, R_, kBackwardMinus, 0, p_);
  }
}

// Runs are collected from the end of the alignment and reversed at the close. Rows above c follow
// the rebuilt region, the rest the forward trace. An insertion stored in the region may carry the
// path past row c in one step, so its length has to include the forward part. Haplotype bases left
// at either end become clips, and the column where the path stops is the offset.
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
  // Row H_ is read, so the forward set must reach it. Ties within the last row go to the later
  // column; a cell of the last column then replaces the choice if it scores higher, or equally and
  // nearer the diagonal.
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
  // On equal scores a diagonal replaces any gap, and an insertion replaces any deletion. Within
  // one kind only a gap of length 1 gives way to a longer one: -1 is replaced by -4, but -3 stays
  // when -5 arrives.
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
  // A cell at (row, col) leaves H_ - row haplotype and R_ - col reference bases, which is the
  // backward cell for its suffix.
  const int32_t k = H_ - row, m = R_ - col;
  const int32_t t = a_.bwdTrace[at(k, m)], ties = a_.bwdTies[at(k, m)] & 7;
  const int32_t here = a_.regionScore[at(row, col)], reached = a_.regionTrace[at(row, col)];
  std::size_t n = 0;
  if (t > 0) {
    // When the path arrived by a deletion, a further one lengthens the same gap: its first column
    // costs gap_extend, and the lengths are added. Arriving with 2 and going on by 1 stores 3, so
    // the trace-back jumps over the whole gap at once.
    const bool cont = reached > 0;
    int32_t value = here + (cont ? p_.gap_extend : p_.gap_open);
    for (int32_t x = 1; x <= t && col + x <= R_; ++x) {
      // The full length is always a candidate. A shorter length x counts only where the backward
      // row marked opening and extending as equal at that column, which means the gap may end
      // there without loss.
      if (x == t || (a_.bwdTies[at(k, m - x + 1)] & kDelOpenTies))
        addCandidate(n, row, col + x, cont ? reached + x : x, value);
      value += p_.gap_extend;
    }
  }
  if (t < 0 || ties == 2 || ties == 3 || ties == 4) {
    // If another move won the cell, its insertion was only tied, and the length comes from the
    // vertical table, not from the trace.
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
  // The haplotype base at index c is consumed by the joining step itself, so the backward part
  // starts one row below the meeting row. Hence c must be less than H_, and the backward rows up
  // to k0 must be filled.
  const int32_t k0 = H_ - c - 1;
  // 1. The best score through each column of the meeting row.
  int32_t V = kMinusInfinity;
  for (int32_t j = 1; j <= R_ - 1; ++j) {
    const int32_t diag = F[at(c, j)] + score(c, j) + S[at(k0, R_ - j - 1)];
    // An insertion may run on across the join. The backward gap has paid for an opening of its
    // own, which is exchanged for an extension: with -10 and -1, a backward gap of two costs 11
    // alone and 2 as a continuation.
    const int32_t ins = std::max(F[at(c, j)] + p_.gap_open, VF[at(c, j)] + p_.gap_extend) +
                        std::max(S[at(k0, R_ - j)], BV[at(k0, R_ - j)] + p_.gap_extend - p_.gap_open);
    // Row c of the region holds totals of whole joined paths, not scores up to a cell. Step 4
    // compares them with V to find the columns worth rebuilding.
    a_.regionScore[at(c, j)] = std::max(diag, ins);
    V = std::max(V, a_.regionScore[at(c, j)]);
  }
  // 2. Ends in the forward part (last column above the meeting row).
  int32_t fwdBest = kMinusInfinity, fwdRow = -1, fwdDist = R_;
  for (int32_t i = 1; i <= c; ++i) {
    const int32_t s = F[at(i, R_)];
    if (s > fwdBest || (s == V && std::abs(R_ - i) < fwdDist)) fwdBest = s, fwdRow = i, fwdDist = std::abs(R_ - i);
  }
  // A strictly better end in the forward rows needs no rebuilding. This return comes before any
  // seen byte is set.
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
            // The stored length covers both sides of the join. With c = 40, len = 3 and y = 2 the
            // cell is row 43 and the trace -5, which leads back to row 38 in the forward part.
            if (y == run || (a_.bwdTies[at(k0 - y + 1, R_ - j)] & kInsOpenTies))
              addCandidate(n, c + 1 + y, j, -(len + y), value);
          }
        }
      }
      flushCandidates(n);
    }
    // The seen cells of a column are contiguous bytes: find them with memchr.
    for (int32_t row = c + 1; row <= H_ - 1; ++row) {
      // The search restarts after each expansion and so finds cells that the expansion has just
      // marked further down. It looks for the value 1 that merge writes and stops short of row H_,
      // whose marks are kept for choosing the end cell.
      const uint8_t* from = &seen(row, j);
      const void* hit = std::memchr(from, 1, static_cast<std::size_t>(H_ - row));
      if (hit == nullptr) break;
      row += static_cast<int32_t>(static_cast<const uint8_t*>(hit) - from);
      // Only the mark is cleared; score and trace stay in place for the trace-back.
      seen(row, j) = 0;
      expand(row, j, c);
    }
  }
  // 5. The end cell: last row, against the forward candidate, then last column.
  int32_t bestRow = -1, bestCol = -1, best = kMinusInfinity;
  for (int32_t j = 1; j <= R_; ++j) {
    if (!seen(H_, j)) continue;
    // Scanning with >= gives ties in the last row to the later column, as traceForwardOnly does.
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
  // These end cells were never expanded, so their marks are still set. They are cleared before the
  // throw below, because the next call on the same areas would take a leftover mark for a reached
  // cell.
  for (int32_t j = 1; j <= R_; ++j) seen(H_, j) = 0;
  for (int32_t i = c + 1; i <= H_; ++i) seen(i, R_) = 0;
  if (bestRow < 0) throw std::runtime_error("two-sided alignment: no path reaches an end cell");
  traceBack(bestRow, bestCol, c, H_ - bestRow, best);
}

}  // namespace

// Rows up to b of the forward set and below d of the backward set are taken as valid from earlier
// calls; with b = 12 and c = 40, rows 13 to 40 are computed. When e <= 2 the backward set is not
// used, and the forward rows must then reach the end of the haplotype. Otherwise the backward rows
// d to e - 1 are filled before the join, which reads them.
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
