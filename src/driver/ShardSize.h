// ShardSize.h: the shard size of a run that was given none: the default, or
// smaller where the genome or the intervals would make too few shards to keep
// a pool of threads busy; and the traverse group length of an interval run.
#pragma once
#include <cstdint>

// `defaultSize` above 0; `bases` is what the run's work items cover; `reads`
// what the inputs' indexes count, -1 when some input cannot tell (no cut then:
// a tiny input would pay for many shards, and a CRAM container that spans
// several shards is decoded once per shard). Never depends on the thread
// count, so a run cuts the same shards whatever -t says, and outputs whose
// compressed blocks end at shard ends come out byte for byte the same.
std::uint32_t chooseShardSize(std::uint32_t defaultSize, std::uint64_t bases, std::int64_t reads);

// The traverse group length of a run over an interval list that was given
// none: `span` is the genome its intervals stretch over (first start to last
// end, per contig). Each interval is a shard of its own, often a few hundred
// bases; handed out one by one, the threads would work on neighbouring
// intervals at once, and each would read the records of its neighbours on the
// way to its own (an index window holds several). Grouped neighbours are read
// by one thread in one pass. At most one shard's length, and enough groups for
// stealing to even out the threads; never depends on the thread count.
int chooseGroupRefLen(std::uint32_t shardSize, std::uint64_t span);
