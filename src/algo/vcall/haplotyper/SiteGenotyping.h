// SiteGenotyping.h: what region genotyping hands to each candidate position,
// and the steps of a site that do not need an engine: candidate alleles from
// a haplotype's events, the alleles kept at a site, genotype likelihoods.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "algo/vcall/haplotyper/Haplotyper.h"

class Haplotype;
class Phaser;
class Read;
struct ReadClip;

// One region's shared data for its sites; lives for the region.
struct SiteRegion {
  const std::vector<ReadClip>* clips = nullptr;  // realigned
  const double* readHaps = nullptr;  // nR x nH log10 likelihoods (column 0: the read's mark)
  const std::vector<const Haplotype*>* haplotypes = nullptr;  // the nH of the matrix
  std::size_t nR = 0;
  std::size_t nH = 0;
  std::vector<char> marks;  // per haplotype: it has an entry at the site
  char* altCursor = nullptr;  // where the next padded allele goes
  std::uint32_t nextUncovered = 0;
  std::vector<std::vector<std::int32_t>> hapLists;  // REF's, then each site allele's
  Phaser* phaser = nullptr;  // with phasing on: told of every written site

  // gVCF mode: the region's intervals and clip lists for its reference
  // confidence; the evidence is computed once, at the first record.
  const Interval* active = nullptr;
  const Interval* trimmed = nullptr;
  const Interval* extended = nullptr;
  const std::list<Read*>* reads = nullptr;
  std::vector<ReadClip>* taskClips = nullptr;            // overwritten with flank clips
  const std::vector<ReadClip>* regionClips = nullptr;    // of the extended region
  bool evidenceReady = false;
};

// The indices (into `sums`, 1-based alleles) of the `maxAlts` site alleles
// with the largest sums, ties to the earlier, in their original order.
std::vector<std::size_t> keptAlleles(const std::vector<double>& sums, std::size_t maxAlts);

// A sample's log10 genotype likelihoods in VCF order over `alleles` alleles
// (REF first) at `ploidy`, from the rows (`stride` values each, allele a at
// column a) of the reads in `rows`; normalised to a best of 0 and rounded to
// tenths. All 0 without reads. `plain` is scratch.
void genotypeLikelihoods(const double* lik, std::size_t stride, const std::vector<std::size_t>& rows,
                         std::size_t alleles, int ploidy, std::vector<double>& out, std::vector<char>& plain);
