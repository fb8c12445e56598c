// QualCal.cpp: options and modes of the recalibration algorithm, its engine's
// windows (reads, reference, known sites, counting jobs) and its close.
#include "algo/qcal/QualCal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/RunPart.h"
#include "algo/qcal/KnownSites.h"
#include "algo/qcal/PartialQCalTable.h"
#include "algo/qcal/QCalPlot.h"
#include "algo/qcal/QCalTableWriter.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/log/Logger.h"
#include "base/log/LoggerEngine.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/ref/Interval.h"
#include "readdata/stream/IOHandle.h"

namespace {

constexpr std::uint32_t kSecondFlagMask = 0xC0204;

// Every QualCal gets its own slot in each thread's table list; numbers are
// never reused, so a slot left by a finished QualCal is never read again.
std::atomic<int> instanceCounter{0};
// Borrowed pointers indexed by instance_; the tables belong to the QualCal's threadTables_. A null
// entry means this thread has not yet counted for that instance.
thread_local std::vector<AlignQualBase*> threadTableSlots;

}  // namespace

// Counts the reads of one window after another for one thread context. Counts go straight into the
// per-thread tables of the owner, so endShard() has no result to hand over and
// QualCal::processResult() has nothing to do. The vectors and clip_ are work buffers reused from
// window to window.
class QualCal::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, QualCal* owner);
  void beginShard() override;
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override { return nullptr; }

 private:
  QualCal* owner_;
  // Table slot by read-group index, in header order. QualCalCounter::countRead looks a read's
  // group up here and does not count the read when the entry is negative or not below the table's
  // slot count.
  std::vector<std::int32_t> headerMap_;
  std::vector<std::unique_ptr<KnownSites>> knownSites_;
  // Known-site intervals of the current window as signed offsets from the first kept read's start,
  // which goes along as siteOrigin.
  SiteIntervals sites_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> collected_;
  ClippedRead clip_;
  std::vector<char> reference_;
};

QualCal::QualCal(AlgoContext* context, int argc, char** argv)
    : Algo(context, argv[0]), instance_(instanceCounter++) {
  bool merge = false, plot = false;
  std::vector<std::string> knownSitePaths;
  std::string before, after, qcal;
  std::int32_t maximumCycle = 0;
  OptionRows rows(name());
  rows.action(
      "known_sites", [&knownSitePaths](const char* text) { knownSitePaths.push_back(text); },
      "VCF file of known polymorphic sites")
      .letter('k');
  rows.flag("merge", &merge);
  rows.flag("plot", &plot, "Plot mode");
  rows.whole("chunk_size", &chunkSize_).atLeast(0);  // 0: one job per window
  // The cycle dimension is 2M + 2 cells per quality: M must be positive and
  // the block of one read group must stay addressable.
  rows.whole("cycle_val_max", &maximumCycle, "Maximum value allowed for cycle\n(at most 1000000)")
      .range(1, 1000000)
      .message("Invalid cycle_val_max")
      .andThen([this, &maximumCycle] { table_.setMaximumCycle(maximumCycle); });
  rows.text("before", &before, "'before' calibration table (plot mode only)");
  rows.text("after", &after, "'after' calibration table (plot mode only)");
  rows.text("qcal", &qcal);
  rows.action("read_flag_mask", [this](const char* text) {
    readFlagMask_ = FlagFilter::parseMask(readFlagMask_, text, kSecondFlagMask);
  });
  // Help is printed from the rows registered above, so every option must be registered before this
  // point. Nothing is parsed on this path and outputPath_ stays empty.
  if (context->mode == kModeHelp) {
    std::fprintf(stderr,
                 "Usage for %s (calibration mode):\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                 "         --algo %s [algo_options] output.txt\nor in plot mode,\n"
                 "  driver --algo %s --plot [plot_options] plot.txt\n\n",
                 argv[0], argv[0], argv[0]);
    rows.table().printHelp(stderr, "Options for %s:\n", argv[0]);
    addSupportedModes(modeBit(kModeHelp));
    return;
  }
  addSupportedModes(modeBit(kModeNormal));

  // The index of the first argument that is not an option: the output file, followed in merge mode
  // by the partial files. For "QualCal --merge out a b" argc is 5 and first is 2, so argv[2] is
  // the output and the paths are argv[3] and argv[4].
  const int first = rows.parse(argc, argv);
  for (const std::string& path : knownSitePaths) noteInput("known_sites", path);
  noteInput("before", before);
  noteInput("after", after);
  noteInput("qcal", qcal);
  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - first > 1 && !merge) throw std::invalid_argument(name() + ": extra argument after output");
  outputPath_ = argv[first];
  noteOutput("output file", outputPath_);
  addSupportedModes(modeBit(kModeSharded) | modeBit(kModePassthru));

  if (context->mode == kModePassthru) {
    if (merge) {
      if (plot) throw std::invalid_argument(name() + ": --merge and --plot options are mutally exclusive");
      if (argc - first < 2) throw std::invalid_argument(name() + ": no partial files for merge");
      const std::vector<std::string> paths(argv + first + 1, argv + argc);
      for (const std::string& path : paths) noteInput("partial file", path);
      // Nothing is added until every file is known to be a part of one run
      // and they cover its genome once. The sum does not depend on the
      // order, but every merge takes the parts in genome order: one rule.
      std::vector<GivenPart> parts;
      for (const std::string& path : paths) parts.push_back({path, readPartialQCalDescription(path)});
      checkRunParts(name(), name(), parts, PartOrder::kGenome);
      // The sums stay in table_ until close() writes them. The mode is passthru rather than
      // sharded there, so the merged result comes out as a text table and not as another partial
      // one.
      mergePartialQCalTables(table_, paths);
      return;
    }
    if (!plot)
      throw std::invalid_argument(name() +
                                  ": --merge or --plot option is expected, or missing input reference and bam files");
    // A non-empty plotList_ is also what makes close() write a plot instead of a table. The order
    // here is the order of the rows in the plot file, whatever the order of the options.
    if (!before.empty()) plotList_.emplace_back(before, "Before");
    if (!after.empty()) plotList_.emplace_back(after, "After");
    if (!qcal.empty()) plotList_.emplace_back(qcal, "QCal");
    if (plotList_.empty()) throw std::invalid_argument(name() + ": no input for plot");
    return;
  }

  if (merge) throw std::invalid_argument(name() + ": --merge must not have input reference or bam files");
  if (plot) throw std::invalid_argument(name() + ": --plot must not have input reference or bam files");
  if (!context->reference) {
    if (context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", name().c_str()));
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", name().c_str()));
  }
  if (!context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name().c_str()));

  const std::vector<ReadGroup>& groups = context->reads->headerSet().readGroups();
  // Not an error: the table then gets no read group from the header, headerMap_ stays empty in the
  // engines, and countRead refuses each read, yet close() still writes a table.
  if (groups.empty()) std::fprintf(stderr, "%s: No read group in input bam files, skipped\n", name().c_str());
  for (const ReadGroup& g : groups) {
    if (g.platform) table_.addReadGroup(g.id.c_str(), g.platformUnit, g.platform);
    else std::fprintf(stderr, "%s: No platform information for read group %s, ignored\n", name().c_str(), g.id.c_str());
  }
  if (knownSitePaths.empty())
    std::fprintf(stderr, "%s: Missing VCF file of known polymorphic sites, this may lead to inaccurate results\n",
                 name().c_str());
  for (const std::string& path : knownSitePaths)
    knownSites_.push_back(openKnownSites(name(), path, context->reference));
}

QualCal::~QualCal() = default;

// Has to come before the engines are made: each engine copies the list in its constructor and does
// not look at it again.
void QualCal::addKnownSites(std::unique_ptr<KnownSites> sites) { knownSites_.push_back(std::move(sites)); }

void QualCal::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {}

std::unique_ptr<Algo::Engine> QualCal::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<Engine>(threadContext, this);
}

// Finds the calling thread's table without a lock once it exists; mutex_ is taken only to record a
// new table. Call it on the thread that will do the counting, since the slot is thread-local.
AlignQualBase& QualCal::threadTable() {
  if (threadTableSlots.size() <= static_cast<std::size_t>(instance_))
    threadTableSlots.resize(static_cast<std::size_t>(instance_) + 1, nullptr);
  AlignQualBase*& slot = threadTableSlots[static_cast<std::size_t>(instance_)];
  if (!slot) {
    // table_ is read here outside the lock, possibly by several threads at once, so its arguments
    // and read groups must not change once counting has begun.
    std::unique_ptr<AlignQualBase> table = AlignQualBase::layoutCopy(table_);
    slot = table.get();
    std::lock_guard<std::mutex> lock(mutex_);
    // The vector owns the table through a pointer, so the address kept in the slot stays valid
    // when the vector grows.
    threadTables_.push_back(std::move(table));
  }
  return *slot;
}

// Runs after all counting has ended. The merged counts exist only from here on; until then they
// are spread over the thread tables.
void QualCal::close() {
  if (const std::int64_t n = absentQualReads_.load()) {
    static const Logger logger("QualCal");
    const std::string text = name() + ": " + std::to_string(n) +
                             " reads without base qualities (QUAL \"*\") are left out of the table";
    logger.log(kLogWarn, text.c_str());
  }
  if (!plotList_.empty()) {
    writePlot();
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : threadTables_) table_.mergeThreadTable(*t);
    // Frees the tables that the slots of the counting threads still point to, so threadTable()
    // must not be called for this instance afterwards.
    threadTables_.clear();
    std::optional<std::string> description;
    if (const RunPart* mine = part()) description = mine->text();
    // A sharded run writes its counts as a partial table for a later --merge; the other modes
    // write the text table.
    writeQCalTable(table_, outputPath_, context()->mode == kModeSharded, description);
  }
}

// Writes one header, then the rows of each table in plotList_ under its label. A failed write does
// not stop the loop; it is remembered in ok and reported once, after the file has been closed.
void QualCal::writePlot() {
  std::unique_ptr<IOHandle> out = openIOHandle(outputPath_.c_str(), "w");
  if (!out)
    throw std::runtime_error(formatErrorMessage("Failed to open file %s: %s\n", outputPath_.c_str(), std::strerror(errno)));
  bool ok = out->write(kQCalPlotHeader, std::strlen(kQCalPlotHeader)) >= 0;
  for (const auto& [path, label] : plotList_) {
    ReadQualCal table(path, true);
    table.init(false);
    ok = writeQCalPlotRows(table, *out, label) && ok;
  }
  // The call stands left of "&& ok" so that it runs even after an earlier failure; the other way
  // round, a failed write would skip the flush and the close.
  ok = out->flush() == 0 && ok;
  ok = out->close() == 0 && ok;
  if (!ok)
    throw std::runtime_error(formatErrorMessage("Failed to write to file %s: %s\n", outputPath_.c_str(), out->error_text()));
}

QualCal::Engine::Engine(AlgoContext* threadContext, QualCal* owner) : Algo::Engine(threadContext, owner), owner_(owner) {
  const AlignQualBase& table = owner->table_;
  // One entry is pushed for every group, including those left out of the table, because countRead
  // uses the group's index as the position; skipping one would shift all later groups.
  if (threadContext->reads)
    for (const ReadGroup& g : threadContext->reads->headerSet().readGroups())
      headerMap_.push_back(table.getRGId(g.id.c_str(), g.platformUnit, g.platform));
  // Each engine needs its own copies, because beginShard() sets the contig on them and engines of
  // other threads may be on another contig.
  for (const auto& sites : owner->knownSites_) knownSites_.push_back(sites->copy());
}

void QualCal::Engine::beginShard() {
  Algo::Engine::beginShard();
  for (auto& sites : knownSites_) sites->setContig(context_->shard.contig);
}

// Counts the reads of the window [from, to) in four steps: fetch and filter the reads, fetch the
// reference under all that remain, gather the known sites over them, then count, here or split
// into pool jobs. The spans found while filtering decide how much reference and how many sites are
// fetched, so the order matters.
void QualCal::Engine::process(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* fetchReadsTimer = ProfileTimer::get("fetch_reads");
  static ProfileTimer* fetchRefTimer = ProfileTimer::get("fetch_ref");
  static ProfileTimer* fetchVcfTimer = ProfileTimer::get("fetch_vcf");
  neededStart_ = to;
  // A read is counted in the first window it reaches.
  const std::uint32_t floor = lowerBound(from);
  const Shard& shard = context_->shard;
  const std::uint32_t contigLength = context_->contig ? context_->contig->end : 0;

  ReadList reads;
  {
    TimerScope timing(fetchReadsTimer);
    context_->reads->getReads(from, to, owner_->readFlagMask(), reads);
  }
  // Starting values for the minimum and maximum searches. If no read is kept they stay at to and
  // from, and the check after the loop returns early.
  std::uint32_t firstStart = to, lastEnd = from, refLow = to, refHigh = from;
  for (auto it = reads.begin(); it != reads.end();) {
    Read* read = *it;
    bool counted = read->pos >= floor && read->mapq >= 1 && read->mapq <= 254;
    // A read stored without qualities has nothing to recalibrate; the run
    // says how many it left out.
    if (counted && read->qualsAbsent) {
      // Comes after the position test, so a read that reaches into several windows is added once.
      // Relaxed order is enough, because the total is read only in close().
      owner_->absentQualReads_.fetch_add(1, std::memory_order_relaxed);
      counted = false;
    }
    if (counted) {
      // The clip is needed here only for the refusal test and the reference span; countRead clips
      // the read again with the same contigLength. Both must agree, or the reference fetched below
      // would not cover what is counted.
      clipRead(*read, contigLength, clip_);
      counted = !clip_.empty && !clip_.hasGap;
    }
    if (!counted) {
      // Refused reads leave the list, so they neither widen the spans nor take up places in the
      // job chunks.
      it = reads.erase(it);
      continue;
    }
    firstStart = std::min(firstStart, read->pos);
    lastEnd = std::max(lastEnd, read->end);
    refLow = std::min(refLow, clip_.referenceStart);
    refHigh = std::max(refHigh, clip_.referenceEnd);
    ++it;
  }
  if (firstStart >= lastEnd) return;

  // Covers both the reads as stored and the reference ranges of their clipped forms, which may
  // reach further. With reads over 1000-1150 and clip ranges over 990-1160, lo is 990, hi is 1160
  // and 170 bases are asked for.
  const std::uint32_t lo = std::min(refLow, firstStart), hi = std::max(refHigh, lastEnd);
  std::int32_t got;
  {
    TimerScope timing(fetchRefTimer);
    reference_.assign(hi - lo, 0);
    got = context_->reference->fetch(shard.contig, lo, hi, reference_.data());
  }
  // An unknown contig or a failed read is an error; only an empty stretch
  // (past the contig's end) leaves the window uncounted.
  if (got < 0)
    throw std::runtime_error(formatErrorMessage("Failed to fetch reference %s:%u-%u from %s\n", shard.contig, lo + 1,
                                                hi, context_->reference->path().c_str()));
  if (got == 0) return;
  // The fetch may return fewer bases than asked for. With lo 990, 100 bases returned and lastEnd
  // 1150, sites are gathered only up to about 1090, and window.referenceEnd below becomes 1090, so
  // countRead refuses a read whose clipped end lies beyond it.
  const std::uint32_t effectiveEnd = std::min<std::uint32_t>(lastEnd, lo + static_cast<std::uint32_t>(got));

  sites_.clear();
  {
    TimerScope timing(fetchVcfTimer);
    // One extra base on either side, held at 0 on the left so that the unsigned subtraction cannot
    // wrap.
    const std::uint32_t ks = firstStart > 0 ? firstStart - 1 : 0, ke = effectiveEnd + 1;
    for (auto& sites : knownSites_) {
      collected_.clear();
      sites->collect(ks, ke, collected_);
      // Cuts each site to [ks, ke) and makes it relative to firstStart. With firstStart 1000 and
      // ks 999, a site from 990 to 1005 becomes -1 to 5: the unsigned difference wraps, and the
      // cast to a signed type turns it into -1.
      for (const auto& [s, e] : collected_)
        sites_.emplace_back(static_cast<std::int32_t>(std::max(s, ks) - firstStart),
                            static_cast<std::int32_t>(std::min(e, ke) - firstStart));
    }
  }

  // Holds pointers into this engine's buffers and is itself shared by reference with all jobs, so
  // nothing it refers to may change until they have finished.
  CountingWindow window;
  window.reference = reference_.data();
  window.referenceStart = lo;
  window.referenceEnd = lo + static_cast<std::uint32_t>(got);
  window.knownSites = &sites_;
  window.siteOrigin = firstStart;
  window.headerMap = &headerMap_;
  window.contigLength = contigLength;

  static ProfileTimer* updateTimer = ProfileTimer::get("update");
  QualCal* owner = owner_;
  // Each job counts its reads into the table of the thread that runs it.
  auto count = [owner, &window](ReadList::iterator first, ReadList::iterator last) {
    AlignQualBase& table = owner->threadTable();
    TimerScope timing(updateTimer);
    table.countReads(first, last, window);
  };
  const std::int32_t chunk = owner_->chunkSize();
  // With a chunk of 1000, a window of 2500 reads becomes jobs of 1000, 1000 and 500, while one of
  // exactly 1000 is counted on this thread. A chunk of 0 or a context without a pool also counts
  // here.
  if (chunk > 0 && reads.size() > static_cast<std::size_t>(chunk) && context_->pool) {
    thread_coop* pool = context_->pool;
    std::vector<std::future<void>> jobs;
    for (auto it = reads.begin(); it != reads.end();) {
      auto first = it;
      for (std::int32_t n = 0; n < chunk && it != reads.end(); ++n) ++it;
      // The job takes its own copies of the closure and the iterators, since first and it belong
      // to the loop; the window inside the closure remains a reference.
      jobs.push_back(pool->submit([count, first, last = it] { count(first, last); }));
    }
    // Must finish before this method returns: the jobs use the local window and read list, and the
    // next call overwrites reference_ and sites_.
    waitFutures(pool, jobs);
  } else {
    count(reads.begin(), reads.end());
  }
}

static TemplateAlgoBuilder<QualCal> qualCalBuilder("QualCal", "QualCal");
