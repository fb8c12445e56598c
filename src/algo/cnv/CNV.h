// CNV.h: the copy-number algorithm over capture targets: counts the reads of
// every sample per target during the traversal, writes the counts as a
// read-count file, and builds a panel of normals from them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "readdata/ref/Interval.h"

class IntervalList;

namespace cnv {

class TargetWeightMatrix;
struct PanelOfNormals;

// Jobs: --create_coverage writes the counts only; --create_pon also builds the
// panel; --pon alone calls one sample's copy number against the panel.
// The constructor throws std::invalid_argument on every bad option; init
// throws on bad targets, samples or job; close throws when a file cannot be
// written or the panel cannot be built, and the panel file is then not left.
// processResult is the only writer of the counts during the traversal; the
// engines read the target views, which do not change after init.
class CNV : public Algo {
 public:
  class CountEngine;
  class Counts;

  CNV(AlgoContext* context, int argc, char** argv);
  ~CNV() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Result> result, int algoIndex) override;
  std::unique_ptr<Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  void printParameters(std::FILE* out) const;

  // The targets of one contig sorted by start then end, with their target
  // indices beside them and, per position, the largest end up to it (so the
  // first target that can reach a position is found by binary search even
  // when targets overlap).
  struct ContigTargets {
    std::vector<NamedInterval> targets;
    std::vector<int> index;
    std::vector<std::uint32_t> maxEnd;
  };
  // Null when the contig has no targets.
  const ContigTargets* contigTargets(const char* contig) const;

  // After init: targets in index order, samples in column order.
  const std::vector<const NamedInterval*>& targetList() const { return targetList_; }
  const std::vector<std::string>& sampleList() const { return sampleList_; }
  std::uint32_t readFlagMask() const { return readFlagMask_; }

 private:
  void parseOptions(int argc, char** argv);
  void checkOptions(int positional, int argc, char** argv);
  void targetsFromFile();
  void targetsFromList();
  // With --debug, the targets as counted, in the working folder.
  static constexpr const char* kProcessedBed = "processed.bed";
  void writeProcessedBed() const;
  void setUpSamples();
  void createPanelOfNormals();
  void dropEmptySamples();
  // Tangent-normalises, segments and calls the one sample of `sample` (rows
  // reordered and divided in place) and writes the segment file.
  void callCopyNumber(TargetWeightMatrix& sample);

  std::string outputPath_;
  std::string targetWeightsPath_;
  std::string targetPath_;
  std::map<std::string, int> targetIndex_;
  std::vector<const NamedInterval*> targetList_;
  std::map<std::string, ContigTargets> contigTargets_;
  std::vector<std::string> sampleList_;
  std::map<std::string, int> sampleIndex_;
  // Column of each sample of the merged input header, by its header index.
  std::vector<int> headerSampleColumn_;
  std::uint32_t readFlagMask_ = 0x604;
  bool createPon_ = false;
  bool createCoverage_ = false;
  bool noReadInput_ = false;
  std::string ponPath_;
  std::string coveragePath_;
  bool noQc_ = false;
  bool dumpPon_ = false;

  std::unique_ptr<PanelOfNormals> panel_;
  std::unique_ptr<TargetWeightMatrix> counts_;          // null when it is the loaded coverage
  std::unique_ptr<TargetWeightMatrix> loadedCoverage_;  // from --coverage
  TargetWeightMatrix* countsView_ = nullptr;            // counts_ or loadedCoverage_
  std::unique_ptr<IntervalList> targetIntervals_;

  std::int32_t targetPadding_ = 250;
  std::int32_t targetMinSplit_ = 500;
  double minMedianTargetPercentile_ = 25.0;
  double maxZeroSamplePercentile_ = 2.0;
  double maxZeroTargetPercentile_ = 5.0;
  double outlierMedianSamplePercentile_ = 2.5;
  double truncatePercentile_ = 0.1;
  std::int32_t numEigenSamples_ = -1;
  double alpha_ = 0.01;
  std::int32_t nperm_ = 10000;
  std::int32_t minTargetPerSegment_ = 2;
  std::int32_t kmax_ = 25;
  std::int32_t nmin_ = 200;
  double trim_ = 0.025;
  std::string undoSplits_;
  double undoPrune_ = 0.05;
  std::int32_t undoSD_ = 3;
  // Handed on to calling crossed: outlierCutoff_ is the log2 bound of the
  // neutral segments there, neutralThreshold_ the standard deviations of the
  // outlier filter.
  double outlierCutoff_ = 0.1;
  double neutralThreshold_ = 2.0;
  double eta_ = 0.05;
  // --debug: progress on stderr and the debugging files; this job's alone.
  std::int32_t debugLevel_ = 0;
};

}  // namespace cnv
