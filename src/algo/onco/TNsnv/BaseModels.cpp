// BaseModels.cpp: TNsnv's base tables and diploid models.
#include "algo/onco/TNsnv/BaseModels.h"

#include <cmath>
#include <cstring>

namespace onco::tnsnv {

namespace {
// Subtracting this in log10 space divides by three, which shares an error equally among the three
// other bases.
constexpr double kLog10Three = 0.47712125471966244;
// log10 of one half, the weight of each allele when neither is favoured.
constexpr double kLog10Half = -0.3010299956639812;
}  // namespace

// The order of a and b does not matter. A pair that is in no genotype gives -1, which must not be
// used as an index.
int genotypeIndex(int a, int b) {
  for (int g = 0; g < 10; ++g)
    if ((kGenotypeAlleles[g][0] == a && kGenotypeAlleles[g][1] == b) ||
        (kGenotypeAlleles[g][0] == b && kGenotypeAlleles[g][1] == a))
      return g;
  return -1;
}

// Fills the tables for qualities 0 to 256. Quality 20 gives error 0.01 and log10(2 * 0.01 / 3),
// about -2.176. The error table has to be filled before the hypothesis table, which reads it.
void BaseTables::fill(int minBaseQual) {
  for (int q = 0; q <= 256; ++q) {
    const double e = std::pow(10.0, q / -10.0);
    errorProbability[q] = e;
    log10TwoThirdsError[q] = std::log10(2 * e / 3);
    passesMinBaseQual[q] = q >= minBaseQual ? 1 : 0;
    isQ20[q] = q >= 20 ? 1 : 0;
  }
  // Every byte starts as 4, meaning no known base; the loop then overwrites the four letters, so
  // the order cannot be swapped.
  std::memset(baseIndex, 4, sizeof baseIndex);
  for (int i = 0; i < 4; ++i) baseIndex[static_cast<unsigned char>(kBaseLetters[i])] = static_cast<std::uint8_t>(i);
  for (int ref = 0; ref < 4; ++ref)
    for (int alt = 0; alt < 4; ++alt)
      for (int obs = 0; obs < 4; ++obs)
        for (int q = 0; q <= 256; ++q) {
          const double e = errorProbability[q];
          double v;
          // ref is tested first, so it wins when ref and alt are equal. At quality 0 the error is
          // 1 and a matching base gets log10(0), minus infinity.
          if (obs == ref)
            v = std::log10(1 - e);
          else if (obs == alt)
            v = std::log10(e / 3);
          else
            v = log10TwoThirdsError[q];
          refHypothesis[ref][alt][obs][q] = v;
        }
}

double BaseTables::atFraction(int ref, int alt, int base, std::uint8_t q, double f) const {
  const double e = errorProbability[q];
  if (base == ref) return std::log10(f * e / 3 + (1 - f) * (1 - e));
  if (base == alt) return std::log10(f * (1 - e) + (1 - f) * e / 3);
  return log10TwoThirdsError[q];
}

DiploidLikelihoodModel::~DiploidLikelihoodModel() = default;

VarAlleleDiploidModel::VarAlleleDiploidModel(double f, double d) : substitutionRate_(d) {
  for (int r = 0; r < 4; ++r)
    for (int g = 0; g < 10; ++g) {
      const int x = kGenotypeAlleles[g][0], y = kGenotypeAlleles[g][1];
      // In a heterozygote that holds the reference base, that base weighs 1 - f and the other f:
      // 0.7 and 0.3 for f 0.3.
      if (x != y && x == r) {
        firstWeight_[r][g] = std::log10(1 - f);
        secondWeight_[r][g] = std::log10(f);
      } else if (x != y && y == r) {
        firstWeight_[r][g] = std::log10(f);
        secondWeight_[r][g] = std::log10(1 - f);
      } else {
        // For a homozygote the two halves add up to the allele's full likelihood.
        firstWeight_[r][g] = secondWeight_[r][g] = kLog10Half;
      }
    }
}

// For each true base t, sums over the base j it may have turned into, at rate d, times the chance
// of reading obs from j. Each genotype then mixes its two alleles by weight. The result is added
// to lik, so the caller zeroes it once and calls this per base.
void VarAlleleDiploidModel::addBaseLikelihoods(int ref, int obs, std::uint8_t q, double* lik) const {
  const double d = substitutionRate_;
  const double same = std::log10(1 - d), other = std::log10(d / 3);
  double l[4];
  for (int t = 0; t < 4; ++t) {
    double sum = 0;
    for (int j = 0; j < 4; ++j) {
      const double transition = j == t ? same : other;
      double observation = 0;  // quality 0 says nothing about the base
      // At quality 20 a match has probability 0.99 and each mismatch 0.01 / 3. At quality 0 all
      // terms sum to 1, so lik gains 0 up to rounding.
      if (q != 0) observation = j == obs ? std::log10(1 - std::pow(10.0, -q / 10.0)) : -q / 10.0 - kLog10Three;
      sum += std::pow(10.0, transition + observation);
    }
    l[t] = std::log10(sum);
  }
  for (int g = 0; g < 10; ++g) {
    const int x = kGenotypeAlleles[g][0], y = kGenotypeAlleles[g][1];
    lik[g] += std::log10(std::pow(10.0, l[x] + firstWeight_[ref][g]) + std::pow(10.0, l[y] + secondWeight_[ref][g]));
  }
}

// The trailing parentheses zero the array, so lookups before build add nothing.
VarAlleleDiploidModelWithCache::VarAlleleDiploidModelWithCache() : cache_(new double[4 * 4 * 257 * 10]()) {}

void VarAlleleDiploidModelWithCache::build(double f, double d) {
  // Needed on a rebuild, because the model adds to the rows and does not overwrite them.
  std::memset(cache_.get(), 0, sizeof(double) * 4 * 4 * 257 * 10);
  const VarAlleleDiploidModel model(f, d);
  for (int ref = 0; ref < 4; ++ref)
    for (int obs = 0; obs < 4; ++obs)
      for (int q = 0; q <= 256; ++q)  // row 256 is quality 0 again, as an 8-bit value
        model.addBaseLikelihoods(ref, obs, static_cast<std::uint8_t>(q), &cache_[((ref * 4 + obs) * 257 + q) * 10]);
}

// ref and obs must be 0 to 3, as nothing is checked here. For ref 1, obs 2 and quality 30 the row
// starts at (6 * 257 + 30) * 10 = 15720.
void VarAlleleDiploidModelWithCache::addBaseLikelihoods(int ref, int obs, std::uint8_t q, double* lik) const {
  const double* row = &cache_[((ref * 4 + obs) * 257 + q) * 10];
  for (int g = 0; g < 10; ++g) lik[g] += row[g];
}

}  // namespace onco::tnsnv
