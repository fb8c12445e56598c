// SWFill.h: the dynamic-programming fills and trace-backs behind the aligners
// of SmithWaterman.h. Rows i = 0..refLen index the reference, columns
// j = 0..readLen the read; row 0 and column 0 are the boundary.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "algo/assembler/SmithWaterman.h"

namespace SMITHWATERMAN {

// The three score planes of the vectorised fill over a caller's work area:
// H (best score of a cell), V (best ending in a vertical gap: reference bases
// against no read base) and E (best horizontal gap entering from the left),
// each (refLen + 1) rows of `stride` values; columns past readLen are computed
// but mean nothing.
struct SWPlanes {
  int32_t* H;
  int32_t* V;
  int32_t* E;
  int32_t* profile;  // 5 rows ('A', 'C', 'G', 'T', other) of `stride` values
  std::size_t stride;

  int32_t h(std::size_t i, std::size_t j) const { return H[i * stride + j]; }
  int32_t v(std::size_t i, std::size_t j) const { return V[i * stride + j]; }
  int32_t e(std::size_t i, std::size_t j) const { return E[i * stride + j]; }
};

// Values (int32) a work area for the planes needs, alignment slack included.
std::size_t planeAreaValues(int32_t refLen, int32_t readLen);
SWPlanes layoutPlanes(int32_t* area, int32_t refLen, int32_t readLen);

// Fills the planes; picks the vector form when the processor and the scores
// allow it (gap_open <= gap_extend), else the plain loops. Both give the same
// values cell for cell. `floored` keeps H at 0 or above, as fillLocal does its
// scores; H then equals fillLocal's S wherever the reference holds only A, C,
// G, T and N (other bytes score as 'N' here, as themselves there).
void fillVectorised(const char* ref, int32_t refLen, const char* read, int32_t readLen, const SWParameters& p,
                    int32_t strategy, const SWPlanes& planes, bool floored = false);
// The same fill as an operation of its own over a caller's raw work area of at
// least planeAreaValues(refLen, readLen) values (any alignment): lays the
// planes out in it, fills them and returns them.
SWPlanes fillVectorised(const char* ref, int32_t refLen, const char* read, int32_t readLen, const SWParameters& p,
                        int32_t strategy, int32_t* area);
void fillVectorisedScalar(const char* ref, int32_t refLen, const char* read, int32_t readLen,
                          const SWParameters& p, int32_t strategy, const SWPlanes& planes, bool floored = false);
// False when fillVectorised would take the plain loops for these scores.
bool vectorFillUsable(const SWParameters& p);

// Scalar fills of a score matrix S and a trace matrix T, each (refLen + 1) *
// (readLen + 1) values, zeroed by the caller. Trace values: 0 diagonal, k > 0 a
// vertical gap of k rows (deletion), -k a horizontal gap of k columns
// (insertion). Throw std::runtime_error on an empty sequence.
void fillLocal(const char* ref, int32_t refLen, const char* read, int32_t readLen, int32_t* S, int32_t* T,
               const SWParameters& p, int32_t strategy);  // scores floored at 0
void fillAlphabet(const char* ref, int32_t refLen, const char* read, int32_t readLen, int32_t* S, int32_t* T,
                  const SWParameters& p, int32_t strategy, const char* alphabet, int32_t alphabetLen);
// As fillLocal without the floor.
void fillPlain(const char* ref, int32_t refLen, const char* read, int32_t readLen, int32_t* S, int32_t* T,
               const SWParameters& p, int32_t strategy);
// As fillLocal without the floor, with tie marks (below); returns the fill
// status (always 0).
uint8_t fillAlterPath(const char* ref, int32_t refLen, const char* read, int32_t readLen, int32_t* S, int32_t* T,
                      const SWParameters& p, int32_t strategy);

// Where the 16-bit fill's gap states start: far below any score it is meant
// for, and still far from the 16-bit limit after many extensions.
inline constexpr int16_t kMinusInfinity16 = -16384;

// fillPlain in eight 16-bit lanes: S and T of (refLen + 1) * (readLen + 1)
// int16 values, T the same moves and gap lengths as fillPlain's. Row 0 and
// column 0 of S hold `boundary` for SOFTCLIP, EXTEND_MATCH and LOCAL (fillPlain
// has 0 there) and the gap scores for GLOBAL and GAPPED_START. Pairs are
// compared byte for byte, as in the scalar fills. Sums saturate at the 16-bit
// limits, so S and T equal fillPlain's only while every score stays between
// kMinusInfinity16 and 32767: short sequences with small scores. Throws
// std::runtime_error on an empty sequence and std::invalid_argument for a
// sequence over 32767 bases or a score that does not fit in 16 bits.
void fillVectorised16(const char* ref, int32_t refLen, const char* read, int32_t readLen, int16_t* S, int16_t* T,
                      const SWParameters& p, int32_t strategy, int16_t boundary);

// Tie marks of fillAlterPath live in bits of their own above the move, so a
// long gap can never be read as a marked shorter move.
inline constexpr int32_t kTraceMinorMark = 1 << 28;
inline constexpr int32_t kTraceMajorMark = 1 << 29;
inline constexpr int32_t kTraceMoveMask = (1 << 28) - 1;
// The move of a marked trace value (sign-extended from 28 bits).
inline int32_t traceMove(int32_t t) {
  return static_cast<int32_t>(static_cast<uint32_t>(t & kTraceMoveMask) << 4) >> 4;
}
inline int32_t markTrace(int32_t move, int32_t marks) { return (move & kTraceMoveMask) | marks; }

// End-cell choice and trace-back; write cigar, alignment_offset, score,
// end_row and end_col.
void traceMatrix(SWAlignmentResult& r, int32_t refLen, int32_t readLen, const int32_t* S, const int32_t* T,
                 int32_t strategy);
// `floored`: the planes were filled floored; LOCAL then stops at a cell of
// score 0, as traceMatrix does over fillLocal's matrix.
void tracePlanes(SWAlignmentResult& r, int32_t refLen, int32_t readLen, const SWPlanes& planes,
                 const SWParameters& p, const char* ref, const char* read, int32_t strategy, bool floored = false);
void traceAlterPath(SWAlignmentResult& r, int32_t refLen, int32_t readLen, const int32_t* S, const int32_t* T,
                    int32_t strategy);

// Writes the matrices of an alignment to `out` for a reader: a header of the
// read bytes, then per reference row its byte (a blank for row 0) and each
// cell as score:move, the move suffixed with '*' where fillAlterPath marked a
// tie.
void dumpMatrices(std::FILE* out, const char* ref, int32_t refLen, const char* read, int32_t readLen,
                  const int32_t* S, const int32_t* T);

// A work buffer of at least `values` int32 values, aligned as the planes need.
int32_t* planeArea(std::vector<int32_t>& buffer, std::size_t values);

}  // namespace SMITHWATERMAN
