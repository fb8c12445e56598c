// SVSolverMatch.cpp: the matching of breakends whose haplotypes, one reverse
// complemented, overlap exactly: seed search (Knuth-Morris-Pratt), extension,
// reference offsets of the junction shift, and the choice of the best match
// per breakend. Also the base complements and the tandem-repeat test.
#include <algorithm>
#include <array>
#include <cstdio>
#include <future>
#include <stdexcept>

#include "algo/assembler/CigarUtils.h"
#include "algo/sv/SVSolver.h"
#include "base/ProfileTimer.h"
#include "base/ThreadCoop.h"
#include "base/TimerScope.h"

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

// FNV-1a of a seed-length piece.
std::uint64_t pieceKey(const char* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  return h;
}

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

void SVSolver::buildSeedIndex() {
  dropSeedIndex();
  const std::int64_t seedLen = std::min<std::int64_t>(min_match_, static_cast<std::int64_t>(max_seed_len_));
  if (seedLen <= 0) return;  // every offset would be an occurrence: the scan handles it
  // Pieces of breakends hash their places (only offsets that some seed's
  // window can reach) on the pool; the places are then dealt to buckets by
  // the top bits of their keys, and each bucket is sorted on its own: the
  // buckets in key order are the sorted index, with no pass on one thread.
  const std::size_t count = breakends_.size();
  std::vector<std::int64_t> from, to;
  from.reserve(count);
  to.reserve(count);
  seedIndex_.byOrdinal.reserve(count);
  seedIndex_.ordinal.reserve(count);
  for (const auto& [b, match] : breakends_) {
    seedIndex_.ordinal.emplace(&b, static_cast<std::int32_t>(seedIndex_.byOrdinal.size()));
    seedIndex_.byOrdinal.push_back(&b);
    const std::int64_t ins = b.insertLength(), n = static_cast<std::int64_t>(b.hap.size());
    from.push_back(std::max<std::int64_t>(0, ins - std::min(ins, max_insertion_) - seedLen));
    to.push_back(std::min(std::min(n, ins + max_overlap_) + seedLen, n));
  }
  constexpr int kBucketBits = 8;
  constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
  const auto bucketOf = [](std::uint64_t key) { return static_cast<std::size_t>(key >> (64 - kBucketBits)); };
  thread_coop* pool = context() ? context()->pool : nullptr;
  const std::size_t pieces = std::max<std::size_t>(1, pool ? std::min<std::size_t>(count, 32) : 1);
  std::vector<std::vector<SeedPlace>> local(pieces);
  std::vector<std::array<std::size_t, kBuckets>> counts(pieces);
  runTasks(pool, pieces, [&](std::size_t k) {
    counts[k].fill(0);
    const std::size_t lo = count * k / pieces, hi = count * (k + 1) / pieces;
    std::size_t n = 0;
    for (std::size_t o = lo; o < hi; ++o)
      n += static_cast<std::size_t>(std::max<std::int64_t>(0, to[o] - seedLen + 1 - from[o]));
    local[k].reserve(n);
    for (std::size_t o = lo; o < hi; ++o) {
      const std::string& hap = seedIndex_.byOrdinal[o]->hap;
      for (std::int64_t m = from[o]; m + seedLen <= to[o]; ++m) {
        const std::uint64_t key = pieceKey(hap.data() + m, static_cast<std::size_t>(seedLen));
        local[k].push_back({key, static_cast<std::int32_t>(o), static_cast<std::int32_t>(m)});
        ++counts[k][bucketOf(key)];
      }
    }
  });
  // Where each piece's places of each bucket go: buckets in order, and within
  // a bucket the pieces in order.
  std::vector<std::size_t> bucketStart(kBuckets + 1, 0);
  std::vector<std::array<std::size_t, kBuckets>> at(pieces);
  std::size_t total = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    bucketStart[b] = total;
    for (std::size_t k = 0; k < pieces; ++k) {
      at[k][b] = total;
      total += counts[k][b];
    }
  }
  bucketStart[kBuckets] = total;
  // Left uninitialised: the tasks below touch it first, side by side.
  seedIndex_.places.reset(new SeedPlace[total]);
  seedIndex_.placeCount = total;
  SeedPlace* places = seedIndex_.places.get();
  runTasks(pool, pieces, [&](std::size_t k) {
    for (const SeedPlace& p : local[k]) places[at[k][bucketOf(p.key)]++] = p;
    std::vector<SeedPlace>().swap(local[k]);
  });
  const auto less = [](const SeedPlace& a, const SeedPlace& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.ordinal != b.ordinal) return a.ordinal < b.ordinal;
    return a.offset < b.offset;
  };
  const std::size_t groups = std::min<std::size_t>(pieces, kBuckets);
  runTasks(pool, groups, [&](std::size_t g) {
    for (std::size_t b = kBuckets * g / groups; b < kBuckets * (g + 1) / groups; ++b)
      std::sort(places + bucketStart[b], places + bucketStart[b + 1], less);
  });
  seedIndex_.built = true;
}

void SVSolver::dropSeedIndex() {
  seedIndex_.places.reset();
  seedIndex_.placeCount = 0;
  seedIndex_.ordinal.clear();
  seedIndex_.byOrdinal.clear();
  seedIndex_.built = false;
}

void SVSolver::solveChunk(std::vector<Adjacency>& out, BreakendMap::const_iterator first,
                          BreakendMap::const_iterator last) const {
  const std::int64_t seedLen = std::min<std::int64_t>(min_match_, static_cast<std::int64_t>(max_seed_len_));
  // The search window in b2's haplotype for a seed J bases past b1's insert.
  auto window = [&](const Breakend& b2, std::int64_t J, std::int64_t& low, std::int64_t& high) {
    const std::int64_t ins2 = b2.insertLength(), n2 = static_cast<std::int64_t>(b2.hap.size());
    const std::int64_t N = ins2 - std::min(ins2, max_insertion_);
    low = std::max<std::int64_t>(0, N - J);
    const std::int64_t M = std::min(n2, ins2 + max_overlap_);
    high = std::min(std::max<std::int64_t>(0, M - J) + seedLen, n2);
  };
  // One occurrence of b1's seed pattern at m in b2's haplotype: extends it and
  // appends the candidate; false when b2 is to be dropped for this b1.
  auto occurrence = [&](const Breakend& b1, const Breakend& b2, std::int64_t m, std::int64_t seedStart) {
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
    return true;
  };
  for (auto i = first; i != last; ++i) {
    const Breakend& b1 = i->first;
    const std::string& h1 = b1.hap;
    if (static_cast<std::int64_t>(h1.size()) < seedLen) throw std::logic_error("b1.hap.size() >= seed_len");
    const std::int64_t ins1 = b1.insertLength();
    const std::int64_t seedStart = ins1 - std::min(ins1, seedLen);
    const std::int64_t J = seedLen - std::min(ins1, seedLen);
    const std::string pattern = reverseComplement(h1.substr(static_cast<std::size_t>(seedStart),
                                                            static_cast<std::size_t>(seedLen)));
    const auto plen = static_cast<std::int64_t>(pattern.size());
    if (seedIndex_.built) {
      // The pattern's places in every haplotype, by breakend then offset: the
      // order the scan below finds them in.
      const std::uint64_t key = pieceKey(pattern.data(), pattern.size());
      const std::int32_t o1 = seedIndex_.ordinal.at(&b1);
      const SeedPlace* const places = seedIndex_.places.get();
      const SeedPlace* const placesEnd = places + seedIndex_.placeCount;
      const SeedPlace* p = std::lower_bound(places, placesEnd, SeedPlace{key, o1, -1},
                                [](const SeedPlace& a, const SeedPlace& b) {
                                  return a.key != b.key ? a.key < b.key : a.ordinal != b.ordinal ? a.ordinal < b.ordinal
                                                                                                 : a.offset < b.offset;
                                });
      std::int32_t dropped = -1;
      for (; p != placesEnd && p->key == key; ++p) {
        if (p->ordinal == dropped) continue;
        const Breakend& b2 = *seedIndex_.byOrdinal[static_cast<std::size_t>(p->ordinal)];
        std::int64_t low, high;
        window(b2, J, low, high);
        if (low >= high || high - low < plen || p->offset < low || p->offset + plen > high) continue;
        if (b2.hap.compare(static_cast<std::size_t>(p->offset), pattern.size(), pattern) != 0) continue;
        if (!occurrence(b1, b2, p->offset, seedStart)) dropped = p->ordinal;
      }
      continue;
    }
    const std::vector<std::int32_t> fail = failureTable(pattern);
    for (auto j = i; j != breakends_.end(); ++j) {
      const Breakend& b2 = j->first;
      const std::string& h2 = b2.hap;
      std::int64_t low, high;
      window(b2, J, low, high);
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
        if (!occurrence(b1, b2, m, seedStart)) break;
    }
  }
}

void SVSolver::solve() {
  // The whole step's wall time: its chunks run side by side on the pool.
  static ProfileTimer* const timer = ProfileTimer::get("svsolver_solve");
  TimerScope timing(timer);
  adjacencies_.clear();
  if (!seedIndex_.built) buildSeedIndex();
  thread_coop* pool = context()->pool;
  chunksRun_ = 0;
  if (pool && chunk_size_ > 0 && breakends_.size() > chunk_size_) {
    const std::size_t chunks = (breakends_.size() + chunk_size_ - 1) / chunk_size_;
    std::vector<std::vector<Adjacency>> results(chunks);
    std::vector<std::future<void>> tasks;
    auto begin = breakends_.cbegin();
    for (std::size_t c = 0; c < chunks; ++c) {
      auto end = begin;
      for (std::uint64_t k = 0; k < chunk_size_ && end != breakends_.cend(); ++k) ++end;
      tasks.push_back(pool->submit([this, &results, c, begin, end] { solveChunk(results[c], begin, end); }));
      begin = end;
    }
    chunksRun_ = static_cast<int>(chunks);
    waitFutures(pool, tasks);
    for (auto& r : results) adjacencies_.insert(adjacencies_.end(), r.begin(), r.end());
  } else {
    chunksRun_ = 1;
    solveChunk(adjacencies_, breakends_.cbegin(), breakends_.cend());
  }
  // Stable, so that the pooled and the inline runs choose alike.
  const BreakendLess less;
  std::stable_sort(adjacencies_.begin(), adjacencies_.end(), [&](const Adjacency& a, const Adjacency& b) {
    if (a.overlap != b.overlap) return a.overlap > b.overlap;
    if (a.b1 != b.b1) return less(*a.b1, *b.b1);
    if (a.b2 != b.b2) return less(*a.b2, *b.b2);
    return false;
  });
  for (const Adjacency& a : adjacencies_) {
    if (dump_matches_)
      std::fprintf(stderr, "%d\t%d\t%s:%u:%c\t%d\t%s:%u:%c\t%d\n", a.overlap, a.shift, a.b1->chrom.c_str(),
                   a.b1->pos + 1, "LR"[a.b1->orient], a.b1->ad, a.b2->chrom.c_str(), a.b2->pos + 1,
                   "LR"[a.b2->orient], a.b2->ad);
    auto m1 = breakends_.find(*a.b1);
    auto m2 = breakends_.find(*a.b2);
    if (!m1->second && !m2->second) {
      m1->second = &a;
      m2->second = &a;
    }
  }
}

}  // namespace sv
