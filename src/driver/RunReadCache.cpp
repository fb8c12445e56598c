// RunReadCache.cpp: the run's read cache behind the traversal's interface.
#include "driver/RunReadCache.h"

#include <utility>

#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"

// Traversal threads start their regions where another thread's reading has
// shown that every record before ends before them, rather than at the index's
// coarser offsets: with `learn`, each input's clones share what they learn.
static std::vector<BAMHandle*> handlesOf(const std::vector<std::unique_ptr<BAMHandle>>& inputs, bool learn) {
  std::vector<BAMHandle*> handles;
  for (const auto& input : inputs) {
    if (learn)
      input->learnRegionStarts();
    handles.push_back(input.get());
  }
  return handles;
}

RunReadCache::RunReadCache(std::vector<std::unique_ptr<BAMHandle>> inputs,
                           const std::vector<const ReadHeaderModifier*>& modifiers, bool learnStarts)
    : inputs_(std::move(inputs)),
      cache_(std::make_unique<ReadCache>(handlesOf(inputs_, learnStarts), modifiers)) {}

RunReadCache::RunReadCache(CopyKey, std::unique_ptr<ReadCache> copy) : cache_(std::move(copy)) {}

RunReadCache::~RunReadCache() {
  cache_.reset();
  inputs_.clear();
}

std::unique_ptr<WalkerCache> RunReadCache::clone(FAHandle* reference) const {
  return std::make_unique<RunReadCache>(CopyKey(), cache_->clone(reference));
}

void RunReadCache::releaseReference(FAHandle&) {}

const Contig* RunReadCache::setContig(const char* name) { return cache_->setContig(name); }

void RunReadCache::advance(std::uint32_t start, std::uint32_t end) { cache_->advance(start, end); }

int RunReadCache::fillUnmapped(int maxCount) { return cache_->fillUnmapped(maxCount); }

std::int64_t RunReadCache::readCount() const { return cache_->readCounter(); }

std::int64_t RunReadCache::readsWithoutBases(std::uint32_t start, std::uint32_t end) const {
  return cache_->countWithoutBases(start, end);
}

bool RunReadCache::withheldReadsWithoutBases() const { return cache_->withheldReadsWithoutBases(); }
