// VariantEvaluator.h: compares eval VCFs with comparison VCFs over the
// traversed genome and writes stratified evaluation tables (EvalReport.h).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vareval/Evaluator.h"
#include "algo/vareval/SiteRecord.h"

class VCFCache;

namespace vareval {

class Stratifier;

// Every VCF line that starts in a traversal window is one site record (a
// line given twice is two, as bcftools stats counts it); eval and comp
// records at one position are matched, and each eval record (with the comp
// record it matched) and each unmatched comp record is counted into one
// slot per evaluator and per combination of stratifier values: comp
// track, eval track, "none", and all/known/novel. Engines count per shard;
// processResult adds the shards' counts on the merge thread; close writes the
// report. No reads are used; a reference is required; normal traversal only.
class VariantEvaluator : public Algo {
 public:
  class Engine;
  class Result;

  // Parses the segment and opens every track's VCF. In help mode prints the
  // usage only. std::invalid_argument on bad options; VCF opening errors as
  // VCFCache raises them.
  VariantEvaluator(AlgoContext* context, int argc, char** argv);
  ~VariantEvaluator() override;

  // Builds the stratifiers and evaluators; refuses run modes other than
  // normal traversal.
  void init() override;
  // Writes the report (see writeEvalReport for its errors).
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  const std::vector<std::string>& evalNames() const { return evalNames_; }
  // The CompRod values: the comp track names, or the single "none" when there
  // is no comp track (every eval record then counts with an empty comp half).
  const std::vector<std::string>& compValues() const { return compValues_; }
  std::size_t compTracks() const { return compPaths_.size(); }
  const std::set<std::int32_t>& knownComps() const { return knownComps_; }

 private:
  friend class Engine;

  // Counts one matched pair into `slots` (an engine's).
  void dispatch(const SitePair& pair, std::vector<Slot>& slots, std::vector<std::vector<char>>& marks) const;

  std::vector<std::string> evalPaths_, evalNames_;
  std::vector<std::string> compPaths_, compNames_, compValues_;
  std::set<std::int32_t> knownComps_;
  std::string reportPath_;
  std::vector<std::unique_ptr<Evaluator>> evaluators_;
  std::vector<std::unique_ptr<Stratifier>> stratifiers_;
  std::vector<std::vector<std::string>> strataValues_;
  std::size_t slotCount_ = 0;
  std::uint64_t total_ = 0;  // processed bases of the merged shards
  std::vector<Slot> merged_;
  std::vector<std::unique_ptr<VCFCache>> evalCaches_, compCaches_;
  std::mutex copyMutex_;  // engines copy the caches from their own threads
};

// One per traversal thread, with its own copies of every track's cache.
class VariantEvaluator::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, VariantEvaluator* algo);
  ~Engine() override;

  void beginShard() override;
  // Counts the records that start in [from, to).
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override;

 private:
  struct Site {
    std::uint32_t pos;
    SitePair pair;
  };
  // Matches and counts the pairs of one position: eval pairs first.
  void evaluate(Site* begin, Site* end);

  VariantEvaluator* owner_;
  std::vector<std::unique_ptr<VCFCache>> evalCaches_, compCaches_;
  std::vector<Slot> slots_;
  std::uint64_t total_ = 0;
  // Scratch of one window, kept for their capacity.
  std::vector<const VCFCache::Event*> events_;
  std::vector<Site> sites_;
  std::vector<std::vector<char>> marks_;
  std::vector<int> best_;
};

class VariantEvaluator::Result : public Algo::Result {
 public:
  ~Result() override;
  std::uint64_t total = 0;
  std::vector<Slot> slots;
};

}  // namespace vareval
