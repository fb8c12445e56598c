// TNhaplotyperEngine.h: TNhaplotyper's per-thread engine: the shard's windows
// scanned for active loci behind the driver, the active regions cut from the
// activity profile, each region assembled, scored and realigned, its area-info
// line, and the somatic calls with their filters.
#pragma once
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/activeregion/RegionAssembly.h"
#include "algo/activeregion/VarMap.h"
#include "algo/onco/TNhaplotyper/LocusScan.h"
#include "algo/onco/TNhaplotyper/SomaticFilters.h"
#include "algo/onco/TNhaplotyper/TNhaplotyper.h"
#include "algo/onco/region/RegionRules.h"
#include "algo/onco/region/RegionShardEngine.h"
#include "algo/onco/region/SiteAlleles.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/ref/Interval.h"
#include "readdata/vcf/Allele.h"

class BuggyPhaser;
class Haplotype;
class Read;
class VCFCache;

namespace onco::tnhaplotyper {

// Used by its worker thread only; the caches, the BAM writer and the
// area-info part are the thread's own.
class TNhaplotyper::Engine : public RegionShardEngine {
 public:
  Engine(AlgoContext* context, TNhaplotyper* algo);
  ~Engine() override;

  void beginShard() override;
  std::unique_ptr<Algo::Result> endShard() override;

  // The active-locus test of [first, last) and the profile and tracker
  // updates. A fetch of -1 fails the run; an empty one adds nothing.
  void scanWindow(std::uint32_t first, std::uint32_t last) override;
  // One region piece: ownership, padding, reference, reads and clips, the
  // assembly and trimming, then calcRegion when haplotypes are left.
  void processRegion(const Interval& piece) override;
  void calcRegion(const Interval& piece, const Interval& trimmed, const Interval& extended,
                  const std::vector<const Haplotype*>& haplotypes, const std::list<Read*>& reads);
  // The somatic calls of one region, written at its end.
  void callRegion(const Interval& trimmed, const std::list<Read*>& reads, const std::vector<ReadClip>& clips,
                  const std::vector<Allele>& haplotypes, int debug, const std::vector<std::int32_t>& mates,
                  const std::vector<double>& likelihoods, activeregion::VarMap& varMap,
                  std::vector<std::uint32_t>& status, std::int32_t& phaseSpan);

  int debugLevelAt(const char* contig, std::uint32_t start, std::uint32_t end) const;

 private:
  // One site of callRegion; true when it made a record.
  bool callSite(std::uint32_t pos, std::vector<activeregion::VarEntry>& entries, const std::list<Read*>& reads,
                const std::vector<ReadClip>& clips, std::size_t nH, const std::vector<double>& likelihoods, int debug,
                std::vector<std::uint32_t>& status, BuggyPhaser* phaser);
  // Runs the annotators on the site's record with the called ALT alone and
  // copies their results into `candidate`.
  void runAnnotators(std::uint32_t pos, const std::list<Read*>& reads, const std::vector<ReadClip>& clips,
                     const std::vector<std::uint32_t>& status, std::int32_t called,
                     const std::vector<std::pair<Allele, Allele>>& eventRefs, VCFRecord& record,
                     SomaticCandidate& candidate);
  bool isGermlineRisk(std::uint32_t pos, int debug);
  void tagDbsnp(std::uint32_t pos, VCFRecord& record, const Allele& ref, const Allele& alt);
  bool inPonAt(std::uint32_t pos);
  bool eventAt(VCFCache& cache, std::uint32_t pos);

  TNhaplotyper* algo_;
  Param param_;
  RegionRules rules_ = RegionRules::forTNhaplotyper();
  activeregion::RegionAssemblyOptions assemblyOptions_;
  LocusScan scan_;
  LocusScanOptions scanOptions_;
  std::unique_ptr<VCFCache> dbsnp_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_;
  std::vector<std::unique_ptr<VCFCache>> pons_;
  // Region calling, reused from region to region.
  SiteSamples samples_;
  ContaminationOptions contamination_;
  SiteState site_;
  std::vector<std::int32_t> mateLinks_;
  std::vector<VCFRecord> records_;
  std::vector<SomaticCandidate> candidates_;
  std::vector<std::pair<Allele, Allele>> eventRefs_;
};

}  // namespace onco::tnhaplotyper
