// RegionShardEngine.cpp: the tumor-normal engines' shard frame.
#include "algo/onco/region/RegionShardEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "algo/activeregion/HapBamWriter.h"
#include "algo/activeregion/RegionAssembly.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"

namespace onco {
namespace {

// Runs one shard of a tumor-normal caller: it scans the driver's windows into an activity profile,
// cuts that into regions and passes each to processRegion. beginFrame comes first, as it sets the
// ranges, profile and ownership that the other steps use; process then follows window by window,
// and finishProfile ends the shard. The cuts move the start of the scanned and needed ranges
// forward as they go. The fetch helpers load reference bases and reads for a window or region, and
// openParts and closeParts bracket the output files.
constexpr std::uint32_t kLag = 100;  // the scan stays this far behind the driver's windows
// How far past its end a shard scans, besides the profile's extension.
constexpr std::uint64_t kLookAhead = 600;
constexpr int kMinRegion = 50;
constexpr int kMaxRegion = 300;

bool sameContig(const char* a, const char* b) {
  // The pointer test also makes two nulls equal; a single null matches nothing.
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

}  // namespace

RegionShardEngine::RegionShardEngine(AlgoContext* context, VariantCallAlgo* algo,
                                     const activeregion::HapBamWriter* bamWriter, std::string bamOutput)
    : VariantCallAlgo::Engine(context, algo), profile_(50, 17.0, 1e-5), bamOutput_(std::move(bamOutput)) {
  // Each engine works on its own copy of the writer; without one, no BAM part is opened or closed.
  if (bamWriter != nullptr) bamWriter_ = std::make_unique<activeregion::HapBamWriter>(*bamWriter);
}

RegionShardEngine::~RegionShardEngine() {
  // Still open only when closeParts did not get to it, since closeParts clears the pointer before
  // closing.
  if (areaInfo_ != nullptr) std::fclose(areaInfo_);
}

std::uint32_t RegionShardEngine::contigLength() const {
  return context_->contig != nullptr ? context_->contig->end : context_->shard.end;
}

const Interval* RegionShardEngine::currentInterval() const {
  // Without a work item the whole contig stands in. That is a member filled by beginFrame, so the
  // pointer is of use only after it, and workItemMask recognises it by its address.
  if (context_->shard.interval != nullptr) return context_->shard.interval;
  return &contigInterval_;
}

int RegionShardEngine::currentIntervalIndex() const {
  return context_->shard.interval != nullptr ? context_->shard.workItem : 0;
}

void RegionShardEngine::beginFrame(std::uint32_t neededPadding, std::int32_t resampleReadLen) {
  const Shard& shard = context_->shard;
  const std::uint32_t length = contigLength();
  contigInterval_ = {shard.contig, 0, length};
  const Interval* interval = currentInterval();
  // From the work item's start, so that an active run crossing the shard
  // start is seen whole and left to the shard before, which calls it.
  profile_.reset(interval->start);
  const std::uint32_t ext = static_cast<std::uint32_t>(std::max(profile_.getExtension(), 100));
  // Shard [1000, 2000) with an extension of 100 scans [900, 2700) on a long contig; the sum for
  // the end is taken in 64 bits so that it cannot wrap.
  rangeBegin_ = shard.start < ext ? 0 : shard.start - ext;
  rangeEnd_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(shard.end) + ext + kLookAhead, length));
  // The needed range is only widened here: a wider one set before stays.
  neededStart_ = std::min(neededStart_, rangeBegin_);
  neededEnd_ = std::max(neededEnd_, std::min(rangeEnd_ + neededPadding, length));
  neededPadding_ = neededPadding;
  // The two flags tell whether the shard holds the start and the end of its work item. The item's
  // end is capped at the contig's, or a shard ending with the contig would not count as the last.
  ownership_.reset(shard.start, shard.end, shard.start <= interval->start,
                   shard.end >= std::min(interval->end, length));
  tracker_.reset(rangeBegin_, resampleReadLen);
}

void RegionShardEngine::process(std::uint32_t from, std::uint32_t to) {
  const Shard& shard = context_->shard;
  // Windows starting within the first 100 bases are clamped to 0 instead of wrapping.
  const std::uint32_t a = from < kLag ? 0 : from - kLag;
  const std::uint32_t b = to < kLag ? 0 : to - kLag;
  // The first window also scans the lead-in. With shard [1000, 2000), extension 150 and windows of
  // 500, the scans are [850, 900), [900, 1400), [1400, 1900) and the tail [1900, 2750).
  if (from == shard.start && rangeBegin_ < a) scanWindow(rangeBegin_, a);
  scanWindow(a, b);
  // The last window makes up for the lag and runs on to the look-ahead end.
  if (to == shard.end && b < rangeEnd_) scanWindow(std::max(a, b), rangeEnd_);
  cutRegions(false);
}

void RegionShardEngine::followStretch() {
  rangeEnd_ = ownership_.follow(context_->reads, rangeEnd_, currentInterval()->end, contigLength(), neededPadding_,
                                neededEnd_, [this](std::uint32_t from, std::uint32_t to) {
                                  // Each further piece is scanned and cut at once, as process does
                                  // for an ordinary window.
                                  scanWindow(from, to);
                                  cutRegions(false);
                                });
}

void RegionShardEngine::finishProfile() {
  // Following comes first because it may still extend the profile; only then is it truncated at
  // the work item's end and cut for the last time.
  followStretch();
  profile_.truncate(currentInterval()->end);
  cutRegions(true);
  ownership_.logRunCut(owner()->name().c_str(), context_->shard.contig);
}

void RegionShardEngine::cutRegions(bool final) {
  static ProfileTimer* const regionTimer = ProfileTimer::get("region");
  TimerScope timed(regionTimer);
  const Shard& shard = context_->shard;
  const std::uint32_t e =
      ownership_.cutRegions(profile_, final, shard.contig, shard.start, shard.end, currentIntervalIndex(),
                            currentInterval(), kMinRegion, kMaxRegion, [this](const Interval& piece) { processRegion(piece); });
  // The range start trails the cut by the lag, as the scan does.
  rangeBegin_ = e < kLag ? 0 : e - kLag;
  // Moves forward only, and no further than the end of the profile's last stretch.
  neededStart_ = std::max(neededStart_, std::min(rangeBegin_, profile_.lastEnd()));
}

std::uint32_t RegionShardEngine::fetchWindow(std::uint32_t start, std::uint32_t end, std::uint32_t readMask,
                                             std::list<Read*>& reads) {
  static ProfileTimer* const fetchRefTimer = ProfileTimer::get("fetch_ref");
  static ProfileTimer* const fetchTimer = ProfileTimer::get("fetch");
  const char* contig = context_->shard.contig;
  std::uint32_t e = start;
  {
    TimerScope timed(fetchRefTimer);
    refBases.resize(end - start);
    // -1 (unknown contig, read error) fails the run; 0 is past the contig end.
    const std::int32_t got = context_->reference->fetchOrThrow(owner()->name(), contig, start, end, refBases.data());
    // Returning `start` tells the caller that the window is empty; no reads are fetched for it.
    if (got <= 0) return start;
    // Near the contig end fewer bases may come back, and the reads are then asked for up to there
    // only: 250 bases from 900 give an end of 1150.
    e = start + static_cast<std::uint32_t>(got);
    refBases.resize(static_cast<std::size_t>(got));
    refStart = start;
    refEnd = e;
  }
  TimerScope timed(fetchTimer);
  context_->reads->getReads(start, e, readMask, reads);
  return e;
}

void RegionShardEngine::fetchRegion(activeregion::RegionAssembly& region, std::uint32_t readMask,
                                    std::list<Read*>& reads) {
  static ProfileTimer* const fetchRefTimer = ProfileTimer::get("fetch_ref");
  static ProfileTimer* const fetchRegionTimer = ProfileTimer::get("fetch_region");
  const Interval& padded = region.paddedRegion;
  {
    TimerScope timed(fetchRefTimer);
    region.refBases.resize(padded.end - padded.start);
    // -1 (unknown contig, read error) fails the run; 0 is past the contig end.
    const std::int32_t got = context_->reference->fetchOrThrow(owner()->name(), padded.contig, padded.start,
                                                               padded.end, region.refBases.data());
    region.refBases.resize(static_cast<std::size_t>(std::max(got, 0)));
    // Lower-case bases become N too, unlike in fetchWindow, which leaves the bases as they were
    // fetched.
    for (char& c : region.refBases)
      if (c != 'A' && c != 'C' && c != 'G' && c != 'T') c = 'N';
  }
  if (region.refBases.empty()) return;
  TimerScope timed(fetchRegionTimer);
  context_->reads->getReads(padded.start, padded.start + static_cast<std::uint32_t>(region.refBases.size()), readMask,
                            reads);
}

std::vector<char> RegionShardEngine::workItemMask(std::uint32_t start, std::uint32_t end) const {
  std::vector<char> mask(end - start, 0);
  const char* contig = context_->shard.contig;
  const Interval* q = currentInterval();
  int index = currentIntervalIndex();
  // All zeros when the work item lies on another contig or ends before the window.
  if (index < 0 || !sameContig(q->contig, contig) || start >= q->end) return mask;
  // Back from the current work item over the earlier ones the window reaches.
  for (const Interval* p = q;;) {
    // For window [100, 200), current item [150, 180) and earlier item [90, 120), offsets 0-19 and
    // 50-79 become 1. Items after the current one are not marked.
    for (std::uint32_t x = std::max(p->start, start); x < std::min(p->end, end); ++x) mask[x - start] = 1;
    // Stepping back is valid only inside the array of work items: index 0 is its first, and
    // contigInterval_ is not part of it.
    if (index == 0 || p == &contigInterval_) break;
    const Interval* prev = p - 1;
    // Stopping at the first item that ends before the window relies on the items being sorted by
    // position.
    if (!sameContig(prev->contig, q->contig) || prev->end <= start) break;
    p = prev;
    --index;
  }
  return mask;
}

AnnotationSite RegionShardEngine::annotationSite(std::uint32_t position, const Allele& ref, std::vector<Allele>& alts,
                                                 const std::vector<ReadClip>& clips, std::int32_t tumorSample,
                                                 std::int32_t normalSample) const {
  // The site borrows: its pointers lead to the arguments and to this engine's members, so it must
  // not outlive them, and the next fetchWindow changes the bases it shows.
  AnnotationSite site;
  site.position = position;
  site.ref = &ref;
  site.alts = &alts;
  site.reads = &clips;
  site.refStart = refStart;
  site.refEnd = refEnd;
  site.refBases = &refBases;
  site.samples = samples;
  site.inputIndexOfSample = inputIndexOfSample;
  site.sampleOfInputIndex = sampleOfInputIndex;
  site.header = header;
  site.context = context_;
  site.tumorSample = tumorSample;
  site.normalSample = normalSample;
  return site;
}

void RegionShardEngine::openParts(const std::string& areaInfoPath) {
  if (!areaInfoPath.empty()) {
    areaInfoPath_ = tempfile(areaInfoPath, 0);
    // An empty temporary path is treated like a failed open, and both end in the throw below.
    areaInfo_ = areaInfoPath_.empty() ? nullptr : openOutputStream(areaInfoPath_);
    if (areaInfo_ == nullptr) throw std::runtime_error("Failed to open areainfo file");
  }
  if (bamWriter_) bamWriter_->open(tempfile(bamOutput_, 4));
}

void RegionShardEngine::closeParts(std::string* areaInfoPath, std::string* bamPath) {
  if (areaInfo_ != nullptr) {
    // The member is cleared before the close, so that the destructor does not close the file again
    // after the throw. The result is checked because buffered output may fail only at this point.
    if (const int error = closeOutputStream(std::exchange(areaInfo_, nullptr)))
      throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", owner()->name().c_str(),
                                                  areaInfoPath_.c_str(), std::strerror(error)));
    if (areaInfoPath != nullptr) *areaInfoPath = areaInfoPath_;
  }
  if (bamWriter_ && bamWriter_->isOpen()) {
    // The caller's path is set only when a part was open; otherwise it keeps its value.
    if (bamPath != nullptr) *bamPath = bamWriter_->path();
    bamWriter_->close();
  }
}

}  // namespace onco
