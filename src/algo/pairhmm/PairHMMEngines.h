// PairHMMEngines.h: the twelve engine kinds of the pair-HMM. EngineRH (one
// stored row per read position) and EngineHR (one per haplotype position) in
// float and double; their SSE4.1 and AVX variants replace compute only and
// are built in translation units of their own, compiled for that instruction
// set (createPairHMMEngine checks the processor before it makes one).
#pragma once
#include "algo/pairhmm/PairHMM.h"

#include <cstdint>

namespace pairhmm {

// What RH and HR share: the reuse of the previous haplotype's columns. Of one
// read's haplotypes, the forward columns of the prefix shared with the previous
// haplotype and the backward columns of the shared suffix are kept; the middle
// is computed half from each side and joined at one column (the meeting column).
template <typename T>
class PairHMMEngineBase : public PairHMM::Engine {
 public:
  ~PairHMMEngineBase() override;

 protected:
  struct Columns {
    int d;  // cached forward columns 1..d
    int s;  // cached backward columns at distances 1..s (0 also when s > 0)
    int e;  // the meeting column; forward columns d+1..e are new
    int n;  // H - e; backward distances s+1..n are new
  };
  // The reuse analysis: what to compute for haplotype `h` of `hapLen` bases,
  // updating the reuse state.
  Columns planColumns(int hapLen, const char* h);
  // 2^120 / maxHapLen: the weight of each start and end, keeping cells far from
  // the bottom of the float range.
  T scale() const { return scale_; }
  // Sizes the matrix buffer for `count` values of T from a 16-byte boundary
  // (after PairHMM::Engine::init), sets the scale and forgets the previous
  // haplotype; returns the first value.
  T* allocateCells(std::size_t count);
  // False (NaN result) for lengths init did not allow.
  bool fits(int readLen, int hapLen) const {
    return !this->matrixBuffer.empty() && readLen >= 1 && readLen <= this->maxReadLen && hapLen >= 0 &&
           hapLen <= this->maxHapLen;
  }

  int32_t fwdEnd = 0;      // forward columns 1..fwdEnd are valid for prevHap
  int32_t bwdLen = 0;      // the last bwdLen backward columns are valid for prevHap
  int32_t prevHapLen = 0;
  const char* prevHap = nullptr;  // the caller's bases; null when a read starts

 private:
  T scale_ = 0;
};

template <typename T>
class EngineRH : public PairHMMEngineBase<T> {
 public:
  EngineRH();
  void init(int maxReadLen, int maxHapLen, int scratchBytes) override;
  void setReadBase(int readLen, int i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                   uint8_t gapContinuation) override;
  double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;

 protected:
  // The three parts of the sum, the trace and the log10 result, once the
  // columns of `cols` are in place.
  double finish(int readLen, int hapLen, const typename PairHMMEngineBase<T>::Columns& cols, bool debug) const;
  // compute of the vector kinds over an instruction set's traits V; defined
  // in PairHMMVector.h, for the units built for that set only.
  template <class V>
  double computeVector(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug);

  std::size_t rowLen = 0;  // maxHapLen + 1
  // Matrices: fm, fy and bm, by by rows; fx and bx use their first row only.
  T* fm = nullptr;
  T* fx = nullptr;
  T* fy = nullptr;
  T* bm = nullptr;  // row R - i, column H - j
  T* bx = nullptr;
  T* by = nullptr;
  T* matchPrior = nullptr;
  T* mismatchPrior = nullptr;
  // Per read position: matchToMatch, indelToMatch, matchToInsertion,
  // insertionToInsertion, matchToDeletion, deletionToDeletion.
  T* transitions = nullptr;
};

template <typename T>
class EngineHR : public PairHMMEngineBase<T> {
 public:
  EngineHR();
  void init(int maxReadLen, int maxHapLen, int scratchBytes) override;
  void setReadBase(int readLen, int i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                   uint8_t gapContinuation) override;
  double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;

 protected:
  double finish(int readLen, int hapLen, const typename PairHMMEngineBase<T>::Columns& cols, bool debug) const;
  template <class V>
  double computeVector(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug);

  std::size_t rowLen = 0;  // maxReadLen + 1
  T* fm = nullptr;  // row j, column i
  T* fx = nullptr;  // entry j - 1: fx(R, j - 1)
  T* fy = nullptr;
  T* bm = nullptr;  // row H - j, column i
  T* bx = nullptr;
  T* by = nullptr;
  T* matchPrior = nullptr;
  T* mismatchPrior = nullptr;
  T* matchToMatch = nullptr;
  T* indelToMatch = nullptr;
  T* matchToInsertion = nullptr;
  T* insertionToInsertion = nullptr;
  T* matchToDeletion = nullptr;
  T* deletionToDeletion = nullptr;
};

// The vector kinds. Their constructors throw std::runtime_error ("SSE4.1
// instructions are not supported", "AVX instructions are not supported") on a
// processor without the instruction set, and otherwise set flush-to-zero on
// the calling thread for the rest of its life.
template <typename T>
class EngineRHSSE final : public EngineRH<T> {
 public:
  EngineRHSSE();
  double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;
};
template <typename T>
class EngineHRSSE final : public EngineHR<T> {
 public:
  EngineHRSSE();
  double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;
};
template <typename T>
class EngineRHAVX final : public EngineRH<T> {
 public:
  EngineRHAVX();
  double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;
};
template <typename T>
class EngineHRAVX final : public EngineHR<T> {
 public:
  EngineHRAVX();
  double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) override;
};

// Every member is compiled once, in its own translation unit: the vector
// units must not emit copies of the scalar code built for their instruction set.
extern template class PairHMMEngineBase<float>;
extern template class PairHMMEngineBase<double>;
extern template class EngineRH<float>;
extern template class EngineRH<double>;
extern template class EngineHR<float>;
extern template class EngineHR<double>;
extern template class EngineRHSSE<float>;
extern template class EngineRHSSE<double>;
extern template class EngineHRSSE<float>;
extern template class EngineHRSSE<double>;
extern template class EngineRHAVX<float>;
extern template class EngineRHAVX<double>;
extern template class EngineHRAVX<float>;
extern template class EngineHRAVX<double>;

}  // namespace pairhmm
