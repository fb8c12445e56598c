// SWFill.cpp: the plain-loop fills of the Smith-Waterman aligners, the
// layout of the vectorised fill's planes and the matrix print.
#include "algo/assembler/SWFill.h"

#include "algo/assembler/SWPlaneFill.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace SMITHWATERMAN {

namespace {

// Planes start on a 32-byte boundary with 8 spare values before H, so the
// vector fill may load the (unused) value left of column 0 of row 0.
constexpr std::size_t kLanes = 8;
// Rounding an int32 address up to 32 bytes skips at most 28 bytes, or 7 values, so 8 spare values
// suffice.
constexpr std::size_t kAlignValues = 8;

// Column 0 and the read, rounded up to whole groups of 8: readLen 7 gives 8, readLen 8 gives 16.
std::size_t strideFor(int32_t readLen) {
  return (static_cast<std::size_t>(readLen) + 1 + kLanes - 1) / kLanes * kLanes;
}

void checkLengths(int32_t refLen, int32_t readLen) {
  if (refLen <= 0) throw std::runtime_error("strlen(reference) == 0");
  if (readLen <= 0) throw std::runtime_error("strlen(alternate) == 0");
}

// Strategies other than these two keep a boundary of zeros.
bool gapBoundary(int32_t strategy) { return strategy == GLOBAL || strategy == GAPPED_START; }

// The gap-scored boundary of GLOBAL and GAPPED_START in a matrix of `width`
// values per row.
void writeGapBoundary(int32_t* S, int32_t* T, int32_t refLen, int32_t readLen, std::size_t width,
                      const SWParameters& p, bool marked) {
  // Cell (0, 0) is not written and must already be 0. With gap_open -11 and gap_extend -1, S[3] is
  // -13 and its move -3. Marked traces need the negative move masked to 28 bits, otherwise its
  // sign bits would read as tie marks; the positive moves of column 0 need no masking.
  for (int32_t j = 1; j <= readLen; ++j) {
    S[j] = p.gap_open + (j - 1) * p.gap_extend;
    if (T) T[j] = marked ? markTrace(-j, 0) : -j;
  }
  for (int32_t i = 1; i <= refLen; ++i) {
    S[i * width] = p.gap_open + (i - 1) * p.gap_extend;
    if (T) T[i * width] = i;
  }
}

// kLocal floors scores at 0, kAlphabet leaves the trace boundary unwritten and kAlterPath adds tie
// marks; kPlain does none of these.
enum class Scalar { kLocal, kPlain, kAlphabet, kAlterPath };

// The three scalar fills share one recurrence: per column the best vertical gap
// (bv, length lv), per row the best horizontal gap (bh, lh), extension kept on
// a tie; the diagonal wins ties against the gap, the horizontal gap ties
// against the vertical one.
template <Scalar kind, typename Score>
uint8_t fillScalar(const char* ref, int32_t refLen, const char* read, int32_t readLen, int32_t* S, int32_t* T,
                   const SWParameters& p, int32_t strategy, Score score) {
  checkLengths(refLen, readLen);
  const std::size_t w = static_cast<std::size_t>(readLen) + 1;
  // Starting the gap states far below real scores makes the first gap of a row or column an
  // opening, not an extension of nothing.
  std::vector<int32_t> bv(readLen + 2, kMinusInfinity), lv(readLen + 2, 0);
  std::vector<int32_t> bh(refLen + 2, kMinusInfinity), lh(refLen + 2, 0);
  if (gapBoundary(strategy))
    writeGapBoundary(S, kind == Scalar::kAlphabet ? nullptr : T, refLen, readLen, w, p, kind == Scalar::kAlterPath);
  for (int32_t i = 1; i <= refLen; ++i) {
    int32_t* row = S + i * w;
    const int32_t* up = S + (i - 1) * w;
    int32_t* trace = T + i * w;
    for (int32_t j = 1; j <= readLen; ++j) {
      const int32_t d = up[j - 1] + score(i - 1, j - 1);
      int32_t o = up[j] + p.gap_open;
      // bv[j] still holds the row above until this line. The first gap base costs gap_open alone.
      // With up[j] = 10, bv[j] = 7, gap_open -4 and gap_extend -1 both choices give 6, so the gap
      // is extended and its length grows.
      bv[j] += p.gap_extend;
      if (o > bv[j]) bv[j] = o, lv[j] = 1;
      else ++lv[j];
      // Reads the final score of the cell to the left, so columns must be filled in increasing
      // order.
      o = row[j - 1] + p.gap_open;
      bh[i] += p.gap_extend;
      if (o > bh[i]) bh[i] = o, lh[i] = 1;
      else ++lh[i];
      const bool vertical = bv[j] > bh[i];
      const int32_t gap = vertical ? bv[j] : bh[i];
      int32_t best, t;
      if (d >= gap) {
        best = d;
        // The mark records that a gap scored as well as the diagonal that was taken.
        t = kind == Scalar::kAlterPath && d == gap ? markTrace(0, kTraceMajorMark) : 0;
      } else if (vertical) {
        best = gap;
        t = kind == Scalar::kAlterPath ? markTrace(lv[j], 0) : lv[j];
      } else {
        best = gap;
        // Masking clears the sign bit: -3 is stored as 268435453 plus the mark, and traceMove
        // gives -3 back.
        t = kind == Scalar::kAlterPath ? markTrace(-lh[i], kTraceMajorMark) : -lh[i];
      }
      // Only the score is floored. The trace keeps its move, so a zero score, not the trace value,
      // shows where a local alignment may stop.
      row[j] = kind == Scalar::kLocal ? std::max(0, best) : best;
      trace[j] = t;
    }
  }
  return 0;
}

}  // namespace

// Three planes of refLen + 1 rows and five profile rows: refLen 100 and readLen 10 give a stride
// of 16 and 16 + 308 * 16 = 4944 values.
std::size_t planeAreaValues(int32_t refLen, int32_t readLen) {
  const std::size_t g = strideFor(readLen);
  return kAlignValues + kLanes + (3 * (static_cast<std::size_t>(refLen) + 1) + 5) * g;
}

SWPlanes layoutPlanes(int32_t* area, int32_t refLen, int32_t readLen) {
  auto addr = reinterpret_cast<std::uintptr_t>(area);
  // H begins 8 values (32 bytes) past an aligned address and strides are multiples of 8, so every
  // row of every plane is aligned too. The planes only point into the caller's area and last no
  // longer than it does.
  auto* base = reinterpret_cast<int32_t*>((addr + 31) & ~static_cast<std::uintptr_t>(31));
  SWPlanes planes;
  planes.stride = strideFor(readLen);
  const std::size_t plane = (static_cast<std::size_t>(refLen) + 1) * planes.stride;
  planes.H = base + kLanes;
  planes.V = planes.H + plane;
  planes.E = planes.V + plane;
  planes.profile = planes.E + plane;
  return planes;
}

// Growing replaces the buffer: old contents are lost and pointers or planes taken from it earlier
// become invalid.
int32_t* planeArea(std::vector<int32_t>& buffer, std::size_t values) {
  // Grows with slack so that repeated alignments of similar sizes allocate nothing.
  if (values > buffer.size()) buffer = std::vector<int32_t>(values + 512);
  return buffer.data();
}

// Under this condition, opening a new gap from a cell whose best score is itself a gap cannot beat
// extending that gap.
bool vectorFillUsable(const SWParameters& p) { return p.gap_open <= p.gap_extend; }

// The profile row of column j holds the score of read base j - 1 against the
// row's base, so a row's diagonal scores load from the column itself.
static void buildProfile(const char* read, int32_t readLen, const SWParameters& p, const SWPlanes& planes) {
  static const char kBases[5] = {'A', 'C', 'G', 'T', 'N'};
  for (int b = 0; b < 5; ++b) {
    int32_t* row = planes.profile + b * planes.stride;
    std::fill(row, row + planes.stride, 0);
    // Column 0 and the columns past the read stay 0. A read byte outside the five letters, lower
    // case included, is a mismatch in every row.
    for (int32_t j = 1; j <= readLen; ++j) row[j] = read[j - 1] == kBases[b] ? p.match : p.mismatch;
  }
}

const int32_t* profileRowFor(const SWPlanes& planes, char base) {
  // Any other reference byte uses the 'N' row, so it matches a read 'N'.
  int b = 4;
  switch (base) {
    case 'A': b = 0; break;
    case 'C': b = 1; break;
    case 'G': b = 2; break;
    case 'T': b = 3; break;
    default: break;
  }
  return planes.profile + b * planes.stride;
}

void fillVectorisedBoundary(const char* read, int32_t refLen, int32_t readLen, const SWParameters& p,
                            int32_t strategy, const SWPlanes& planes) {
  const std::size_t g = planes.stride;
  std::fill(planes.H, planes.H + g, 0);
  for (int32_t i = 1; i <= refLen; ++i) planes.H[i * g] = 0;
  // Must follow the zeroing, which it overwrites. The planes hold no moves, hence no trace matrix.
  if (gapBoundary(strategy)) writeGapBoundary(planes.H, nullptr, refLen, readLen, g, p, false);
  buildProfile(read, readLen, p, planes);
  // Lets row 1 open a vertical gap but not extend one.
  std::fill(planes.V, planes.V + g, kMinusInfinity);
}

void fillVectorisedScalar(const char* ref, int32_t refLen, const char* read, int32_t readLen,
                          const SWParameters& p, int32_t strategy, const SWPlanes& planes, bool floored) {
  fillVectorisedBoundary(read, refLen, readLen, p, strategy, planes);
  const std::size_t g = planes.stride;
  const int32_t lowest = floored ? 0 : kMinusInfinity;
  for (int32_t i = 1; i <= refLen; ++i) {
    const int32_t* P = profileRowFor(planes, ref[i - 1]);
    const int32_t* hUp = planes.H + (i - 1) * g;
    const int32_t* vUp = planes.V + (i - 1) * g;
    int32_t* h = planes.H + i * g;
    int32_t* v = planes.V + i * g;
    int32_t* e = planes.E + i * g;
    // Covers the whole stride, padding included. Column 0 has no diagonal, so its preset boundary
    // score takes that place.
    for (std::size_t j = 0; j < g; ++j) {
      v[j] = std::max(hUp[j] + p.gap_open, vUp[j] + p.gap_extend);
      const int32_t d = j == 0 ? h[0] : hUp[j - 1] + P[j];
      h[j] = std::max({d, v[j], lowest});  // H' until the horizontal pass
    }
    // A second pass, since a horizontal gap needs finished scores to its left. `run` is stored
    // before it is updated, so e[j] is the gap arriving at column j. With gap_open -4, gap_extend
    // -1 and h[0] = 5, e[1] is 1; if h[1] was 0 it becomes 1, and e[2] is max(-3, 0) = 0.
    int32_t run = kMinusInfinity;
    for (std::size_t j = 0; j < g; ++j) {
      e[j] = run;
      h[j] = std::max(h[j], run);
      run = std::max(h[j] + p.gap_open, run + p.gap_extend);
    }
  }
}

void fillLocal(const char* ref, int32_t refLen, const char* read, int32_t readLen, int32_t* S, int32_t* T,
               const SWParameters& p, int32_t strategy) {
  // Bytes are compared as they stand: 'a' does not match 'A', while two equal bytes of any value
  // match.
  fillScalar<Scalar::kLocal>(ref, refLen, read, readLen, S, T, p, strategy,
                             [&](int32_t i, int32_t j) { return ref[i] == read[j] ? p.match : p.mismatch; });
}

void fillPlain(const char* ref, int32_t refLen, const char* read, int32_t readLen, int32_t* S, int32_t* T,
               const SWParameters& p, int32_t strategy) {
  fillScalar<Scalar::kPlain>(ref, refLen, read, readLen, S, T, p, strategy,
                             [&](int32_t i, int32_t j) { return ref[i] == read[j] ? p.match : p.mismatch; });
}

SWPlanes fillVectorised(const char* ref, int32_t refLen, const char* read, int32_t readLen, const SWParameters& p,
                        int32_t strategy, int32_t* area) {
  // The area's size is not checked here; it must hold planeAreaValues values.
  const SWPlanes planes = layoutPlanes(area, refLen, readLen);
  fillVectorised(ref, refLen, read, readLen, p, strategy, planes);
  return planes;
}

uint8_t fillAlterPath(const char* ref, int32_t refLen, const char* read, int32_t readLen, int32_t* S, int32_t* T,
                      const SWParameters& p, int32_t strategy) {
  return fillScalar<Scalar::kAlterPath>(ref, refLen, read, readLen, S, T, p, strategy, [&](int32_t i, int32_t j) {
    return ref[i] == read[j] ? p.match : p.mismatch;
  });
}

void fillAlphabet(const char* ref, int32_t refLen, const char* read, int32_t readLen, int32_t* S, int32_t* T,
                  const SWParameters& p, int32_t strategy, const char* alphabet, int32_t alphabetLen) {
  // Checked here as well as in fillScalar, because readLen sizes a vector before that call.
  checkLengths(refLen, readLen);
  // Every byte outside the alphabet is the unknown letter, which matches nothing.
  std::vector<int32_t> code(256, alphabetLen);
  // The cast keeps bytes above 127 from becoming negative indices. A letter listed twice keeps its
  // last index.
  for (int32_t k = 0; k < alphabetLen; ++k) code[static_cast<uint8_t>(alphabet[k])] = k;
  std::vector<int32_t> readCode(readLen);
  for (int32_t j = 0; j < readLen; ++j) readCode[j] = code[static_cast<uint8_t>(read[j])];
  fillScalar<Scalar::kAlphabet>(ref, refLen, read, readLen, S, T, p, strategy, [&](int32_t i, int32_t j) {
    const int32_t a = code[static_cast<uint8_t>(ref[i])];
    // Unknown letters share the code alphabetLen, so equality alone is not enough: with alphabet
    // ACGT, N against N is 4 against 4 and still a mismatch.
    return a == readCode[j] && a < alphabetLen ? p.match : p.mismatch;
  });
}

void dumpMatrices(std::FILE* out, const char* ref, int32_t refLen, const char* read, int32_t readLen,
                  const int32_t* S, const int32_t* T) {
  // Rows are readLen + 1 values wide, as in the scalar fills; the padded planes have another
  // width.
  const std::size_t w = static_cast<std::size_t>(readLen) + 1;
  std::fputs("  ", out);
  for (int32_t j = 0; j <= readLen; ++j) std::fprintf(out, "%12c", j == 0 ? ' ' : read[j - 1]);
  std::fputc('\n', out);
  for (int32_t i = 0; i <= refLen; ++i) {
    std::fprintf(out, "%c ", i == 0 ? ' ' : ref[i - 1]);
    for (int32_t j = 0; j <= readLen; ++j) {
      // Marked values keep their sign bit clear; a plain fill's insertion is
      // simply negative.
      const int32_t t = T[i * w + j];
      const bool plain = t < 0;
      // Negative values are excluded first because their upper bits are set: a plain -3 would
      // otherwise appear marked.
      const bool marked = !plain && (t & (kTraceMinorMark | kTraceMajorMark)) != 0;
      char cell[32];
      std::snprintf(cell, sizeof cell, "%d:%d%s", S[i * w + j], plain ? t : traceMove(t), marked ? "*" : "");
      std::fprintf(out, "%12s", cell);
    }
    std::fputc('\n', out);
  }
}

}  // namespace SMITHWATERMAN
