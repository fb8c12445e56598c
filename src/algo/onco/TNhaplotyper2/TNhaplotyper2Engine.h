// TNhaplotyper2Engine.h: TNhaplotyper2's per-thread engine: the shard's
// windows scanned for active loci behind the driver, the active regions cut
// from the activity profile, and each region's reference, reads and clips
// handed to the calling step; the regions' assembly and scoring go to the
// task pool while threads there wait for work.
#pragma once
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/activeregion/RegionAssembly.h"
#include "algo/activeregion/VarMap.h"
#include "algo/onco/TNhaplotyper2/ActiveLoci.h"
#include "algo/onco/TNhaplotyper2/TNhaplotyper2.h"
#include "algo/onco/region/RegionRules.h"
#include "algo/onco/region/RegionShardEngine.h"
#include "algo/onco/region/SiteAlleles.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/ref/Interval.h"
#include "readdata/vcf/Allele.h"

class BuggyPhaser;
class Haplotype;
class Read;

namespace onco::tnhaplotyper2 {

// Used by its worker thread only; the caches and the BAM writer are the
// thread's own copies of the algorithm's.
class TNhaplotyper2::Engine : public RegionShardEngine {
 public:
  Engine(AlgoContext* context, TNhaplotyper2* algo);
  ~Engine() override;

  void beginShard() override;
  // The frame's window, then the regions finished as far as they are done;
  // the reads and resource windows stay open for the regions still on the pool.
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override;

  // Counts, active test and profile update of [start, end). Throws
  // std::runtime_error when the reference cannot be read; a span past the
  // contig end adds nothing.
  void scanWindow(std::uint32_t start, std::uint32_t end) override;
  // One region piece: ownership, padding, reference, reads and clips; then
  // its scoring (scoreRegion) on the pool when a thread there waits for work,
  // else at once. Regions are finished (finishRegion) in their order.
  void processRegion(const Interval& piece) override;
  // The region's likelihood table: marks the clips (markUsableReads), then
  // scores the usable ones, in chunks on the pool when the table is large and
  // a thread there waits for work.
  void pairhmm(const Interval& trimmed, const std::vector<Allele>& haplotypes, const std::vector<ReadClip>& clips,
               int debug, std::vector<std::uint32_t>& status, std::vector<double>& likelihoods) const;
  // The somatic calls of one region: per candidate site, the alleles and the
  // reads that count, the tumor, normal and normal-artifact LODs, and one
  // record for the ALTs that pass, annotated and phased; the region's records
  // are written at its end. `realigned` holds the clips with their reads
  // realigned, `likelihoods` one row per clip and haplotype.
  virtual void callRegion(const Interval& trimmed, const Haplotype& ref, const std::list<Read*>& reads,
                          std::vector<ReadClip>& realigned, const std::vector<Allele>& haplotypes, int debug,
                          const std::vector<std::int32_t>& mates, const std::vector<double>& likelihoods,
                          activeregion::VarMap& varMap, std::vector<std::uint32_t>& status);

  // The debug level of the caller's loci over [start, end) of the shard's contig.
  int debugLevelAt(const char* contig, std::uint32_t start, std::uint32_t end) const;

 private:
  struct RegionWork;
  // Assembly and trimming, then, when haplotypes are left, the candidate
  // variants, the clips of the extended region, the likelihoods, the
  // realignment and the well-explained marks. Reads only `work`, its reads
  // and the engine's settings, so it may run on any thread.
  void scoreRegion(RegionWork& work) const;
  // The haplotype BAM records, the likelihood listing and callRegion of a
  // scored region, on the shard's thread.
  void finishRegion(RegionWork& work);
  // Finishes the regions in order while the first one is scored; with `all`
  // (else while more than twice the pool's workers wait) it waits for it,
  // helping the pool meanwhile.
  void finishRegions(bool all);
  // Where the first region still waiting starts; none: the largest position.
  std::uint32_t heldFrom() const;
  // One site of callRegion; true when it made a record.
  bool callSite(std::uint32_t pos, std::vector<activeregion::VarEntry>& entries, const std::list<Read*>& reads,
                const std::vector<ReadClip>& clips, std::size_t nH, const std::vector<double>& likelihoods, int debug,
                std::vector<std::uint32_t>& status, BuggyPhaser* phaser);
  // The population allele frequency of each ALT of `record` from the
  // germline resource (default_af where it has none).
  void populationFrequencies(const VCFRecord& record, std::vector<double>& popAf);
  bool inPonAt(std::uint32_t pos);
  // Runs the algorithm's annotators on the site's record with the site's
  // alleles (failed ones empty) and read-by-allele table.
  void annotateSite(std::uint32_t pos, const Allele& ref, const std::list<Read*>& reads,
                    const std::vector<ReadClip>& clips, VCFRecord& record);
  bool germlineAbove(std::uint32_t p, double* af);
  bool inPon(std::uint32_t p);

  TNhaplotyper2* algo_;
  Param param_;
  RegionRules rules_ = RegionRules::forTNhaplotyper2();
  activeregion::RegionAssemblyOptions assemblyOptions_;
  std::unique_ptr<VCFCache> germline_;
  std::vector<std::unique_ptr<VCFCache>> pons_;
  // Per window, resized without being freed.
  std::vector<LocusCounts> tumor_;
  std::vector<LocusCounts> normal_;
  std::vector<std::uint32_t> status_;
  std::vector<const VCFCache::Event*> events_;
  // Region calling, reused from region to region.
  SiteSamples samples_;
  ContaminationOptions contamination_;
  SiteState site_;
  std::vector<std::int32_t> mateLinks_;
  std::vector<VCFRecord> records_;
  std::vector<double> tumorRows_, normalRows_;
  // Regions fetched and not finished yet, in order.
  std::deque<std::unique_ptr<RegionWork>> pending_;
  bool spread_ = false;  // no debug locus on the shard's contig: regions may go to the pool
};

}  // namespace onco::tnhaplotyper2
