// ReadMetricsAlgo.h: the base of the per-read metric algorithms. Engines feed
// every read of every window (and the reads without coordinates) to fresh
// per-shard metrics; the merge thread adds them into the accumulators in
// genome order; close writes every accumulator's tables into one text file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/metrics/framework/ReadMetrics.h"

class OptionRows;
class Read;

// The text files of a metric algorithm `algo`. openMetricFile opens `path`
// ("w") and writes `firstLine` as its first line; on failure
// std::invalid_argument "<openErrorPrefix>cannot open file <path>, <error>".
// Call it from init, once the run has checked that the file is no input (see
// Algo::noteOutput). Until closeMetricFile closes it whole, a failing run's
// clean-up removes the file.
std::FILE* openMetricFile(const Algo& algo, const std::string& path, const std::string& firstLine,
                          const std::string& openErrorPrefix = "");
// Closes `stream` and sets it to null; std::runtime_error with the
// catalogue's close-failure text on failure (a failed earlier write included).
void closeMetricFile(const Algo& algo, std::FILE*& stream, const std::string& path);
// The one word argv[first] left after `algo`'s options, after the checks of
// the output count and of the reference and read inputs; the errors are
// std::invalid_argument. `missingOutput` replaces "<name>: missing output file".
std::string takeMetricOutputPath(const Algo& algo, int first, int argc, char** argv,
                                 const char* missingOutput = nullptr);

// Traversal mode only: a sharded run fails at init. Construction (in the
// derived class) follows one protocol, built from the protected steps below:
//   OptionRows rows(name()); ... one row per option ...
//   if (!startConstruction(..., rows, ...)) return;  // help mode: usage printed
//   ... use the values the rows stored ...
//   std::string out = takeOutputPath(argc, argv);  // and the input checks
//   setOutput(out, ...);  // opened by init
//   addMetric(factory);
class ReadMetricsAlgo : public Algo {
 public:
  class Engine;
  class Result;

  ReadMetricsAlgo(AlgoContext* context, std::string name);
  ~ReadMetricsAlgo() override;

  // Opens the output file.
  void init() override;
  // Writes the tables, closes the file and drops the metrics and factories.
  // std::runtime_error when a metric's tables are malformed or the file
  // cannot be written or closed.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  // The reads without coordinates are counted too.
  bool skipsUnmappedReads() const override;

  // Adds a shard's metrics into the accumulators (merge thread only).
  virtual void mergeResult(Result& result);

  const std::vector<std::unique_ptr<ReadMetricsFactory>>& factories() const { return factories_; }
  const std::vector<std::unique_ptr<ReadMetrics>>& accumulators() const { return accumulators_; }
  std::uint32_t readMask() const { return readMask_; }
  // Whether the engines take reads stored without bases (SEQ "*") and feed
  // them to the metrics, which count them only as reads.
  bool takesReadsWithoutBases() const { return takesReadsWithoutBases_; }
  const std::string& outputPath() const { return outputPath_; }
  // The first line of the output file, without its newline.
  const std::string& commandLineText() const { return commandLineText_; }

 protected:
  // How an empty word of the segment is written in the command-line text.
  enum class EmptyWord { kBlank, kQuoted };

  // Help mode: prints `usage` (with the name in both "%s") and the help of
  // the rows, allows help mode and returns false. Otherwise builds the
  // command-line text, parses the options into the rows' targets (their errors
  // are std::invalid_argument) and returns true.
  bool startConstruction(int argc, char** argv, const char* usage, OptionRows& rows, EmptyWord emptyWord);
  // The one word left after the options, after the checks of the output count
  // and of the reference and read inputs; the errors are
  // std::invalid_argument. `missingOutput` replaces "<name>: missing output file".
  std::string takeOutputPath(int argc, char** argv, const char* missingOutput = nullptr);
  // Declares the output; init opens it with openMetricFile, the command-line
  // text as its first line.
  void setOutput(const std::string& path, const std::string& openErrorPrefix = "");
  // A factory and the accumulator it makes.
  void addMetric(std::unique_ptr<ReadMetricsFactory> factory);

  std::vector<std::unique_ptr<ReadMetrics>> accumulators_;
  std::vector<std::unique_ptr<ReadMetricsFactory>> factories_;
  std::uint32_t readMask_ = 0;  // no metric algorithm drops reads by flag here
  std::FILE* output_ = nullptr;
  std::string outputPath_;
  std::string openErrorPrefix_;
  std::string commandLineText_;
  int firstWord_ = 0;  // argv index of the first word after the options
  std::int64_t absentQualReads_ = 0;  // reads stored without qualities, merged
  std::int64_t baselessReads_ = 0;    // reads stored without bases, merged
  // False for an algorithm that leaves such reads out altogether (GCBias): the
  // read cache then withholds them, and the run says how many.
  bool takesReadsWithoutBases_ = true;
};

// One per traversal thread.
class ReadMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, ReadMetricsAlgo* algo);
  ~Engine() override;

  // Fresh metrics from every factory.
  void beginShard() override;
  // Feeds the reads of [from, to) that start at or after the window's lower
  // bound, so that every read is fed once, in the first window it reaches.
  void process(std::uint32_t from, std::uint32_t to) override;
  void processUnmapped() override;
  // Hands the shard's metrics over.
  std::unique_ptr<Algo::Result> endShard() override;

 protected:
  // Feeds `reads` (those of the window starting at or after `lower`, whose
  // largest Read::coverEnd is `maxEnd`) to the metrics, with the reference of
  // [lower, maxEnd) and each read's overlapping mate.
  virtual void handleReads(std::list<Read*>& reads, std::uint32_t lower, std::uint32_t to,
                           std::uint32_t maxEnd);

  ReadMetricsAlgo* owner_;
  std::vector<std::unique_ptr<ReadMetrics>> metrics_;
  std::map<const Read*, Read*> mates_;  // valid for one window
  std::int64_t absentQualReads_ = 0;    // in this shard
  std::int64_t baselessReads_ = 0;      // fed reads stored without bases, in this shard
  std::string ref_;                     // the window's reference, reused
};

class ReadMetricsAlgo::Result : public Algo::Result {
 public:
  explicit Result(std::vector<std::unique_ptr<ReadMetrics>> metrics);
  ~Result() override;
  std::vector<std::unique_ptr<ReadMetrics>> metrics;
  std::int64_t absentQualReads = 0;  // fed reads stored without qualities
  std::int64_t baselessReads = 0;    // fed reads stored without bases
};
