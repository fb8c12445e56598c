// BaseLikelihoodTable.h: the genotype log10 likelihoods of one observed base,
// and of one base read by both overlapping mates of a pair, for every quality,
// so that a pileup adds table rows and computes no logarithm.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

// The code of a base byte: 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte
// (lower case and N included) 4. Constant; any thread.
extern const std::uint8_t kBaseCode[256];

// Built once before the engines exist; any thread may read it afterwards.
// The single rows are computed by build. The pair rows (ploidy 2 only) are
// computed on first use, 16 at a time for one pair of qualities: a run meets
// a few hundred of the 32,896 quality pairs, and computing all of them (~42 MB
// first touched) cost more than many a small run's pileup.
class BaseLikelihoodTable {
 public:
  BaseLikelihoodTable() = default;
  ~BaseLikelihoodTable();
  BaseLikelihoodTable(const BaseLikelihoodTable&) = delete;
  BaseLikelihoodTable& operator=(const BaseLikelihoodTable&) = delete;

  // Rows for `ploidy` (at least 1); `minBaseQual` is only stored, for the
  // pileup to read. Throws std::bad_alloc when the storage cannot be had.
  void build(int ploidy, int minBaseQual);
  // The genotypes of a row at `ploidy`; std::bad_alloc for a ploidy whose
  // rows no memory could hold.
  static int genotypeCount(int ploidy);

  // The genotypes over A, C, G, T in VCF order, then one 0 when their number
  // is odd, so that a row is added two doubles at a time.
  const double* single(int quality, int base) const {
    return singles_.get() + static_cast<std::size_t>(4 * quality + base) * rowLength_;
  }
  // Mate 1 read base b1 at quality q1, mate 2 b2 at q2; a quality of 0 leaves
  // that mate out. Ploidy 2 only. The two mate orders give the same row,
  // computed with the lower (quality, base) first.
  const double* pair(int q1, int b1, int q2, int b2) const {
    const int k1 = 4 * q1 + b1, k2 = 4 * q2 + b2;
    const int lo = k1 < k2 ? k1 : k2, hi = k1 < k2 ? k2 : k1;
    const int qLo = lo >> 2, qHi = hi >> 2;
    const std::size_t block = static_cast<std::size_t>(qHi) * (qHi + 1) / 2 + qLo;
    if (ready_[block].load(std::memory_order_acquire) == 0) fillPairBlock(block, qLo, qHi);
    return pairs_.get() + (block * 16 + 4 * (lo & 3) + (hi & 3)) * kPairRowLength;
  }

  int ploidy() const { return ploidy_; }
  int rowLength() const { return rowLength_; }
  int minBaseQual() const { return minBaseQual_; }

 private:
  static constexpr int kQualities = 256;
  static constexpr std::size_t kPairBlocks = kQualities * (kQualities + 1) / 2;
  static constexpr int kPairRowLength = 10;  // the diploid genotypes

  struct Free {
    void operator()(double* p) const { std::free(p); }
  };
  struct Unmap {
    std::size_t bytes;
    void operator()(double* p) const;
  };

  // Fills the rows of quality pair (qLo, qHi), qLo <= qHi, under the lock;
  // another thread may have filled them meanwhile.
  void fillPairBlock(std::size_t block, int qLo, int qHi) const;
  // A row from P(read | molecule base) for each base.
  void fillRow(double* row, const double o[4]) const;

  int ploidy_ = 0;
  int rowLength_ = 0;
  int genotypes_ = 0;
  int minBaseQual_ = 0;
  double log10Ploidy_ = 0;
  // A chromosome copy read as another base before sequencing, per copy base k
  // and molecule base u.
  double pre_[4][4] = {};
  std::unique_ptr<int[]> copies_;  // per genotype: copies of A, C, G, T
  std::unique_ptr<double[], Free> singles_;  // 16-byte aligned, 4 * quality + base
  // Blocks in order of the higher quality, then the lower; in a block, row
  // 4 * (base of the lower) + base of the higher. Mapped untouched: a block's
  // pages are first touched when it is filled.
  std::unique_ptr<double[], Unmap> pairs_{nullptr, Unmap{0}};
  std::unique_ptr<std::atomic<std::uint8_t>[]> ready_;  // per block: filled
  mutable std::mutex fillLock_;
};
