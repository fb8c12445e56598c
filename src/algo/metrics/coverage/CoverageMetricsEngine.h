// CoverageMetricsEngine.h: the per-thread side of CoverageMetrics, shared by
// its two source files: the engine that counts depth per window and the
// result it hands the merge per shard.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "algo/metrics/coverage/CoverageMetrics.h"

class Read;
struct CigarBlockIter;

class CoverageMetrics::Result : public Algo::Result {
 public:
  ~Result() override;
  std::int64_t size() const override;  // the default plus the lines and histograms held
  std::string tempPath;  // the shard's per-locus lines in a file; empty for none
  std::string lines;     // or here, when they were few (a small contig's)
  std::string contig;    // the contig range the shard belongs to
  std::uint32_t rangeStart = 0, rangeEnd = 0;
  CoverageAccumulator body;
};

// One per traversal thread; reads the algorithm's options, bins and
// partitions, which do not change after construction.
class CoverageMetrics::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, CoverageMetrics* algo);
  ~Engine() override;

  void beginShard() override;
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override;

 private:
  // depth, A, C, G, T, N, D
  using Count = std::array<std::int32_t, 7>;
  struct Block {
    bool deletion;
    std::uint32_t start, end;
    std::int32_t query;  // query offset at start
  };

  bool mapqPasses(const Read& read) const;
  // The read's aligned and deletion blocks in [from, end) after the
  // short-insert trim.
  void blocksOf(const Read& read, std::uint32_t from, std::uint32_t end, std::vector<Block>& out) const;
  void countBlock(Read& read, const Block& block, std::uint32_t start, std::uint32_t stop);
  void countOverlap(Read& first, Read& second, const Block& a, const Block& b, std::uint32_t start,
                    std::uint32_t stop);
  void countMatePair(Read& first, Read& second, std::uint32_t from, std::uint32_t end);
  void countLoci(std::uint32_t from, std::uint32_t end);
  void writeLine(const char* contig, std::uint32_t position, std::int64_t total);

  CoverageMetrics* owner_;
  const Options& options_;
  std::uint32_t from_ = 0;  // the current window's start
  std::string ref_;
  std::uint32_t refStart_ = 0;
  std::vector<std::vector<Count>> counts_;  // by read group, one per window position
  // The shard's per-locus lines: held in memory up to kHeldLines bytes, so
  // that a draft assembly's many small contigs cost no file each, and past
  // that in a temporary file (tempPath_ set), the held ones first. Small,
  // because up to the scheduler's capacity of finished shards wait for the
  // merge, each with its lines.
  static constexpr std::size_t kHeldLines = 64 << 10;
  bool writesLines_ = false;
  std::string held_;
  std::string tempPath_;
  std::FILE* temp_ = nullptr;
  std::string line_;  // the per-locus line being built
  CoverageAccumulator acc_;
  // The shard's statistics by partition (as in partitions()) and group.
  std::vector<std::vector<GroupStatistics>> groupStats_;
  std::vector<std::vector<RankStatistics>> rankStats_;
  std::vector<Count> groupCounts_;  // of the current locus, one partition after another
  std::vector<std::int32_t> depths_;
  std::vector<Block> blocksA_, blocksB_;
  std::string contig_;
  std::uint32_t rangeStart_ = 0, rangeEnd_ = 0;
};
