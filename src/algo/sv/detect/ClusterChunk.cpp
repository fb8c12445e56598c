// ClusterChunk.cpp: one chunk of read-pair clustering, window by window.
#include "algo/sv/detect/ClusterChunk.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "algo/sv/detect/PackedMatch.h"
#include "algo/sv/detect/SvProgress.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace sv {
namespace {

struct KmerCache {
  std::vector<BASE_BIN_TYPE> rev;  // reverse-complemented words
  KmerSet kmers;
  int length = 0;
  int filler = 0;
};

// State of one task; the pair map and the insertion sides live for the chunk.
struct TaskState {
  // All keys are indexes into the shared seedEvidence. `rejected` holds, per first breakpoint, the
  // partners that failed to match, and `pairs` those that matched, so each outcome is remembered
  // instead of computed again.
  std::unordered_map<std::uint32_t, KmerCache> kmers;
  std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>> rejected;
  std::map<std::uint32_t, std::map<std::uint32_t, std::unique_ptr<BNDIndex>>> pairs;
  std::map<std::uint32_t, BNDIndex> insertionSides[2];
};

void buildKmerCache(const PointMtStruct& a, int seedLength, KmerCache& cache) {
  const int n = int(a.length());
  const std::size_t w = packedWords(std::size_t(n));
  cache.length = n;
  cache.filler = int(32 * w) - n;
  cache.rev.assign(w, 0);
  revCompWords(a.bases, w, cache.rev.data());
  // For 100 bases and seed length 20 there are 4 words and 28 filler bases, so windows start at 28
  // to 108 and give 81 k-mers without touching the filler.
  for (long s = cache.filler; s + seedLength <= long(32 * w); ++s)
    cache.kmers.insert(packedWindow(cache.rev.data(), s, seedLength));
}

ReadCache& threadClone(ClusterShared& shared) {
  std::lock_guard<std::mutex> lock(shared.cloneMutex);
  // Each thread keeps one clone and reuses it for later chunks, so the lock covers only the lookup
  // and the cloning. The copied reference handle is owned by `shared.references`; being held by
  // pointer, it stays put when that vector grows.
  std::shared_ptr<ReadCache>& slot = shared.clones[std::this_thread::get_id()];
  if (!slot) {
    FAHandle* ref = nullptr;
    if (shared.setup.reference) {
      shared.references.push_back(std::make_unique<FAHandle>(*shared.setup.reference));
      ref = shared.references.back().get();
    }
    slot = shared.setup.reads->clone(ref);
  }
  return *slot;
}

// Calls f(index, breakpoint) for each breakpoint of side `d` in the buckets
// [first, last), in ascending upper bound.
template <typename F>
void forEachInBuckets(const ClusterShared& shared, int d, SeedBucketMap::const_iterator first,
                      SeedBucketMap::const_iterator last, F&& f) {
  // A bucket gives its first index and the number of breakpoints of side d, but those of the other
  // side may lie between them. With first 5 and count 2, where 6 is of the other side, 5 and 7 are
  // visited.
  for (auto b = first; b != last; ++b) {
    std::uint32_t taken = 0;
    for (std::uint32_t i = b->second.first; taken < b->second.count && i < shared.seedEvidence.size();
         ++i) {
      PointMtStruct& p = *shared.seedEvidence[i];
      if (seedSide(p) != d) continue;
      ++taken;
      f(i, p);
    }
  }
}

// Reads are taken from ws to we, while cs and limit bound the breakpoints this chunk answers for;
// the scan windows may lie partly outside that range.
struct ScanWindow {
  std::uint32_t ws, we, cs, limit;
  std::int32_t contig;
  const char* name;
};

void clusterWindow(ClusterShared& shared, VCFCache& mates, ReadCache& reads, const ScanWindow& win,
                   TaskState& task) {
  static ProfileTimer* advanceTimer = ProfileTimer::get("advance2nd");
  static ProfileTimer* fetchTimer = ProfileTimer::get("fetch2nd");
  static ProfileTimer* processTimer = ProfileTimer::get("RPProcess");
  const ClusterSetup& s = shared.setup;
  {
    TimerScope t(advanceTimer);
    reads.advance(win.ws, win.we);
  }
  ReadList list;
  {
    TimerScope t(fetchTimer);
    reads.getReads(win.ws, win.we, s.readFlagMask, list);
  }
  mates.advance(win.ws, win.we);
  std::vector<const VCFCache::Event*> events;
  mates.getEvents(win.ws, win.we, events);
  // Without mate events no read of this window can be classified, so the rest is skipped.
  if (events.empty()) return;
  TimerScope t(processTimer);

  MateEvents grouped;
  for (const VCFCache::Event* e : events)
    if (std::uint32_t(e->pos) >= win.ws) {
      // Each line once, in the window it starts in: a damaged one would
      // leave its pair uncounted without a word.
      if (s.mateContigs) parseMateEvidence(*e, evidencePlace(s.mates->path(), *e), *s.mateContigs);
      grouped[std::string(e->line + e->idOffset)].push_back(e);
    }

  const std::uint32_t M = s.maxIntervalSpan;
  IntervalWindow windows[3][2];
  bool anyActive = false;
  for (int g = 0; g < 3; ++g)
    for (int d = 0; d < 2; ++d) {
      const IntervalSide& side = shared.intervals[std::size_t(g)][std::size_t(d)];
      auto c = side.find(std::uint32_t(win.contig));
      // Intervals are keyed by lower end, so one reaching into the window may start up to M before
      // it: ws 10000 and M 1200 look back to 8800. The floor at cs leaves earlier intervals to the
      // chunk that holds them, and the test avoids unsigned wrap.
      const std::uint32_t lo = win.ws > M ? std::max(win.cs, win.ws - M) : win.cs;
      const std::uint32_t hi = std::min(win.we, win.limit);
      if (c == side.end() || lo >= hi) continue;
      IntervalWindow& w = windows[g][d];
      w.first = c->second.lower_bound(lo);
      w.last = c->second.lower_bound(hi);
      w.active = w.first != w.last;
      anyActive |= w.active;
    }
  bool bits[3][2] = {};
  bool anyBit = false;
  const std::uint32_t G = shared.lookAhead;
  for (int g = 0; g < 3; ++g)
    for (int d = 0; d < 2; ++d) {
      const auto& maps = shared.seeds.sides[std::size_t(d)];
      if (std::size_t(win.contig) >= maps.size()) continue;
      const SeedBucketMap& map = maps[std::size_t(win.contig)];
      // Insertion breakpoints are accepted up to the look-ahead past the chunk, so that a side
      // inside it can meet a partner just beyond. The sums are 64-bit because they may pass the
      // 32-bit range.
      const std::uint64_t upper = g < 2 ? win.limit : std::uint64_t(win.limit) + G;
      const std::uint64_t lo = std::max<std::uint64_t>(win.cs, std::uint64_t(win.ws) + 1);
      // Buckets are keyed by upper bound, so a breakpoint that begins inside the window can have
      // its key up to the side's span past the window's end.
      const std::uint64_t hi = std::min<std::uint64_t>(upper, std::uint64_t(win.we) + shared.spans[d]);
      if (lo >= hi) continue;
      auto it = map.lower_bound(std::uint32_t(lo));
      bits[g][d] = it != map.end() && it->first < hi;
      anyBit |= bits[g][d];
    }
  if (!anyActive && !anyBit) return;

  PartialMatchOptions opt;
  opt.minDistance = long(s.minPairDistance);
  opt.maxDistance = long(s.maxPairDistance);
  opt.minLength = int(s.minSeqLength);
  opt.minFlank = int(s.seedFactor);
  opt.shiftRange = s.shiftRange;
  opt.seedLength = shared.seedLength;
  // Two bits per base: seed length 20 keeps the low 40 bits. From 32 on the shift would be 64 or
  // more, which is undefined, hence the separate case.
  opt.seedMask = shared.seedLength >= 32 ? ~0ull : (1ull << (2 * shared.seedLength)) - 1;

  ClassifiedRead cr;
  for (const Read* r : list) {
    if (!classifyRead(*r, win.ws, win.we, win.name, *s.filter, grouped, s.tumorIndex, s.minMapq, cr))
      continue;
    const int g = cr.group;
    const int f = cr.forward ? 1 : 0;
    std::uint32_t m = 0;
    if (g != 2) {
      auto it = s.contigNumbers->find(cr.mateContig);
      // Group 2 needs no mate contig and leaves m at 0; in the other groups a read whose mate
      // contig has no number is dropped.
      if (it == s.contigNumbers->end()) continue;
      m = std::uint32_t(it->second);
    }
    // Interval counting comes before the seed test, so existing pairs and insertions gain evidence
    // even where no seed breakpoint is near.
    countIntervals(windows[g][f], m, cr.pos, g, cr.tumor, f, cr.matePos);
    // A set bit also proves that the contig is within the side's bucket maps, which the indexing
    // below relies on.
    if (!bits[g][f]) continue;
    const SeedBucketMap& near = shared.seeds.sides[std::size_t(f)][std::size_t(win.contig)];
    SeedBucketMap::const_iterator nFirst, nLast;
    if (g == 2) {
      if (!s.insertions) continue;
      if (!seedBucketRange(near, nFirst, nLast, cr.pos, win.cs, std::int64_t(win.limit) + G,
                           shared.spans[f]))
        continue;
      forEachInBuckets(shared, f, nFirst, nLast, [&](std::uint32_t i, PointMtStruct& p) {
        // The first read to reach a breakpoint creates its entry; later ones only count, tumor
        // reads in E2 and others in E4, the fields pairInsertionSides reads.
        auto [it, fresh] = task.insertionSides[f].try_emplace(i);
        if (fresh) it->second.side1 = &p;
        ++(cr.tumor ? it->second.E2 : it->second.E4);
      });
      continue;
    }
    if (!s.pairs) continue;
    // Group 0 joins opposite sides and group 1 equal ones: f = 1 looks for mates on side 0 in
    // group 0 and on side 1 in group 1.
    const int fm = g == 0 ? 1 - f : f;
    if (!seedBucketRange(near, nFirst, nLast, cr.pos, win.cs, win.limit, shared.spans[f])) continue;
    const auto& mateMaps = shared.seeds.sides[std::size_t(fm)];
    if (m >= mateMaps.size()) continue;
    SeedBucketMap::const_iterator mFirst, mLast;
    // The mate may lie anywhere on its contig, so its range is not held to the chunk.
    if (!seedBucketRange(mateMaps[m], mFirst, mLast, cr.matePos, 0, 2147483647, shared.spans[fm]))
      continue;
    forEachInBuckets(shared, f, nFirst, nLast, [&](std::uint32_t ia, PointMtStruct& a) {
      // This creates an entry even if nothing is ever rejected. The clean-up in ClusterPairsChunk
      // walks `rejected` to find the k-mer caches to drop, so a breakpoint missing here would keep
      // its cache.
      auto& rejected = task.rejected[ia];
      auto& mine = task.pairs[ia];
      auto cached = task.kmers.find(ia);
      if (cached == task.kmers.end()) {
        cached = task.kmers.emplace(ia, KmerCache{}).first;
        buildKmerCache(a, shared.seedLength, cached->second);
      }
      if (long(a.length()) < long(s.minSeqLength)) return;
      const KmerCache& kc = cached->second;
      forEachInBuckets(shared, fm, mFirst, mLast, [&](std::uint32_t ib, PointMtStruct& b) {
        // A pair is handled only from its lower index, so the same two breakpoints cannot be
        // stored twice in swapped order.
        if (ib <= ia || rejected.count(ib)) return;
        auto known = mine.find(ib);
        if (known != mine.end()) {
          ++(cr.tumor ? known->second->E4 : known->second->E5);
          return;
        }
        std::unique_ptr<BNDIndex> pair;
        // The sequence comparison runs when two breakpoints first meet; a null result is
        // remembered as a rejection, and the read that led to a match is counted at once.
        partialMatchPair(a, b, kc.kmers, kc.rev.data(), kc.length, kc.filler,
                         std::uint32_t(win.contig), m, *s.groups, opt, pair);
        if (!pair) {
          rejected.insert(ib);
          return;
        }
        ++(cr.tumor ? pair->E4 : pair->E5);
        mine.emplace(ib, std::move(pair));
      });
    });
  }
}

}  // namespace

void ClusterPairsChunk(ClusterShared& shared, std::int32_t contig, std::uint32_t cs,
                       std::uint32_t ce, ChunkResult& result) {
  const ClusterSetup& s = shared.setup;
  const Contig& ctg = *(*s.contigs)[std::size_t(contig)];
  VCFCache mates(*s.mates);
  mates.setContig(ctg.name);
  ReadCache& reads = threadClone(shared);
  reads.setContig(ctg.name);

  const std::uint32_t E = ctg.end;
  const std::uint32_t G = shared.lookAhead;
  // Breakpoint upper bounds can pass the contig's end by up to a span, so the limit allows for
  // that before it is cut to the chunk's end.
  const std::uint64_t reach = std::uint64_t(E) + std::max(shared.spans[0], shared.spans[1]) + 1;
  ScanWindow win{0, 0, cs, std::uint32_t(std::min<std::uint64_t>(ce, reach)), contig, ctg.name};
  // Taking the maximum first floors the start at 0: with a look-back of 1000, cs 300 starts at 0
  // and cs 5000 at 4000.
  win.ws = std::max(cs, shared.lookBack) - shared.lookBack;
  TaskState task;
  const std::uint64_t stop = std::uint64_t(ce) + G;
  while (win.ws < stop && win.ws < E) {
    win.we = win.ws + s.windowLength;
    clusterWindow(shared, mates, reads, win, task);
    // Drop what the scan can no longer reach.
    for (auto it = task.rejected.begin(); it != task.rejected.end();) {
      // The next window asks only for upper bounds above its start, which is this window's end.
      // Matched pairs are not dropped, since they are the chunk's result.
      if (upperBound(*shared.seedEvidence[it->first]) < win.we) {
        task.kmers.erase(it->first);
        it = task.rejected.erase(it);
      } else {
        ++it;
      }
    }
    if (win.we >= stop || win.we >= E) break;
    win.ws = win.we;
  }

  if (s.pairs)
    for (auto& [a, partners] : task.pairs)
      for (auto& [b, pair] : partners) result.pairs.push_back(std::move(pair));
  if (s.insertions && !task.insertionSides[0].empty() && !task.insertionSides[1].empty()) {
    for (const auto& [i, x] : task.insertionSides[1])
      for (const auto& [j, y] : task.insertionSides[0])
        if (pairInsertionSides(x, y, std::uint32_t(contig), s.maxInsertionGap, s.minReadPairSupport,
                               result.insertions, false))
          break;
    // The same entries are tried again from the other side with `order` reversed; the first round
    // took them as const and used none up.
    for (const auto& [i, x] : task.insertionSides[0])
      for (const auto& [j, y] : task.insertionSides[1])
        if (pairInsertionSides(x, y, std::uint32_t(contig), s.maxInsertionGap, s.minReadPairSupport,
                               result.insertions, true))
          break;
  }

  std::lock_guard<std::mutex> lock(shared.progressMutex);
  // Only the chunk's own bases count, not the look-back and look-ahead it shares with its
  // neighbours, so overlaps are not added twice.
  const std::uint64_t done = std::min(ce, E) - cs;
  const std::uint64_t old = shared.progress;
  shared.progress += done;
  reportProgress(stderr, "TNsv 3rd stage", old, shared.progress, shared.totalLength, shared.startTime);
}

}  // namespace sv
