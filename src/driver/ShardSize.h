// ShardSize.h: the shard size of a run that was given none: the default, or
// smaller where the genome or the intervals would make too few shards to keep
// a pool of threads busy.
#pragma once
#include <cstdint>

// `defaultSize` above 0; `bases` is what the run's work items cover; `reads`
// what the inputs' indexes count, -1 when some input cannot tell (no cut then:
// a tiny input would pay for many shards, and a CRAM container that spans
// several shards is decoded once per shard). Never depends on the thread
// count, so a run cuts the same shards whatever -t says, and outputs whose
// compressed blocks end at shard ends come out byte for byte the same.
std::uint32_t chooseShardSize(std::uint32_t defaultSize, std::uint64_t bases, std::int64_t reads);
