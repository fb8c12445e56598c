// RunReadCache.cpp: the run's read cache behind the traversal's interface.
#include "driver/RunReadCache.h"

#include <utility>

#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/ReadCache.h"

static std::vector<BAMHandle*> handlesOf(const std::vector<std::unique_ptr<BAMHandle>>& inputs) {
  std::vector<BAMHandle*> handles;
  for (const auto& input : inputs)
    handles.push_back(input.get());
  return handles;
}

RunReadCache::RunReadCache(std::vector<std::unique_ptr<BAMHandle>> inputs,
                           const std::vector<const ReadHeaderModifier*>& modifiers)
    : inputs_(std::move(inputs)),
      cache_(std::make_unique<ReadCache>(handlesOf(inputs_), modifiers)) {}

RunReadCache::RunReadCache(std::unique_ptr<ReadCache> copy) : cache_(std::move(copy)) {}

RunReadCache::~RunReadCache() {
  cache_.reset();
  inputs_.clear();
}

std::unique_ptr<WalkerCache> RunReadCache::clone(FAHandle* reference) const {
  return std::unique_ptr<WalkerCache>(new RunReadCache(cache_->clone(reference)));
}

void RunReadCache::releaseReference(FAHandle&) {}

const Contig* RunReadCache::setContig(const char* name) { return cache_->setContig(name); }

void RunReadCache::advance(std::uint32_t start, std::uint32_t end) { cache_->advance(start, end); }

int RunReadCache::fillUnmapped(int maxCount) { return cache_->fillUnmapped(maxCount); }

std::int64_t RunReadCache::readCount() const { return cache_->readCounter(); }
