// GenotyperEngine.h: the per-thread engine of the Genotyper: the window
// procedure, the given alleles, the SNP pileup and the indel candidates and
// haplotypes (one .cpp each: GenotyperEngine, GenotyperSnp, GenotyperIndel).
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/annotator/Genotype.h"
#include "algo/vcalgo/VariantCallEngine.h"
#include "algo/vcall/genotyper/Genotyper.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/Allele.h"

class Read;

// Used by its worker thread only. Everything a window fills (maps, pileup,
// site vectors) is valid until the next window; alleles point into the
// reference window, the reads or the given VCF's lines, which live that long.
class Genotyper::Engine : public VariantCallAlgo::Engine {
 public:
  using AllelePairs = std::vector<std::pair<Allele, Allele>>;  // (ref, alt)
  using SiteMap = std::map<std::uint32_t, AllelePairs>;
  // Allele::extra of a discovered indel's alt: its alleles leave out the
  // anchor base and the event begins right after the map position.
  static constexpr std::int32_t kDiscovered = INT32_MIN;

  Engine(AlgoContext* context, Genotyper* genotyper);
  ~Engine() override;

  void process(std::uint32_t from, std::uint32_t to) override;

  // Fills the three site maps from the given VCF's records in [from, to),
  // placed at their trimmed positions, and narrows [from, to) to the span of
  // those positions. False when no record added anything.
  bool collectGivenAlleles(std::uint32_t& from, std::uint32_t& to);

  // SNP pileup (GenotyperSnp.cpp).
  void resetPileup(int n);
  void addReads(const std::list<Read*>& reads, std::uint32_t from, std::uint32_t to);
  void addReadPairs(const std::list<Read*>& pairs, std::uint32_t from, std::uint32_t to);
  void genotypeSnp(std::uint32_t p, std::uint32_t from, const std::list<Read*>& reads);

  // Indels (GenotyperIndel.cpp).
  void findIndelCandidates(const std::list<Read*>& reads, std::uint32_t from, std::uint32_t to);
  void genotypeIndel(std::uint32_t p, std::uint32_t from, const std::list<Read*>& reads);

 private:
  // The reference base at p (inside the reference window).
  char refAt(std::uint32_t p) const { return refBases[p - refStart]; }
  // The read's block iterator over [start, end), narrowed to the read's
  // aligned span and to the part of a short fragment before the adaptor.
  static void prepareRead(const Read& read, CigarBlockIter& it, std::uint32_t start,
                          std::uint32_t end, std::uint32_t kinds);
  // One more deletion at each position of the deletion block `it` (N in the reference excepted).
  void countDeletions(const CigarBlockIter& it);
  void addBlockLikelihoods(const Read& read, std::int32_t offset, std::uint32_t bs,
                           std::uint32_t be, double* acc);
  double* accumulator(int sample, std::uint32_t p) {
    return pileupGL_.data() + (static_cast<std::size_t>(sample) * pileupCapacity_ + (p - pileupFrom_)) *
                                  rowLength_;
  }
  std::int32_t& depth(std::uint32_t p) { return pileupCounts_[2 * (p - pileupFrom_)]; }
  std::int32_t& deletions(std::uint32_t p) { return pileupCounts_[2 * (p - pileupFrom_) + 1]; }
  // A record at p with REF the reference base, the given ALTs and no data.
  void writeBareRecord(std::uint32_t p, const std::vector<Allele>& alts, const std::list<Read*>& reads);
  void clearSampleGLs();

  Genotyper::Param param_;
  std::size_t givenAltLimit_;      // the most ALTs of a given record genotyped
  std::string givenAltLimitText_;  // why, for the message of a record left out
  int rowLength_;
  GenotypeIndex bases_;  // genotypes over A, C, G, T (ploidies other than 1 and 2)
  std::int32_t pileupCapacity_ = 0;
  std::uint32_t pileupFrom_ = 0;
  std::vector<double> pileupGL_;         // [sample][position][rowLength_]
  std::vector<std::int32_t> pileupCounts_;  // per position: depth, deletions
  std::vector<std::int32_t> scratch_;    // per position: coverage and indel reads of one sample
  std::vector<std::int32_t> indelCounts_;  // per position: insertion and deletion reads
  std::vector<std::int32_t> mateBases_;  // per position: the first mate's base and quality
  SiteMap indelSites_;
  SiteMap givenSnpSites_;
  SiteMap givenOtherSites_;
  std::vector<Allele> alts_;
  std::vector<int> alleleCodes_;  // base codes of REF and alts_ at a SNP site
  std::vector<GenotypeLikelihoods> sampleGLs_;
  std::vector<char> haplotypeBuffer_;
  std::vector<double> readHapLikelihoods_;
  std::vector<ReadClip> siteClips_;
  std::vector<Allele> slices_;
  std::vector<ReadClip> oneClip_;
};
