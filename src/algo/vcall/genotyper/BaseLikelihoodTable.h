// BaseLikelihoodTable.h: the genotype log10 likelihoods of one observed base,
// and of one base read by both overlapping mates of a pair, for every quality,
// so that a pileup adds table rows and computes no logarithm.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

class thread_coop;

// The code of a base byte: 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte
// (lower case and N included) 4. Constant; any thread.
extern const std::uint8_t kBaseCode[256];

// Built once before the engines exist, read-only afterwards (any thread).
class BaseLikelihoodTable {
 public:
  static constexpr int kSingleRows = 1024;        // 4 * quality + base
  static constexpr int kPairRows = 256 * 256 * 16;  // ploidy 2 only (the mate orders share storage)

  // Rows for `ploidy` (at least 1); `minBaseQual` is only stored, for the
  // pileup to read. The pair rows are filled as jobs on `pool` when there is
  // one. Throws std::bad_alloc when the storage cannot be had.
  void build(int ploidy, int minBaseQual, thread_coop* pool = nullptr);
  // The genotypes of a row at `ploidy`; std::bad_alloc for a ploidy whose
  // rows no memory could hold.
  static int genotypeCount(int ploidy);

  // The genotypes over A, C, G, T in VCF order, then one 0 when their number
  // is odd, so that a row is added two doubles at a time.
  const double* single(int quality, int base) const { return rows_[4 * quality + base]; }
  // Mate 1 read base b1 at quality q1, mate 2 b2 at q2; a quality of 0 leaves
  // that mate out. Ploidy 2 only.
  const double* pair(int q1, int b1, int q2, int b2) const {
    return rows_[kSingleRows + 4096 * q1 + 16 * q2 + 4 * b1 + b2];
  }

  int ploidy() const { return ploidy_; }
  int rowLength() const { return rowLength_; }
  int minBaseQual() const { return minBaseQual_; }

 private:
  struct Free {
    void operator()(double* p) const { std::free(p); }
    void operator()(const double** p) const { std::free(p); }
  };

  int ploidy_ = 0;
  int rowLength_ = 0;
  int minBaseQual_ = 0;
  std::unique_ptr<double[], Free> data_;  // 16-byte aligned
  std::unique_ptr<const double*[], Free> rows_;  // single rows, then pair rows (null below ploidy 2)
};
