// GCBias.cpp: the GC-bias algorithm: options and levels, the per-window GC
// table of its engine, the counting of reads, and the two output files.
#include "algo/metrics/read/GCBias/GCBias.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/metrics/framework/MetricOptions.h"
#include "algo/metrics/framework/MetricReads.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "base/http/HTTPText.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/ref/FAHandle.h"

using namespace metricflags;

namespace {

constexpr char kNoCoor[] = "NO_COOR";

const char* orUnknown(const char* text) { return text ? text : "unknown"; }

// The name a read group goes by at a level.
const char* levelName(const std::string& level, const ReadGroup* group) {
  // The null test has to come first, since the lines below read fields of the group. A missing
  // sample or library name also becomes "unknown", while a read group without a platform unit goes
  // by its id.
  if (!group) return "unknown";
  if (level == "SAMPLE") return orUnknown(group->sample);
  if (level == "LIBRARY") return orUnknown(group->library);
  return group->platformUnit ? group->platformUnit : group->id.c_str();
}

}  // namespace

// The first call after a restart counts the whole window; later calls add the one base that
// entered and drop the one that left, so a step costs the same for any window size. The reference
// must cover the whole window, as no index is checked here. Only upper-case G, C and N are
// recognised.
std::int32_t windowGC(const std::string& ref, std::uint32_t refStart, std::uint32_t windowStart,
                      std::uint32_t windowEnd, WindowGCState& state) {
  auto isGc = [](char b) { return b == 'G' || b == 'C'; };
  if (state.restart) {
    state.restart = false;
    state.nCount = state.gcCount = 0;
    for (std::uint32_t x = windowStart; x < windowEnd; ++x) {
      const char b = ref[x - refStart];
      state.gcCount += isGc(b);
      state.nCount += b == 'N';
    }
  } else {
    const char added = ref[windowEnd - 1 - refStart];
    state.gcCount += isGc(added) - isGc(state.firstBase);
    state.nCount += (added == 'N') - (state.firstBase == 'N');
  }
  // Saved before the N test, because the next call has to subtract this base even when the present
  // window is rejected.
  state.firstBase = ref[windowStart - refStart];
  // Returning after the counts are updated lets the slide run on through a stretch of N without a
  // restart.
  if (state.nCount > 4) return -1;
  // The division drops the fraction: 50 G or C bases in a window of 120 give 41.
  const std::uint32_t gc = static_cast<std::uint32_t>(state.gcCount) * 100u / (windowEnd - windowStart);
  return static_cast<std::int32_t>(std::min(100u, gc));
}

std::int32_t countMismatchesWithInsDel(Read& read, const std::string& ref, std::uint32_t refStart) {
  const std::uint32_t refEnd = refStart + static_cast<std::uint32_t>(ref.size());
  const char* bases = read.getBases();
  const std::int32_t n = read.len > 0 ? read.len : 0;
  std::int32_t sum = 0;
  CigarBlockIter it;
  // Ending the blocks at refEnd keeps the index into `ref` in range on the right. On the left
  // nothing is clipped, so read.pos must not lie before refStart.
  read.beginBlocks(it, read.pos, std::min(read.end, refEnd), Read::SNP | Read::INS | Read::DEL);
  while (read.nextBlock(it)) {
    if (it.type == Read::DEL) {
      // Each deleted reference base counts as one, so a deletion of 3 bases adds 3.
      sum += static_cast<std::int32_t>(it.refEnd - it.refStart);
    } else if (it.type == Read::INS) {
      sum += it.queryEnd - it.queryStart;
    } else {
      for (std::uint32_t x = it.refStart; x < it.refEnd; ++x) {
        const std::int32_t q = it.queryStart + static_cast<std::int32_t>(x - it.refStart);
        if (q >= n) break;  // never past the read's bases, whatever its CIGAR says
        const unsigned char b = static_cast<unsigned char>(bases[q]);
        const unsigned char r = static_cast<unsigned char>(ref[x - refStart]);
        if (b != r && std::toupper(b) != std::toupper(r)) ++sum;
      }
    }
  }
  return sum;
}

GCBias::Engine::Engine(AlgoContext* threadContext, GCBias* algo) : ReadMetricsAlgo::Engine(threadContext, algo) {}

// Table and sliding counts carry over between the calls of one shard but not into the next, whose
// first window is counted afresh.
void GCBias::Engine::beginShard() {
  ReadMetricsAlgo::Engine::beginShard();
  tableStart_ = 0;
  state_ = WindowGCState();
  newShard_ = true;
  table_.clear();
}

// The steps depend on their order: the reference is fetched, known GC values are moved to the new
// start, the missing windows are evaluated, and then the reads are counted, since countRead looks
// up its window in table_.
void GCBias::Engine::handleReads(std::list<Read*>& reads, std::uint32_t lower, std::uint32_t to,
                                 std::uint32_t maxEnd) {
  auto& metric = dynamic_cast<GCBiasMetric&>(*metrics_.at(0));
  const GCBiasOptions& options = metric.options();
  const auto n = static_cast<std::uint32_t>(options.windowSize);
  const std::uint32_t top = std::max(to, maxEnd);
  // A reverse read's window begins n bases before its aligned end, which can lie left of `lower`.
  // With n = 100, a lower of 1000 starts at 900 and a lower of 50 starts at 0 rather than wrapping
  // around.
  const std::uint32_t start = lower >= n ? lower - n : 0;

  // The table reaches one position past the window's last base, so that a
  // forward read aligned to that base alone still finds its window (at its
  // start plus one); the reference reaches a window's length beyond that.
  ref_.assign(top + 1 + n - start, '\0');
  const char* contig = context_->shard.contig;
  if (context_->reference && contig && std::strcmp(contig, kNoCoor) != 0) {
    const std::int32_t got = context_->reference->fetch(contig, start, top + 1 + n, ref_.data());
    if (got < 0) throw std::runtime_error(std::string("cannot fetch ref in contig ") + contig);
    // A fetch cut short by the contig's end shrinks the buffer, and `bound` below then stops
    // before windows that would run off it.
    if (static_cast<std::size_t>(got) < ref_.size()) ref_.resize(static_cast<std::size_t>(got));
  }

  // Positions evaluated by an earlier window of the shard are carried over,
  // so every position is evaluated and counted once.
  std::uint32_t evalFrom = start;
  const std::size_t wanted = top + 1 - start;
  if (newShard_) {
    newShard_ = false;
    table_.assign(wanted, 0);
  } else {
    const std::uint32_t oldEnd = tableStart_ + static_cast<std::uint32_t>(table_.size());
    // The larger size is taken so that values already known beyond the new top are kept. For
    // example, a table over 900..1499 moved to start 1400 puts the values of 1400..1499 at 0..99,
    // and evaluation goes on at 1500.
    std::vector<std::int32_t> table(std::max<std::size_t>(wanted, oldEnd > start ? oldEnd - start : 0), 0);
    for (std::uint32_t p = std::max(start, tableStart_); p < oldEnd; ++p) table[p - start] = table_[p - tableStart_];
    table_.swap(table);
    evalFrom = std::max(oldEnd, start);
  }
  tableStart_ = start;

  std::vector<GCBiasCounts>& counts = metric.counts();
  const Shard& shard = context_->shard;
  // Both limits are exclusive: the table's end, and the last start whose window fits the fetched
  // bases. With start 900, n = 100 and 500 bytes fetched the second limit is 1300. Signed 64-bit
  // values are needed because a buffer shorter than a window can push it below zero.
  const std::int64_t bound =
      std::min<std::int64_t>(top + 1, static_cast<std::int64_t>(start) + static_cast<std::int64_t>(ref_.size()) - n);
  for (std::int64_t i = evalFrom; i < bound; ++i) {
    const auto x = static_cast<std::uint32_t>(i);
    const std::int32_t g = windowGC(ref_, start, x, x + n, state_);
    // The value is stored before the shard test, because reads may need windows that start outside
    // the shard.
    table_[x - start] = g;
    // Only starts inside the shard are tallied, so a window seen by two neighbouring shards counts
    // once. Position 0 is left out to match countRead, which drops reads whose window starts below
    // 1.
    if (g == -1 || x == 0 || x < shard.start || x >= shard.end) continue;
    // Windows depend on the reference alone, so each level gets the same tally.
    for (GCBiasCounts& c : counts) ++c.windows[static_cast<std::size_t>(g)];
  }

  static ProfileTimer* timer = ProfileTimer::get("gc_handle");
  TimerScope timing(timer);
  const std::vector<GCBiasLevel>& levels = *options.levels;
  // A level and its counters share the index i, and one read may count in several levels.
  for (Read* read : reads)
    for (std::size_t i = 0; i < levels.size(); ++i) countRead(*read, levels[i], counts[i], ref_, start);
}

// The order of the tests decides what a read still counts for: clusters include unmapped reads,
// aligned reads include those without a usable window, and the per-GC counters need a window with
// a GC value.
void GCBias::Engine::countRead(Read& read, const GCBiasLevel& level, GCBiasCounts& counts, const std::string& ref,
                               std::uint32_t refStart) const {
  if (level.level != "ALL_READS" && level.value != levelName(level.level, read.readGroup)) return;
  if (level.unique && (read.flag & kDuplicate)) return;
  if (read.len <= 0) return;
  // A pair is one cluster, counted by its first read; an unpaired read is a cluster of its own.
  if (!((read.flag & kPaired) && !(read.flag & kFirst))) ++counts.totalClusters;
  if (read.flag & kUnmapped) return;
  const std::int64_t n = static_cast<std::int64_t>(dynamic_cast<const GCBiasMetric&>(*metrics_[0]).options().windowSize);
  // The window of the read's first aligned base (its last for a reverse
  // read): a deletion or skip at either end spans the reference but aligns
  // no base there.
  const std::int64_t p = (read.flag & kReverse) ? static_cast<std::int64_t>(read.alignedEnd()) - n
                                                : static_cast<std::int64_t>(read.alignedStart()) + 1;
  ++counts.alignedReads;
  // A forward read with its first aligned base at 1000 looks up window 1001. A reverse read with
  // aligned end 80 and n = 100 gets -20, which has no window; it stays counted as aligned.
  if (p < 1) return;
  const std::int64_t k = p - static_cast<std::int64_t>(tableStart_);
  if (k < 0 || k >= static_cast<std::int64_t>(table_.size())) return;  // no window known there
  const std::int32_t g = table_[static_cast<std::size_t>(k)];
  // A window with too many N bases is not in the window tally either, so read starts and windows
  // stay comparable.
  if (g == -1) return;
  const auto gi = static_cast<std::size_t>(g);
  ++counts.readStarts[gi];
  // The full read length goes in here and the mismatches of the same read below, so their ratio is
  // an error rate per GC value.
  counts.bases[gi] += read.len;
  counts.mismatches[gi] += countMismatchesWithInsDel(read, ref, refStart);
}

GCBias::GCBias(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argv[0]) {
  // Reads stored without bases count nowhere here, not even as clusters;
  // the run says how many it withheld.
  takesReadsWithoutBases_ = false;
  GCBiasOptions options;
  OptionRows rows(name());
  refuseUnknownAsInvalidOption(rows);
  rows.text("summary", &summaryPath_, "GCBias summary metrics file");
  // Each list replaces the levels before it.
  rows.action(
      "accum_level",
      [&options](const char* text) {
        const std::vector<std::string> levels = splitByChar(text, ',');
        // The set drops repeated names, and buildLevels adds the all-reads level whether or not it
        // is listed.
        options.requestedLevels = std::set<std::string>(levels.begin(), levels.end());
      },
      "accumulation levels, possible values\n{ALL_READS, SAMPLE, LIBRARY, READ_GROUP}");
  rows.flag("also_ignore_duplicates", &options.alsoIgnoreDuplicates, "output metrics when only unique reads are used");
  if (!startConstruction(argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s --summary gc_summary.txt gc_metrics.txt\n\n",
                         rows, EmptyWord::kBlank))
    return;
  const std::string output = takeOutputPath(argc, argv, (name() + ": missing output file").c_str());
  if (summaryPath_.empty()) throw std::invalid_argument(name() + ": missing option --summary");
  // The paths are compared as text; one file opened for both tables would mix or overwrite them.
  if (output == summaryPath_) throw std::invalid_argument(name() + ": the summary file is the output file " + output);
  noteOutput("summary", summaryPath_);
  setOutput(output);
  // The levels must be complete before the metric is made, because GCBiasMetric sizes its counters
  // from this list. Later code keeps a pointer to levels_, so it must not change during the run.
  buildLevels(options.requestedLevels, options.alsoIgnoreDuplicates, context->reads->headerSet(), levels_);
  options.levels = &levels_;
  addMetric(std::make_unique<GCBiasMetricMetricBuilder>(std::move(options)));
}

void GCBias::init() {
  ReadMetricsAlgo::init();
  // In help mode no summary is opened, and the null summary_ is what makes close return early.
  if (context()->mode == kModeHelp) return;
  summary_ = openMetricFile(*this, summaryPath_, commandLineText_);
}

GCBias::~GCBias() {
  if (summary_) std::fclose(summary_);
}

void GCBias::buildLevels(const std::set<std::string>& requested, bool alsoIgnoreDuplicates,
                         const InputHeaderSet& header, std::vector<GCBiasLevel>& levels) {
  levels.clear();
  auto add = [&](const std::string& level, const std::string& value) {
    levels.push_back({level, false, value});
    // The unique twin directly follows its level, so each pair of rows stays together in the
    // tables.
    if (alsoIgnoreDuplicates) levels.push_back({level, true, value});
  };
  add("ALL_READS", "All Reads");
  for (const char* level : {"SAMPLE", "LIBRARY", "READ_GROUP"}) {
    if (!requested.count(level)) continue;
    // Several read groups of one sample or library give one level, placed where the name first
    // occurs. Groups without a name share the level "unknown".
    std::set<std::string> seen;
    for (const ReadGroup& group : header.readGroups()) {
      const std::string value = levelName(level, &group);
      if (seen.insert(value).second) add(level, value);
    }
  }
}

std::unique_ptr<Algo::Engine> GCBias::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<Engine>(threadContext, this);
}

void GCBias::close() {
  if (!summary_) return;  // help mode
  auto& metric = dynamic_cast<GCBiasMetric&>(*accumulators_.at(0));
  // The summary prints derived values, so the metric is finalized first. Finalizing it again later
  // leaves levels that already have rows unchanged.
  metric.finalize();
  std::string header;
  metric.summaryTitles(header);
  std::fprintf(summary_, "%s\n", header.c_str());
  std::vector<std::string> rows;
  metric.summaryLines(rows);
  for (const std::string& row : rows) std::fprintf(summary_, "%s\n", row.c_str());
  std::fprintf(summary_, "\n");
  closeMetricFile(*this, summary_, summaryPath_);
  ReadMetricsAlgo::close();
}

static TemplateAlgoBuilder<GCBias> gcBiasBuilder("GCBias", "Metrics");
