// RealignTargets.h: finding the reference stretches to realign (targets) from
// known indels and from the indels of the reads themselves.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "readdata/ref/Interval.h"
#include "readdata/vcf/VCFCache.h"

class ReadCache;

namespace realign {

// Allele classes: 0 empty list, 1 SNP, 2 multi-nucleotide, 3 indel, 4 mixed,
// 5 symbolic or unusable.
int classifyAlleles(std::int32_t refLength, const std::vector<std::string_view>& alts);
// Splits an ALT column at ',' and classes it.
int classifyAltColumn(std::int32_t refLength, std::string_view altColumn);

struct TargetEvent {
  enum Kind : std::uint32_t { kPoint = 1, kIndel = 2 };

  TargetEvent(std::uint32_t lociStart, std::uint32_t lociStop, std::int32_t farest, std::uint32_t kind);
  void merge(const TargetEvent& newer);
  bool cleanable() const { return start >= 0 && stop >= start && stop - start < 500; }
  // Where reads of the target begin to be held back.
  std::uint32_t bound() const {
    return start == -1 ? lociStart : std::max(lociStart, static_cast<std::uint32_t>(start));
  }

  std::uint32_t lociStart;
  std::uint32_t lociStop;
  std::int32_t farestPos;
  std::int32_t start = -1;  // inclusive span to realign; -1 without indel
  std::int32_t stop = -1;
  std::uint32_t kind;
  std::vector<std::uint32_t> points;
};

// The read filter of target evidence: unmapped, secondary, QC-failed,
// duplicate, MAPQ 0 or 255, mate on another contig.
constexpr std::uint32_t kTargetReadMask = 0x4 | 0x100 | 0x200 | 0x400 | (static_cast<std::uint32_t>(1 | 4 | 8) << 16);

// Per engine, per shard. The known-sites caches and the read cache are the
// engine's and must outlive the finder's use of them.
class TargetFinder {
 public:
  // Starts a shard: no pending targets, interval cursor at 0. `intervals`
  // (sorted, merged) restrict targets when `useIntervals`; null or empty: the
  // contig has none.
  void beginShard(bool useIntervals, const std::vector<Interval>* intervals);
  // Evidence over [from, to) of the current contig; appends to or merges into
  // the pending list.
  void createTargets(std::uint32_t from, std::uint32_t to, const std::vector<VCFCache*>& known, ReadCache& reads);

  std::vector<TargetEvent>& pending() { return pending_; }

  // Debug lines to standard error for positions of [shardStart, shardEnd):
  // bit 8 each created event, bit 16 each position's evidence.
  void setDebug(std::int32_t level, const char* contig, std::uint32_t shardStart, std::uint32_t shardEnd) {
    debugLevel_ = level;
    contig_ = contig;
    shardStart_ = shardStart;
    shardEnd_ = shardEnd;
  }

 private:
  struct LocusState {
    bool indel = false;
    bool point = false;
    bool insertion = false;
    std::int32_t farestPos = -1;
  };

  void addKnownEvents(std::uint32_t from, std::uint32_t to, const std::vector<VCFCache*>& known);
  void addReadEvidence(std::uint32_t from, std::uint32_t to, ReadCache& reads);

  std::vector<LocusState> loci_;
  std::vector<TargetEvent> pending_;
  bool useIntervals_ = false;
  const std::vector<Interval>* intervals_ = nullptr;
  std::size_t cursor_ = 0;
  std::vector<const VCFCache::Event*> events_;
  std::int32_t debugLevel_ = 0;
  const char* contig_ = "";
  std::uint32_t shardStart_ = 0;
  std::uint32_t shardEnd_ = 0;
};

}  // namespace realign
