// PairHMMEngineBase.cpp: the reuse analysis shared by every engine kind.
#include "algo/pairhmm/PairHMMEngines.h"

#include "algo/pairhmm/PairHMMCells.h"

namespace pairhmm {

template <typename T>
PairHMMEngineBase<T>::~PairHMMEngineBase() = default;

template <typename T>
T* PairHMMEngineBase<T>::allocateCells(std::size_t count) {
  this->matrixBuffer.resize(count * sizeof(T) + 15);
  auto at = reinterpret_cast<uintptr_t>(this->matrixBuffer.data());
  // Uses the batch maximum, not the current haplotype's length, so columns kept from one haplotype
  // carry the same weight for the next. Engine::init must have set maxHapLen.
  scale_ = static_cast<T>(phmm_cells::kScale) / static_cast<T>(this->maxHapLen);
  prevHap = nullptr;
  return reinterpret_cast<T*>((at + 15) & ~uintptr_t{15});
}

template <typename T>
typename PairHMMEngineBase<T>::Columns PairHMMEngineBase<T>::planColumns(int hapLen, const char* h) {
  int d = 0, s = 0;
  if (prevHap) {
    // Columns past fwdEnd were not computed for prevHap, so a longer match is of no use.
    int limit = hapLen < fwdEnd ? hapLen : fwdEnd;
    while (d < limit && h[d] == prevHap[d]) ++d;
    if (hapLen > 0 && prevHapLen > 0 && h[hapLen - 1] == prevHap[prevHapLen - 1]) {
      limit = hapLen < bwdLen ? hapLen : bwdLen;
      while (s < limit && h[hapLen - 1 - s] == prevHap[prevHapLen - 1 - s]) ++s;
    }
  }
  Columns c;
  c.d = d;
  c.s = s;
  if (d + s < hapLen) {
    // The uncached middle is split in half; the forward side takes the odd column.
    c.e = d + (hapLen - d - s + 1) / 2;
    c.n = hapLen - c.e;
    fwdEnd = c.e;
    bwdLen = c.n;
  } else {
    // Prefix and suffix cover everything, so n <= s and no column is computed.
    c.e = d;
    c.n = hapLen - d;
    fwdEnd = d;
    bwdLen = s;
  }
  prevHap = h;
  prevHapLen = hapLen;
  return c;
}

template class PairHMMEngineBase<float>;
template class PairHMMEngineBase<double>;

}  // namespace pairhmm
