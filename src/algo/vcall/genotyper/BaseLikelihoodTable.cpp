// BaseLikelihoodTable.cpp: the rows of single bases and of mate pairs.
#include "algo/vcall/genotyper/BaseLikelihoodTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "algo/annotator/Genotype.h"
#include "base/HeapTuning.h"
#include "base/Log10Math.h"
#include "base/ThreadCoop.h"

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

void BaseLikelihoodTable::build(int ploidy, int minBaseQual, thread_coop* pool) {
  ploidy_ = ploidy;
  minBaseQual_ = minBaseQual;
  const int genotypes = genotypeCount(ploidy);
  rowLength_ = genotypes + (genotypes & 1);
  // A pair row does not change when the mates swap: the two orders share
  // one stored row (1024 * 1025 / 2 of them).
  const std::size_t nRows = kSingleRows + (ploidy == 2 ? kSingleRows * (kSingleRows + 1) / 2 : 0);
  const std::size_t bytes = nRows * static_cast<std::size_t>(rowLength_) * sizeof(double);
  data_.reset();
  data_.reset(static_cast<double*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16)));
  if (!data_) throw std::bad_alloc();
  // The diploid table is ~50 MB written once at start-up: on huge pages its
  // first touch costs a few dozen page faults instead of ~12,000.
  adviseHugePages(data_.get(), bytes);
  // Not cleared: the fills below write every slot (the pair slots are null
  // below ploidy 2), so the first touch of the 8 MB is spread over the jobs.
  const std::size_t rowBytes = (kSingleRows + kPairRows) * sizeof(const double*);
  rows_.reset(static_cast<const double**>(std::aligned_alloc(64, rowBytes)));
  if (!rows_) throw std::bad_alloc();
  adviseHugePages(rows_.get(), rowBytes);

  // A chromosome copy of a diploid is read as another base before sequencing
  // (library preparation) with probability 1e-4; other ploidies have no such
  // error.
  double pre[4][4];
  for (int k = 0; k < 4; ++k)
    for (int u = 0; u < 4; ++u)
      pre[k][u] = ploidy == 2 ? (u == k ? 0.9999 : 0.0001 / 3) : (u == k ? 1.0 : 0.0);
  const double log10Ploidy = log10Int(ploidy);

  // Copies of each base per genotype, in VCF order.
  std::vector<std::array<int, 4>> copies;
  for (GenotypeIndex g(3, ploidy); g.index >= 0; g.next())
    copies.push_back({g.counts[0], g.counts[1], g.counts[2], g.counts[3]});

  auto fill = [&](double* row, const double o[4]) {
    for (int g = 0; g < genotypes; ++g) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += copies[g][k] * o[k];
      row[g] = std::log10(sum) - log10Ploidy;
    }
    for (int g = genotypes; g < rowLength_; ++g) row[g] = 0;
  };

  double* next = data_.get();
  for (int q = 0; q < 256; ++q) {
    for (int b = 0; b < 4; ++b) {
      double p[4], o[4];
      readProbabilities(q, b, p);
      for (int k = 0; k < 4; ++k) {
        o[k] = 0;
        for (int u = 0; u < 4; ++u) o[k] += pre[k][u] * p[u];
      }
      fill(next, o);
      rows_[4 * q + b] = next;
      next += rowLength_;
    }
  }
  if (ploidy != 2) {
    std::fill(rows_.get() + kSingleRows, rows_.get() + kSingleRows + kPairRows, nullptr);
    return;
  }

  // Both mates read one molecule, so they share its pre-sequencing error.
  double t[256][4][4];
  for (int q = 0; q < 256; ++q)
    for (int b = 0; b < 4; ++b) {
      if (q == 0)
        for (int u = 0; u < 4; ++u) t[q][b][u] = 1;
      else
        readProbabilities(q, b, t[q][b]);
    }
  // Each unordered pair of (quality, base) single rows has one stored row,
  // in order of the first member, then the second: the rows of `first` start
  // after those of every smaller one. Jobs fill disjoint runs of `first`.
  double* const pairRows = next;
  auto rowsBefore = [](std::int64_t first) { return first * kSingleRows - first * (first - 1) / 2; };
  auto fillPairs = [&](int from, int to) {
    double* at = pairRows + rowsBefore(from) * rowLength_;
    for (int first = from; first < to; ++first)
      for (int second = first; second < kSingleRows; ++second) {
        const int q1 = first >> 2, b1 = first & 3, q2 = second >> 2, b2 = second & 3;
        double o[4];
        for (int k = 0; k < 4; ++k) {
          o[k] = 0;
          for (int u = 0; u < 4; ++u) o[k] += pre[k][u] * t[q1][b1][u] * t[q2][b2][u];
        }
        fill(at, o);
        rows_[kSingleRows + 4096 * q1 + 16 * q2 + 4 * b1 + b2] = at;
        rows_[kSingleRows + 4096 * q2 + 16 * q1 + 4 * b2 + b1] = at;
        at += rowLength_;
      }
  };
  // Runs of about equal row counts (the rows per `first` fall linearly).
  constexpr int kJobs = 32;
  const std::int64_t total = rowsBefore(kSingleRows);
  std::vector<int> bounds{0};
  for (int first = 0, job = 1; first < kSingleRows; ++first)
    if (rowsBefore(first + 1) * kJobs >= total * job) {
      bounds.push_back(first + 1);
      ++job;
    }
  runTasks(pool, bounds.size() - 1, [&](std::size_t j) { fillPairs(bounds[j], bounds[j + 1]); });
}
