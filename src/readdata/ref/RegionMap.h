// RegionMap.h: ranges per contig, the form of the --shard specification and of the run's intervals.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/ref/Contig.h"
#include "readdata/ref/Interval.h"

// Contig name (byte-wise order) -> ranges. Every Interval's contig points at the text of
// its own map key, so the pointers stay valid while the map (or a map moved from it)
// lives. Copying a RegionMap copies pointers into the source's keys: don't.
using RegionMap = std::map<std::string, std::vector<Interval>>;

// Appends the comma-separated region strings of `text` (cut in place) to `regions`.
// Empty pieces are skipped. On a piece that does not parse, writes
// "Failed to parse interval string <piece>" to stderr and returns false; the pieces
// before it stay added.
bool parseShardSpec(char* text, RegionMap& regions);

// Checks the --shard ranges against the contigs of the run (the reference's): false, with
// the reason on stderr, for a contig not among them ("NO_COOR" excepted) or a range that
// starts past its contig's end. Either would make a part that silently holds nothing.
bool checkShardRanges(const RegionMap& regions, const std::vector<Contig>& contigs);

// Sorts and merges the ranges of every contig (overlapping or touching ranges join,
// empty ones are dropped) and removes contigs that had no ranges at all. Returns the
// number of ranges left.
std::int64_t mergeRegionMap(RegionMap& regions);
