// SequenceArtifactMetricsAlgo.h: substitutions that depend on the orientation
// of the read carrying them (pre-adapter damage: OxoG, deamination) or on the
// reference strand of the site (bait bias), counted per library for every
// aligned base in its reference context and written as six tables at close.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/artifact/LibraryArtifacts.h"
#include "algo/metrics/framework/ReadMetricsAlgo.h"

class VCFCache;

// Traversal mode only. Engines count into per-shard tables; the merge thread
// adds them in shard order; close finalizes and writes every table.
class SequenceArtifactMetricsAlgo : public ReadMetricsAlgo {
 public:
  struct Options {
    std::string dbsnp;
    std::int32_t minBaseQual = 20;
    std::int32_t minMapQual = 30;
    std::int32_t minInsertSize = 60;
    std::int32_t maxInsertSize = 600;  // 0: no upper bound
    bool includeUnpaired = false;
    bool includeDuplicates = false;
    bool includeNonPfReads = false;
    bool tandemReads = false;
    std::int32_t contextSize = 1;  // 0 to 5
  };
  class Engine;
  class Result;

  // The six files' suffixes, in the order they are opened.
  static const char* const kSuffixes[6];

  SequenceArtifactMetricsAlgo(AlgoContext* context, int argc, char** argv);
  ~SequenceArtifactMetricsAlgo() override;

  void init() override;
  // Writes the six tables and closes the files; std::runtime_error naming the
  // file that cannot be closed.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  bool skipsUnmappedReads() const override { return true; }

  const Options& options() const { return options_; }
  const std::vector<std::string>& libraries() const { return libraryNames_; }
  const std::string& sampleAlias() const { return sampleAlias_; }

 private:
  Options options_;
  std::string base_;
  std::FILE* files_[6] = {};
  std::unique_ptr<VCFCache> knownSites_;
  std::vector<LibraryArtifacts> libraries_;
  std::vector<std::string> libraryNames_;
  std::vector<std::int32_t> libraryOfReadGroup_;  // by read-group index
  std::string sampleAlias_;
};

class SequenceArtifactMetricsAlgo::Result : public Algo::Result {
 public:
  ~Result() override;
  std::vector<std::vector<ContextCounts>> tables;  // by library index
};
