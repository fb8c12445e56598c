// TNcnv.h: the tumor-normal copy-number algorithm's inputs: the tumor's
// tangent-normalised coverage and copy-ratio segments written by CNV, and the
// allele counts of both samples at the normal's heterozygous sites inside the
// capture targets, counted during the traversal or read back from a het
// pileup file; close writes the two het pileup files and models the tumor's
// segments (TNcnvModelling.h).
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/Algo.h"
#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/allelic/HetSite.h"
#include "readdata/ref/Interval.h"

class IntervalList;

namespace cnv {

class Segments;
class TargetWeightMatrix;

// Counter slot of a base letter: A 0, C 1, G 2, T 3 (either case), anything
// else 4 (N).
const std::array<std::uint8_t, 256>& baseIndexTable();

// The settings of the het-site pileup, shared with its engines.
struct HetPileupSettings {
  int minMapQual = 30;
  int minBaseQual = 20;
  int minRawReads = 15;
  double pThresh = 0.05;
};

// The heterozygosity test's p-values computed so far in a run, shared by its
// threads: each pair is computed once per run instead of once per thread.
// Thread-safe.
class HetTestTable {
 public:
  long double pValue(std::int64_t depth, std::int64_t minor);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, long double> pValues_;
};

// The p-values of the heterozygosity test by depth and count outside the
// most frequent base: a pileup meets the same few pairs at most positions,
// and each costs an incomplete beta in extended precision. One per thread,
// in front of the run's shared table when given one.
class HetTestMemo {
 public:
  explicit HetTestMemo(HetTestTable* shared = nullptr) : shared_(shared) {}

  // Twice the lower tail of the binomial at 1:1 with `depth` trials, at
  // `minor` (at most depth).
  long double pValue(std::int64_t depth, std::int64_t minor);

 private:
  HetTestTable* shared_;
  std::unordered_map<std::uint64_t, long double> pValues_;
};

// The depth check and, with `test`, the heterozygosity test of one position's
// counters (A, C, G, T, N) at reference base `refBase`. Both outputs 0 mean
// the position is not kept: too shallow, a reference base other than A, C, G
// or T, or (with `test`) a balance between the most frequent of A, C, G, T
// and the others that a two-sided binomial test at 1:1 rejects at pThresh.
// With `memo` the test's p-values are looked up there first; the outputs are
// the same.
void hetSiteCounts(const std::int32_t* counters, char refBase, const HetPileupSettings& settings, bool test,
                   std::int32_t& refCount, std::int32_t& altCount, HetTestMemo* memo = nullptr);

// The constructor throws std::invalid_argument on bad options; init throws on
// a tumor sample missing from the tangent-normal file or the reads, and on the
// readers' errors; close throws std::runtime_error when a file cannot be
// written. processResult is the only writer of the het sites during the
// traversal; the engines read the targets, which do not change after init.
class TNcnv : public Algo {
 public:
  class Engine;
  class Result;

  TNcnv(AlgoContext* context, int argc, char** argv);
  ~TNcnv() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  void printSettings(std::FILE* out) const;

  // The targets of a contig in start order; null when it has none.
  const std::vector<NamedInterval>* findTargets(const char* contig) const;

  const HetPileupSettings& settings() const { return settings_; }
  std::uint32_t readFlagMask() const { return readFlagMask_; }
  bool noReadInput() const { return noReadInput_; }
  const std::string& tumorSample() const { return tumorSample_; }
  const std::string& normalSample() const { return normalSample_; }
  const std::vector<HetSite>& normalSites() const { return normalSites_; }
  const std::vector<HetSite>& tumorSites() const { return tumorSites_; }
  // After init: the tangent-normal targets in reference contig order, the
  // tumor's value per target and its copy-ratio segments.
  const std::vector<const NamedInterval*>& targetOrder() const { return targetOrder_; }
  const std::vector<double>& tumorCoverage() const { return tumorCoverage_; }
  const Segments* copyRatioSegments() const { return copyRatioSegments_.get(); }
  AllelicFraction& allelicFraction() { return allelicFraction_; }
  HetTestTable& hetTests() { return hetTests_; }

 private:
  void parseOptions(int argc, char** argv);
  void checkOptions(int positional, int argc, char** argv);
  void buildTargetOrder();
  void checkSamples();

  std::string outputPrefix_;
  std::string tumorHetPath_;
  // The run interval list's, which outlives the algorithm and does not change
  // after init.
  const std::map<std::string, std::vector<NamedInterval>>* targetsByContig_ = nullptr;
  std::vector<const NamedInterval*> targetOrder_;
  std::uint32_t readFlagMask_ = 0xF04;
  bool noReadInput_ = false;
  std::string tumorSample_;
  std::string normalSample_;
  std::vector<HetSite> normalSites_;
  std::vector<HetSite> tumorSites_;
  HetPileupSettings settings_;
  HetTestTable hetTests_;
  // Its targets, unchanged after init, are what copyRatioSegments_ points into.
  std::unique_ptr<TargetWeightMatrix> tangentNormal_;
  std::string tangentNormalPath_;
  std::vector<const NamedInterval*> segmentTargetPtrs_;
  std::vector<double> tumorCoverage_;
  std::unique_ptr<Segments> copyRatioSegments_;
  std::string cnvPath_;
  bool noMergeNeutral_ = false;
  std::int32_t maxSnpIterations_ = 25;
  std::int32_t minSnpWidth_ = 3;
  AllelicFraction allelicFraction_;
  std::int32_t copyRatioSamples_ = 100;
  std::int32_t copyRatioBurnIn_ = 50;
  std::int32_t alleleFractionSamples_ = 200;
  std::int32_t alleleFractionBurnIn_ = 100;
  double copyRatioThreshold_ = 2.0;
  double alleleFractionThreshold_ = 2.0;
  std::int32_t mergingIterations_ = 2;
  std::int32_t refitPeriod_ = 1;
  IntervalList* intervals_ = nullptr;
};

}  // namespace cnv
