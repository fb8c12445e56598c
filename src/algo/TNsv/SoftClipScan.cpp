// SoftClipScan.cpp: clip extraction, clustering by locus and side, the
// support check against unclipped reads and the final filter of a window.
#include "algo/TNsv/SoftClipScan.h"

#include <algorithm>
#include <climits>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <string_view>

#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"

namespace sv {

namespace {

// Support checks of a window go to the pool only above this many candidates:
// small windows would pay more for the tasks than they save.
constexpr std::size_t kTaskThreshold = 100;
// Clustered clips must agree on this many aligned bases next to the breakpoint.
constexpr std::uint32_t kAlignedAgreement = 25;

using Side = std::vector<SoftClipStruct>;
using Locus = std::array<Side, 2>;

bool isTumor(const Read& r, int tumorIndex) {
  return r.readGroup && r.readGroup->sampleIndex == tumorIndex;
}

std::uint32_t opCode(const Read& r, int i) { return r.cigarOp(i) & 15; }
std::uint32_t opLen(const Read& r, int i) { return r.cigarOp(i) >> 4; }
bool consumesRef(std::uint32_t op) {
  return op == kCigarMatch || op == kCigarDel || op == kCigarRefSkip || op == kCigarEqual || op == kCigarDiff;
}
bool consumesQuery(std::uint32_t op) {
  return op == kCigarMatch || op == kCigarIns || op == kCigarSoftClip || op == kCigarEqual || op == kCigarDiff;
}
bool isAlignedOp(std::uint32_t op) { return op == kCigarMatch || op == kCigarEqual || op == kCigarDiff; }

// The clipped records of one tumor read, and whether it had clip blocks.
struct ReadClips {
  int blocks = 0;
  std::vector<SoftClipStruct> records;
};

// Keeps a clip with bases on both sides and an aligned part longer than two
// thirds of the clip.
void addClip(ReadClips& out, std::uint32_t pos, std::uint32_t side, const char* clip, std::uint32_t clipLen,
             const char* aligned, std::uint32_t alignedLen, std::uint32_t mapq) {
  if (clipLen == 0 || alignedLen == 0 || !(alignedLen * 1.5 > clipLen)) return;
  SoftClipStruct s;
  s.pos = pos;
  s.clipSeq = clip;
  s.clipLen = clipLen;
  s.alignedSeq = aligned;
  s.alignedLen = alignedLen;
  s.side = side;
  s.mapqSum = mapq;
  out.records.push_back(s);
}

// Clip blocks at the read's ends, inside the read's fragment. Inner soft clips
// are reported and ignored, as are inner insertions.
ReadClips extractClips(Read& r, const SoftClipWindow& w) {
  ReadClips out;
  std::uint32_t lo = 0, hi = UINT32_MAX;
  clipToFragment(r, lo, hi, -1);
  const int n = r.cigarLen;
  // The reading spells a deletion at either end as N (Read): it is evidence
  // of nothing, so the clip beside it is a clip at the first or last aligned
  // base, as it would be without it.
  const Read::MatchElements matches = r.matchElements();
  const std::uint32_t alignedStart = r.alignedStart(), alignedEnd = r.alignedEnd();
  // The element next to i towards the read's start (step -1) or end (+1),
  // past hard clips and edge skips; -1 when there is none.
  const auto beside = [&](int i, int step) {
    for (int j = i + step; j >= 0 && j < n; j += step)
      if (opCode(r, j) != kCigarHardClip && !matches.edgeSkip(j, opCode(r, j))) return j;
    return -1;
  };
  // Most reads have no clip: their bases are decoded only when a clip or a
  // candidate needs them.
  const char* bases = nullptr;
  const auto len = static_cast<std::uint32_t>(std::max(r.len, 0));
  std::uint32_t ref = r.pos, query = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t op = opCode(r, i), l = opLen(r, i);
    const bool clip = op == kCigarSoftClip || op == kCigarIns;
    const bool leading = clip && beside(i, -1) < 0;
    const bool trailing = clip && !leading && beside(i, 1) < 0;
    // A clip at an end stands at the aligned base next to it.
    const std::uint32_t clipAt = leading ? alignedStart : trailing ? alignedEnd : ref;
    if (clip && lo <= clipAt && clipAt <= hi) {
      if ((leading || trailing) && !bases) bases = r.getBases();
      if (!leading && !trailing) {
        // The read cache refuses a soft clip between other elements (SAM
        // 1.4.6): one here is an insertion, which is no clip.
        assert(op != kCigarSoftClip);
      } else if (leading) {
        ++out.blocks;
        std::uint32_t clipLen = l;
        // An insertion right after the leading clip belongs to the clip.
        const int next = beside(i, 1);
        if (op == kCigarSoftClip && next >= 0 && opCode(r, next) == kCigarIns) clipLen += opLen(r, next);
        const std::uint32_t cut = std::min(query + clipLen, len);
        if (w.scanStart <= alignedStart && query <= cut) {
          std::uint32_t cs = query;
          for (std::uint32_t k = query; k < cut; ++k)
            if (bases[k] == 'N') cs = k + 1;
          std::uint32_t ae = cut;
          while (ae < len && bases[ae] != 'N') ++ae;
          addClip(out, alignedStart, 0, bases + cs, cut - cs, bases + cut, ae - cut, r.mapq);
        }
      } else {
        ++out.blocks;
        std::uint32_t clipLen = l, start = query;
        // An insertion right before the trailing clip belongs to the clip.
        const int prev = beside(i, -1);
        if (op == kCigarSoftClip && prev >= 0 && opCode(r, prev) == kCigarIns) {
          clipLen += opLen(r, prev);
          start -= opLen(r, prev);
        }
        if (alignedEnd <= w.scanEnd && start <= len) {
          const std::uint32_t stop = std::min(start + clipLen, len);
          std::uint32_t as = 0;
          for (std::uint32_t k = 0; k < start; ++k)
            if (bases[k] == 'N') as = k + 1;
          std::uint32_t ce = start;
          while (ce < stop && bases[ce] != 'N') ++ce;
          addClip(out, alignedEnd, 1, bases + start, ce - start, bases + as, start - as, r.mapq);
        }
      }
    }
    if (consumesQuery(op)) query += l;
    if (consumesRef(op)) ref += l;
  }
  return out;
}

// Files `s` under the first existing locus within `gap` of its position.
void addToLocus(std::map<std::uint32_t, Locus>& loci, const SoftClipStruct& s, int gap) {
  const std::int64_t p = s.pos;
  for (std::int64_t k = p - gap; k <= p + gap; ++k) {
    if (k < 0 || k > UINT32_MAX) continue;
    auto found = loci.find(static_cast<std::uint32_t>(k));
    if (found != loci.end()) {
      found->second[s.side].push_back(s);
      return;
    }
  }
  loci[s.pos][s.side].push_back(s);
}

bool joinsSeed(const SoftClipStruct& seed, const SoftClipStruct& r, bool synMode) {
  if (r.clipLen > seed.clipLen) return false;
  const char* seedClip = seed.side == 0 ? seed.clipSeq + (seed.clipLen - r.clipLen) : seed.clipSeq;
  if (std::memcmp(r.clipSeq, seedClip, r.clipLen) != 0) return false;
  std::uint32_t n = std::min(r.alignedLen, seed.alignedLen);
  if (!synMode) n = std::min(n, kAlignedAgreement);
  if (seed.side == 0) return std::memcmp(r.alignedSeq, seed.alignedSeq, n) == 0;
  return std::memcmp(r.alignedSeq + (r.alignedLen - n), seed.alignedSeq + (seed.alignedLen - n), n) == 0;
}

// Clusters one side of a locus; the best cluster, if any, becomes a candidate.
// Returns whether the side spans any bases.
bool clusterSide(Side& recs, std::uint32_t side, const TNsv::OncoSVAlgoParam& param,
                 std::array<std::uint32_t, 4>& lohi, std::vector<SoftClipStruct>& candidates) {
  if (recs.empty()) return false;
  std::int64_t lo = INT_MAX, hi = 0, anchor = side == 0 ? 0 : INT64_MAX;
  for (const SoftClipStruct& s : recs) {
    if (side == 0) {
      lo = std::min<std::int64_t>(lo, s.pos - std::min(s.clipLen, s.pos));
      hi = std::max<std::int64_t>(hi, std::int64_t{s.pos} + s.alignedLen);
      anchor = std::max<std::int64_t>(anchor, s.pos);
    } else {
      lo = std::min<std::int64_t>(lo, s.pos - std::min(s.alignedLen, s.pos));
      hi = std::max<std::int64_t>(hi, std::int64_t{s.pos} + s.clipLen);
      anchor = std::min<std::int64_t>(anchor, s.pos);
    }
  }
  lohi[side * 2] = static_cast<std::uint32_t>(lo);
  lohi[side * 2 + 1] = static_cast<std::uint32_t>(std::min<std::int64_t>(hi, UINT32_MAX));
  const std::int64_t span = side == 0 ? anchor - lo : hi - anchor;
  if (span <= 0) return false;
  const auto P = static_cast<std::uint32_t>(anchor);
  for (SoftClipStruct& s : recs) {
    const std::uint32_t d = side == 0 ? P - std::min(P, s.pos) : s.pos - std::min(P, s.pos);
    if (d > 0 && s.alignedLen < d) {
      s.state = 2;
      continue;
    }
    // Moving the breakpoint to the anchor hands d aligned bases to the clip.
    if (d > 0) {
      if (side == 0) {
        s.clipLen += d;
        s.alignedSeq += d;
      } else {
        s.clipSeq -= d;
        s.clipLen += d;
      }
      s.alignedLen -= d;
      s.pos = P;
    }
    s.state = 0;
  }
  if (recs.size() <= static_cast<std::size_t>(std::max(param.init_min_read_support, 0))) return true;
  std::vector<SoftClipStruct*> order;
  for (SoftClipStruct& s : recs) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(),
                   [](const SoftClipStruct* a, const SoftClipStruct* b) { return a->clipLen > b->clipLen; });
  const auto init = static_cast<std::uint32_t>(param.init_min_read_support);
  std::uint32_t bestCount = 0;
  bool haveBest = false;
  SoftClipStruct best;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const SoftClipStruct& seed = *order[i];
    if (seed.clipLen < static_cast<std::uint32_t>(param.min_mut_len)) break;
    if (seed.state != 0) continue;
    std::uint32_t count = seed.readCount, mapq = seed.mapqSum, members = 1, supported = 0;
    const char* aligned = seed.alignedSeq;
    std::uint32_t alignedLen = seed.alignedLen;
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      SoftClipStruct& r = *order[j];
      if (r.state == 2 || !joinsSeed(seed, r, param.syn_mode != 0)) continue;
      count += r.readCount;
      mapq += r.mapqSum;
      r.state = 1;
      if (r.alignedLen > seed.alignedLen) {
        aligned = r.alignedSeq;
        alignedLen = r.alignedLen;
      }
      if (++members == init + 1) supported = r.clipLen;
    }
    if (count > init && count > bestCount) {
      bestCount = count;
      haveBest = true;
      best = seed;
      best.alignedSeq = aligned;
      best.alignedLen = alignedLen;
      best.readCount = count;
      best.mapqSum = mapq;
      best.supportedClipLen = supported;
      best.maxPartialMatch = 0;
      best.state = 0;
    }
  }
  if (haveBest) candidates.push_back(best);
  return true;
}

// Whether `r` is itself clipped at `pos` on the candidate's side by more than
// `minMutLen` bases.
bool clippedAt(const Read& r, std::uint32_t pos, std::uint32_t side, std::uint32_t minMutLen) {
  std::uint32_t ref = r.pos, query = 0;
  std::int64_t firstStart = -1, firstQuery = 0, lastEnd = -1, lastQueryEnd = 0;
  for (int i = 0; i < r.cigarLen; ++i) {
    const std::uint32_t op = opCode(r, i), l = opLen(r, i);
    if (isAlignedOp(op)) {
      if (firstStart < 0) {
        firstStart = ref;
        firstQuery = query;
      }
      lastEnd = ref + l;
      lastQueryEnd = query + l;
    }
    if (consumesQuery(op)) query += l;
    if (consumesRef(op)) ref += l;
  }
  if (side == 0) return firstStart == pos && firstQuery > minMutLen;
  return lastEnd == pos && std::max(r.len, 0) - lastQueryEnd > minMutLen;
}

}  // namespace

void clipToFragment(const Read& read, std::uint32_t& start, std::uint32_t& end, int maxInsert) {
  start = std::max(start, read.pos);
  end = std::min(end, read.end);
  const std::int64_t t = read.insertSize;
  if (t == 0) return;
  if (maxInsert >= 0 && (maxInsert ? maxInsert : 100) < t) return;
  const std::uint16_t f = read.flag;
  if (!(f & 1) || (f & 4) || (f & 8) || ((f & 0x10) != 0) == ((f & 0x20) != 0)) return;
  // A mate placed past its contig's end is at no place.
  if (read.status & Read::malFormed) return;
  if (!(f & 0x10)) {
    if (std::int64_t{read.pos} <= std::int64_t{read.matePos} + t)
      end = static_cast<std::uint32_t>(std::min<std::int64_t>(end, read.pos + std::llabs(t)));
  } else if (std::int64_t{read.matePos} + 1 < std::int64_t{read.end}) {
    start = static_cast<std::uint32_t>(std::max<std::int64_t>(start, read.matePos));
  }
}

std::int64_t mapRefToRead(std::uint32_t pos, const std::vector<std::array<std::uint32_t, 3>>& triples) {
  for (const auto& t : triples)
    if (t[0] <= pos && pos < t[1]) return std::int64_t{pos} + t[2] - t[0];
  return -1;
}

void checkSoftClipSupport(const std::vector<const Read*>& unclipped, SoftClipStruct& c,
                          const std::array<std::uint32_t, 4>& lohi, std::uint32_t minMutLen, int tumorIndex) {
  c.state = 1;
  const std::uint32_t lo = lohi[c.side * 2], hi = lohi[c.side * 2 + 1];
  if (lo >= hi) return;
  const std::uint32_t k = std::min(minMutLen, c.clipLen), m = std::min(k, c.alignedLen);
  // The junction as the tumor reads it: clip and aligned bases around pos.
  std::string junction;
  if (c.side == 0)
    junction.assign(c.clipSeq + (c.clipLen - k), k).append(c.alignedSeq, m);
  else
    junction.assign(c.alignedSeq + (c.alignedLen - m), m).append(c.clipSeq, k);
  std::vector<std::array<std::uint32_t, 3>> triples;
  for (const Read* rp : unclipped) {
    const Read& r = *rp;
    if (!(lo < std::uint64_t{r.end} + 1 && r.pos <= hi)) continue;
    std::uint32_t s = 0, e = UINT32_MAX;
    clipToFragment(r, s, e, -1);
    triples.clear();
    // True read offsets of the aligned blocks inside the fragment.
    CigarBlockIter it;
    r.beginBlocks(it, s, e, Read::SNP);
    while (r.nextBlock(it))
      if (it.refStart < it.refEnd)
        triples.push_back({it.refStart, it.refEnd, static_cast<std::uint32_t>(it.queryStart)});
    if (triples.empty()) continue;
    const bool tumor = r.readGroup && r.readGroup->sampleIndex == tumorIndex;
    const auto len = static_cast<std::uint32_t>(std::max(r.len, 0));
    const std::string_view bases(r.bases ? r.bases : "", len);
    std::uint32_t j = 0;
    bool full = false;
    if (!tumor && bases.find(junction) != std::string_view::npos) {
      j = k;
      full = true;
    } else if (c.side == 0) {
      if (!(r.pos <= c.pos && c.pos < r.end)) continue;
      const std::int64_t o64 = mapRefToRead(c.pos, triples);
      if (o64 <= 0 || o64 > len) continue;
      const auto o = static_cast<std::uint32_t>(o64);
      if (tumor) {
        const std::uint32_t n = std::min(len - o, c.alignedLen);
        if (bases.compare(o, n, std::string_view(c.alignedSeq, n)) != 0) continue;
      }
      const std::uint32_t cnt = std::min(o, c.clipLen);
      while (j < cnt && bases[o - 1 - j] == c.clipSeq[c.clipLen - 1 - j]) ++j;
      if (j == 0) continue;
      full = j == cnt;
    } else {
      if (!(r.pos < c.pos && c.pos <= r.end)) continue;
      const std::int64_t o64 = mapRefToRead(c.pos - 1, triples) + 1;
      if (o64 <= 0 || o64 >= len) continue;
      const auto o = static_cast<std::uint32_t>(o64);
      if (tumor) {
        const std::uint32_t n = std::min(o, c.alignedLen);
        if (bases.compare(o - n, n, std::string_view(c.alignedSeq + (c.alignedLen - n), n)) != 0) continue;
      }
      const std::uint32_t cnt = std::min(len - o, c.clipLen);
      while (j < cnt && bases[o + j] == c.clipSeq[j]) ++j;
      if (j == 0) continue;
      full = j == cnt;
    }
    if (tumor) {
      if (full) {
        ++c.readCount;
        c.mapqSum += r.mapq;
      } else {
        c.maxPartialMatch = std::max(c.maxPartialMatch, j);
      }
      continue;
    }
    if (j >= minMutLen || j >= c.supportedClipLen || clippedAt(r, c.pos, c.side, minMutLen)) {
      c.state = 2;
      c.readCount = 0;
      return;
    }
    c.maxPartialMatch = std::max(c.maxPartialMatch, j);
  }
}

std::vector<SoftClipCall> findSoftClipCalls(const std::vector<Read*>& reads, const TNsv::OncoSVAlgoParam& param,
                                            const SoftClipWindow& w, const std::vector<std::uint64_t>& coverage) {
  static ProfileTimer* const extractTimer = ProfileTimer::get("TranCount1");
  static ProfileTimer* const clusterTimer = ProfileTimer::get("TranCount");
  static ProfileTimer* const checkTimer = ProfileTimer::get("HAPCMP");
  static ProfileTimer* const filterTimer = ProfileTimer::get("VARFINALFILTERING");
  const bool syn = param.syn_mode != 0;
  std::vector<const Read*> unclipped;
  std::map<std::uint32_t, Locus> loci;
  {
    TimerScope timing(extractTimer);
    for (Read* r : reads) {
      if (!isTumor(*r, w.tumorIndex)) {
        unclipped.push_back(r);
        continue;
      }
      if (r->end <= w.scanStart || r->pos >= w.scanEnd) continue;
      if (!syn && r->mapq == 255) continue;
      ReadClips clips = extractClips(*r, w);
      if (syn && clips.blocks > 1) clips.records.clear();
      if (!clips.records.empty()) {
        for (const SoftClipStruct& s : clips.records) addToLocus(loci, s, param.max_locus_gap);
      } else if (clips.blocks == 0 || syn) {
        unclipped.push_back(r);
      }
    }
  }

  std::map<std::uint32_t, std::array<std::uint32_t, 4>> windows;
  std::map<std::uint32_t, std::vector<SoftClipStruct>> candidates;
  bool anySpan = false;
  {
    TimerScope timing(clusterTimer);
    for (auto& [key, sides] : loci) {
      std::array<std::uint32_t, 4>& lohi = windows[key];
      lohi = {INT_MAX, 0, INT_MAX, 0};
      std::vector<SoftClipStruct> found;
      for (std::uint32_t s = 0; s < 2; ++s)
        if (clusterSide(sides[s], s, param, lohi, found)) anySpan = true;
      if (!found.empty()) candidates[key] = std::move(found);
    }
  }
  if (!anySpan) return {};

  {
    TimerScope timing(checkTimer);
    std::vector<std::pair<SoftClipStruct*, const std::array<std::uint32_t, 4>*>> all;
    for (auto& [key, list] : candidates)
      for (SoftClipStruct& c : list) all.emplace_back(&c, &windows[key]);
    // Bases are decoded on demand: here, before any pool task reads them.
    if (!all.empty())
      for (Read* r : reads) r->getBases();
    const auto minMutLen = static_cast<std::uint32_t>(param.min_mut_len);
    if (all.size() > kTaskThreshold && w.pool) {
      std::vector<std::future<void>> tasks;
      tasks.reserve(all.size());
      for (auto& [c, lohi] : all)
        tasks.push_back(w.pool->submit([&unclipped, c = c, lohi = lohi, minMutLen, t = w.tumorIndex] {
          checkSoftClipSupport(unclipped, *c, *lohi, minMutLen, t);
        }));
      waitFutures(w.pool, tasks);
    } else {
      for (auto& [c, lohi] : all) checkSoftClipSupport(unclipped, *c, *lohi, minMutLen, w.tumorIndex);
    }
  }

  TimerScope timing(filterTimer);
  std::vector<SoftClipCall> calls;
  const auto minMut = static_cast<std::uint32_t>(param.min_mut_len);
  for (auto& [key, list] : candidates) {
    if (syn) {
      std::uint64_t sum = 0;
      for (const SoftClipStruct& c : list) sum += c.readCount;
      if (sum <= static_cast<std::uint64_t>(std::max(param.min_read_support, 0))) continue;
    }
    for (const SoftClipStruct& c : list) {
      const std::uint32_t m = c.maxPartialMatch;
      if (c.state != 1 || m >= minMut || c.clipLen < m + minMut || c.pos < m) continue;
      SoftClipCall call;
      call.ref.assign(c.alignedSeq, c.alignedLen);
      call.pos = c.pos;
      // A partial match of the unclipped reads moves the breakpoint into the clip.
      if (c.side == 0) {
        call.pos -= m;
        call.ref.insert(0, c.clipSeq + (c.clipLen - m), m);
        call.alt.assign(c.clipSeq, c.clipLen - m);
      } else {
        call.pos += m;
        call.ref.append(c.clipSeq, m);
        call.alt.assign(c.clipSeq + m, c.clipLen - m);
      }
      call.endPos = call.pos + 1;
      call.type = c.side == 0 ? 'L' : 'R';
      call.rct = c.readCount;
      call.tmapq = c.mapqSum;
      std::size_t at = 0;
      if (call.pos >= w.fetchEnd)
        at = coverage.size() - 1;
      else if (call.pos > w.fetchStart)
        at = std::min<std::size_t>(call.pos - w.fetchStart, coverage.size() - 1);
      call.rd = coverage.empty() ? 0 : static_cast<std::uint32_t>(coverage[at]);
      calls.push_back(std::move(call));
    }
  }
  std::stable_sort(calls.begin(), calls.end(),
                   [](const SoftClipCall& a, const SoftClipCall& b) { return a.pos < b.pos; });
  return calls;
}

}  // namespace sv
