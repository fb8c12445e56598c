// Dedup.h: the second pass of duplicate marking. It reads the reads again
// with the score file of the first pass (LocusCollector) and writes them with
// duplicates flagged (0x400) or removed, their mate fields fixed on request,
// or writes the names of the duplicates instead; it also flags reads listed
// by name, and writes the duplication metrics.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/ReadWriterAlgo.h"
#include "algo/dedup/DedupMetrics.h"
#include "algo/dedup/DedupParams.h"
#include "algo/dedup/MateInfoByVcf.h"

class IOHandle;
class ReadNameFilter;
class StringMdbSet;
class VCFCache;
struct bam1_t;

// Each engine writes its shard's reads to a temporary file (the base's) and
// hands back its shard's counters, histograms and duplicate names; the merge
// thread adds them up in genome order. Everything the engines read of the
// algorithm is fixed at construction.
class Dedup : public ReadWriterAlgo {
 public:
  class Engine;
  class Result;

  enum class Function {
    kMark,     // duplicate marking (the default; "--fun dedup")
    kFixMate,  // mate fields only ("--fun fixmate")
    kListed,   // reads named in --dup_read_name files
  };

  // argv[0] is the name, then options, then the output path (and, with
  // --merge, the partial metrics files). std::invalid_argument on bad
  // options or inputs; a partial file that cannot be read is one too.
  // std::runtime_error, before anything is read or merged, for partial files
  // that are not one run's parts, each once and in genome order, together
  // covering its genome, and for score files that are parts of a split run
  // but not all of one run's over this run's inputs.
  Dedup(AlgoContext* context, int argc, char** argv);
  ~Dedup() override;

  // Opens the read output and the duplicate-name output.
  void init() override;
  // Finishes the read output, reports every library on standard error and
  // writes the metrics and the duplicate names.
  void close() override;
  // Adds the shard's counts and names, then appends its reads.
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  // False when a --dup_read_name list holds the read's name. Safe from every
  // engine at once.
  bool filterRead(const Read& read) const;

  Function function() const { return function_; }
  const DedupParams& params() const { return params_; }
  bool rmdup() const { return rmdup_; }
  bool fixisize() const { return fixisize_; }
  bool mateFixing() const { return mateFixing_; }
  bool outputsNames() const { return params_.outputDupReadName != 0; }
  std::int32_t opticalDistance() const { return opticalDistance_; }
  const std::vector<std::int32_t>& libraryOf() const { return libraryOf_; }
  std::size_t libraryCount() const { return metrics_.libraryNames.size(); }
  const std::vector<std::unique_ptr<VCFCache>>& scoreReaders() const { return scoreReaders_; }

 private:
  void loadPartialMetrics(const std::vector<std::string>& paths);
  // Score files that are parts of a split LocusCollector run must be all of
  // one run's parts, over this run's read groups and contigs; whole files
  // alone are read as they are. std::runtime_error naming --score_info and
  // the file.
  void checkScoreParts() const;
  void buildLibraries();
  void openNameOutput();

  Function function_ = Function::kMark;
  DedupParams params_;
  bool rmdup_ = false;
  bool fixisize_ = false;
  bool mateFixing_ = false;
  bool merge_ = false;
  bool opticalHistogram_ = false;
  std::int32_t opticalDistance_ = 100;
  std::string metricsPath_;
  std::string namesPath_;  // --output_dup_read_name
  std::vector<std::string> scorePaths_;
  std::vector<std::string> nameListPaths_;  // --dup_read_name
  std::vector<std::unique_ptr<VCFCache>> scoreReaders_;
  std::vector<std::int32_t> libraryOf_;  // by read-group index
  DedupMetrics metrics_;
  std::unique_ptr<IOHandle> nameText_;
  std::unique_ptr<StringMdbSet> nameSet_;
  std::unique_ptr<ReadNameFilter> nameFilter_;
};

// One shard's reads (the base part), counts and duplicate names.
class Dedup::Result : public ReadWriterAlgo::Result {
 public:
  using ReadWriterAlgo::Result::Result;
  ~Result() override;
  std::int64_t size() const override;

  std::vector<LibraryCounters> counters;
  std::vector<Histogram> histograms;
  std::set<std::string> dupNames;
};

// Per worker thread. Each window fetches the reads from readbehind before
// it, loads the score records filed over that span, and writes the reads
// that start up to readahead before its end (up to the shard's end in its
// last window), so that a written read sees its near mate.
class Dedup::Engine : public ReadWriterAlgo::Engine {
 public:
  Engine(AlgoContext* threadContext, Dedup* algo, std::unique_ptr<ReadWriter> shardWriter);
  ~Engine() override;

  void beginShard() override;
  void process(std::uint32_t from, std::uint32_t to) override;
  // Reads without coordinates: counted as unmapped and written unchanged
  // (a listed one flagged, or dropped with --rmdup).
  void processUnmapped() override;
  std::unique_ptr<Algo::Result> endShard() override;

  // Decides and writes the owned reads of one window of `reads`.
  virtual void processReads(std::uint32_t from, std::uint32_t to, const std::list<Read*>& reads);

 private:
  struct RecordDeleter {
    void operator()(bam1_t* b) const;
  };

  void loadScores(std::uint32_t fetchFrom, std::uint32_t fetchTo, const std::list<Read*>& reads);
  void markAndWrite(const WindowBounds& bounds, const std::list<Read*>& reads);
  void fixMatesAndWrite(const WindowBounds& bounds, const std::list<Read*>& reads);
  void markListedAndWrite(const WindowBounds& bounds, const std::list<Read*>& reads);
  // Converts, fixes (when mate fixing), flags (when `duplicate`) and writes.
  void write(Read& read, bool duplicate);
  LibraryCounters& countersOf(const Read& read);

  Dedup* dedup_;
  std::list<Read*> reads_;
  DuplicateReads duplicateReads_;
  MateFixes mateFixes_;
  std::set<std::string> dupNames_;
  std::vector<LibraryCounters> counters_;
  std::vector<Histogram> histograms_;
  MateInfoByVcf mateInfo_;
  std::vector<std::unique_ptr<VCFCache>> scoreReaders_;
  std::vector<const VCFCache::Event*> events_;
  std::vector<MateInfoByVcf::ScoreSource> scoreSources_;  // which file each run of events_ comes from
  std::unique_ptr<bam1_t, RecordDeleter> record_;
};
