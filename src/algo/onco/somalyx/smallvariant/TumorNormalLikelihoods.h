// TumorNormalLikelihoods.h: the tumor and normal likelihoods of a site's ALT
// alleles from the region's read-by-allele table: the normal's genotype, the
// tumor's allele fractions and support counts, and the sums behind TLOD, NLOD
// and NLODF.
#pragma once
#include <cstdint>
#include <vector>

struct ReadClip;

namespace onco::somalyx {

// What calcTNInfo reads. The detector's engine holds these as members; all
// borrowed, read only.
struct TNInfoInputs {
  const std::vector<ReadClip>* reads = nullptr;
  const std::vector<std::uint32_t>* clipStatus = nullptr;  // one per read
  std::size_t altCount = 0;                               // n >= 1
  // reads->size() rows of n + 1 log10 likelihoods, REF first.
  const double* likelihoods = nullptr;
  // A read is the tumor's when its read group's sample is this; every other
  // read (one without a sample too) is on the normal side.
  std::int32_t tumorSample = 0;
  double tumorAfFloor = 0.0;   // tumor_af_floor
  double normalAfFloor = 0.2;  // normal_af_floor
};

// One site's result for one read set. Allele indices: 0 REF, k + 1 ALT k.
struct TNInfo {
  explicit TNInfo(std::size_t n);
  std::int32_t besti = -1, bestj = -1;   // the normal's genotype, besti <= bestj
  std::vector<double> allelicFractions;  // n: tumor fraction per ALT
  std::vector<std::int32_t> refCounts;   // n: tumor reads favouring the normal genotype
  std::vector<std::int32_t> altCounts;   // n: tumor reads favouring the ALT
  // n + 1: [0] the tumor without a somatic allele, [k + 1] with ALT k at its fraction.
  std::vector<double> tumorGLs;
  // n + 1: [0] the normal homozygous REF, [k] heterozygous REF/ALT k - 1;
  // reads of mapping quality 0 left out.
  std::vector<double> normalGLs;
  // n + 1: [0] as normalGLs[0] over every normal read, [k] ALT k - 1 at the
  // tumor's fraction (at least the normal floor).
  std::vector<double> normalGLFs;

  double tumorLod(std::size_t k) const { return tumorGLs[k + 1] - tumorGLs[0]; }
  double normalLod(std::size_t k) const { return normalGLs[0] - normalGLs[k + 1]; }
};

// Fills `info` (built for in.altCount) from the reads whose status has every
// bit of `mask`. Debug bit 0x100 prints the genotype and the sums to
// standard error. Never fails.
void calcTNInfo(const TNInfoInputs& in, std::uint32_t mask, TNInfo& info, int debug);

// log10(10^a + 10^b), exactly: the sums run over every read of a site, so a
// table's rounding would add up. -infinity stands for 0.
double log10SumOfTwo(double a, double b);

}  // namespace onco::somalyx
