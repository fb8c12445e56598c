// SWPairwiseAlignment.cpp: the plain and the alternative-path aligners.
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "algo/assembler/SWFill.h"
#include "algo/assembler/SmithWaterman.h"

namespace SMITHWATERMAN {

namespace {

void checkInputs(int32_t refLen, int32_t readLen) {
  if (refLen <= 0) throw std::runtime_error("strlen(reference) == 0");
  if (readLen <= 0) throw std::runtime_error("strlen(read) == 0");
}

std::size_t matrixValues(int32_t refLen, int32_t readLen) {
  return (static_cast<std::size_t>(refLen) + 1) * (static_cast<std::size_t>(readLen) + 1);
}

// The planes score every reference byte but A, C, G and T as 'N', where
// fillLocal scores each byte as itself; the two agree when no other byte occurs.
bool onlyProfileBases(const char* ref, int32_t refLen) {
  for (int32_t i = 0; i < refLen; ++i)
    switch (ref[i]) {
      case 'A': case 'C': case 'G': case 'T': case 'N': break;
      default: return false;
    }
  return true;
}

}  // namespace

SmithWaterman::~SmithWaterman() = default;

SWPairwiseAlignment::~SWPairwiseAlignment() = default;

void SWPairwiseAlignment::align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* read,
                                int32_t readLen, const SWParameters& params, const char* alphabet,
                                int32_t alphabetLen) {
  checkInputs(refLen, readLen);
  // Local mode with LOCAL takes the floored planes, which give fillLocal's
  // scores and, read back, traceMatrix's path, end cell and score: the trace-back
  // stops at the first floored cell, the one place the planes cannot say which
  // move the matrix recorded.
  const bool onPlanes = alphabet == nullptr &&
                        (!local_mode || (overhand_strategy == LOCAL && onlyProfileBases(reference, refLen)));
  if (!onPlanes) {
    const std::size_t n = matrixValues(refLen, readLen);
    std::vector<int32_t> S(n), T(n);
    if (local_mode) fillLocal(reference, refLen, read, readLen, S.data(), T.data(), params, overhand_strategy);
    else fillAlphabet(reference, refLen, read, readLen, S.data(), T.data(), params, overhand_strategy, alphabet,
                      alphabetLen);
    traceMatrix(result, refLen, readLen, S.data(), T.data(), overhand_strategy);
    return;
  }
  int32_t* area = planeArea(work_buffer_, planeAreaValues(refLen, readLen));
  const SWPlanes planes = layoutPlanes(area, refLen, readLen);
  fillVectorised(reference, refLen, read, readLen, params, overhand_strategy, planes, local_mode);
  tracePlanes(result, refLen, readLen, planes, params, reference, read, overhand_strategy, local_mode);
}

std::atomic<bool> SWPairwiseAlignmentWithAlterPath::print_matrices{false};

void SWPairwiseAlignmentWithAlterPath::align(SWAlignmentResult& result, const char* reference, int32_t refLen,
                                             const char* read, int32_t readLen, const SWParameters& params,
                                             const char* alphabet, int32_t alphabetLen) {
  checkInputs(refLen, readLen);
  const std::size_t n = matrixValues(refLen, readLen);
  std::vector<int32_t> S(n), T(n);
  const bool marked = !local_mode && alphabet == nullptr;
  if (local_mode) {
    fillLocal(reference, refLen, read, readLen, S.data(), T.data(), params, overhand_strategy);
  } else if (alphabet != nullptr) {
    fillAlphabet(reference, refLen, read, readLen, S.data(), T.data(), params, overhand_strategy, alphabet,
                 alphabetLen);
  } else {
    result.fill_status = fillAlterPath(reference, refLen, read, readLen, S.data(), T.data(), params,
                                       overhand_strategy);
  }
  if (print_matrices.load(std::memory_order_relaxed)) {
    dumpMatrices(stdout, reference, refLen, read, readLen, S.data(), T.data());
    std::fflush(stdout);
  }
  if (marked) traceAlterPath(result, refLen, readLen, S.data(), T.data(), overhand_strategy);
  else traceMatrix(result, refLen, readLen, S.data(), T.data(), overhand_strategy);
}

}  // namespace SMITHWATERMAN
