// Realigner.cpp: the Realigner's options and checks, and its engine's window
// loop: target creation, cleaning, and the ordered hand-over to the mate fixer.
#include "algo/realign/Realigner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/system/SystemInfo.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/ReadWriter.h"
#include "readdata/record/BamRecord.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/ref/IntervalList.h"
#include "readdata/ref/RegionMap.h"
#include "readdata/vcf/VCFCache.h"

namespace realign {

namespace {

// The fixer holds a read until the newest one lies more than twice this distance, 400 bases, past
// it.
constexpr std::int32_t kMaxPosMove = 200;
constexpr std::int32_t kMaxBuffered = 150000;
constexpr std::uint32_t kShardExtension = 500;
// dbglevel bits of the engine's own debug lines.
constexpr std::int32_t kDebugEmitted = 1, kDebugTargets = 4, kDebugFixerTrace = 32, kDebugWindows = 64,
                       kDebugMemory = 128;

// The match is exact and case-sensitive, and a null platform must be ruled out by the caller.
bool isExcludedPlatform(const char* platform) {
  return std::strcmp(platform, "454") == 0 || std::strcmp(platform, "LS454") == 0 ||
         std::strcmp(platform, "IONTORRENT") == 0;
}

}  // namespace

Realigner::Realigner(AlgoContext* context, int argc, char** argv) : ReadWriterAlgo(context, argv[0]) {
  commandLine_ = pgCommandLine(argc, argv);
  std::int32_t level = 0;
  OptionRows rows(name());
  rows.action(
          "known_sites",
          [this, context](const char* path) {
            knownPaths_.push_back(path);
            noteInput("known_sites", path);
            if (!checkVcfContigs(context->reference, path, false))
              throw std::invalid_argument(name() + ": Contigs in vcf " + path + " are not compatible with reference");
          },
          "VCF file of known indel")
      .letter('k');
  rows.whole("chunk_size", &cleaner_.chunkSize).atLeast(0);
  addWriterRows(rows, level);
  std::string intervalPath;
  rows.text("interval_list", &intervalPath, "Interval list to create realign targets");
  // A negative limit would shrink the shard extension and lose reads.
  rows.whole("max_isize_for_matefix", &maxIsize_).atLeast(0);
  // After printing help the constructor stops here, before the inputs are checked and the known
  // sites are opened.
  if (printedHelp(rows, argv, "-i input.bam -r reference.fasta", "[algo_options] output.bam")) return;
  const std::string output = parseOutput(rows, argc, argv);
  if (!context->reference) {
    if (context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", name().c_str()));
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", name().c_str()));
  }
  if (!context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name().c_str()));
  outputPath_ = output;
  noteOutput("output file", outputPath_, IndexBeside::kReads);
  addSupportedModes(modeBit(kModeSharded));
  // The cleaner settings hold their own copy of the limit, so it can be taken only after the
  // options are parsed.
  cleaner_.maxIsize = maxIsize_;

  if (!intervalPath.empty()) {
    noteInput("interval_list", intervalPath);
    IntervalList list;
    if (!list.load(intervalPath))
      throw std::runtime_error(name() + ": Failed to load interval list " + intervalPath);
    // TargetFinder walks the intervals with a cursor that only moves forward, which needs them
    // sorted and free of overlaps.
    list.sortMerge();
    std::vector<Contig> contigs;
    ContigNameIndex index;
    context->reference->getContigs(contigs, index);
    if (!list.checkContigs(contigs, false))
      throw std::runtime_error(name() + ": the contig lists in target list and reference file are not matched");
    RegionMap ranges;
    list.getContigRanges(ranges);
    for (auto& [contig, items] : ranges) {
      std::vector<Interval>& mine = intervals_[contig];
      for (const Interval& i : items) mine.push_back({nullptr, i.start, i.end});
    }
    // Kept apart from the map so that a contig without intervals gets no targets, instead of being
    // treated as unrestricted.
    hasIntervalList_ = true;
  }

  for (const std::string& path : knownPaths_) knownSites_.push_back(std::make_unique<VCFCache>(path));

  // Setting dbglevel, to whatever value, also lifts the ban on context intervals, since the check
  // hangs on the else. Text that is not a number gives level 0.
  if (const char* level = std::getenv("dbglevel")) debugLevel_ = static_cast<std::int32_t>(std::strtol(level, nullptr, 10));
  else if (context->intervals) throw std::invalid_argument(name() + ": interval is not supported");

  cleaner_.debugLevel = debugLevel_;
  // Starts true and is cleared by the first group that is not excluded. A group without a platform
  // counts as not excluded; with no groups at all it stays true.
  cleaner_.allGroupsExcluded = true;
  for (const ReadGroup& group : context->reads->headerSet().readGroups()) {
    if (group.platform && isExcludedPlatform(group.platform)) cleaner_.someGroupsExcluded = true;
    else cleaner_.allGroupsExcluded = false;
  }
}

Realigner::~Realigner() = default;

// Returns a pointer into intervals_, which the finder keeps for the whole shard, so the map must
// not change while engines run. Null means the contig has no intervals.
const std::vector<Interval>* Realigner::intervalsOf(const char* contig) const {
  auto found = intervals_.find(contig ? contig : "");
  return found == intervals_.end() ? nullptr : &found->second;
}

std::unique_ptr<Algo::Engine> Realigner::newEngine(AlgoContext* threadContext, int algoIndex) {
  std::unique_ptr<ReadWriter> writer;
  if (!outputPath_.empty())
    writer = ReadWriter::create(outputPath_, threadContext->reference, writerOptions_, outputFormat_);
  return std::make_unique<Engine>(threadContext, this, std::move(writer));
}

Realigner::Engine::Engine(AlgoContext* threadContext, Realigner* algo, std::unique_ptr<ReadWriter> shardWriter)
    : ReadWriterAlgo::Engine(threadContext, algo, std::move(shardWriter)),
      realigner_(algo),
      fixer_([this](bam1_t* record) { writeRecord(record); }, algo->maxIsize(), kMaxPosMove, kMaxBuffered),
      cleaner_(
          [&] {
            // The settings are copied, so setting this thread's pool leaves the algorithm's shared
            // settings untouched.
            CleanerSettings settings = algo->cleanerSettings();
            settings.pool = threadContext->pool;
            return settings;
          }(),
          fixer_) {
  // Each engine moves its known sites along with its own shard, so it works on its own copies.
  // knownPtrs_ stays valid as known_ grows, because the caches themselves do not move.
  for (const auto& cache : algo->knownSites()) {
    known_.push_back(std::make_unique<VCFCache>(*cache));
    knownPtrs_.push_back(known_.back().get());
  }
}

Realigner::Engine::~Engine() = default;

void Realigner::Engine::beginShard() {
  ReadWriterAlgo::Engine::beginShard();
  const Shard& shard = context_->shard;
  reads_.clear();
  // The pointer names a read of the previous shard; left in place, emitReads would look for it in
  // the new list, not find it and emit nothing.
  lastEmitted_ = nullptr;
  noCoor_ = !context_->contig || std::strcmp(shard.contig, "NO_COOR") == 0;
  if (noCoor_) return;
  // Reads of the extension take part in targets on both sides of a seam; only
  // those placed inside the shard are written here.
  const std::uint32_t reach = static_cast<std::uint32_t>(realigner_->maxIsize()) + kShardExtension;
  // Stops at 0 instead of wrapping. With a limit of 1000 the reach is 1500, so a shard 10000-20000
  // is worked as 8500-21500, contig end permitting, and a shard starting at 900 begins at 0.
  extendedStart_ = shard.start > reach ? shard.start - reach : 0;
  // Summed in 64 bits so that an end near the 32-bit limit cannot wrap before it is cut to the
  // contig.
  const std::uint64_t end = static_cast<std::uint64_t>(shard.end) + reach;
  extendedEnd_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, context_->contig->end));
  if (extendedEnd_ < shard.end) extendedEnd_ = shard.end;
  neededStart_ = extendedStart_;
  neededEnd_ = extendedEnd_;
  createdUpTo_ = extendedStart_;
  for (VCFCache* cache : knownPtrs_) cache->setContig(shard.contig);
  fixer_.setTrace(realigner_->debugLevel() & kDebugFixerTrace ? stderr : nullptr);
  fixer_.reset(extendedStart_, shard.start, shard.end);
  finder_.beginShard(realigner_->hasIntervalList(), realigner_->intervalsOf(shard.contig));
  finder_.setDebug(realigner_->debugLevel(), shard.contig, shard.start, shard.end);
  cleaner_.setSources(context_->reference, shard.contig, &knownPtrs_);
}

void Realigner::Engine::traceTarget(const TargetEvent& target) const {
  const Shard& shard = context_->shard;
  if (!(realigner_->debugLevel() & kDebugTargets) || !target.cleanable() || target.lociStart < shard.start ||
      target.lociStart >= shard.end)
    return;
  std::fprintf(stderr, "target %s:%u-%u span %d-%d farest %d kind %u\n", shard.contig, target.lociStart + 1,
               target.lociStop + 1, target.start + 1, target.stop + 1, target.farestPos, target.kind);
}

// Hands over, in list order, the reads that end at or before `bound`. The last emitted read stays
// at the front of reads_ as a marker, so the next call, or the next window's fresh list, resumes
// right after it.
void Realigner::Engine::emitReads(std::uint32_t bound) {
  auto it = reads_.begin();
  if (lastEmitted_) {
    auto found = std::find(reads_.begin(), reads_.end(), lastEmitted_);
    // Without the marker there is no telling which reads have already been handed over, so the
    // whole list is dropped rather than risk writing reads twice.
    if (found == reads_.end()) {
      reads_.clear();
      return;
    }
    reads_.erase(reads_.begin(), found);
    it = std::next(reads_.begin());
  }
  BamRecordPtr scratch;
  while (it != reads_.end()) {
    Read* read = *it;
    // Stops at the first read reaching past the bound, even if a later, shorter one would fit, so
    // that no read overtakes another.
    if (read->end > bound) break;
    // Drops the old marker and leaves the read being emitted in front: from A, B, C with A as
    // marker, emitting B leaves B, C. The iterator is taken anew because erasing may invalidate
    // it.
    reads_.erase(reads_.begin(), it);
    it = std::next(reads_.begin());
    lastEmitted_ = read;
    if (realigner_->debugLevel() & kDebugEmitted)
      std::fprintf(stderr, "emit %s %u %u\n", read->name, read->pos + 1, read->flag);
    BamRecordPtr record(newBamRecord());
    read->toBam(record.get());
    // These reads are passed on unmodified, and `true` lets the fixer write out a full buffer
    // before taking the read.
    fixer_.addRead(std::make_unique<MateFixEntry>(std::move(record), false), true);
  }
}

void Realigner::Engine::process(std::uint32_t from, std::uint32_t to) {
  if (noCoor_) return;
  static ProfileTimer* vcfTimer = ProfileTimer::get("vcfadvance");
  static ProfileTimer* targetTimer = ProfileTimer::get("execCreateTarget");
  static ProfileTimer* fetchTimer = ProfileTimer::get("readfetch");
  static ProfileTimer* alignTimer = ProfileTimer::get("execTargetAlign");
  const Shard& shard = context_->shard;
  // The shard's last window is stretched over the extension behind it, so targets across the seam
  // are complete. The extension in front is covered by the first window, as createdUpTo_ and
  // neededStart_ begin at extendedStart_.
  const std::uint32_t e = to == shard.end ? extendedEnd_ : to;
  const bool last = e == extendedEnd_;
  {
    TimerScope timing(vcfTimer);
    for (VCFCache* cache : knownPtrs_) cache->advance(neededStart_, e);
  }
  {
    TimerScope timing(targetTimer);
    // Starts where the last window's evidence ended, not at neededStart_; going over a position
    // twice would create its events again.
    finder_.createTargets(createdUpTo_, e, knownPtrs_, *context_->reads);
    createdUpTo_ = std::max(createdUpTo_, e);
  }
  {
    TimerScope timing(fetchTimer);
    // Reads are fetched again from the last emitted one onwards, so the list still contains the
    // marker emitReads looks for.
    std::uint32_t h = neededStart_;
    if (lastEmitted_) h = std::max(h, lastEmitted_->pos);
    reads_.clear();
    context_->reads->getReads(h, e, 0, reads_, ReadCache::Bases::optional);
  }
  std::vector<TargetEvent>& pending = finder_.pending();
  {
    TimerScope timing(alignTimer);
    if (pending.empty()) {
      emitReads(e);
    } else {
      // Later events can merge only into the last pending target, so the earlier ones are final
      // and can be cleaned now. The last is set aside until its reach is checked.
      TargetEvent t = std::move(pending.back());
      pending.pop_back();
      std::vector<TargetEvent> earlier = std::move(pending);
      pending.clear();
      for (const TargetEvent& p : earlier) {
        // Reads ending before the target go out first, so the fixer receives them ahead of the
        // target's own reads.
        emitReads(p.bound());
        traceTarget(p);
        cleaner_.separateReadsToClean(p, reads_, lastEmitted_);
      }
      emitReads(t.bound());
      // The target is final once no later event can merge into it. With e at 5000, a farestPos of
      // 5000 is closed, since the next position is 5000 itself; with 5040 it must wait, as an
      // event at 5020 would still join.
      if (last || t.farestPos < 1 || static_cast<std::uint32_t>(t.farestPos) <= e) {
        traceTarget(t);
        cleaner_.separateReadsToClean(t, reads_, lastEmitted_);
        emitReads(e);
      } else {
        // Asked before the target is moved into the list. A target with no usable span holds no
        // reads back, so they are emitted up to e.
        const bool cleanable = t.cleanable();
        pending.push_back(std::move(t));
        if (!cleanable) emitReads(e);
      }
    }
    if (last) {
      // The open bound also releases reads that reach past the extended end. The flush must come
      // after them, or they would stay in the fixer's buffer.
      emitReads(UINT32_MAX);
      fixer_.flush();
    }
  }
  // From here v becomes the position the next window has to start from: the lowest of the window
  // end, the held target's start, the last emitted read and the fixer's limit, but not below the
  // old neededStart_. With 5000, 4900, 4850 and 4600 it is 4600.
  std::uint32_t v = e;
  if (!pending.empty() && pending.back().cleanable()) {
    const std::uint32_t b = std::max(pending.back().lociStart, static_cast<std::uint32_t>(pending.back().start));
    if (b > 0) v = b;
  }
  if (lastEmitted_) v = std::max(neededStart_, std::min(v, lastEmitted_->pos));
  // The fixer still accepts reads from this position on, so what lies above it has to remain
  // within reach.
  v = std::min(v, fixer_.lastMateFixLoc());
  v = std::max(v, neededStart_);
  if (realigner_->debugLevel() & kDebugWindows)
    std::fprintf(stderr, "s = %d e = %d s_ = %d \n", static_cast<int>(from), static_cast<int>(e), static_cast<int>(v));
  if (realigner_->debugLevel() & kDebugMemory) {
    std::fprintf(stderr,
                 "after exec %d, last_output_readpos=%d, lastMateFixLoc=%d, newstart=%d read_cnt=%lu curr_mem=%d "
                 "peak_mem=%d ",
                 static_cast<int>(e), lastEmitted_ ? static_cast<int>(lastEmitted_->pos) : -1,
                 static_cast<int>(fixer_.lastMateFixLoc()), static_cast<int>(v),
                 static_cast<unsigned long>(reads_.size()), static_cast<int>(residentMemoryBytes() >> 20),
                 static_cast<int>(peakMemoryBytes() >> 20));
    if (pending.empty()) std::fprintf(stderr, "\n");
    else std::fprintf(stderr, "remaining ev : %d-%d\n", pending.back().start, pending.back().stop);
  }
  neededStart_ = v;
  // The list is fetched anew for each window; only lastEmitted_ carries the place over.
  reads_.clear();
}

static TemplateAlgoBuilder<Realigner> realignerBuilder("Realigner", "Realigner");

}  // namespace realign
