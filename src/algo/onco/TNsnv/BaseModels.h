// BaseModels.h: TNsnv's per-base tables (error probabilities, base codes, the
// reference-hypothesis likelihoods) and the diploid likelihood models of one
// observed base.
#pragma once
#include <cstdint>
#include <memory>

namespace onco::tnsnv {

inline constexpr char kBaseLetters[] = "ACGT";
// The ten diploid genotypes as allele index pairs: AA AC CC AG CG GG AT CT GT TT.
inline constexpr std::uint8_t kGenotypeAlleles[10][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2},
                                                         {2, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};
// The genotype index of the unordered allele pair (a, b).
int genotypeIndex(int a, int b);

// Filled once by the owning caller, read-only afterwards; each caller has its
// own, so two callers of one run with different minimum base qualities do
// not see each other's.
struct BaseTables {
  double errorProbability[257];
  double log10TwoThirdsError[257];
  std::uint8_t passesMinBaseQual[257];
  std::uint8_t isQ20[257];
  std::uint8_t baseIndex[256];  // A 0, C 1, G 2, T 3, any other byte 4
  // log10 likelihood of base `obs` at quality q where `ref` is the reference
  // and the candidate `alt` is absent.
  double refHypothesis[4][4][4][257];

  void fill(int minBaseQual);
  // log10 likelihood of `base` at quality q when a fraction f of the reads
  // carry `alt` at a reference `ref`.
  double atFraction(int ref, int alt, int base, std::uint8_t q, double f) const;
  // The tumor LOD term of one base: atFraction minus the f = 0 case.
  double lodTerm(int ref, int alt, int base, std::uint8_t q, double f) const {
    return atFraction(ref, alt, base, q, f) - refHypothesis[ref][alt][base][q];
  }
};

// Adds to lik[g] (10 genotypes) the log10 likelihood of one observed base.
class DiploidLikelihoodModel {
 public:
  virtual ~DiploidLikelihoodModel();
  virtual void addBaseLikelihoods(int ref, int obs, std::uint8_t q, double* lik) const = 0;
};

// A read mixture: a heterozygous genotype with the reference draws the non-
// reference allele at fraction f; `substitutionRate` d is the chance that a
// read carries another base than its allele before sequencing errors.
class VarAlleleDiploidModel : public DiploidLikelihoodModel {
 public:
  VarAlleleDiploidModel(double f, double d);
  void addBaseLikelihoods(int ref, int obs, std::uint8_t q, double* lik) const override;

 private:
  double firstWeight_[4][10];
  double secondWeight_[4][10];
  double substitutionRate_;
};

// VarAlleleDiploidModel's values looked up instead of computed.
class VarAlleleDiploidModelWithCache : public DiploidLikelihoodModel {
 public:
  VarAlleleDiploidModelWithCache();
  void build(double f, double d);
  void addBaseLikelihoods(int ref, int obs, std::uint8_t q, double* lik) const override;

 private:
  std::unique_ptr<double[]> cache_;  // [ref][obs][q 0..256][g]
};

}  // namespace onco::tnsnv
