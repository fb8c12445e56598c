// Algo.h: the interface every algorithm implements: the algorithm itself, one
// Engine per traversal thread, and the Result an engine hands back per shard.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"

struct RunPart;

// End-of-run values by name ("output file size", ...), printed in name order.
using RunProperties = std::map<std::string, std::vector<std::string>>;

// Life of an algorithm: construction (parses its options; std::invalid_argument
// on bad ones), init once, engines and processResult during the traversal,
// close once, addProperties, destruction. In passthru mode there is no
// traversal; in help mode only construction (which prints the help) and
// destruction happen.
class Algo {
 public:
  class Engine;
  class Result;

  // `context` must outlive the algorithm. `name` is the word after --algo.
  Algo(AlgoContext* context, std::string name);
  virtual ~Algo();
  Algo(const Algo&) = delete;
  Algo& operator=(const Algo&) = delete;

  // Called once before the traversal, possibly alongside other algorithms'
  // init. The default checks that the run mode is supported and throws
  // std::runtime_error if not; overrides call it first.
  virtual void init();
  // Called once after the last processResult.
  virtual void close();
  // One shard's result, in genome order, on the merge thread only; never null.
  virtual void processResult(const Shard& shard, std::unique_ptr<Result> result,
                             int algoIndex) = 0;
  // One engine per traversal thread, made with that thread's own context.
  virtual std::unique_ptr<Engine> newEngine(AlgoContext* threadContext, int algoIndex) = 0;
  // Hands an engine back at the end of a thread's traversal; the default drops it.
  virtual void releaseEngine(std::unique_ptr<Engine> engine, int algoIndex);
  // When every algorithm says true, unmapped reads are not visited at all.
  virtual bool skipsUnmappedReads() const;
  virtual void addProperties(RunProperties& properties);

  const std::string& name() const { return name_; }
  const std::string& builderName() const { return builderName_; }
  void setBuilderName(std::string name) { builderName_ = std::move(name); }
  AlgoContext* context() const { return context_; }
  std::uint32_t supportedModes() const { return supportedModes_; }

  // Creates a unique empty file in `dir` named after the last path component
  // of `file`, with "_" and six random characters inserted before its last
  // `slen` characters, and returns its path: a file of the run's own, in the
  // run's folder inside `dir`, or beside `file` with an empty `dir`
  // (RunFiles::makeFile, base/files/RunFiles.h), gone when the run ends. Never
  // a file that existed: std::runtime_error naming the folder when it cannot
  // be made. Safe from any thread.
  static std::string tempfile(const std::string& dir, const std::string& file, int slen);

  // An algorithm whose inputs gave it nothing to report records the exit
  // status the run should end with, and returns normally, so that the other
  // algorithms still finish their outputs; the driver exits with the highest
  // status recorded once every algorithm has closed (0 when none was).
  // Safe from any thread.
  static void deferExitStatus(int status);
  static int deferredExitStatus();

  // The index a writer puts beside an output: .bai or .crai beside reads,
  // .tbi beside a .gz VCF and .idx beside a plain one.
  enum class IndexBeside { kNone, kReads, kVariants };
  // A file named on the algorithm's command line; `what` is the option or
  // argument that named it ("dbsnp", "output file"), as messages name it.
  struct NamedFile {
    std::string what;
    std::string path;
    bool output = false;
    IndexBeside index = IndexBeside::kNone;
    // An output some runs do not write: see noteSideOutput.
    bool ifWritten = false;
  };
  // What the constructor declared it reads and writes, in declaration order.
  // The driver checks them (algo/RunFiles.h) before any algorithm opens one.
  const std::vector<NamedFile>& namedFiles() const { return namedFiles_; }

  // In a run split over machines (--shard), what this algorithm's part is
  // (algo/RunPart.h), set by the driver before init: every part file the
  // algorithm writes carries it, with the output's samples added. Null in
  // every other run.
  const RunPart* part() const { return part_.get(); }
  void setPart(std::unique_ptr<RunPart> part);

 protected:
  // Declares a file the algorithm reads or writes, next to where its option is
  // parsed: the run refuses an output that is an input, or another output,
  // before anything is opened, and creates each output at start-up. Outputs
  // must not be opened in the constructor. Note an output once its value is
  // final (an option given twice writes only the last file).
  void noteInput(const std::string& what, const std::string& path);
  void noteOutput(const std::string& what, const std::string& path, IndexBeside index = IndexBeside::kNone);
  // Declares a file the algorithm writes beside its outputs only in some runs
  // (a table per partition, a dump for debugging): checked like any output,
  // but made only when it is written, and left as it was otherwise.
  void noteSideOutput(const std::string& what, const std::string& path);

  // Bit m allows run mode m (see AlgoContext.h).
  void addSupportedModes(std::uint32_t mask) { supportedModes_ |= mask; }
  static constexpr std::uint32_t modeBit(int mode) { return 1u << (mode % 32); }

 private:
  AlgoContext* context_;
  std::string name_;
  std::string builderName_;
  std::uint32_t supportedModes_ = 0;
  std::vector<NamedFile> namedFiles_;
  std::unique_ptr<RunPart> part_;
};

// Per-thread worker of an algorithm. Used by one thread only, so its state
// needs no lock.
class Algo::Engine {
 public:
  // `threadContext` is the thread's own copy; its shard and contig change per shard.
  Engine(AlgoContext* threadContext, Algo* algo);
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts a shard; the default needs exactly the shard's range. Engines that
  // need reads beyond it widen the range after calling the default.
  virtual void beginShard();
  // One window [from, to) of the shard; its reads are in the context's cache.
  virtual void process(std::uint32_t from, std::uint32_t to) = 0;
  // One batch of unmapped reads held by the thread's cache.
  virtual void processUnmapped();
  // Ends the shard; null when there is nothing to merge.
  virtual std::unique_ptr<Result> endShard() = 0;

  // The reads this engine needs: [neededStart, neededEnd) after beginShard;
  // after each process call, neededStart is the lowest position still needed.
  std::uint32_t neededStart() const { return neededStart_; }
  std::uint32_t neededEnd() const { return neededEnd_; }

  // Per-shard temporary file: "_<shard number>" goes before the last `slen`
  // characters of `file`, then Algo::tempfile in the run's temporary directory
  // (beside `file` without one). Whoever merges it removes it
  // (RunFiles::removeOwnFile); a failed run's end removes it with the rest.
  std::string tempfile(const std::string& file, int slen) const;

 protected:
  // The lowest start of a read the window [from, ...) of the current shard
  // takes, so that every read is taken once, in the first window it reaches:
  // the first window of a region also takes the reads that start before the
  // region, down to the end of the previous region of the same contig (work
  // items index the run's region list, into which Shard::interval points);
  // later windows take what starts in them.
  std::uint32_t lowerBound(std::uint32_t from) const;

  AlgoContext* context_;
  Algo* algo_;
  std::uint32_t neededStart_ = 0;
  std::uint32_t neededEnd_ = 0;
};

// What an engine hands back for one shard; the scheduler holds it until the
// merge thread passes it to Algo::processResult.
class Algo::Result {
 public:
  virtual ~Result();
  // Bytes charged against the scheduler's memory capacity while the result
  // waits to be merged; override when a result holds much more than the default.
  virtual std::int64_t size() const;
};
