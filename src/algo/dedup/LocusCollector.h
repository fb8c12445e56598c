// LocusCollector.h: the first pass of duplicate marking, which writes a score
// record for each read whose mate lies too far away for the second pass to
// see both in one window.
#pragma once
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "algo/Algo.h"
#include "algo/dedup/ScoreLines.h"
#include "readdata/vcf/VcfMerge.h"

class VCFHeader;
class VcfLineRecordHelper;

// Each engine keeps its lines in a sorted line collector that spills sorted
// runs to a temporary file of its own; nothing travels through the shard
// results. When the traversal is over, close merges every engine's runs into
// the output (an indexed VCF: BGZF with a .tbi for a ".gz" name, else plain
// with an .idx), which does not exist before.
class LocusCollector : public Algo {
 public:
  class Engine;

  // argv[0] is the name, then options, then the output path.
  // std::invalid_argument on bad options, intervals or no read input.
  LocusCollector(AlgoContext* context, int argc, char** argv);
  ~LocusCollector() override;

  // Starts making the output's header on a thread of its own: a draft
  // assembly brings a contig line for each of its contigs, and the traversal
  // need not wait for them.
  void init() override;
  // Merges the runs of every engine into the output and removes their files.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  // Closes the engine's collector and takes over its runs; safe from
  // several threads at once.
  void releaseEngine(std::unique_ptr<Algo::Engine> engine, int algoIndex) override;

  const std::string& outputPath() const { return outputPath_; }
  const ScoreLineParams& params() const { return params_; }
  std::uint32_t readahead() const { return readahead_; }
  std::uint32_t readbehind() const { return readbehind_; }

 private:
  std::int32_t readahead_ = 0;
  std::int32_t readbehind_ = 0;
  std::int32_t function_ = 0;  // 0 "score_info", 1 "fixmate"
  ScoreLineParams params_;
  std::string outputPath_;
  std::mutex mutex_;  // guards runs_
  VcfFileRanges runs_;
  std::future<std::unique_ptr<VCFHeader>> header_;  // from init to close
};

// Works on one thread's windows: every window's reads go through
// writeScoreLines into the engine's line collector.
class LocusCollector::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, LocusCollector* algo);
  ~Engine() override;

  // Needs the reads from readbehind before the shard to readahead after it.
  void beginShard() override;
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override;

  // Writes the lines of the reads of `reads` that start in [writeStart, writeEnd).
  virtual void processReads(std::uint32_t writeStart, std::uint32_t writeEnd, const std::list<Read*>& reads);

  // Writes the last run and closes the temporary file; then its runs are known.
  void closeLines();
  const VcfFileRanges& runs() const;

 private:
  LocusCollector* owner_;
  std::unique_ptr<VcfLineRecordHelper> lines_;
  std::list<Read*> reads_;
};
