// SWTrace.cpp: end-cell choice and trace-back of the Smith-Waterman fills, and
// the CIGAR runs they build.
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "algo/assembler/SWFill.h"
#include "base/system/ProcessorFeatures.h"

namespace SMITHWATERMAN {

namespace {

enum State { kM = 0, kI = 1, kD = 2, kS = 3 };

struct EndCell {
  int32_t p1 = 0;
  int32_t p2 = 0;
  int32_t score = 0;
};

// The largest of row[0, n). The scan over every cell of a local fill took as
// long as the fill itself when left to the compiler, which kept it scalar.
__attribute__((target("avx2"))) int32_t rowMaximumAvx2(const int32_t* row, int32_t n) {
  __m256i lanes = _mm256_set1_epi32(kMinusInfinity);
  int32_t j = 0;
  for (; j + 8 <= n; j += 8)
    lanes = _mm256_max_epi32(lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + j)));
  __m128i m = _mm_max_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  int32_t best = _mm_cvtsi128_si32(m);
  for (; j < n; ++j) best = std::max(best, row[j]);
  return best;
}

int32_t rowMaximum(const int32_t* row, int32_t n) {
  static const bool avx2 = processorSupports(ProcessorFeature::kAvx2);
  if (avx2) return rowMaximumAvx2(row, n);
  return *std::max_element(row, row + n);
}

// GLOBAL ends in the corner; the others take the best of the last column (ties
// to the later row); SOFTCLIP and EXTEND_MATCH then the last row (ties to the
// cell nearer the diagonal); LOCAL the best cell anywhere (ties to the cell
// nearer the diagonal, then to the first row by row). `H` holds rows of
// `stride` values.
EndCell chooseEnd(int32_t strategy, int32_t refLen, int32_t readLen, const int32_t* H, std::size_t stride) {
  auto value = [&](int32_t i, int32_t j) { return H[i * stride + j]; };
  EndCell best;
  if (strategy == GLOBAL) {
    best.p1 = refLen, best.p2 = readLen, best.score = value(refLen, readLen);
    return best;
  }
  if (strategy == LOCAL) {
    // Two passes instead of one branchy one: the best score of each row, then
    // the cells of the best score, looked for only in the rows that hold it and
    // where they could be nearer the diagonal than the nearest found so far.
    std::vector<int32_t> rowTop(static_cast<std::size_t>(refLen) + 1);
    int32_t top = kMinusInfinity;
    for (int32_t i = 0; i <= refLen; ++i) top = std::max(top, rowTop[i] = rowMaximum(H + i * stride, readLen + 1));
    int32_t nearest = std::numeric_limits<int32_t>::max();
    for (int32_t i = 0; i <= refLen && nearest > 0; ++i) {
      if (rowTop[i] != top) continue;
      const int32_t* row = H + i * stride;
      const int64_t from = std::max<int64_t>(0, int64_t{i} - nearest + 1);
      const int64_t to = std::min<int64_t>(readLen, int64_t{i} + nearest - 1);
      for (int64_t j = from; j <= to; ++j)
        if (row[j] == top && std::abs(i - j) < nearest) {
          nearest = static_cast<int32_t>(std::abs(i - j));
          best.p1 = i, best.p2 = static_cast<int32_t>(j);
        }
    }
    best.score = top;
    return best;
  }
  best.p1 = 0, best.p2 = readLen, best.score = value(0, readLen);
  for (int32_t i = 1; i <= refLen; ++i) {
    const int32_t s = value(i, readLen);
    if (s >= best.score) best.p1 = i, best.score = s;
  }
  if (strategy == GAPPED_START) return best;
  for (int32_t j = 0; j <= readLen; ++j) {
    const int32_t s = value(refLen, j);
    if (s > best.score || (s == best.score && std::abs(refLen - j) < std::abs(best.p1 - best.p2)))
      best.p1 = refLen, best.p2 = j, best.score = s;
  }
  return best;
}

// Collects the runs of a trace-back, from the end of the alignment.
class Tracer {
 public:
  Tracer(SWAlignmentResult& r, int32_t strategy, int32_t readLen, const EndCell& end)
      : r_(r), strategy_(strategy) {
    r.score = end.score;
    r.end_row = end.p1;
    r.end_col = end.p2;
    const int32_t overhang = readLen - end.p2;
    if (strategy == EXTEND_MATCH) run_ = overhang;
    else if ((strategy == SOFTCLIP || strategy == LOCAL) && overhang > 0) pushCigar(r.cigar, kS, overhang);
  }

  void move(int state, int32_t length) {
    if (state == state_) {
      run_ += length;
    } else {
      pushCigar(r_.cigar, state_, run_);
      state_ = state, run_ = length;
    }
  }

  // p1, p2: where the trace stopped.
  void close(int32_t p1, int32_t p2) {
    switch (strategy_) {
      case SOFTCLIP:
      case LOCAL:
        pushCigar(r_.cigar, state_, run_);
        pushCigar(r_.cigar, kS, p2);
        r_.alignment_offset = p1;
        break;
      case EXTEND_MATCH:
        pushCigar(r_.cigar, state_, int64_t{run_} + p2);
        r_.alignment_offset = p1 - p2;
        break;
      default:  // GLOBAL, GAPPED_START
        pushCigar(r_.cigar, state_, run_);
        if (p1 > 0) pushCigar(r_.cigar, kD, p1);
        else if (p2 > 0) pushCigar(r_.cigar, kI, p2);
        r_.alignment_offset = 0;
        break;
    }
    std::reverse(r_.cigar.begin(), r_.cigar.end());
  }

 private:
  SWAlignmentResult& r_;
  int32_t strategy_;
  int state_ = kM;
  int32_t run_ = 0;
};

// Trace-back over a (possibly marked) trace matrix.
template <bool kMarked>
void traceTable(SWAlignmentResult& r, int32_t refLen, int32_t readLen, const int32_t* S, const int32_t* T,
                int32_t strategy) {
  const std::size_t w = static_cast<std::size_t>(readLen) + 1;
  const EndCell end = chooseEnd(strategy, refLen, readLen, S, w);
  Tracer tracer(r, strategy, readLen, end);
  int32_t p1 = end.p1, p2 = end.p2;
  while (p1 > 0 && p2 > 0) {
    if (strategy == LOCAL && S[p1 * w + p2] == 0) break;
    int32_t t = T[p1 * w + p2];
    if (kMarked) {
      if (t & kTraceMinorMark) r.tie_flag_minor = 1;
      if (t & kTraceMajorMark) r.tie_flag_major = 1;
      t = traceMove(t);
    }
    if (t > 0) {
      tracer.move(kD, t);
      p1 -= t;
    } else if (t < 0) {
      tracer.move(kI, -t);
      p2 += t;
    } else {
      tracer.move(kM, 1);
      --p1, --p2;
    }
  }
  tracer.close(p1, p2);
}

}  // namespace

void pushCigar(std::vector<uint32_t>& cigar, int state, int64_t length) {
  if (length <= 0) return;
  static const uint32_t kCode[4] = {0, 1, 2, 4};
  const uint32_t code = state >= 0 && state < 4 ? kCode[state] : 0;
  if (!cigar.empty() && (cigar.back() & 15) == code) cigar.back() += static_cast<uint32_t>(length) << 4;
  else cigar.push_back(static_cast<uint32_t>(length) << 4 | code);
}

void traceMatrix(SWAlignmentResult& r, int32_t refLen, int32_t readLen, const int32_t* S, const int32_t* T,
                 int32_t strategy) {
  traceTable<false>(r, refLen, readLen, S, T, strategy);
}

void traceAlterPath(SWAlignmentResult& r, int32_t refLen, int32_t readLen, const int32_t* S, const int32_t* T,
                    int32_t strategy) {
  traceTable<true>(r, refLen, readLen, S, T, strategy);
}

// Without a trace matrix the path is read back from the planes: a diagonal
// when H came from the diagonal, else a horizontal gap when H equals E (as long
// as the gap kept extending), else a vertical gap. An end cell on the boundary
// (nothing scored above 0) takes no move: the read is then clipped (or, for
// GAPPED_START, closed with its gap), never an insertion that scores below the
// alignment's score.
void tracePlanes(SWAlignmentResult& r, int32_t refLen, int32_t readLen, const SWPlanes& planes,
                 const SWParameters& p, const char* ref, const char* read, int32_t strategy, bool floored) {
  const EndCell end = chooseEnd(strategy, refLen, readLen, planes.H, planes.stride);
  Tracer tracer(r, strategy, readLen, end);
  int32_t p1 = end.p1, p2 = end.p2;
  const bool stopAtZero = floored && strategy == LOCAL;
  while (p1 > 0 && p2 > 0) {
    const int32_t h = planes.h(p1, p2);
    if (stopAtZero && h == 0) break;
    const int32_t s = ref[p1 - 1] == read[p2 - 1] ? p.match : p.mismatch;
    if (h == planes.h(p1 - 1, p2 - 1) + s) {
      tracer.move(kM, 1);
      --p1, --p2;
    } else if (h == planes.e(p1, p2)) {
      int32_t k = 1;
      while (k < p2 && planes.e(p1, p2 - k) == h - k * p.gap_extend) ++k;
      tracer.move(kI, k);
      p2 -= k;
    } else {
      int32_t k = 1;
      while (k < p1 && planes.v(p1 - k, p2) == h - k * p.gap_extend) ++k;
      tracer.move(kD, k);
      p1 -= k;
    }
  }
  tracer.close(p1, p2);
}

}  // namespace SMITHWATERMAN
