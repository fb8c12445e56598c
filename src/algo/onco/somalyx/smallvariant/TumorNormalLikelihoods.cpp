// TumorNormalLikelihoods.cpp: the tumor and normal likelihoods of a site's ALTs
// for Somalyx's small-variant detector (calcTNInfo).
#include "algo/onco/somalyx/smallvariant/TumorNormalLikelihoods.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace onco::somalyx {
namespace {

// Scores the ALTs of one site in tumor and normal from a matrix of log10 likelihoods, one row per
// read with REF in column 0. calcTNInfo picks the normal's best genotype, makes it the baseline
// for tumor reads, counts reads for and against each ALT, and turns the counts into fractions that
// weight the final sums. Each step needs the one before it.
constexpr double kLog10Two = 0.3010299956639812;
constexpr double kNoCountMargin = 0.1;

// A read without a read group gets -1, so it is taken as tumor only if tumorSample is -1 as well.
std::int32_t sampleOf(const ReadClip& c) {
  return c.read->readGroup != nullptr ? c.read->readGroup->sampleIndex : -1;
}

// log10(f 10^alt + (1 - f) 10^base).
double mixture(double f, double alt, double base) {
  // The end points hold: f = 0 makes the first term minus infinity and gives base, f = 1 gives
  // alt.
  return log10SumOfTwo(std::log10(f) + alt, base + std::log10(1 - f));
}

void printRow(const char* title, const std::vector<double>& v) {
  std::fprintf(stderr, "%s", title);
  for (double x : v) std::fprintf(stderr, "\t%.6f", x);
  std::fprintf(stderr, "\n");
}

}  // namespace

// calcTNInfo adds to these zeros, so each call needs a fresh object. The GL vectors have one more
// slot than the others, for REF at index 0.
TNInfo::TNInfo(std::size_t n)
    : allelicFractions(n, 0.0),
      refCounts(n, 0),
      altCounts(n, 0),
      tumorGLs(n + 1, 0.0),
      normalGLs(n + 1, 0.0),
      normalGLFs(n + 1, 0.0) {}

// Factoring out the larger term avoids underflow: -400 and -400 give about -399.699, although
// 10^-400 is zero in a double. The infinity test also covers two minus infinities, whose
// difference would be NaN.
double log10SumOfTwo(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  const double hi = std::max(a, b), lo = std::min(a, b);
  if (lo == -std::numeric_limits<double>::infinity()) return hi;
  return hi + std::log10(1 + std::pow(10.0, lo - hi));
}

void calcTNInfo(const TNInfoInputs& in, std::uint32_t mask, TNInfo& info, int debug) {
  const std::size_t n = in.altCount, width = n + 1, reads = in.reads->size();
  auto row = [&](std::size_t r) { return in.likelihoods + r * width; };
  std::vector<char> selected(reads), tumor(reads);
  for (std::size_t r = 0; r < reads; ++r) {
    // Every bit of mask must be set: status 0x1 under mask 0x3 is left out.
    selected[r] = ((*in.clipStatus)[r] & mask) == mask;
    tumor[r] = sampleOf((*in.reads)[r]) == in.tumorSample;
  }

  // The normal's genotype: the best of every unordered allele pair.
  std::vector<double> grid(width * width, 0.0);
  // A pair scores a read by the mean of its two likelihoods. With L = {-1, -4}, 0/0 adds -1, 0/1
  // about -1.30 and 1/1 -4. Only cells with j >= i are filled.
  for (std::size_t r = 0; r < reads; ++r) {
    if (!selected[r] || tumor[r]) continue;
    const double* L = row(r);
    for (std::size_t i = 0; i <= n; ++i)
      for (std::size_t j = i; j <= n; ++j) grid[i * width + j] += log10SumOfTwo(L[i] - kLog10Two, L[j] - kLog10Two);
  }
  // The strict comparison below keeps the earlier pair on a tie, so without normal reads the
  // genotype stays 0/0.
  info.besti = info.bestj = 0;
  double bestL = grid[0];
  for (std::size_t i = 0; i <= n; ++i)
    for (std::size_t j = i; j <= n; ++j)
      if (grid[i * width + j] > bestL) {
        bestL = grid[i * width + j];
        info.besti = static_cast<std::int32_t>(i);
        info.bestj = static_cast<std::int32_t>(j);
      }
  if (debug & 0x100) std::fprintf(stderr, "besti=%d bestj=%d bestL=%f\n", info.besti, info.bestj, bestL);

  // Baselines: the normal's genotype for selected tumor reads, REF otherwise.
  std::vector<double> base(reads);
  const std::size_t bi = static_cast<std::size_t>(info.besti), bj = static_cast<std::size_t>(info.bestj);
  for (std::size_t r = 0; r < reads; ++r) {
    const double* L = row(r);
    base[r] = L[0];
    if ((bi != 0 || bj != 0) && selected[r] && tumor[r])
      base[r] = bi == bj ? L[bi] : log10SumOfTwo(L[bi] - kLog10Two, L[bj] - kLog10Two);
  }

  for (std::size_t r = 0; r < reads; ++r) {
    if (!selected[r] || !tumor[r]) continue;
    for (std::size_t k = 0; k < n; ++k) {
      const double d = row(r)[k + 1];
      // A read within 0.1 of its baseline counts for neither side. With base -2, an ALT at -5 adds
      // to refCounts and one at -1.95 to nothing. Each ALT is judged by itself, so one read can
      // count for several.
      if (std::fabs(base[r] - d) < kNoCountMargin) continue;
      ++(d < base[r] ? info.refCounts : info.altCounts)[k];
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    const std::int32_t t = info.refCounts[k] + info.altCounts[k];
    // 3 ALT reads of 12 give 0.25; with no counted read the fraction stays 0 and no division is
    // made.
    if (t > 0) info.allelicFractions[k] = static_cast<double>(info.altCounts[k]) / t;
  }

  for (std::size_t r = 0; r < reads; ++r) {
    if (!selected[r]) continue;
    const double* L = row(r);
    const double b = base[r];
    if (tumor[r]) {
      info.tumorGLs[0] += b;
      for (std::size_t k = 0; k < n; ++k)
        info.tumorGLs[k + 1] += mixture(std::max(info.allelicFractions[k], in.tumorAfFloor), L[k + 1], b);
      continue;
    }
    // Reads of mapping quality 0 are kept out of normalGLs but still enter normalGLFs.
    const bool mapped = (*in.reads)[r].read->mapq > 0;
    if (mapped) info.normalGLs[0] += b;
    info.normalGLFs[0] += b;
    for (std::size_t a = 1; a <= n; ++a) {
      // normalGLs weighs ALT and REF by one half each, while normalGLFs uses the tumor's fraction,
      // raised to the floor: 0.05 under a floor of 0.2 counts as 0.2.
      if (mapped) info.normalGLs[a] += log10SumOfTwo(L[a], b) - kLog10Two;
      info.normalGLFs[a] += mixture(std::max(info.allelicFractions[a - 1], in.normalAfFloor), L[a], b);
    }
  }
  if (debug & 0x100) {
    printRow("Calculated allelic fraction :", info.allelicFractions);
    printRow("Calculated tumorGLs :", info.tumorGLs);
    printRow("Calculated normalGLs :", info.normalGLs);
    printRow("Calculated normalGLFs :", info.normalGLFs);
  }
}

}  // namespace onco::somalyx
