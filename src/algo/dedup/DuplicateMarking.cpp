// DuplicateMarking.cpp: pair and fragment records of a window, their order,
// and the duplicates, kept ends and optical duplicates they give.
#include "algo/dedup/DuplicateMarking.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "algo/dedup/MateFixing.h"
#include "algo/dedup/MateInfoBase.h"
#include "algo/dedup/OpticalDuplicates.h"
#include "algo/dedup/ScoreInfo.h"
#include "base/ProfileTimer.h"
#include "base/TimerScope.h"
#include "readdata/reads/ReadGroup.h"
#include "readdata/reads/ReadPairs.h"

namespace {

using Counter = LibraryCounters;

std::uint8_t reverse(const Read& read) { return (read.flag & 0x10) ? 1 : 0; }
std::uint8_t mateReverse(const Read& read) { return (read.flag & 0x20) ? 1 : 0; }

// A kept end: (library, 5' position, reverse).
using KeptEnd = std::tuple<std::int32_t, std::uint32_t, std::uint8_t>;

// What the call knows of each read of its list.
class WindowReads {
 public:
  // The library table is kept by reference, so the caller's vector must outlive this object; here
  // both last for one call of markDuplicateGroups.
  WindowReads(const std::vector<std::int32_t>& libraryOf, std::int32_t clip, std::size_t size)
      : libraryOf_(libraryOf), clip_(clip) {
    ordinals_.reserve(size);
  }
  void setOrdinal(const Read* read, std::int32_t ordinal) { ordinals_.emplace(read, ordinal); }
  // Throws std::out_of_range for a read without an ordinal, so setOrdinal must have run for the
  // whole list before records are built.
  std::int32_t ordinal(const Read* read) const { return ordinals_.at(read); }
  std::int32_t library(const Read& read) const {
    return libraryOf_[static_cast<std::size_t>(read.readGroup->index)];
  }
  std::int32_t fivePrime(const Read& read) const { return fivePrimePosition(read, clip_); }

 private:
  const std::vector<std::int32_t>& libraryOf_;
  std::int32_t clip_;
  std::unordered_map<const Read*, std::int32_t> ordinals_;
};

// A read falls in exactly one of the four classes, tested in this order: a supplementary read that
// is also unmapped counts as secondary_supplementary only. A mapped primary read with flag 0x9
// (paired, mate unmapped) counts as unpaired. The chimeric count comes on top of the class.
void countOwnedRead(const Read& read, LibraryCounters& c) {
  c.add(Counter::kReads);
  if (read.tid >= 0 && read.mateTid >= 0 && read.tid != read.mateTid) c.add(Counter::kChimericPaired);
  if (read.flag & 0x900) c.add(Counter::kSecondarySupplementary);
  else if (read.flag & 0x4) c.add(Counter::kUnmapped);
  else if ((read.flag & 0x9) == 0x1) c.add(Counter::kPaired);
  else c.add(Counter::kUnpaired);
}

const Read* presentRead(const PairEnds& e) { return e.read1 ? e.read1 : e.read2; }

// Without read1 the first end is the absent mate, whose start is known only from the present
// read's mate position.
std::uint32_t firstEndStart(const PairEnds& e) {
  return e.read1 ? e.read1->pos : static_cast<std::uint32_t>(e.read2->matePos);
}

// Compares exactly the five keys sortPairs orders by before the score, so records with equal keys
// stand next to each other and comparing neighbours is enough.
bool sameKey(const PairEnds& a, const PairEnds& b) {
  return a.library == b.library && a.mateContigIndex == b.mateContigIndex && a.orientation == b.orientation &&
         a.pos1 == b.pos1 && a.pos2 == b.pos2;
}

// Ascending, so that the last record of a run of equal keys is the one kept:
// the highest score, then (with names output) the smallest name, the
// leftmost first end, the smallest ordinal, the smallest name.
void sortPairs(std::vector<PairEnds>& records, bool namesFirst) {
  std::sort(records.begin(), records.end(), [namesFirst](const PairEnds& a, const PairEnds& b) {
    if (a.library != b.library) return a.library < b.library;
    // Positions compare as unsigned, as they do where the first end of a pair is chosen: a
    // position of -1 counts as 4294967295 and sorts last.
    if (a.pos1 != b.pos1) return static_cast<std::uint32_t>(a.pos1) < static_cast<std::uint32_t>(b.pos1);
    if (a.orientation != b.orientation) return a.orientation < b.orientation;
    if (a.mateContigIndex != b.mateContigIndex) return a.mateContigIndex < b.mateContigIndex;
    if (a.pos2 != b.pos2) return static_cast<std::uint32_t>(a.pos2) < static_cast<std::uint32_t>(b.pos2);
    if (a.score != b.score) return a.score < b.score;
    if (namesFirst) {
      const int c = std::strcmp(presentRead(a)->name, presentRead(b)->name);
      if (c != 0) return c > 0;
    }
    if (firstEndStart(a) != firstEndStart(b)) return firstEndStart(a) > firstEndStart(b);
    if (a.ordinal != b.ordinal) return a.ordinal > b.ordinal;
    return std::strcmp(presentRead(a)->name, presentRead(b)->name) > 0;
  });
}

void sortFragments(std::vector<FragmentEnd>& records, bool namesFirst) {
  std::sort(records.begin(), records.end(), [namesFirst](const FragmentEnd& a, const FragmentEnd& b) {
    if (a.library != b.library) return a.library < b.library;
    if (a.fivePrimePos != b.fivePrimePos)
      return static_cast<std::uint32_t>(a.fivePrimePos) < static_cast<std::uint32_t>(b.fivePrimePos);
    if (a.reverse != b.reverse) return a.reverse < b.reverse;
    // Ends without a mapped mate come first, whatever their score. With one such end at score 900
    // and one with a mapped mate at score 100, the latter is last and is the one kept.
    if (a.mateMapped != b.mateMapped) return !a.mateMapped;
    if (a.score != b.score) return a.score < b.score;
    if (namesFirst) return std::strcmp(a.read->name, b.read->name) > 0;
    return a.ordinal > b.ordinal;
  });
}

}  // namespace

std::int32_t fivePrimePosition(const Read& read, std::int32_t clip) {
  if (clip) return unclippedFivePrimePos(read);
  // The end is exclusive: a reverse read with pos 100 and end 150 has its 5' end at 149.
  return (read.flag & 0x10) ? static_cast<std::int32_t>(read.end - 1) : static_cast<std::int32_t>(read.pos);
}

// Works in a fixed order: near pairs, then reads with a distant mate, then the choice among pair
// records, then fragments, which need the ends of the kept pairs. Reads outside the bounds are
// decided as well; the bounds limit the read counts here and are handed on to the mate fixing and
// the optical search.
void markDuplicateGroups(const DedupParams& params, const MateInfoBase& mateInfo, const WindowBounds& bounds,
                         const std::list<Read*>& reads, std::uint32_t readFlagMask, DuplicateReads& duplicateReads,
                         const std::vector<std::int32_t>& libraryOf, std::vector<LibraryCounters>& counters,
                         std::int32_t opticalDistance, std::vector<Histogram>& histograms, MateFixes* mateFixes) {
  if (reads.empty()) return;
  static ProfileTimer* markTimer = ProfileTimer::get("markDup");
  static ProfileTimer* pairTimer = ProfileTimer::get("find_pairEnds");
  TimerScope timing(markTimer);
  const std::int32_t thisContig = contigIndexOf(*reads.front());
  WindowReads window(libraryOf, params.clip, reads.size());

  // Ordinals count from the first read at or after `from`.
  std::int32_t before = 0;
  // The list is in start order, so the scan can stop at the first read at or past the window
  // start. With three reads before it, ordinals run -3, -2, -1, 0 and on.
  for (const Read* read : reads) {
    if (read->pos >= bounds.from) break;
    ++before;
  }
  std::list<Read*> singles, pairs;
  std::int32_t index = 0;
  for (Read* read : reads) {
    if (bounds.owns(*read)) countOwnedRead(*read, counters[static_cast<std::size_t>(window.library(*read))]);
    // Reads shut out by the mask are already counted, and still take an ordinal, so they leave
    // gaps in the numbering of the reads that are compared.
    if (!(read->maskWord() & readFlagMask)) singles.push_back(read);
    window.setOrdinal(read, index++ - before);
  }
  {
    // Without mate fixing a read flagged mate-unmapped stays single.
    TimerScope pairing(pairTimer);
    extractPairs(singles, pairs, mateFixes ? 0 : 0x8);
  }

  std::vector<PairEnds> records;
  // Room for every record: a pair dropped below for an unmapped end gives no record and adds at
  // most one read to the singles.
  records.reserve(pairs.size() / 2 + singles.size());
  // Mates stand side by side in this list, so it is taken two reads at a time and must hold an
  // even number.
  for (auto it = pairs.begin(); it != pairs.end();) {
    Read* a = *it++;
    Read* b = *it++;
    if (mateFixes) {
      // Comes before the unmapped test, so that pairs with an unmapped end have their mate fields
      // fixed too. The mapped end of such a pair then goes on as a single read.
      fixMatePair(*mateFixes, *a, *b, bounds);
      const bool lostA = a->flag & 0x4, lostB = b->flag & 0x4;
      if (lostA || lostB) {
        if (!lostA) singles.push_back(a);
        if (!lostB) singles.push_back(b);
        continue;
      }
    }
    const std::int32_t fa = window.fivePrime(*a), fb = window.fivePrime(*b);
    // The lower 5' position becomes the first end, so two pairs of one molecule get the same key
    // whichever mate was listed first. At equal positions the list order stays.
    const bool swap = static_cast<std::uint32_t>(fa) > static_cast<std::uint32_t>(fb);
    Read* first = swap ? b : a;
    Read* second = swap ? a : b;
    records.push_back({window.library(*a), readQualityScore(*a) + readQualityScore(*b), swap ? fb : fa,
                       swap ? fa : fb, window.ordinal(first), mateContigIndexOf(*first), first, second,
                       static_cast<std::uint8_t>(reverse(*first) + 2 * reverse(*second)), false, false});
  }

  std::vector<Read*> fragments;
  for (Read* r : singles) {
    // An unmapped read (met here only with mate fixing) has no 5' end to
    // compare: it is never a fragment, and never a duplicate.
    const bool unmapped = r->flag & 0x4;
    // Becomes a fragment when it has no mate to look up: unpaired, mate unmapped, or a mate near
    // enough that it should have paired from the list. With mate fixing the 0x8 flag is not relied
    // on here; the flags in the mate's score record decide further down.
    if (!(r->flag & 0x1) || (!mateFixes && (r->flag & 0x8)) || !mateIsDistant(*r, params.pairStartDistThr)) {
      if (!unmapped) fragments.push_back(r);
      continue;
    }
    const ScoreInfo* mate = mateInfo.lookup(*r);
    if (mateFixes) {
      // Fixed before unmapped reads are skipped, since those need correct mate fields as well.
      if (mate) fixMateFromRecord(*mateFixes, *r, mate->alignEnd, mate->flags, bounds);
      if (unmapped) continue;
      if (!mate || (mate->flags & 0x4)) {
        fragments.push_back(r);
        continue;
      }
    }
    // Starts with this read as the first end. A missing score record gets this far only without
    // mate fixing; the record is then never marked a duplicate, but its present end still counts
    // as a kept end.
    PairEnds e{window.library(*r), readQualityScore(*r), window.fivePrime(*r), 0, window.ordinal(r),
               mateContigIndexOf(*r), r, nullptr, static_cast<std::uint8_t>(reverse(*r) + 2 * mateReverse(*r)),
               false, mate == nullptr};
    // The end on the lower contig goes first; on one contig the lower 5' position does, which can
    // be told only once the mate's record gives its position.
    bool mateFirst = thisContig > e.mateContigIndex;
    if (mate) {
      // Has to follow the same rule as fivePrimePosition, because this value is compared with
      // positions computed from reads that are present.
      e.pos2 = params.clip ? mate->fivePrimePos : (r->flag & 0x20) ? mate->alignEnd - 1 : r->matePos;
      e.score += mate->score;
      mateFirst = mateFirst || (thisContig == e.mateContigIndex &&
                                static_cast<std::uint32_t>(e.pos1) > static_cast<std::uint32_t>(e.pos2));
    }
    // The orientation bits belong to the ends and must move with them: a reverse read with a
    // forward mate has orientation 1 as first end and 2 as second.
    if (mateFirst) {
      std::swap(e.pos1, e.pos2);
      e.orientation = static_cast<std::uint8_t>(mateReverse(*r) + 2 * reverse(*r));
      e.ordinal = mate ? mate->readIndex : 0;
      e.read1 = nullptr;
      e.read2 = r;
    }
    records.push_back(e);
  }

  sortPairs(records, params.outputDupReadName == 1);
  // Each record followed by one of equal key is a duplicate, so only the last of a run survives:
  // scores 50, 70 and 90 leave the one with 90.
  for (std::size_t i = 1; i < records.size(); ++i)
    if (sameKey(records[i - 1], records[i]) && !records[i - 1].noMateRecord && !records[i].noMateRecord)
      records[i - 1].duplicate = true;

  std::vector<std::int64_t> optical(counters.size(), 0);
  std::vector<KeptEnd> keptEnds;
  // Index of the first record of the current set. Duplicates do not move it, so the kept record
  // closes the set: duplicates at 4 and 5 and a kept record at 6 give a size of 3.
  std::size_t setStart = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PairEnds& e = records[i];
    if (e.duplicate) {
      if (e.read1) duplicateReads.insert(e.read1);
      if (e.read2) duplicateReads.insert(e.read2);
      continue;
    }
    // Only ends present in this window are noted, each with its own bit of the orientation.
    if (e.read1) keptEnds.emplace_back(e.library, static_cast<std::uint32_t>(e.pos1), e.orientation & 1);
    if (e.read2) keptEnds.emplace_back(e.library, static_cast<std::uint32_t>(e.pos2), (e.orientation >> 1) & 1);
    const auto size = static_cast<std::int32_t>(i + 1 - setStart);
    if (opticalDistance > 0 && size > 1) {
      const PairEnds& first = records[setStart];
      const std::int32_t k = findOpticalDuplicates(&first, size, bounds, opticalDistance);
      optical[static_cast<std::size_t>(first.library)] += k;
      if (k > 0) histograms[static_cast<std::size_t>(first.library)].add(k);
    }
    setStart = i + 1;
  }
  // Adds even a 0, which makes the optical count exist for every library once a non-empty window
  // was handled.
  for (std::size_t lib = 0; lib < counters.size(); ++lib) counters[lib].add(Counter::kOpticalDup, optical[lib]);
  // The binary search for fragments below needs this order.
  std::sort(keptEnds.begin(), keptEnds.end());

  std::vector<FragmentEnd> ends;
  ends.reserve(fragments.size());
  for (Read* f : fragments) {
    const std::int32_t library = window.library(*f), five = window.fivePrime(*f);
    // A read of one segment has no mate, whatever mate fields it keeps.
    const bool mateMapped = (f->flag & 0x1) && f->mateContigName() && !(f->flag & 0x8);
    // A single read at a 5' end of a kept pair is a duplicate of that pair.
    if (!mateMapped &&
        std::binary_search(keptEnds.begin(), keptEnds.end(),
                           KeptEnd{library, static_cast<std::uint32_t>(five), reverse(*f)})) {
      duplicateReads.insert(f);
      continue;
    }
    ends.push_back({library, five, readQualityScore(*f), window.ordinal(f), reverse(*f), false, mateMapped, f});
  }
  sortFragments(ends, params.outputDupReadName == 1);
  // An end gives way to a later one at the same place only if it has no mapped mate, so two ends
  // with mapped mates both stay.
  for (std::size_t i = 1; i < ends.size(); ++i) {
    const FragmentEnd &a = ends[i - 1], &b = ends[i];
    if (a.library == b.library && a.fivePrimePos == b.fivePrimePos && a.reverse == b.reverse && !a.mateMapped)
      duplicateReads.insert(a.read);
  }
}
