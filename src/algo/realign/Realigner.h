// Realigner.h: the algorithm that realigns reads around insertions and
// deletions and writes every input read, changed or not, to one BAM or CRAM.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/ReadWriterAlgo.h"
#include "algo/realign/RealignMateFixer.h"
#include "algo/realign/RealignTargets.h"
#include "algo/realign/TargetCleaner.h"
#include "readdata/ref/Interval.h"

class VCFCache;

namespace realign {

// Settings are fixed at construction and only read by the engines.
class Realigner : public ReadWriterAlgo {
 public:
  class Engine;

  // argv[0] is the name, then options, then the output path.
  // std::invalid_argument on bad options or inputs.
  Realigner(AlgoContext* context, int argc, char** argv);
  ~Realigner() override;

  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  const std::vector<std::unique_ptr<VCFCache>>& knownSites() const { return knownSites_; }
  const CleanerSettings& cleanerSettings() const { return cleaner_; }
  std::int32_t maxIsize() const { return maxIsize_; }
  bool hasIntervalList() const { return hasIntervalList_; }
  // The interval list's ranges of `contig`, or null when it has none.
  const std::vector<Interval>* intervalsOf(const char* contig) const;
  std::int32_t debugLevel() const { return debugLevel_; }

 private:
  std::vector<std::string> knownPaths_;
  std::vector<std::unique_ptr<VCFCache>> knownSites_;
  CleanerSettings cleaner_;
  std::int32_t maxIsize_ = 3000;
  bool hasIntervalList_ = false;
  std::map<std::string, std::vector<Interval>> intervals_;
  std::int32_t debugLevel_ = 0;
};

// One per worker thread. Each window extends target creation, cleans the
// complete targets and hands every read, in order, to the mate fixer, which
// writes the shard's reads.
class Realigner::Engine : public ReadWriterAlgo::Engine {
 public:
  Engine(AlgoContext* threadContext, Realigner* algo, std::unique_ptr<ReadWriter> shardWriter);
  ~Engine() override;

  void beginShard() override;
  void process(std::uint32_t from, std::uint32_t to) override;

 private:
  // Hands on the reads of the list, in order, up to the first that ends
  // beyond `bound`.
  void emitReads(std::uint32_t bound);
  // The debug line of a target taken for cleaning (dbglevel bit 4).
  void traceTarget(const TargetEvent& target) const;

  Realigner* realigner_;
  std::vector<std::unique_ptr<VCFCache>> known_;
  std::vector<VCFCache*> knownPtrs_;
  RealignMateFixer fixer_;
  TargetFinder finder_;
  TargetCleaner cleaner_;
  std::list<Read*> reads_;
  Read* lastEmitted_ = nullptr;
  std::uint32_t extendedStart_ = 0;
  std::uint32_t extendedEnd_ = 0;
  std::uint32_t createdUpTo_ = 0;
  bool noCoor_ = false;
};

}  // namespace realign
