// WalkerCache.h: the read cache as the traversal threads use it. The driver's
// cache over all inputs implements it; each traversal thread works on a clone.
#pragma once
#include <cstdint>
#include <memory>

class FAHandle;
class ReadCache;
struct Contig;

// A run without read inputs has no WalkerCache at all: the traversal then only
// steps through the reference. The driver's object (the source of the clones)
// lives for the whole run; a clone is used by one thread only.
class WalkerCache {
 public:
  virtual ~WalkerCache();

  // A cache for one traversal thread over the same inputs; `reference` is the
  // thread's own copy of the reference handle, or null. The clone must be
  // deleted before that copy.
  virtual std::unique_ptr<WalkerCache> clone(FAHandle* reference) const = 0;
  // Drops what every input keeps for `reference` (a thread's copy, once the
  // clone made with it is deleted), so nothing outlives the copy.
  virtual void releaseReference(FAHandle& reference) = 0;

  // What engines see as their context's read cache.
  virtual ReadCache* readCache() = 0;
  // Selects a contig by name; null when unknown. Changing contig drops the cached reads.
  virtual const Contig* setContig(const char* name) = 0;
  // Makes the cache hold the current contig's reads that overlap [start, end).
  virtual void advance(std::uint32_t start, std::uint32_t end) = 0;
  // Replaces the cached reads by the next batch of at most `maxCount` unmapped
  // reads; returns how many it holds, 0 when they are used up.
  virtual int fillUnmapped(int maxCount) = 0;
  // Read records taken from the inputs so far (kept or filtered); only grows.
  virtual std::int64_t readCount() const = 0;
  // The cached reads stored without bases that start in [start, end), and
  // whether a fetch of reads with bases has left one out (ReadCache).
  virtual std::int64_t readsWithoutBases(std::uint32_t /*start*/, std::uint32_t /*end*/) const { return 0; }
  virtual bool withheldReadsWithoutBases() const { return false; }
};
