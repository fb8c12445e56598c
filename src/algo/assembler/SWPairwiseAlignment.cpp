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

}  // namespace

SmithWaterman::~SmithWaterman() = default;

SWPairwiseAlignment::~SWPairwiseAlignment() = default;

void SWPairwiseAlignment::align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* read,
                                int32_t readLen, const SWParameters& params, const char* alphabet,
                                int32_t alphabetLen) {
  checkInputs(refLen, readLen);
  if (local_mode || alphabet != nullptr) {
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
  fillVectorised(reference, refLen, read, readLen, params, overhand_strategy, planes);
  tracePlanes(result, refLen, readLen, planes, params, reference, read, overhand_strategy);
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
