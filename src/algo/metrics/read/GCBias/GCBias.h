// GCBias.h: the "GCBias" algorithm: read starts against the GC content of the
// 100-base reference window they start at, per accumulation level, written as
// a detail table (the output) and a summary table (--summary).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/metrics/framework/ReadMetricsAlgo.h"
#include "algo/metrics/read/GCBias/GCBiasMetric.h"

class InputHeaderSet;

// The sliding GC count of windowGC: the counts of the last window evaluated
// and its first byte; `restart` makes the next call count a window afresh.
struct WindowGCState {
  std::int32_t nCount = 0;
  std::int32_t gcCount = 0;
  char firstBase = 0;
  bool restart = true;
};

// The GC percentage (0..100) of [windowStart, windowEnd) of `ref` (which starts
// at contig position refStart), or -1 with more than 4 N bases. Unless
// `state.restart`, the previous call must have been for windowStart - 1.
std::int32_t windowGC(const std::string& ref, std::uint32_t refStart, std::uint32_t windowStart,
                      std::uint32_t windowEnd, WindowGCState& state);

// Bases of the read that differ from `ref` (case aside), plus its inserted and
// deleted bases, over the part of the read that `ref` covers.
std::int32_t countMismatchesWithInsDel(Read& read, const std::string& ref, std::uint32_t refStart);

using GCBiasMetricMetricBuilder = OptionsMetricFactory<GCBiasMetric, GCBiasOptions>;

class GCBias : public ReadMetricsAlgo {
 public:
  class Engine;

  GCBias(AlgoContext* context, int argc, char** argv);
  ~GCBias() override;
  // Opens the output and the summary.
  void init() override;

  // Writes the summary file, then the detail table through the base.
  void close() override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  // All reads first (and its unique twin), then the requested samples,
  // libraries and read groups in header order.
  static void buildLevels(const std::set<std::string>& requested, bool alsoIgnoreDuplicates,
                          const InputHeaderSet& header, std::vector<GCBiasLevel>& levels);

  const std::vector<GCBiasLevel>& levels() const { return levels_; }

 private:
  std::vector<GCBiasLevel> levels_;
  std::string summaryPath_;
  std::FILE* summary_ = nullptr;
};

// Works on the whole window at once: every reference position gets its
// window's GC value, whether or not a read starts there.
class GCBias::Engine : public ReadMetricsAlgo::Engine {
 public:
  Engine(AlgoContext* threadContext, GCBias* algo);

  void beginShard() override;

 protected:
  void handleReads(std::list<Read*>& reads, std::uint32_t lower, std::uint32_t to, std::uint32_t maxEnd) override;

 private:
  void countRead(Read& read, const GCBiasLevel& level, GCBiasCounts& counts, const std::string& ref,
                 std::uint32_t refStart) const;

  std::vector<std::int32_t> table_;  // GC value of the window starting at tableStart_ + k
  std::uint32_t tableStart_ = 0;
  WindowGCState state_;
  bool newShard_ = true;
};
