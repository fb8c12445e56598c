// RunInputs.cpp: opening the reference and the read inputs, putting the read
// filters (recalibration transforms included) in place, and settling the run's
// contig list.
#include "driver/RunInputs.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>

#include "algo/AlgoContext.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/system/HeapTuning.h"
#include "driver/RunQualCal.h"
#include "driver/RunReadCache.h"
#include "driver/RunState.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/ref/IntervalList.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/filter/ReadFilter.h"

// Problems found here have been printed where they were found.
[[noreturn]] static void exitStartup() { std::exit(1); }

// Loads the reference's index on a thread of its own while the read inputs
// open: on a draft assembly of many contigs each costs about as much as the
// other. The FAHandle constructor names the file in every exception it
// throws; that error, when there is one, is the run's first, as it would be
// had the reference been opened before the inputs.
class ReferenceOpening {
 public:
  explicit ReferenceOpening(RunState& run) : run_(run) {
    if (!run.options.referencePath.empty())
      loading_ = std::async(std::launch::async, [path = run.options.referencePath] {
        // The index's tables are megabytes for a draft assembly, made in this
        // thread's own heap.
        adviseHugeThreadHeap();
        return std::make_unique<FAHandle>(path);
      });
  }
  // Waits for the reference and puts it in place; throws its error.
  void settle() {
    if (!loading_.valid())
      return;
    run_.options.reference = loading_.get();
    run_.context.reference = run_.options.reference.get();
  }

 private:
  RunState& run_;
  std::future<std::unique_ptr<FAHandle>> loading_;
};

// Opens every input with its index and builds the read cache over them, with
// the header modifiers among the read filters. BAMHandle::open and the header
// merge name the file in their exceptions.
static void openReadInputs(RunState& run, ReferenceOpening& reference) {
  DriverOptions& options = run.options;
  if (options.inputPaths.empty())
    return;
  // An input that does not open ends the run at its first open, with what
  // that open said: the opens that follow would only say it again.
  std::vector<std::string>& sizes = run.properties["input file size"];
  for (const std::string& path : options.inputPaths) {
    std::unique_ptr<IOHandle> input = openIOHandle(path.c_str(), "q");
    if (!input)
      throw std::runtime_error(
          formatErrorMessage("Failed to open %s: %s\n", path.c_str(), openFailureText(path).c_str()));
    sizes.push_back(std::to_string(input->size()));
  }

  std::vector<std::unique_ptr<BAMHandle>> inputs;
  for (const std::string& path : options.inputPaths) {
    if (BAMHandle::isCram(path))
      reference.settle();
    std::unique_ptr<BAMHandle> input = BAMHandle::open(path, options.reference.get(), true);
    if (!input->setOptions(options.cramReadOptions)) {
      reference.settle();  // no thread may run on while the process exits
      exitStartup();
    }
    if (!input->canCountReads())
      options.readCountsKnown = 0;
    inputs.push_back(std::move(input));
  }
  std::vector<const ReadHeaderModifier*> modifiers;
  for (const auto& filter : options.readFilters)
    if (auto* modifier = dynamic_cast<const ReadHeaderModifier*>(filter.get()))
      modifiers.push_back(modifier);
  // Learnt region starts pay where an interval list cuts many shards shorter
  // than an index window and the threads take them one at a time, so that a
  // thread starts where others have just read. Grouped neighbours (the default
  // for interval lists) are read on by one thread, and long shards of whole
  // contigs start where no thread has been yet: there the learning only costs.
  const bool oneShardGroups = options.groupRefLenGiven && options.groupRefLen <= 1;
  const bool learnStarts = options.threadCount > 1 && options.intervals != nullptr && oneShardGroups;
  options.walkerCache = std::make_unique<RunReadCache>(std::move(inputs), modifiers, learnStarts);
  ReadCache* cache = options.walkerCache->readCache();
  run.context.reads = cache;
  // Recalibration filters become transforms over the merged header.
  installQualCalTransforms(run);
  std::vector<const ReadFilter*> filters;
  for (const auto& filter : options.readFilters)
    filters.push_back(filter.get());
  if (!filters.empty())
    cache->setFilters(filters);
}

// With inputs, the run covers the contigs the inputs have, checked against the
// reference and put into its order; the intervals must name those contigs.
static void settleContigs(RunState& run) {
  DriverOptions& options = run.options;
  const IntervalList* intervals = options.intervals.get();
  InputHeaderSet& header = options.walkerCache->readCache()->headerSet();
  if (options.reference) {
    std::vector<Contig> referenceContigs;
    options.reference->getContigs(referenceContigs);
    if (header.checkReference(referenceContigs) < 0)
      exitStartup();
    if (intervals && !intervals->checkContigs(referenceContigs, false))
      exitStartup();
  }
  // The walkers find these contigs through the read cache's header set; the
  // run's own index then holds only what the execute phase appends.
  // With room for the unplaced reads' contig, appended later, so that a draft
  // assembly's list is not copied once more for that one entry.
  run.contigs.clear();
  run.contigs.reserve(header.contigs().size() + 1);
  run.contigs.assign(header.contigs().begin(), header.contigs().end());
  run.contigIndex.clear();
  if (intervals && !intervals->checkContigs(run.contigs, true))
    exitStartup();
}

// A --shard range on a contig the reference lacks, or past a contig's end,
// would make a part that silently holds nothing.
static void checkShards(RunState& run) {
  DriverOptions& options = run.options;
  if (options.shardRanges.empty())
    return;
  std::vector<Contig> contigs = run.contigs;
  if (options.reference) {
    contigs.clear();
    options.reference->getContigs(contigs);
  }
  if (!checkShardRanges(options.shardRanges, contigs))
    exitStartup();
}

void openRunInputs(RunState& run) {
  DriverOptions& options = run.options;
  ReferenceOpening reference(run);
  try {
    openReadInputs(run, reference);
  } catch (...) {
    reference.settle();
    throw;
  }
  reference.settle();
  // Random access (a passthru script's fetch) reads "=" bases as the
  // reference's too.
  if (options.walkerCache && options.reference)
    options.walkerCache->readCache()->setReference(options.reference.get());
  if (options.mode != kModePassthru) {
    if (options.walkerCache)
      settleContigs(run);
    else if (options.reference)
      // Without read inputs the contigs are the reference's. Intervals are not
      // checked against them here: the work items warn about unknown contigs.
      options.reference->getContigs(run.contigs, run.contigIndex);
    checkShards(run);
  }
  run.context.intervals = options.intervals.get();
}
