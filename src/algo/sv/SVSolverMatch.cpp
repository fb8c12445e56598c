// SVSolverMatch.cpp: the matching of breakends whose haplotypes, one reverse
// complemented, overlap exactly: seed search (Knuth-Morris-Pratt), extension,
// reference offsets of the junction shift, and the choice of the best match
// per breakend. Also the base complements and the tandem-repeat test.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "algo/assembler/CigarUtils.h"
#include "algo/sv/SVSolver.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"

namespace sv {

namespace {

// IUPAC codes and their complements, position for position.
constexpr char kCodes[] = "=ACMGRSVTWYHKDBN";
constexpr char kComplements[] = "=TGKCYWBASRDMHVN";

constexpr std::array<char, 256> complementTable() {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = '=';
  for (int i = 0; i < 16; ++i) t[static_cast<unsigned char>(kCodes[i])] = kComplements[i];
  return t;
}
constexpr std::array<char, 256> kComplement = complementTable();

char complement(char c) { return kComplement[static_cast<unsigned char>(c)]; }

// Knuth-Morris-Pratt failure table of `p`.
std::vector<std::int32_t> failureTable(const std::string& p) {
  std::vector<std::int32_t> f(p.size() + 1, 0);
  if (p.empty()) return f;
  f[0] = -1;
  std::int32_t k = -1;
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 0 && p[static_cast<std::size_t>(k)] != p[i]) k = f[static_cast<std::size_t>(k)];
    ++k;
    f[i + 1] = k;
  }
  return f;
}

// Polynomial hash of seed-length pieces, rolled one base at a time along a
// haplotype; equal keys are checked base by base.
constexpr std::uint64_t kRollBase = 0x100000001b3ull;

std::uint64_t mixed(std::uint64_t key) { return key * 0x9e3779b97f4a7c15ull; }

// Where in b2's haplotype a seed that starts J bases past b1's insert may
// lie, from the insertion and overlap limits: [low(J), high(J)). Both shrink
// as J grows, so J = seedLen and J = 0 give the union over every J.
struct SearchSpan {
  std::int64_t N, M, n2, seedLen;
  SearchSpan(const SVSolver::Breakend& b2, std::int64_t maxInsertion, std::int64_t maxOverlap, std::int64_t seed)
      : n2(static_cast<std::int64_t>(b2.hap.size())), seedLen(seed) {
    const std::int64_t ins2 = b2.insertLength();
    N = ins2 - std::min(ins2, maxInsertion);
    M = std::min(n2, ins2 + maxOverlap);
  }
  std::int64_t low(std::int64_t J) const { return std::max<std::int64_t>(0, N - J); }
  std::int64_t high(std::int64_t J) const { return std::min(std::max<std::int64_t>(0, M - J) + seedLen, n2); }
};

bool consumesHap(std::uint32_t op) { return op == 0 || op == 1 || op == 4 || op == 7 || op == 8; }
bool consumesRef(std::uint32_t op) { return op == 0 || op == 2 || op == 3 || op == 7 || op == 8; }

}  // namespace

std::string SVSolver::reverseComplement(const std::string& text) {
  std::string out(text.rbegin(), text.rend());
  for (char& c : out) c = complement(c);
  return out;
}

bool SVSolver::BreakendLess::operator()(const Breakend& a, const Breakend& b) const {
  if (int c = a.chrom.compare(b.chrom)) return c < 0;
  if (a.pos != b.pos) return a.pos < b.pos;
  if (a.end != b.end) return a.end < b.end;
  return a.allele_idx < b.allele_idx;
}

bool SVSolver::isTandemRepeat(const std::string& text) const {
  const std::uint64_t n = text.size();
  for (std::uint64_t u = 1; u <= max_repeat_unit_ && u <= n / min_repeat_copies_; ++u) {
    const std::uint64_t lim = std::max(min_repeat_span_, u * min_repeat_copies_);
    std::uint64_t copies = 1;
    if (u < n && u < lim) {
      for (std::uint64_t k = 1;; ++k) {
        const std::uint64_t len = std::min(u, n - k * u);
        if (text.compare(0, len, text, k * u, len) != 0) break;
        ++copies;
        if ((k + 1) * u >= n || (k + 1) * u >= lim) break;
      }
    }
    if (copies >= min_repeat_copies_ && copies * u >= min_repeat_span_) return true;
  }
  return false;
}

std::int32_t SVSolver::Breakend::refOffset(std::int32_t q) const {
  const std::vector<std::uint32_t> ops = parseCigar(cigar);
  const auto n = static_cast<std::int64_t>(ops.size());
  std::int64_t a = 0, left = q;
  bool done = false;
  // The operation at the junction end is skipped; the walk runs away from it.
  for (std::int64_t k = 1; k < n && !done; ++k) {
    const std::uint32_t e = ops[static_cast<std::size_t>(orient == 0 ? k : n - 1 - k)];
    const std::uint32_t op = e & 15;
    const std::int64_t l = e >> 4;
    if (consumesHap(op) && l > left) {
      if (consumesRef(op)) a += left;
      done = true;
    } else {
      if (consumesHap(op)) left -= l;
      if (consumesRef(op)) a += l;
    }
  }
  return static_cast<std::int32_t>(orient == 1 ? -a : a);
}

void SVSolver::numberBreakends() {
  if (!loadOrder_.empty() && loadOrder_.size() == breakends_.size()) {
    seedIndex_.byOrdinal = loadOrder_;
    return;
  }
  // One walk along the map costs a cache miss per node: split at some loaded
  // keys, its pieces are walked side by side.
  thread_coop* pool = context() ? context()->pool : nullptr;
  std::vector<BreakendMap::iterator> starts{breakends_.begin()};
  if (pool && !splitKeys_.empty()) {
    std::vector<std::pair<std::string, std::uint32_t>> keys = splitKeys_;
    std::sort(keys.begin(), keys.end());  // chrom bytes, then pos: the map's order
    const std::size_t pieces = std::min(keys.size() + 1, 2 * static_cast<std::size_t>(pool->workerCount() + 1));
    Breakend at;
    at.allele_idx = INT32_MIN;  // with end 0, before every breakend of (chrom, pos)
    for (std::size_t k = 1; k < pieces; ++k) {
      std::tie(at.chrom, at.pos) = keys[keys.size() * k / pieces];
      starts.push_back(breakends_.lower_bound(at));
    }
  }
  starts.push_back(breakends_.end());
  std::vector<std::vector<BreakendMap::iterator>> pieces(starts.size() - 1);
  runTasks(pool, pieces.size(), [&](std::size_t k) {
    for (auto it = starts[k]; it != starts[k + 1]; ++it) pieces[k].push_back(it);
  });
  seedIndex_.byOrdinal.clear();
  seedIndex_.byOrdinal.reserve(breakends_.size());
  for (const auto& piece : pieces) seedIndex_.byOrdinal.insert(seedIndex_.byOrdinal.end(), piece.begin(), piece.end());
}

std::int64_t SVSolver::seedLength() const {
  return std::min<std::int64_t>(min_match_, static_cast<std::int64_t>(max_seed_len_));
}

namespace {

// One b1's pattern (the reverse complement of its seed), its key and the
// junction part J of its search window.
struct Pattern {
  std::uint64_t key;
  std::int32_t seedStart;
  std::int32_t J;
};

struct Entry {
  std::uint64_t key;
  std::int32_t o1;
};

}  // namespace

struct SVSolver::IndexTables {
  std::int64_t seedLen = 0;
  std::size_t count = 0;
  std::size_t pieces = 0;
  std::uint64_t topPower = 1;  // kRollBase^(seedLen - 1), to roll the first base out
  // Each b1's pattern, by ordinal. A b1 shorter than the seed has none (its
  // chunk stops on it) and no entry names it, so its slot is never read: the
  // array is not cleared, which would cost more than filling it.
  std::unique_ptr<Pattern[]> patterns;
  // The patterns by slot, ordinals ascending within a slot, and a filter of
  // four bits per slot, small enough for the first cache: most pieces match
  // no pattern and stop there.
  int bits = 8;
  int filterShift = 0;
  std::size_t slots = 0;
  std::size_t filterWords = 0;
  std::unique_ptr<std::uint64_t[]> filter;
  std::unique_ptr<std::uint32_t[]> slotStart;  // slots + 1
  std::unique_ptr<Entry[]> entries;
  // The table is filled by ranges of slots, each range from every piece's
  // patterns of that range: per piece, its entries by range (ordinals
  // ascending within one) and where each range begins; per range, where its
  // entries begin in the table. Filled range by range on the pool, the table
  // needs no serial pass over every pattern between the steps.
  int rangeBits = 4;
  std::vector<std::vector<Entry>> pieceEntries;
  std::vector<std::vector<std::uint32_t>> pieceRangeStart;
  std::vector<std::uint32_t> rangeStart;
  std::size_t groups = 0;

  std::uint64_t filterIndex(std::uint64_t key) const { return mixed(key) >> filterShift; }
  std::size_t rangeOf(std::uint64_t key) const { return static_cast<std::size_t>(mixed(key) >> (64 - rangeBits)); }
};

void SVSolver::buildSeedIndex() {
  dropSeedIndex();
  numberBreakends();
  IndexTables tables;
  std::vector<PoolStep> steps;
  addIndexSteps(tables, steps);
  runSteps(context() ? context()->pool : nullptr, steps);
}

void SVSolver::addIndexSteps(IndexTables& t, std::vector<PoolStep>& steps) {
  t.seedLen = seedLength();
  if (t.seedLen <= 0) return;  // every offset would be an occurrence: the scan handles it
  t.count = seedIndex_.byOrdinal.size();
  for (std::int64_t k = 1; k < t.seedLen; ++k) t.topPower *= kRollBase;
  thread_coop* pool = context() ? context()->pool : nullptr;
  // A few pieces per thread, taken as threads come free.
  t.pieces = std::min<std::size_t>(t.count, pool ? 4 * static_cast<std::size_t>(pool->workerCount() + 1) : 1);
  while (t.bits < 24 && (std::size_t{1} << t.bits) < 2 * t.count) ++t.bits;
  t.filterShift = 64 - (t.bits + 2);
  // A range's filter bits fill whole words of their own.
  t.rangeBits = std::min(6, t.bits - 4);
  const std::size_t ranges = std::size_t{1} << t.rangeBits;
  t.slots = std::size_t{1} << t.bits;
  t.filterWords = (std::size_t{1} << (t.bits + 2)) / 64;
  t.patterns = std::make_unique_for_overwrite<Pattern[]>(t.count);
  t.filter = std::make_unique_for_overwrite<std::uint64_t[]>(t.filterWords);
  t.slotStart = std::make_unique_for_overwrite<std::uint32_t[]>(t.slots + 1);
  t.pieceEntries.resize(t.pieces);
  t.pieceRangeStart.resize(t.pieces);
  const auto hapOf = [this](std::size_t o) -> const std::string& { return seedIndex_.byOrdinal[o]->first.hap; };

  PoolStep patterns;
  patterns.items = t.pieces;
  patterns.item = [this, &t, hapOf, ranges](std::size_t k) {
    const std::int64_t seedLen = t.seedLen;
    std::vector<std::uint32_t>& start = t.pieceRangeStart[k];
    start.assign(ranges + 1, 0);
    const std::size_t first = t.count * k / t.pieces, last = t.count * (k + 1) / t.pieces;
    std::vector<Entry> mine;
    mine.reserve(last - first);
    for (std::size_t o = first; o < last; ++o) {
      const std::string& h1 = hapOf(o);
      if (static_cast<std::int64_t>(h1.size()) < seedLen) continue;
      const std::int64_t ins1 = seedIndex_.byOrdinal[o]->first.insertLength();
      const std::int64_t seedStart = ins1 - std::min(ins1, seedLen);
      std::uint64_t key = 0;
      for (std::int64_t u = seedLen - 1; u >= 0; --u)
        key = key * kRollBase + static_cast<unsigned char>(complement(h1[static_cast<std::size_t>(seedStart + u)]));
      t.patterns[o] = {key, static_cast<std::int32_t>(seedStart),
                       static_cast<std::int32_t>(seedLen - std::min(ins1, seedLen))};
      mine.push_back({key, static_cast<std::int32_t>(o)});
      ++start[t.rangeOf(key) + 1];
    }
    for (std::size_t r = 1; r <= ranges; ++r) start[r] += start[r - 1];
    std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
    std::vector<Entry>& byRange = t.pieceEntries[k];
    byRange.resize(mine.size());
    for (const Entry& e : mine) byRange[at[t.rangeOf(e.key)]++] = e;
  };
  patterns.close = [this, &t, ranges] {
    t.rangeStart.assign(ranges + 1, 0);
    for (std::size_t r = 0; r < ranges; ++r) {
      std::uint32_t n = 0;
      for (const std::vector<std::uint32_t>& start : t.pieceRangeStart) n += start[r + 1] - start[r];
      t.rangeStart[r + 1] = t.rangeStart[r] + n;
    }
    t.entries = std::make_unique_for_overwrite<Entry[]>(t.rangeStart.back());
    t.slotStart[t.slots] = t.rangeStart.back();
    seedIndex_.groupSize = chunk_size_ > 0 ? static_cast<std::size_t>(chunk_size_) : std::max<std::size_t>(t.count, 1);
    t.groups = (t.count + seedIndex_.groupSize - 1) / seedIndex_.groupSize;
    seedIndex_.hits.assign(t.pieces, {});
    seedIndex_.groupStart.assign(t.pieces, {});
  };
  steps.push_back(std::move(patterns));

  // Each range of slots: its filter words, slot starts and entries, from
  // the pieces in order (so ordinals ascend within a slot).
  PoolStep table;
  table.items = ranges;
  table.item = [&t](std::size_t r) {
    const std::size_t perRange = t.slots >> t.rangeBits, firstSlot = r * perRange;
    const std::size_t words = t.filterWords >> t.rangeBits;
    std::fill_n(t.filter.get() + r * words, words, 0);
    std::fill_n(t.slotStart.get() + firstSlot, perRange, 0);
    for (std::size_t k = 0; k < t.pieces; ++k)
      for (std::uint32_t e = t.pieceRangeStart[k][r]; e < t.pieceRangeStart[k][r + 1]; ++e) {
        const std::uint64_t f = t.filterIndex(t.pieceEntries[k][e].key);
        t.filter[f >> 6] |= std::uint64_t{1} << (f & 63);
        const std::size_t slot = f >> 2;
        if (slot + 1 < firstSlot + perRange) ++t.slotStart[slot + 1];
      }
    t.slotStart[firstSlot] = t.rangeStart[r];
    for (std::size_t i = firstSlot + 1; i < firstSlot + perRange; ++i) t.slotStart[i] += t.slotStart[i - 1];
    std::vector<std::uint32_t> at(t.slotStart.get() + firstSlot, t.slotStart.get() + firstSlot + perRange);
    for (std::size_t k = 0; k < t.pieces; ++k)
      for (std::uint32_t e = t.pieceRangeStart[k][r]; e < t.pieceRangeStart[k][r + 1]; ++e) {
        const Entry& entry = t.pieceEntries[k][e];
        t.entries[at[(t.filterIndex(entry.key) >> 2) - firstSlot]++] = entry;
      }
  };
  steps.push_back(std::move(table));

  // Every piece of each b2's haplotype that some b1's window can reach is
  // looked up; the hits within b1's own window that match base for base are
  // kept, grouped by the chunk their b1 falls in.
  PoolStep occurrences;
  occurrences.items = t.pieces;
  occurrences.item = [this, &t, hapOf](std::size_t k) {
    const std::int64_t seedLen = t.seedLen;
    std::vector<SeedHit> found;
    for (std::size_t o2 = t.count * k / t.pieces; o2 < t.count * (k + 1) / t.pieces; ++o2) {
      const Breakend& b2 = seedIndex_.byOrdinal[o2]->first;
      const std::string& h2 = b2.hap;
      const SearchSpan span(b2, max_insertion_, max_overlap_, seedLen);
      // The union of the windows of every J from 0 to seedLen.
      const std::int64_t from = span.low(seedLen), to = span.high(0);
      if (to - from < seedLen) continue;
      const auto* bases = reinterpret_cast<const unsigned char*>(h2.data());
      std::uint64_t key = 0;
      for (std::int64_t u = 0; u < seedLen; ++u) key = key * kRollBase + bases[from + u];
      for (std::int64_t m = from;; ++m) {
        const std::uint64_t f = mixed(key) >> t.filterShift;
        const std::uint64_t slot = f >> 2;
        const bool maybe = t.filter[f >> 6] >> (f & 63) & 1;
        const std::uint32_t e0 = maybe ? t.slotStart[slot] : 0, e1 = maybe ? t.slotStart[slot + 1] : 0;
        for (std::uint32_t e = e0; e < e1; ++e) {
          const Entry& entry = t.entries[e];
          if (entry.key != key || static_cast<std::size_t>(entry.o1) > o2) continue;
          const Pattern& p = t.patterns[static_cast<std::size_t>(entry.o1)];
          if (m < span.low(p.J) || m + seedLen > span.high(p.J)) continue;
          const std::string& h1 = hapOf(static_cast<std::size_t>(entry.o1));
          bool same = true;
          for (std::int64_t u = 0; u < seedLen && same; ++u)
            same = h2[static_cast<std::size_t>(m + u)] ==
                   complement(h1[static_cast<std::size_t>(p.seedStart + seedLen - 1 - u)]);
          if (same) found.push_back({entry.o1, static_cast<std::int32_t>(o2), static_cast<std::int32_t>(m)});
        }
        if (m + seedLen >= to) break;
        key = (key - bases[m] * t.topPower) * kRollBase + bases[m + seedLen];
      }
    }
    // Grouped by b1's chunk, keeping the b2, m order within each group.
    std::vector<std::uint32_t>& start = seedIndex_.groupStart[k];
    start.assign(t.groups + 1, 0);
    for (const SeedHit& h : found) ++start[static_cast<std::size_t>(h.o1) / seedIndex_.groupSize + 1];
    for (std::size_t g = 1; g <= t.groups; ++g) start[g] += start[g - 1];
    std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
    std::vector<SeedHit>& mine = seedIndex_.hits[k];
    mine.resize(found.size());
    for (const SeedHit& h : found) mine[at[static_cast<std::size_t>(h.o1) / seedIndex_.groupSize]++] = h;
  };
  occurrences.close = [this] { seedIndex_.built = true; };
  steps.push_back(std::move(occurrences));
}

void SVSolver::dropSeedIndex() {
  seedIndex_.byOrdinal.clear();
  seedIndex_.hits.clear();
  seedIndex_.groupStart.clear();
  seedIndex_.built = false;
}

void SVSolver::solveChunk(std::vector<Adjacency>& out, BreakendMap::const_iterator first,
                          BreakendMap::const_iterator last) const {
  std::vector<std::pair<std::int32_t, std::int32_t>> ordinals;
  const auto firstOrdinal = static_cast<std::int32_t>(std::distance(breakends_.cbegin(), first));
  solveRange(out, ordinals, first, last, firstOrdinal,
             firstOrdinal + static_cast<std::int32_t>(std::distance(first, last)));
}

void SVSolver::solveRange(std::vector<Adjacency>& out, std::vector<std::pair<std::int32_t, std::int32_t>>& ordinals,
                          BreakendMap::const_iterator first, BreakendMap::const_iterator last,
                          std::int32_t firstOrdinal, std::int32_t lastOrdinal) const {
  const std::int64_t seedLen = seedLength();
  // One occurrence of b1's seed pattern at m in b2's haplotype: extends it and
  // appends the candidate; false when b2 is to be dropped for this b1.
  auto occurrence = [&](const Breakend& b1, const Breakend& b2, std::int64_t m, std::int64_t seedStart,
                        std::int32_t o1, std::int32_t o2) {
    const std::string& h1 = b1.hap;
    const std::string& h2 = b2.hap;
    const auto n1 = static_cast<std::int64_t>(h1.size()), n2 = static_cast<std::int64_t>(h2.size());
    const std::int64_t diag = m + seedStart + seedLen - 1;
    const std::int64_t y0 = std::max<std::int64_t>(0, diag - (n1 - 1)), x0 = diag - y0;
    if (y0 > n2) return true;
    for (std::int64_t x = x0, y = y0; x >= 0 && y < n2; --x, ++y)
      if (h2[static_cast<std::size_t>(y)] != complement(h1[static_cast<std::size_t>(x)])) return true;
    const std::int64_t overlap = std::min(x0 + 1, n2 - y0);
    if (overlap < min_match_) return true;
    Adjacency a;
    a.overlap = static_cast<std::int32_t>(overlap);
    a.shift = static_cast<std::int32_t>(diag + 1 - b1.insertLength() - b2.insertLength());
    if (a.shift > 0) {
      a.off1 = b1.refOffset(a.shift);
      a.off2 = b2.refOffset(a.shift);
    }
    // Two breakends that only rejoin neighbouring reference bases.
    if (b1.chrom == b2.chrom && b1.orient != b2.orient && a.off1 + a.off2 == 0 &&
        std::int64_t{b1.pos} + a.off1 == std::int64_t{b2.pos} + (b2.orient == 1 ? 1 : -1))
      return false;
    a.b1 = &b1;
    a.b2 = &b2;
    out.push_back(a);
    ordinals.emplace_back(o1, o2);
    return true;
  };
  // The index's hits of this range, by b1, then b2 and m.
  std::vector<SeedHit> hits;
  if (seedIndex_.built && first != last) {
    const std::size_t g0 = static_cast<std::size_t>(firstOrdinal) / seedIndex_.groupSize;
    const std::size_t g1 = static_cast<std::size_t>(lastOrdinal - 1) / seedIndex_.groupSize;
    for (std::size_t k = 0; k < seedIndex_.hits.size(); ++k) {
      const std::vector<SeedHit>& piece = seedIndex_.hits[k];
      const std::vector<std::uint32_t>& start = seedIndex_.groupStart[k];
      for (std::uint32_t e = start[g0]; e < start[g1 + 1]; ++e)
        if (piece[e].o1 >= firstOrdinal && piece[e].o1 < lastOrdinal) hits.push_back(piece[e]);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const SeedHit& a, const SeedHit& b) { return a.o1 < b.o1; });
  }
  std::size_t next = 0;
  // With the index, b1 comes by its ordinal, with no walk along the map;
  // without it, the scan of the later haplotypes starts at b1's node.
  auto i = first;
  for (std::int32_t o1 = firstOrdinal; seedIndex_.built ? o1 < lastOrdinal : i != last; ++o1) {
    const Breakend& b1 = seedIndex_.built ? seedIndex_.byOrdinal[static_cast<std::size_t>(o1)]->first : i->first;
    const std::string& h1 = b1.hap;
    if (static_cast<std::int64_t>(h1.size()) < seedLen) throw std::logic_error("b1.hap.size() >= seed_len");
    const std::int64_t ins1 = b1.insertLength();
    const std::int64_t seedStart = ins1 - std::min(ins1, seedLen);
    if (seedIndex_.built) {
      std::int32_t dropped = -1;
      for (; next < hits.size() && hits[next].o1 == o1; ++next) {
        const SeedHit& h = hits[next];
        if (h.o2 == dropped) continue;
        const Breakend& b2 = seedIndex_.byOrdinal[static_cast<std::size_t>(h.o2)]->first;
        if (!occurrence(b1, b2, h.m, seedStart, o1, h.o2)) dropped = h.o2;
      }
      continue;
    }
    const std::int64_t J = seedLen - std::min(ins1, seedLen);
    const std::string pattern = reverseComplement(h1.substr(static_cast<std::size_t>(seedStart),
                                                            static_cast<std::size_t>(seedLen)));
    const auto plen = static_cast<std::int64_t>(pattern.size());
    const std::vector<std::int32_t> fail = failureTable(pattern);
    std::int32_t o2 = o1;
    for (auto j = i; j != breakends_.end(); ++j, ++o2) {
      const Breakend& b2 = j->first;
      const std::string& h2 = b2.hap;
      const SearchSpan span(b2, max_insertion_, max_overlap_, seedLen);
      const std::int64_t low = span.low(J), high = span.high(J);
      if (low >= high || high - low < plen) continue;
      // Occurrences of the pattern starting in [low, high - plen], in order.
      std::vector<std::int64_t> starts;
      if (plen == 0) {
        for (std::int64_t m = low; m < high; ++m) starts.push_back(m);
      } else {
        std::int64_t k = 0;
        for (std::int64_t y = low; y < high; ++y) {
          while (k >= 0 && pattern[static_cast<std::size_t>(k)] != h2[static_cast<std::size_t>(y)])
            k = fail[static_cast<std::size_t>(k)];
          if (++k == plen) {
            starts.push_back(y - plen + 1);
            k = fail[static_cast<std::size_t>(k)];
          }
        }
      }
      for (std::int64_t m : starts)
        if (!occurrence(b1, b2, m, seedStart, o1, o2)) break;
    }
    ++i;
  }
}

void SVSolver::solve() {
  // The whole step's wall time: its chunks run side by side on the pool.
  static ProfileTimer* const timer = ProfileTimer::get("svsolver_solve");
  PhaseTimerScope timing(timer);
  adjacencies_.clear();
  // The index (when not built yet) and the chunks run as one pool round.
  IndexTables tables;
  std::vector<PoolStep> steps;
  if (!seedIndex_.built) {
    dropSeedIndex();
    numberBreakends();
    addIndexSteps(tables, steps);
  } else if (seedIndex_.byOrdinal.size() != breakends_.size()) {
    numberBreakends();
  }
  const std::vector<BreakendMap::iterator>& nodes = seedIndex_.byOrdinal;
  const std::size_t count = nodes.size();
  thread_coop* pool = context()->pool;
  const bool chunked = pool && chunk_size_ > 0 && count > chunk_size_;
  const std::size_t chunks = chunked ? (count + chunk_size_ - 1) / chunk_size_ : 1;
  const std::size_t chunkSize = chunked ? static_cast<std::size_t>(chunk_size_) : std::max<std::size_t>(count, 1);
  // Each chunk's candidates come by b1, then b2 (map order), and the chunks
  // are in map order too.
  std::vector<std::vector<Adjacency>> results(chunks);
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> ordinals(chunks);
  // The choices so far, read from the map's nodes by the chunk that visits
  // them anyway.
  std::vector<const Adjacency*> chosen(count);
  // Ranked by overlap, largest first, by a stable counting sort: ties keep
  // the b1, b2 order the chunks produced them in. Each chunk counts its own
  // overlaps (from its largest, `most[c]`); the counts become the places of
  // the chunk's candidates in the ranking, where the chunk puts them.
  std::vector<std::int32_t> most(chunks, 0);
  std::vector<std::vector<std::size_t>> places(chunks);
  std::vector<std::pair<std::int32_t, std::int32_t>> sortedOrdinals;
  // Made here, from memory this thread's heap already holds: a worker that
  // ends the matching would take fresh pages, each a fault, while the other
  // workers wait for its close.
  adjacencies_.reserve(count);
  sortedOrdinals.reserve(count);
  PoolStep matching;
  matching.items = chunks;
  matching.item = [&](std::size_t c) {
    const std::size_t lo = c * chunkSize, hi = std::min(lo + chunkSize, count);
    const BreakendMap::const_iterator begin = lo < count ? BreakendMap::const_iterator(nodes[lo]) : breakends_.cend();
    const BreakendMap::const_iterator end = hi < count ? BreakendMap::const_iterator(nodes[hi]) : breakends_.cend();
    solveRange(results[c], ordinals[c], begin, end, static_cast<std::int32_t>(lo), static_cast<std::int32_t>(hi));
    for (std::size_t o = lo; o < hi; ++o) chosen[o] = nodes[o]->second;
    if (results[c].empty()) return;
    std::int32_t least = results[c].front().overlap;
    most[c] = least;
    for (const Adjacency& a : results[c]) {
      least = std::min(least, a.overlap);
      most[c] = std::max(most[c], a.overlap);
    }
    places[c].assign(static_cast<std::size_t>(std::int64_t{most[c]} - least + 1), 0);
    for (const Adjacency& a : results[c]) ++places[c][static_cast<std::size_t>(most[c] - a.overlap)];
  };
  matching.close = [&] {
    std::int32_t top = INT32_MIN, bottom = INT32_MAX;
    std::size_t total = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
      if (results[c].empty()) continue;
      top = std::max(top, most[c]);
      bottom = std::min<std::int32_t>(bottom, most[c] - static_cast<std::int32_t>(places[c].size()) + 1);
      total += results[c].size();
    }
    // By overlap from the largest, then by chunk: each count becomes the
    // place of the first candidate of its overlap in its chunk.
    std::size_t next = 0;
    for (std::int64_t v = top; total > 0 && v >= bottom; --v)
      for (std::size_t c = 0; c < chunks; ++c) {
        const std::int64_t k = most[c] - v;
        if (results[c].empty() || k < 0 || k >= static_cast<std::int64_t>(places[c].size())) continue;
        std::size_t& place = places[c][static_cast<std::size_t>(k)];
        const std::size_t n = place;
        place = next;
        next += n;
      }
    adjacencies_.resize(total);
    sortedOrdinals.resize(total);
  };
  PoolStep ranking;
  ranking.items = chunks;
  ranking.item = [&](std::size_t c) {
    for (std::size_t i = 0; i < results[c].size(); ++i) {
      const std::size_t to = places[c][static_cast<std::size_t>(most[c] - results[c][i].overlap)]++;
      adjacencies_[to] = results[c][i];
      sortedOrdinals[to] = ordinals[c][i];
    }
  };
  steps.push_back(std::move(matching));
  steps.push_back(std::move(ranking));
  runSteps(pool, steps);
  chunksRun_ = static_cast<int>(chunks);
  const std::size_t total = adjacencies_.size();
  for (std::size_t i = 0; i < total; ++i) {
    const Adjacency& a = adjacencies_[i];
    if (dump_matches_)
      std::fprintf(stderr, "%d\t%d\t%s:%u:%c\t%d\t%s:%u:%c\t%d\n", a.overlap, a.shift, a.b1->chrom.c_str(),
                   a.b1->pos + 1, "LR"[a.b1->orient], a.b1->ad, a.b2->chrom.c_str(), a.b2->pos + 1,
                   "LR"[a.b2->orient], a.b2->ad);
    const auto [o1, o2] = sortedOrdinals[i];
    if (!chosen[static_cast<std::size_t>(o1)] && !chosen[static_cast<std::size_t>(o2)]) {
      chosen[static_cast<std::size_t>(o1)] = chosen[static_cast<std::size_t>(o2)] = &a;
      nodes[static_cast<std::size_t>(o1)]->second = &a;
      nodes[static_cast<std::size_t>(o2)]->second = &a;
    }
  }
}

}  // namespace sv
