// BndPairRecords.h: breakend pairs and insertions as records: the insertion
// candidate of two neighbouring breakpoints, the pairing of single-sided
// insertion entries, their scores and VCF lines, the passes that write those
// lying near breakpoints other calls used, and the used-position table.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/detect/PointMtStruct.h"
#include "algo/sv/detect/SvRecordWriter.h"

class FAHandle;
struct Contig;

namespace sv {

class QualScore;

constexpr std::uint32_t kNoDistance = 2147483647;

// Positions used by calls, per contig, with their counts: entry 0 for
// breakpoints of side 'L', entry 1 for the others.
struct UsedPositionTable {
  std::map<std::string, std::map<std::uint32_t, std::uint32_t>, std::less<>> bySide[2];
};

// Contig -> key -> pairs; the map owns them.
using BreakendPairMap =
    std::map<std::string, std::map<std::uint32_t, std::vector<std::unique_ptr<BNDIndex>>>>;
// Contig -> position -> insertions.
using InsertionMap = std::map<std::string, std::map<std::uint32_t, std::vector<BNDIndex>>>;

// What the pair and insertion writers need. Every member outlives the calls;
// `reference` may be null; `contigs` are addressed by a pair's contig indexes.
struct PairWriteContext {
  std::string& out;
  const SvWriterState& writer;
  GroupList& groups;
  const QualScore& score;
  int scoreSwitch = 0;
  double threshold = 30;
  FAHandle* reference = nullptr;
  const std::vector<const Contig*>& contigs;
  std::uint64_t pairsWritten = 0;  // breakend pairs, two lines each: the run's SV count takes them
};

// Records x and y flanking an insertion: both supported by more than
// `minSupport` reads and both clips at least 20 bases; then one entry with
// side1 the non-'R' record and side2 the 'R' one is appended.
bool insertionCandidate(PointMtStruct& x, PointMtStruct& y, std::uint32_t contig,
                        std::uint32_t minSupport, std::vector<BNDIndex>& out);

// Pairs single-sided insertion entries x and y (record in side1, counts in E2
// and E4) into `out` at the pair's pos1. True when the pairing is decided
// (paired, or y lies beyond `maxGap`), false to try further.
bool pairInsertionSides(const BNDIndex& x, const BNDIndex& y, std::uint32_t contig, long maxGap,
                        std::uint32_t minReadPairSupport,
                        std::map<std::uint32_t, std::vector<BNDIndex>>& out, bool order);

// Distance to the nearest position used by the other side's calls: forwards
// for 'L', backwards otherwise; kNoDistance when there is none.
std::uint32_t usedDistance(const UsedPositionTable& table, std::string_view contig,
                           std::uint32_t pos, char side);

// Consumes both records and writes the two breakend lines.
void writePairRecord(const BNDIndex& pair, std::uint32_t usedDist, PairWriteContext& ctx);
// Writes the still available pairs with E4 = 0 lying within `limit` of a used
// position on either side.
void writePairsNearUsed(const BreakendPairMap& pairs, const UsedPositionTable& table,
                        std::uint32_t limit, PairWriteContext& ctx);
// Consumes both records and writes one "<INS>" line.
void writeInsertionRecord(const BNDIndex& insertion, std::uint32_t distR, std::uint32_t distL,
                          PairWriteContext& ctx, std::uint64_t& counter);
// Writes the insertions whose weak sides lie near used positions.
void writeInsertionsNearUsed(const InsertionMap& insertions, const UsedPositionTable& table,
                             std::uint32_t limit, std::uint32_t minCount, PairWriteContext& ctx,
                             std::uint64_t& counter);
// Frees every pair of the map.
void releasePairs(BreakendPairMap& pairs);

}  // namespace sv
