// BaseLikelihoodTable.cpp: the rows of single bases, and those of mate pairs
// as they are first asked for.
#include "algo/vcall/genotyper/BaseLikelihoodTable.h"

#include <sys/mman.h>

#include <array>
#include <cmath>
#include <new>

#include "algo/annotator/Genotype.h"
#include "base/math/Log10Math.h"

namespace {

constexpr std::array<std::uint8_t, 256> makeBaseCodes() {
  std::array<std::uint8_t, 256> codes{};
  for (auto& c : codes) c = 4;
  codes['A'] = 0;
  codes['C'] = 1;
  codes['G'] = 2;
  codes['T'] = 3;
  return codes;
}

constexpr std::array<std::uint8_t, 256> kCodes = makeBaseCodes();

// P(read base b | molecule base u) at quality q: an error is equally likely
// to give each of the three other bases.
void readProbabilities(int q, int b, double out[4]) {
  const double e = std::pow(10.0, -q / 10.0);
  for (int u = 0; u < 4; ++u) out[u] = u == b ? 1 - e : e / 3;
}

}  // namespace

const std::uint8_t kBaseCode[256] = {
#define K(i) kCodes[i]
#define K8(i) K(i), K(i + 1), K(i + 2), K(i + 3), K(i + 4), K(i + 5), K(i + 6), K(i + 7)
#define K64(i) K8(i), K8(i + 8), K8(i + 16), K8(i + 24), K8(i + 32), K8(i + 40), K8(i + 48), K8(i + 56)
    K64(0), K64(64), K64(128), K64(192)
#undef K64
#undef K8
#undef K
};

int BaseLikelihoodTable::genotypeCount(int ploidy) {
  // Past this many genotypes the rows would not fit in any memory (and their
  // count would overflow the sizes below).
  if (ploidy < 1 || ploidy > 4096) throw std::bad_alloc();
  const std::int64_t count = GenotypeIndex::count(4, ploidy);
  if (count > (std::int64_t{1} << 24)) throw std::bad_alloc();
  return static_cast<int>(count);
}

void BaseLikelihoodTable::Unmap::operator()(double* p) const { munmap(p, bytes); }

BaseLikelihoodTable::~BaseLikelihoodTable() = default;

void BaseLikelihoodTable::fillRow(double* row, const double o[4]) const {
  for (int g = 0; g < genotypes_; ++g) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += copies_[4 * g + k] * o[k];
    row[g] = std::log10(sum) - log10Ploidy_;
  }
  for (int g = genotypes_; g < rowLength_; ++g) row[g] = 0;
}

void BaseLikelihoodTable::build(int ploidy, int minBaseQual) {
  ploidy_ = ploidy;
  minBaseQual_ = minBaseQual;
  genotypes_ = genotypeCount(ploidy);
  rowLength_ = genotypes_ + (genotypes_ & 1);
  const std::size_t bytes = static_cast<std::size_t>(4 * kQualities) * rowLength_ * sizeof(double);
  singles_.reset(static_cast<double*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16)));
  if (!singles_) throw std::bad_alloc();

  // A chromosome copy of a diploid is read as another base before sequencing
  // (library preparation) with probability 1e-4; other ploidies have no such
  // error.
  for (int k = 0; k < 4; ++k)
    for (int u = 0; u < 4; ++u)
      pre_[k][u] = ploidy == 2 ? (u == k ? 0.9999 : 0.0001 / 3) : (u == k ? 1.0 : 0.0);
  log10Ploidy_ = log10Int(ploidy);

  // Copies of each base per genotype, in VCF order.
  copies_ = std::make_unique<int[]>(static_cast<std::size_t>(4) * genotypes_);
  int* c = copies_.get();
  for (GenotypeIndex g(3, ploidy); g.index >= 0; g.next(), c += 4)
    for (int k = 0; k < 4; ++k) c[k] = g.counts[k];

  for (int q = 0; q < kQualities; ++q)
    for (int b = 0; b < 4; ++b) {
      double p[4], o[4];
      readProbabilities(q, b, p);
      for (int k = 0; k < 4; ++k) {
        o[k] = 0;
        for (int u = 0; u < 4; ++u) o[k] += pre_[k][u] * p[u];
      }
      fillRow(singles_.get() + static_cast<std::size_t>(4 * q + b) * rowLength_, o);
    }

  pairs_.reset();
  ready_.reset();
  if (ploidy != 2) return;
  const std::size_t pairBytes = kPairBlocks * 16 * kPairRowLength * sizeof(double);
  void* map = mmap(nullptr, pairBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  pairs_ = std::unique_ptr<double[], Unmap>(static_cast<double*>(map), Unmap{pairBytes});
  ready_ = std::make_unique<std::atomic<std::uint8_t>[]>(kPairBlocks);
}

void BaseLikelihoodTable::fillPairBlock(std::size_t block, int qLo, int qHi) const {
  std::lock_guard<std::mutex> lock(fillLock_);
  if (ready_[block].load(std::memory_order_relaxed) != 0) return;
  // Both mates read one molecule, so they share its pre-sequencing error; a
  // quality of 0 leaves its mate out.
  double tLo[4][4], tHi[4][4];
  for (int b = 0; b < 4; ++b) {
    if (qLo == 0)
      for (int u = 0; u < 4; ++u) tLo[b][u] = 1;
    else
      readProbabilities(qLo, b, tLo[b]);
    if (qHi == 0)
      for (int u = 0; u < 4; ++u) tHi[b][u] = 1;
    else
      readProbabilities(qHi, b, tHi[b]);
  }
  double* rows = pairs_.get() + block * 16 * kPairRowLength;
  for (int bLo = 0; bLo < 4; ++bLo)
    // At one quality the lower base comes first; the other order is never read.
    for (int bHi = qLo == qHi ? bLo : 0; bHi < 4; ++bHi) {
      double o[4];
      for (int k = 0; k < 4; ++k) {
        o[k] = 0;
        for (int u = 0; u < 4; ++u) o[k] += pre_[k][u] * tLo[bLo][u] * tHi[bHi][u];
      }
      fillRow(rows + (4 * bLo + bHi) * kPairRowLength, o);
    }
  ready_[block].store(1, std::memory_order_release);
}
