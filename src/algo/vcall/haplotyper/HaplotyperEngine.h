// HaplotyperEngine.h: the per-thread engine of the Haplotyper: the shard's
// windows, activity detection, active regions and their assembly tasks, the
// genotyping of each region and candidate position, and the haplotype BAM
// (one .cpp each: HaplotyperEngine, ActivityEvidence, AssemblyTask,
// RegionGenotyping, SiteGenotyping, HapBamOutput); its gVCF reference
// confidence is a model of its own (RefConfidenceModel.h).
#pragma once
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/activeregion/ActivityProfile.h"
#include "algo/activeregion/RegionAssembly.h"
#include "algo/activeregion/WindowTracker.h"
#include "algo/annotator/Genotype.h"
#include "algo/vcalgo/VariantCallEngine.h"
#include "algo/vcall/haplotyper/Haplotyper.h"
#include "algo/vcall/haplotyper/RefConfidenceModel.h"
#include "readdata/reads/ReadClip.h"

namespace activeregion {
class HapBamWriter;
}
class Haplotype;
class Read;
struct SiteRegion;

// One active region's work: set up on the engine thread, assembled by run()
// (on the pool or inline), then genotyped on the engine thread and deleted.
// `reads` point into the engine's read cache, which keeps them while the task
// is queued; run() reads them and writes only the task's own fields.
struct Haplotyper::AssemblyTask : activeregion::RegionAssembly {
  enum class State { kCreated, kAssembled, kGenotyped };

  // Assembles the region with the engine's options (RegionAssembly::run).
  void run();

  State state = State::kCreated;
  std::future<void> future;  // valid when the body was submitted to the pool
  Interval inactiveGap;      // from the previous region's end to this start
  std::list<Read*> reads;
  std::uint32_t variantTypes = 3;
  const activeregion::RegionAssemblyOptions* options = nullptr;  // the engine's
  AssemblyMetrics* metrics = nullptr;  // the engine's; updated under a lock
};

// Used by its worker thread only; the assembly bodies it submits touch only
// their own task. Everything a region fills (matrices, allele lists) is valid
// until the next region. It serves its reference-confidence model as the
// model's Host. Its methods are defined in HaplotyperEngine.cpp, but for the
// groups that name another file.
class Haplotyper::Engine : public VariantCallAlgo::Engine, private RefConfidenceModel::Host {
 public:
  Engine(AlgoContext* context, Haplotyper* haplotyper);
  ~Engine() override;

  void beginShard() override;
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override;
  // Writes the record, or holds it back while a region is being phased.
  void writeRecord(const VCFRecord& record) override;
  // A block while a region is phased is held back as a record too.
  void writeBlock(const GQBlock& block) override;

  // Activity of [from, to) into the profile and the trackers.
  void processWindow(std::uint32_t from, std::uint32_t to);
  // Widens readReach_ (and in gVCF mode lag_) by the reads over [from, to).
  void noteReadReach(std::uint32_t from, std::uint32_t to);
  // Cuts and queues the regions the profile can tell, then finishes tasks in
  // order: the ready ones, and (all of them when `final`) enough to keep the
  // queue within its bound.
  void driveRegions(bool final);
  // Reference of `region` into the reference window (N for non-ACGT bases)
  // and its usable reads; nothing when the reference has no base there.
  // Throws std::runtime_error when the reference cannot be read.
  void fetchRegion(const Interval& region, std::list<Read*>& reads);
  // The same into a vector, which the caller empties first.
  void fetchRegion(const Interval& region, std::vector<Read*>& reads) override;

  // Activity evidence (ActivityEvidence.cpp).
  void resizeEvidence(std::uint32_t n);
  void accumulateEvidence(std::uint32_t from, std::uint32_t to, const char* ref, const std::list<Read*>& reads);
  // Its body, for a genotype width fixed at compile time (FixedWidth::value,
  // 0 for the engine's own).
  template <class FixedWidth>
  void accumulateEvidenceOf(FixedWidth, std::uint32_t from, std::uint32_t to, const char* ref,
                            const std::list<Read*>& reads);
  // The probability and extent of every position, written over the clip
  // statistics: `probabilities` and `extents` point at them afterwards.
  void computeActivity(std::uint32_t from, std::uint32_t to, double*& probabilities, std::int32_t*& extents);

  // The assembly tasks (AssemblyTask.cpp): that of one region piece.
  void queueRegion(const Interval& region);
  // gVCF: a task without assembly for the inactive positions from the last
  // region up to `end` (at most the shard end).
  void queueInactiveGap(std::uint32_t end);
  // The given alleles inside the task's active region.
  void collectGivenAlleles(AssemblyTask& task);

  // Region genotyping (RegionGenotyping.cpp).
  void calcRegion(AssemblyTask* task);
  void calcRegion(const Interval& active, const Interval& trimmed, const Interval& extended,
                  const std::vector<const Haplotype*>& haplotypes, std::vector<ReadClip>& taskClips,
                  const std::list<Read*>& reads, VarMap& varMap);
  // gVCF: the blocks of an inactive gap, in pieces of at most
  // max_region_size inside the run's intervals.
  void calcInactiveGap(const Interval& gap);

  // The haplotype BAM output (HapBamOutput.cpp): the shard's part (closing
  // gives its path, empty without one) and the records of a region.
  void openShardBam();
  std::string closeShardBam();
  void writeRegionBam(const Interval& active, const std::vector<const Haplotype*>& haplotypes, const Haplotype& ref,
                      std::vector<ReadClip>& realigned, const std::vector<double>& matrix);

  std::uint32_t lastRegionStart = 0;
  std::uint32_t lastRegionEnd = 0;
  std::list<std::unique_ptr<AssemblyTask>> tasks;

 private:
  // One candidate position of a region (SiteGenotyping.cpp).
  void genotypeSite(std::uint32_t p, std::vector<VarEntry>& entries, SiteRegion& region);

  void finishTask(std::unique_ptr<AssemblyTask> task);
  // What the reference-confidence model asks of the engine.
  Window referenceWindow() const override;
  int outputSample(const Read& read) const override;
  void addBlockSites(std::uint32_t from, std::uint32_t to, const char* bases, const std::int32_t* depths,
                     const double* likelihoods, int ploidy) override;
  std::uint32_t contigLength() const override;
  // The reference of `region` into the reference window; false when the
  // reference has no base there.
  bool fetchReference(const Interval& region);
  // The run's intervals as seen from the shard: the current one and its index.
  const Interval* currentInterval() const;
  int currentIntervalIndex() const;
  Interval contigInterval_;  // stands for the intervals of a run without them

  Param param_;
  activeregion::RegionAssemblyOptions assemblyOptions_;  // from param_
  const activeregion::DebugLoci* debugLoci_ = nullptr;   // the algorithm's
  const pairhmm::PairHMM* hmm_;
  const RefAltLikelihoodTable* table_;
  activeregion::ActivityProfile profile_;
  activeregion::WindowTracker depthTracker_;
  activeregion::ValueTracker activityTracker_;

  // Activity evidence buffers: per sample and position the genotype
  // log-likelihoods, per position the depth word (top bit: a non-reference
  // observation), the clip count (then the extent) and the clip mean (then
  // the probability).
  std::uint32_t evidenceCapacity_ = 0;
  std::int32_t genotypeWidth_ = 3;  // max(2, ploidy) + 1
  std::vector<double> evidenceGL_;
  std::vector<std::uint32_t> depths_;
  std::vector<std::int32_t> clipCounts_;
  std::vector<double> clipMeans_;
  std::vector<Allele> nonRefAlleles_;
  std::vector<GenotypeLikelihoods> activityGLs_;

  RefConfidenceModel refConfidence_;  // gVCF mode's

  std::vector<char> altBuffer_;  // the padded alleles of a region's sites
  std::vector<Allele> siteAlleles_;
  std::vector<double> readAlleleLikelihoods_;
  std::vector<GenotypeLikelihoods> sampleGLs_;
  std::vector<double> alleleSums_;
  std::vector<char> plainRows_;  // per counting read: no NaN in its row
  std::vector<std::vector<std::size_t>> sampleReads_;  // per sample, the rows of a site's counting reads

  std::uint32_t windowEnd_ = 0;  // the widened window of the shard
  std::uint32_t nextStart_ = 0;  // the position up to which everything is known inactive
  // gVCF: the longest reach of a read loaded in this shard, so that a gap
  // piece reads every base of the reads over it whatever the window and shard
  // cut, and the engine's lag behind the loader, at least that reach.
  std::uint32_t readReach_ = 0;
  std::uint32_t lag_ = 0;
  std::uint32_t processedTo_ = 0;  // where the next processWindow starts
  activeregion::ShardOwnership ownership_;  // which regions this shard calls
  AssemblyMetrics metrics_;
  bool buffering_ = false;
  std::vector<VCFRecord> recordBuffer_;
  std::string bamOutput_;
  std::unique_ptr<activeregion::HapBamWriter> bamWriter_;  // the shard's part, when the run writes one
};

// The assembly settings of the caller's options (HaplotyperEngine.cpp).
activeregion::RegionAssemblyOptions assemblyOptions(const Haplotyper::Param& param);
