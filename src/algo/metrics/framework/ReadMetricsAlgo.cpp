// ReadMetricsAlgo.cpp: the construction steps every metric algorithm shares,
// the per-window feeding of reads to per-shard metrics, the merge of shard
// results and the writing of the metric file.
#include "algo/metrics/framework/ReadMetricsAlgo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "algo/OptionRows.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/log/Logger.h"
#include "base/log/LoggerEngine.h"
#include "base/text/UrlText.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadPairs.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"

namespace {

// Contig name for which handleReads fetches no reference, so that ref_ stays filled with zero
// bytes.
constexpr char kNoCoor[] = "NO_COOR";

// Reads stored without bases count where the metrics count reads (record,
// pair and flag counts, insert sizes); every metric reads no base or quality
// of them.
ReadCache::Bases basesWanted(const ReadMetricsAlgo& algo) {
  return algo.takesReadsWithoutBases() ? ReadCache::Bases::optional : ReadCache::Bases::required;
}

}  // namespace

ReadMetricsAlgo::ReadMetricsAlgo(AlgoContext* context, std::string name) : Algo(context, std::move(name)) {
  // Help mode is added in startConstruction, once the context is known to be in it.
  addSupportedModes(modeBit(kModeNormal));
}

ReadMetricsAlgo::~ReadMetricsAlgo() {
  // closeMetricFile nulls output_ before it closes the stream, so this closes just a stream that
  // never got that far, and none twice.
  if (output_) std::fclose(output_);
}

// False means help was printed and nothing was parsed: the calling constructor must then return
// without taking an output path. `usage` needs exactly two %s, both filled with the algorithm's
// name.
bool ReadMetricsAlgo::startConstruction(int argc, char** argv, const char* usage, OptionRows& rows,
                                        EmptyWord emptyWord) {
  if (context()->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr, usage, name().c_str(), name().c_str());
    rows.table().printHelp(stderr, "Options for %s:\n", name().c_str());
    return false;
  }
  // Built before rows.parse, so the words are recorded as given whatever parsing does to argv.
  commandLineText_ = "#KestrovaCommandLine: " + context()->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) {
    commandLineText_ += ' ';
    // With kQuoted the words a, "" and b are written as " a '' b", which keeps the empty word
    // visible.
    if (argv[i][0] == '\0' && emptyWord == EmptyWord::kQuoted)
      commandLineText_ += "''";
    else
      commandLineText_ += maskUrlSecrets(argv[i]);
  }
  // Index in argv of the first word that is no option; takeOutputPath starts there, so it must run
  // after this.
  firstWord_ = rows.parse(argc, argv);
  return true;
}

std::string ReadMetricsAlgo::takeOutputPath(int argc, char** argv, const char* missingOutput) {
  return takeMetricOutputPath(*this, firstWord_, argc, argv, missingOutput);
}

// Exactly one word must be left: with argc 5, first 4 passes, 5 is a missing output and 3 an extra
// argument. The words are checked before the inputs, so a wrong command line is reported first. A
// given missingOutput replaces the whole message, including the name prefix.
std::string takeMetricOutputPath(const Algo& algo, int first, int argc, char** argv, const char* missingOutput) {
  const std::string& name = algo.name();
  if (first >= argc)
    throw std::invalid_argument(missingOutput ? std::string(missingOutput) : name + ": missing output file");
  if (argc - first > 1) throw std::invalid_argument(name + ": extra argument after output");
  const char* n = name.c_str();
  const AlgoContext* context = algo.context();
  if (!context->reference) {
    if (context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", n));
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", n));
  }
  if (!context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", n));
  return argv[first];
}

std::FILE* openMetricFile(const Algo& algo, const std::string& path, const std::string& firstLine,
                          const std::string& openErrorPrefix) {
  std::FILE* f = openOutputStream(path);
  if (!f) throw std::invalid_argument(openErrorPrefix + "cannot open file " + path + ", " + std::strerror(errno));
  std::fprintf(f, "%s\n", firstLine.c_str());
  // Puts the command line into the file at once instead of holding it in the buffer until results
  // follow.
  std::fflush(f);
  return f;
}

// The caller's pointer is null before the result of the close is looked at, so the destructor does
// not close the stream again when this throws. A null stream is ignored.
void closeMetricFile(const Algo& algo, std::FILE*& stream, const std::string& path) {
  if (!stream) return;
  // The stream names the first of its writes that failed (a full disk).
  if (const int writeError = closeOutputStream(std::exchange(stream, nullptr)))
    throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", algo.name().c_str(),
                                                path.c_str(), std::strerror(writeError)));
}

// Records the path only; init opens the file, so this must be called before it.
void ReadMetricsAlgo::setOutput(const std::string& path, const std::string& openErrorPrefix) {
  outputPath_ = path;
  openErrorPrefix_ = openErrorPrefix;
  noteOutput("output file", path);
}

void ReadMetricsAlgo::init() {
  Algo::init();
  // Leaves output_ null, which is how close recognises help mode.
  if (context()->mode == kModeHelp) return;
  output_ = openMetricFile(*this, outputPath_, commandLineText_, openErrorPrefix_);
}

// The metric is created before the factory is moved from. Both lists grow together, and beginShard
// creates metrics in factory order, so index i means the same metric in the accumulators and in
// each shard's result.
void ReadMetricsAlgo::addMetric(std::unique_ptr<ReadMetricsFactory> factory) {
  accumulators_.push_back(factory->create());
  factories_.push_back(std::move(factory));
}

void ReadMetricsAlgo::close() {
  if (!output_) return;  // help mode
  bool leftOut = false;
  // One metric that leaves such reads out is enough for the warning.
  for (auto& metric : accumulators_) leftOut = leftOut || metric->leavesOutAbsentQuals();
  if (leftOut && absentQualReads_ > 0) {
    static const Logger logger("ReadMetrics");
    const std::string text = name() + ": " + std::to_string(absentQualReads_) +
                             " reads without base qualities (QUAL \"*\") are left out of the quality counts";
    logger.log(kLogWarn, text.c_str());
  }
  bool countsBases = false;
  for (auto& metric : accumulators_) countsBases = countsBases || metric->countsBases();
  if (countsBases && baselessReads_ > 0) {
    static const Logger logger("ReadMetrics");
    const std::string text = name() + ": " + std::to_string(baselessReads_) +
                             " reads stored without bases (SEQ \"*\") are left out of the base counts";
    logger.log(kLogWarn, text.c_str());
  }
  for (auto& metric : accumulators_) {
    // Must precede titles and lines, which print the values derived here. By now all shard results
    // have to be merged.
    metric->finalize();
    const std::size_t n = static_cast<std::size_t>(metric->numTables());
    std::vector<std::string> titles;
    metric->titles(titles);
    // Titles and rows are indexed together up to n below, so both counts are checked before this
    // metric writes a table. Tables of earlier metrics are already in the stream.
    if (titles.size() != n) throw std::runtime_error("titles.size() != nType");
    std::vector<std::vector<std::string>> rows;
    metric->lines(rows);
    if (rows.size() != n) throw std::runtime_error("lines.size() != nType");
    for (std::size_t j = 0; j < n; ++j) {
      std::fprintf(output_, "%s\n", titles[j].c_str());
      for (const std::string& row : rows[j]) std::fprintf(output_, "%s\n", row.c_str());
      std::fprintf(output_, "\n");
    }
  }
  closeMetricFile(*this, output_, outputPath_);
  // The metrics may point to options held by their factories, so they are destroyed first.
  accumulators_.clear();
  factories_.clear();
}

void ReadMetricsAlgo::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  // A result of another type throws std::bad_cast here.
  auto& part = dynamic_cast<ReadMetricsAlgo::Result&>(*result);
  mergeResult(part);
}

void ReadMetricsAlgo::mergeResult(Result& result) {
  absentQualReads_ += result.absentQualReads;
  baselessReads_ += result.baselessReads;
  // Metrics are matched by position, not by type. The shorter list ends the loop, and a null entry
  // adds nothing.
  for (std::size_t i = 0; i < accumulators_.size() && i < result.metrics.size(); ++i)
    if (result.metrics[i]) accumulators_[i]->merge(*result.metrics[i]);
}

std::unique_ptr<Algo::Engine> ReadMetricsAlgo::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<Engine>(threadContext, this);
}

bool ReadMetricsAlgo::skipsUnmappedReads() const { return false; }

ReadMetricsAlgo::Engine::Engine(AlgoContext* threadContext, ReadMetricsAlgo* algo)
    : Algo::Engine(threadContext, algo), owner_(algo) {}

ReadMetricsAlgo::Engine::~Engine() = default;

// An engine may run several shards: the counters restart, and new metrics replace those endShard
// moved away.
void ReadMetricsAlgo::Engine::beginShard() {
  if (context_->mode == kModeHelp) return;
  Algo::Engine::beginShard();
  metrics_.clear();
  absentQualReads_ = 0;
  baselessReads_ = 0;
  for (const auto& factory : owner_->factories()) metrics_.push_back(factory->create());
}

void ReadMetricsAlgo::Engine::process(std::uint32_t from, std::uint32_t to) {
  neededStart_ = to;
  const std::uint32_t lower = lowerBound(from);
  ReadList reads;
  if (context_->reads) context_->reads->getReads(from, to, owner_->readMask(), reads, basesWanted(*owner_));

  bool pairMates = false;
  for (const auto& metric : metrics_) pairMates = pairMates || metric->usesMate();
  if (pairMates && !reads.empty()) {
    // The pairing works on a copy because the full list is still needed below.
    ReadList copy = reads, pairs;
    extractMateOverlapPairs(copy, pairs);
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
      Read* a = *it;
      // The list is flat, a1 b1 a2 b2, so each round takes two entries and relies on an even
      // count.
      Read* b = *++it;
      mates_[a] = b;
      mates_[b] = a;
    }
  }
  std::uint32_t maxEnd = 0;
  for (auto it = reads.begin(); it != reads.end();) {
    // A read reaching into several windows is handled once. With lower 1000, a read from 990 to
    // 1010 is dropped here and one starting at 1000 is kept.
    if ((*it)->pos < lower) {
      it = reads.erase(it);
      continue;
    }
    // A read that aligns no reference base still ends past its start: a
    // window of such reads alone at its first base is handled, not skipped.
    maxEnd = std::max(maxEnd, (*it)->coverEnd());
    ++it;
  }
  handleReads(reads, lower, to, maxEnd);
  // The keys are addresses of this window's reads; left in place, they could match unrelated reads
  // later.
  mates_.clear();
}

void ReadMetricsAlgo::Engine::processUnmapped() {
  ReadList reads;
  if (context_->reads) context_->reads->takeAllReads(owner_->readMask(), reads, basesWanted(*owner_));
  // These bounds just pass the maxEnd test in handleReads and give a reference text of one byte.
  handleReads(reads, 0, 1, 1);
}

void ReadMetricsAlgo::Engine::handleReads(std::list<Read*>& reads, std::uint32_t lower, std::uint32_t to,
                                          std::uint32_t maxEnd) {
  // Also keeps the unsigned maxEnd - lower below from wrapping around.
  if (reads.empty() || maxEnd <= lower) return;
  // The text runs to the furthest read end, not to `to`: with lower 1000, to 2000 and a read
  // ending at 2100 it holds 1100 bases.
  ref_.assign(maxEnd - lower, '\0');
  bool fetch = false;
  for (const auto& metric : metrics_) fetch = fetch || metric->usesReference();
  const char* contig = context_->shard.contig;
  // Metrics over bases that could not be read would be plainly wrong. The
  // text ends with the contig: a read's bases past its end are aligned to no
  // reference base, so none of them counts as a match or a mismatch.
  if (fetch && context_->reference && contig && std::strcmp(contig, kNoCoor) != 0) {
    const std::int32_t got = context_->reference->fetch(contig, lower, maxEnd, ref_.data());
    if (got < 0) throw std::runtime_error(std::string("cannot fetch ref in contig ") + contig);
    // For lower 900, maxEnd 1100 and a contig of 1000 bases, 100 are returned and the text shrinks
    // from 200 to 100. Metrics must therefore check a position against its size.
    if (static_cast<std::size_t>(got) < ref_.size()) ref_.resize(static_cast<std::size_t>(got));
  }
  for (Read* read : reads) {
    // Counted after process has dropped earlier windows' reads, so a long read is not counted
    // again.
    if (read->qualsAbsent) ++absentQualReads_;
    if (read->lacksBases()) ++baselessReads_;
    auto found = mates_.find(read);
    Read* mate = found == mates_.end() ? nullptr : found->second;
    for (auto& metric : metrics_) metric->handleReadPair(*read, mate, ref_, lower);
  }
}

// Moving the metrics out leaves the engine without any, so beginShard must run before more reads
// are processed.
std::unique_ptr<Algo::Result> ReadMetricsAlgo::Engine::endShard() {
  auto result = std::make_unique<ReadMetricsAlgo::Result>(std::move(metrics_));
  result->absentQualReads = absentQualReads_;
  result->baselessReads = baselessReads_;
  return result;
}

ReadMetricsAlgo::Result::Result(std::vector<std::unique_ptr<ReadMetrics>> m) : metrics(std::move(m)) {}

ReadMetricsAlgo::Result::~Result() = default;
