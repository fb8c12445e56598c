// RunReadCache.h: the run's read cache over its opened inputs, as the traversal
// threads use it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/WalkerCache.h"

class BAMHandle;
class ReadHeaderModifier;

// The driver's instance owns the input handles and the cache over them (the
// cache goes first: its cursors read through the handles). A clone holds a
// per-thread copy of the cache only and must be deleted before the driver's
// instance.
class RunReadCache : public WalkerCache {
 public:
  // Builds the merged header over `inputs`; throws std::runtime_error when the
  // headers do not merge (every problem printed on stderr first). With
  // `learnStarts`, the clones share where regions may start (for runs on
  // several threads).
  RunReadCache(std::vector<std::unique_ptr<BAMHandle>> inputs,
               const std::vector<const ReadHeaderModifier*>& modifiers, bool learnStarts);
  ~RunReadCache() override;

  std::unique_ptr<WalkerCache> clone(FAHandle* reference) const override;
  // What only clone() can make: the clone's constructor is public for
  // std::make_unique alone.
  class CopyKey {
    friend class RunReadCache;
    CopyKey() = default;
  };
  // clone()'s: a per-thread copy of the cache, over the driver's instance's inputs.
  RunReadCache(CopyKey, std::unique_ptr<ReadCache> copy);
  // BAM inputs keep nothing for a reference.
  void releaseReference(FAHandle& reference) override;
  ReadCache* readCache() override { return cache_.get(); }
  const Contig* setContig(const char* name) override;
  void advance(std::uint32_t start, std::uint32_t end) override;
  int fillUnmapped(int maxCount) override;
  std::int64_t readCount() const override;
  std::int64_t readsWithoutBases(std::uint32_t start, std::uint32_t end) const override;
  bool withheldReadsWithoutBases() const override;

 private:
  std::vector<std::unique_ptr<BAMHandle>> inputs_;  // the driver's instance only
  std::unique_ptr<ReadCache> cache_;
};
