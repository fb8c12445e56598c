// RealignTargets.cpp: per-position evidence from known events and reads, and
// the pending target list built from it.
#include "algo/realign/RealignTargets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "algo/realign/AlignedRead.h"
#include "readdata/cache/ReadCache.h"

namespace realign {

namespace {

constexpr std::int32_t kDebugEvents = 8, kDebugEvidence = 16;

// Symbolic and breakend alleles are caught before lengths are compared, because a five-character
// symbolic allele would otherwise pass for an indel. With refLength 1, G gives 1 and GTT gives 3;
// with refLength 2, GT gives 2.
int classifyOne(std::int32_t refLength, std::string_view a) {
  const std::size_t n = a.size();
  if (n > 2 && a.front() == '<' && a.back() == '>') return 5;
  if (n == 1 && static_cast<unsigned char>(a[0]) < 32) return 5;
  if (n > 0 && (a.front() == '.' || a.back() == '.' || a.find('[') != std::string_view::npos ||
                a.find(']') != std::string_view::npos))
    return 5;
  if (static_cast<std::int32_t>(n) != refLength) return 3;
  return refLength == 1 ? 1 : 2;
}

// Reach only grows here, so the order in which reads are visited does not matter.
void raise(std::int32_t& farest, std::int64_t to) {
  if (farest < to) farest = static_cast<std::int32_t>(to);
}

}  // namespace

// Each later allele is held against the class of the first, and one difference makes the list 4,
// even where one of the two is class 5. For refLength 1, the alleles A and AT give 1 and 3, hence
// 4.
int classifyAlleles(std::int32_t refLength, const std::vector<std::string_view>& alts) {
  if (alts.empty()) return 0;
  const int first = classifyOne(refLength, alts[0]);
  for (std::size_t i = 1; i < alts.size(); ++i)
    if (classifyOne(refLength, alts[i]) != first) return 4;
  return first;
}

int classifyAltColumn(std::int32_t refLength, std::string_view column) {
  std::vector<std::string_view> alts;
  std::size_t from = 0;
  while (true) {
    // The piece after the last comma is pushed before the loop ends, so an empty column still
    // yields one empty allele and the list is never empty.
    const std::size_t comma = column.find(',', from);
    alts.push_back(column.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return classifyAlleles(refLength, alts);
}

TargetEvent::TargetEvent(std::uint32_t first, std::uint32_t last, std::int32_t farest, std::uint32_t k)
    : lociStart(first), lociStop(last), farestPos(farest), kind(k) {
  // Only an indel opens a span at once. A point event keeps start at -1, and so is not cleanable,
  // until merge finds an indel or a second point close by.
  if (kind & kIndel) {
    start = static_cast<std::int32_t>(lociStart);
    stop = static_cast<std::int32_t>(lociStop);
  }
  if (kind & kPoint) points.push_back(lociStart);
}

// Events must arrive in rising position order: the newer stop replaces the old one without a
// comparison, and points.back() is taken as the nearest earlier point. The first event's
// lociStart, lociStop and kind are kept.
void TargetEvent::merge(const TargetEvent& n) {
  if (n.kind & kIndel) {
    if (start == -1) start = n.start;
    stop = n.stop;
    farestPos = n.farestPos;
  }
  if ((n.kind & kPoint) && !n.points.empty()) {
    const std::uint32_t q = n.points.front();
    // Two point events closer than 10 bases open a span between them.
    if (!points.empty() && static_cast<std::int64_t>(q) - points.back() <= 9) {
      farestPos = n.farestPos;
      stop = std::max(stop, static_cast<std::int32_t>(q));
      const std::int32_t lastPoint = static_cast<std::int32_t>(points.back());
      // The span may already have been opened by the indel half of the same event. With a point at
      // 100 and a new indel and point at 105, start is first 105 and is then pulled back to 100,
      // giving 100-105.
      start = start == -1 ? lastPoint : std::min(start, lastPoint);
    }
    points.push_back(q);
  }
}

void TargetFinder::beginShard(bool useIntervals, const std::vector<Interval>* intervals) {
  pending_.clear();
  useIntervals_ = useIntervals;
  intervals_ = intervals;
  cursor_ = 0;
}

// Needs loci_ sized to the window, since loci are indexed by their distance from `from`. Events
// may begin before the window; only their part inside it is marked.
void TargetFinder::addKnownEvents(std::uint32_t from, std::uint32_t to, const std::vector<VCFCache*>& known) {
  events_.clear();
  for (VCFCache* cache : known) cache->getEvents(from, to, events_);
  auto locus = [&](std::int64_t p) -> LocusState& { return loci_[static_cast<std::size_t>(p - from)]; };
  for (const VCFCache::Event* event : events_) {
    if (!(from < event->end && event->pos < static_cast<std::int64_t>(to))) continue;
    const std::int64_t pos = event->pos;
    const std::int32_t r = static_cast<std::int32_t>(std::strlen(event->line + event->refOffset));
    const std::string_view alt(event->line + event->altOffset);
    // A known SNP gets no reach of its own. createTargets drops a locus whose farestPos is still
    // -1, so the point counts only where an indel or a read supplies one.
    if (r == 1 && alt.size() == 1) {
      if (pos >= from) {
        LocusState& s = locus(pos);
        s.point = true;
        if (s.indel) s.farestPos = static_cast<std::int32_t>(pos + 1);
      }
      continue;
    }
    const int cls = classifyAltColumn(r, alt);
    if (cls == 5) continue;
    if (cls == 3 && r == 1 && alt.find(',') == std::string_view::npos && pos >= from) {
      LocusState& s = locus(pos);
      s.indel = s.insertion = true;
      s.farestPos = static_cast<std::int32_t>(pos + 1);
      continue;
    }
    if (r < 1) continue;
    // A class 3 event marks its whole reference allele. REF ATG with ALT A at 100 marks 100, 101
    // and 102 as indel, each with farestPos 103.
    for (std::int64_t k = 0; k < r; ++k) {
      const std::int64_t p = pos + k;
      if (p < from) continue;
      if (p >= to) break;
      LocusState& s = locus(p);
      if (cls == 1 || cls == 4) {
        s.point = true;
        if (cls == 1 && s.indel) s.farestPos = static_cast<std::int32_t>(p + 1);
      }
      if (cls == 3 || cls == 4) {
        s.indel = true;
        s.farestPos = static_cast<std::int32_t>(pos + r);
      }
      // A multi-nucleotide change marks nothing itself; it only sets the reach of loci that
      // already hold an indel.
      if ((cls == 2 || cls == 0) && s.indel) s.farestPos = static_cast<std::int32_t>(pos + r);
    }
  }
}

void TargetFinder::addReadEvidence(std::uint32_t from, std::uint32_t to, ReadCache& cache) {
  ReadList reads;
  cache.getReads(from, to, kTargetReadMask, reads);
  CigarBlockIter it;
  for (Read* read : reads) {
    read->beginBlocks(it, from, to, Read::SNP | Read::INS | Read::DEL);
    // The flag test asks for a paired read with both mates mapped, and the next line for opposite
    // strands. Negative sizes of any magnitude pass the limit of 100.
    const std::int64_t isize = read->insertSize;
    if (isize != 0 && isize <= 100 && (read->flag & 0xD) == 0x1 &&
        ((read->flag >> 4) & 1) != ((read->flag >> 5) & 1)) {
      // The part of a read beyond its short fragment gives no evidence.
      if (!(read->flag & 0x10)) {
        // For a forward read at 1000 with its mate at 1010 and size 80, the window is cut at 1080.
        if (static_cast<std::int64_t>(read->pos) <= static_cast<std::int64_t>(read->matePos) + isize)
          it.winEnd = static_cast<Locus>(std::min<std::int64_t>(it.winEnd, read->pos + std::llabs(isize)));
      } else if (static_cast<std::int64_t>(read->matePos) + 1 < read->end) {
        // A reverse read loses the part before its mate's start. The inner max keeps a negative
        // mate position from wrapping in the unsigned cast.
        it.winStart = std::max<Locus>(it.winStart, static_cast<Locus>(std::max(read->matePos, 0)));
      }
    }
    if (it.winStart >= it.winEnd) continue;
    // A deletion at the read's end (read as N) reaches no further evidence.
    const std::int64_t readEnd = alignedEnd(*read);
    while (read->nextBlock(it)) {
      const std::int64_t bs = it.refStart, be = it.refEnd;
      if (!(bs < to && from < be)) continue;
      if (it.type == Read::DEL && bs < be) {
        for (std::int64_t p = bs; p < be; ++p) {
          LocusState& s = loci_[static_cast<std::size_t>(p - from)];
          s.indel = true;
          raise(s.farestPos, readEnd);
        }
      } else if (it.type == Read::SNP) {
        // Mismatches set neither indel nor point. They only lend the read's reach to loci, so a
        // mismatch without a known event or an indel at its position makes no event.
        for (std::int64_t p = std::max<std::int64_t>(from, bs); p < be; ++p)
          raise(loci_[static_cast<std::size_t>(p - from)].farestPos, readEnd);
      }
      // An insertion has no reference base, so it is booked on the last base of the block before
      // it: a block [100, 150) followed by an insertion marks 149. The bounds keep that index
      // inside loci_.
      if (it.nextType == Read::INS && be <= to && be >= 1 && be - 1 >= from) {
        LocusState& s = loci_[static_cast<std::size_t>(be - 1 - from)];
        s.indel = s.insertion = true;
        raise(s.farestPos, readEnd);
      }
    }
  }
}

void TargetFinder::createTargets(std::uint32_t from, std::uint32_t to, const std::vector<VCFCache*>& known,
                                 ReadCache& cache) {
  if (to <= from) return;
  if (useIntervals_) {
    if (!intervals_ || intervals_->empty()) return;
    while (cursor_ < intervals_->size() && (*intervals_)[cursor_].end <= from) ++cursor_;
    if (cursor_ >= intervals_->size()) return;
    if ((*intervals_)[cursor_].start >= to) return;
  }
  loci_.assign(to - from, LocusState());
  // Known events go first because they assign farestPos outright, while reads only raise it; the
  // other order could overwrite a read's longer reach.
  addKnownEvents(from, to, known);
  addReadEvidence(from, to, cache);
  for (std::uint32_t p = from; p < to; ++p) {
    if (useIntervals_) {
      while (cursor_ < intervals_->size() && (*intervals_)[cursor_].end <= p) ++cursor_;
      if (cursor_ >= intervals_->size()) break;
      if ((*intervals_)[cursor_].start > p) continue;
    }
    const LocusState& s = loci_[p - from];
    const bool traced = shardStart_ <= p && p < shardEnd_;
    if ((debugLevel_ & kDebugEvidence) && traced && (s.indel || s.point))
      std::fprintf(stderr, "evidence %s:%u indel %d point %d insertion %d farest %d\n", contig_, p + 1, s.indel,
                   s.point, s.insertion, s.farestPos);
    if (!(s.indel || s.point) || s.farestPos == -1) continue;
    const std::uint32_t kind = s.indel ? (TargetEvent::kIndel | (s.point ? TargetEvent::kPoint : 0u))
                                       : TargetEvent::kPoint;
    // An insertion lies between two bases, so its span takes in the base on either side: 149
    // becomes 149-150.
    TargetEvent event(p, s.insertion ? p + 1 : p, s.farestPos, kind);
    bool merged = false;
    if (!pending_.empty()) {
      TargetEvent& last = pending_.back();
      // The last event may come from an earlier window. With its farestPos at 180, an event at 179
      // merges and one at 180 starts anew; the test for at least 1 keeps -1 from becoming a huge
      // unsigned value.
      if (last.farestPos >= 1 && p < static_cast<std::uint32_t>(last.farestPos)) {
        last.merge(event);
        merged = true;
      }
    }
    if ((debugLevel_ & kDebugEvents) && traced)
      std::fprintf(stderr, "event %s:%u-%u farest %d kind %u %s\n", contig_, event.lociStart + 1, event.lociStop + 1,
                   event.farestPos, event.kind, merged ? "merged" : "new");
    if (!merged) pending_.push_back(std::move(event));
  }
}

}  // namespace realign
