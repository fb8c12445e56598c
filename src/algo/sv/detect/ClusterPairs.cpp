// ClusterPairs.cpp: the seed index, the chunk tasks of the read-pair scan and
// the six resolution passes that follow it.
#include "algo/sv/detect/ClusterPairs.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "algo/sv/detect/ClusterChunk.h"
#include "base/timing/ProfileTimer.h"
#include "base/system/SystemInfo.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/TimerScope.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/cache/ReadCache.h"

namespace sv {

// Scans the reads for abnormal pairs in parallel and turns the findings, with those of earlier
// stages, into records. ClusterPairs builds the seed index and scan distances first, then cuts the
// contigs into chunks whose tasks share one ClusterShared but fill separate result slots. The
// slots are merged in chunk order into position-keyed maps. Six passes then run in a fixed order,
// the older pairs and insertions before the new ones, because they share one recording of used
// positions.
EvidenceTotals evidenceTotals(const BreakendPairMap& pairs, const InsertionMap& insertions) {
  EvidenceTotals t;
  auto add = [&t](const BNDIndex& b) {
    t.e2 += b.E2;
    t.e3 += b.E3;
    t.e4 += b.E4;
    t.e5 += b.E5;
  };
  for (const auto& [c, byPos] : pairs)
    for (const auto& [p, list] : byPos)
      for (const auto& b : list) add(*b);
  for (const auto& [c, byPos] : insertions)
    for (const auto& [p, list] : byPos)
      for (const BNDIndex& b : list) add(b);
  return t;
}

namespace {

struct Chunk {
  std::int32_t contig;
  std::uint32_t start, end;
};

// Runs the chunks, on the pool when there is one; the first failure in chunk
// order is thrown once every chunk has ended.
void runChunks(ClusterShared& shared, const std::vector<Chunk>& chunks,
               std::vector<ChunkResult>& results) {
  // Task i writes to results[i] alone, so the slots need no lock; the vector must already have its
  // full size.
  runTasks(shared.setup.pool, chunks.size(), [&](std::size_t i) {
    ClusterPairsChunk(shared, chunks[i].contig, chunks[i].start, chunks[i].end, results[i]);
  });
}

}  // namespace

void ClusterPairs(const ClusterSetup& s, ClusterInputs& in) {
  ClusterShared shared(s, in.intervals);
  const double seedStart = wallClockSeconds();
  shared.seedLength = seedLengthFor(s.seedFactor, s.minSeqLength);
  buildSeedIndex(*s.evidence, *s.contigNumbers, s.minSupport, shared.seedLength, shared.seeds,
                 shared.seedEvidence);
  shared.spans[0] = 520;
  shared.spans[1] = std::uint32_t(s.intervalMargin + 520);
  // The larger of the widest known interval and the wider span: with a margin of 100, spans[1] is
  // 620, so a widest interval of 400 gives 620 and one of 900 gives 900.
  shared.lookBack = std::max<std::uint32_t>(s.maxIntervalSpan, shared.spans[1]);
  shared.lookAhead = std::uint32_t(s.maxInsertionGap + 480);
  if (s.verbose) {
    std::fprintf(stderr, "Set seed 32 takes %g\n", wallClockSeconds() - seedStart);
    std::fprintf(stderr, "Before ClusterPairs2: Current mem: %d; peak mem: %d\n",
                 int(residentMemoryBytes() >> 20), int(peakMemoryBytes() >> 20));
  }

  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < s.contigs->size(); ++i) {
    const Contig& c = *(*s.contigs)[i];
    shared.totalLength += c.end - c.start;
    // The counter is 64-bit so that adding chunkLength near the 32-bit limit cannot wrap. The last
    // chunk's end is not clipped: a contig from 0 to 2,500,000 with the default length gives
    // starts 0, 1,000,000 and 2,000,000, and the last end is 3,000,000.
    for (std::uint64_t x = c.start; x < c.end; x += s.chunkLength)
      chunks.push_back({std::int32_t(i), std::uint32_t(x), std::uint32_t(x + s.chunkLength)});
  }
  std::vector<ChunkResult> results(chunks.size());
  {
    static ProfileTimer* timer = ProfileTimer::get("BAMTrav");
    TimerScope t(timer);
    shared.startTime = wallClockSeconds();
    runChunks(shared, chunks, results);
  }

  // Chunk order, as one thread would have added them.
  BreakendPairMap newPairs;
  InsertionMap newInsertions;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const char* name = (*s.contigs)[std::size_t(chunks[i].contig)]->name;
    for (auto& pair : results[i].pairs) {
      // Read before the pair is moved into the map, since the pointer is empty afterwards.
      const std::uint32_t pos = pair->side1->pos;
      newPairs[name][pos].push_back(std::move(pair));
    }
    if (!results[i].insertions.empty()) {
      auto& byPos = newInsertions[name];
      // If two chunks found insertions at the same position, try_emplace keeps the list of the
      // earlier chunk.
      for (auto& [pos, list] : results[i].insertions) byPos.try_emplace(pos, std::move(list));
    }
  }
  results.clear();
  // Summed before the passes, which release the pairs these counts live in.
  if (s.scanTotals) {
    EvidenceTotals a = evidenceTotals(in.pairs, in.insertions);
    EvidenceTotals b = evidenceTotals(newPairs, newInsertions);
    *s.scanTotals = {a.e2 + b.e2, a.e3 + b.e3, a.e4 + b.e4, a.e5 + b.e5};
  }

  auto stage = [](const char* name) { return ProfileTimer::get(name); };
  {
    TimerScope t(stage("BRNResolve"));
    if (s.pairs)
      resolveBndPairs(in.pairs, in.write, in.recording, s.minGap, s.maxGap, s.gapMargin, true);
  }
  {
    TimerScope t(stage("INSResolve"));
    if (s.insertions)
      resolveInsPairs(in.insertions, in.write, in.recording, s.minReadPairSupport, true,
                      in.recordCount);
  }
  {
    // Needs the used positions recorded so far, so it follows the two resolution passes above.
    TimerScope t(stage("DCBNDTrav"));
    if (s.pairs) writePairsNearUsed(in.pairs, in.recording.used, s.nearLimit, in.write);
  }
  // The older pairs have had their last reader here; freeing them now lowers memory before the
  // second round.
  if (s.pairs) releasePairs(in.pairs);
  {
    TimerScope t(stage("DCINSTrav"));
    if (s.insertions)
      writeInsertionsNearUsed(in.insertions, in.recording.used, s.nearLimit, s.minReadPairSupport,
                              in.write, in.recordCount);
  }
  {
    TimerScope t(stage("BRNResolve2ndRnd"));
    if (s.pairs)
      resolveBndPairs(newPairs, in.write, in.recording, s.minGap, s.maxGap, s.gapMargin, false);
  }
  if (s.pairs) releasePairs(newPairs);
  {
    TimerScope t(stage("INSResolve2ndRnd"));
    if (s.insertions)
      resolveInsPairs(newInsertions, in.write, in.recording, s.minReadPairSupport, false,
                      in.recordCount);
  }
}

}  // namespace sv
