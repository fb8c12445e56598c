// MateReadClassifier.cpp: read classification against the mate-evidence
// events, interval counting and the seed-bucket lookup.
#include "algo/sv/detect/MateReadClassifier.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "readdata/header/ReadGroup.h"

namespace sv {

// Copies the value because strtoll needs a NUL at its end. Null, empty or digitless text gives
// `missing`; text after the number is ignored, so "12x" gives 12.
static std::int64_t parseInt(const char* value, int length, std::int64_t missing) {
  if (!value || length <= 0) return missing;
  std::string text(value, std::size_t(length));
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  return end == text.c_str() ? missing : v;
}

// Returns the read's name when it counts as evidence and null otherwise. On null, `out` may be
// partly filled, and for group 2 matePos and mateEnd are left as they were.
const char* classifyRead(const Read& read, std::uint32_t ws, std::uint32_t we,
                         std::string_view contig, const ReadNameFilter& filter,
                         const MateEvents& events, int tumorIndex, std::uint8_t minMapq,
                         ClassifiedRead& out) {
  // In SAM, 255 means that no mapping quality is available, so it must not pass as a high one.
  if (read.mapq == 255 || read.mapq < minMapq) return nullptr;
  if ((read.flag & 0x5) != 0x1) return nullptr;
  out.pos = read.pos;
  // The window is half-open, and 0x900 drops secondary and supplementary alignments, which would
  // count one read several times.
  if (read.pos < ws || read.pos >= we || (read.flag & 0x900)) return nullptr;
  if (!read.name || filter.count(std::string_view(read.name))) return nullptr;
  out.forward = !(read.flag & 0x10);
  out.tumor = read.readGroup && read.readGroup->sampleIndex == tumorIndex;
  if (read.flag & 0x8) {
    out.group = 2;
    out.end = read.end;
    out.mateContig.clear();
    return read.name;
  }
  // A mate placed past its contig's end (Read::malFormed) is at no place a
  // pair could be matched to.
  if (read.status & Read::malFormed) return nullptr;
  out.matePos = read.matePos;
  // A mate line stands at the position of the mate of the read that wrote it, so the event wanted
  // has this read's name and lies at this read's own position.
  auto named = events.find(std::string_view(read.name));
  if (named == events.end()) return nullptr;
  const VCFCache::Event* mine = nullptr;
  int matches = 0;
  for (const VCFCache::Event* e : named->second)
    if (contig == e->line && std::uint32_t(e->pos) == read.pos) {
      mine = e;
      ++matches;
    }
  // With several matching events the writer is ambiguous, so the read is dropped as if there were
  // none.
  if (matches != 1) return nullptr;

  // The event's QUAL column holds the flag of the read that wrote it: our mate.
  const long mateFlag = std::strtol(mine->line + mine->qualOffset, nullptr, 10);
  // Same strand gives 1, opposite strands 0: a mate flag of 97 (0x10 clear) with a read flag of
  // 145 (0x10 set) gives 0.
  out.group = ((mateFlag & 0x10) == (read.flag & 0x10)) ? 1 : 0;
  // Each default fails a test below, so an event lacking one of these keys drops the read.
  std::int64_t kind = 4, tumor = -1, mapq = -1, start = 2147483647, end = 2147483647;
  std::string mateContig;
  EventFieldIterator it;
  for (EventFieldIterator::init(&it, mine, -1); it.ordinal >= 0; EventFieldIterator::next(&it)) {
    const std::string_view key(it.key, std::size_t(it.keyLength));
    if (key == "AR") kind = parseInt(it.value, it.valueLength, 4);
    else if (key == "TN") tumor = parseInt(it.value, it.valueLength, -1);
    else if (key == "aprrname") mateContig.assign(it.value ? it.value : "", it.value ? std::size_t(it.valueLength) : 0);
    else if (key == "aprpos") start = parseInt(it.value, it.valueLength, 2147483647);
    else if (key == "aprmapq") mapq = parseInt(it.value, it.valueLength, -1);
    else if (key == "aprend") end = parseInt(it.value, it.valueLength, 2147483647);
  }
  out.mateEnd = end;
  if (kind != out.group || tumor != std::int64_t(out.tumor) || mapq < 0) return nullptr;
  if (start == 2147483647 || end == 2147483647 || start != read.matePos) return nullptr;
  // Counts a pair once, from its lower end: with reads at 500 and 800 of one contig, the one at
  // 500 is kept. Contigs compare as text, so "chr10" comes before "chr2". Two reads at the same
  // position are both dropped.
  const int order = mateContig.compare(contig);
  if (!(order > 0 || (order == 0 && std::int64_t(read.pos) < read.matePos))) return nullptr;
  out.mateContig = std::move(mateContig);
  out.end = read.end;
  return read.name;
}

// Lets threads add to a shared plain counter. Relaxed order keeps the sum right but orders nothing
// else, so the totals need the counting threads to have finished.
static void addOne(std::uint32_t& count) {
  std::atomic_ref<std::uint32_t>(count).fetch_add(1, std::memory_order_relaxed);
}

// The map key is an interval's lower bound and the keys ascend, so the walk can stop at the first
// key above p.
void countIntervals(const IntervalWindow& window, std::uint32_t mateContig, std::uint32_t p,
                    int group, bool tumor, int side, std::int64_t q) {
  if (!window.active) return;
  for (auto it = window.first; it != window.last && it->first <= p; ++it)
    for (const RPRangeStruct& r : it->second) {
      if (p >= r.UpBound || !r.pBND) continue;
      BNDIndex& b = *r.pBND;
      // E4 and E5 change meaning with the group: tumor and normal pairs here, but the two sides of
      // the normal sample for group 2, which ignores mateContig and q.
      if (group < 2) {
        if (b.contig2 == mateContig && std::int64_t(r.MateLoBound) <= q &&
            q < std::int64_t(r.MateUpBound))
          addOne(tumor ? b.E4 : b.E5);
      } else if (tumor) {
        addOne(side == 1 ? b.E2 : b.E3);
      } else {
        addOne(side == 1 ? b.E4 : b.E5);
      }
    }
}

// Finds the keys above p, at most p + reach, and within [lower, upper). For p 100, reach 50, lower
// 0 and upper 130 these are 101 to 129.
bool seedBucketRange(const SeedBucketMap& map, SeedBucketMap::const_iterator& first,
                     SeedBucketMap::const_iterator& last, std::int64_t p, std::int64_t lower,
                     std::int64_t upper, std::int64_t reach) {
  const std::int64_t lo = std::max(p + 1, lower);
  const std::int64_t hi = std::min(upper, p + reach + 1);
  if (lo >= hi) return false;
  // Clamped before the cast, since a bound outside 32 bits would wrap to a wrong key.
  first = map.lower_bound(std::uint32_t(std::clamp<std::int64_t>(lo, 0, 4294967295LL)));
  last = map.lower_bound(std::uint32_t(std::clamp<std::int64_t>(hi, 0, 4294967295LL)));
  if (last == map.begin()) return false;
  return first != last;
}

}  // namespace sv
