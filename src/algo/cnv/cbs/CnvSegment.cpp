// CnvSegment.cpp: building, merging and bounding the spans of the joint
// copy-ratio and allele-fraction segmentation.
#include "algo/cnv/cbs/CnvSegment.h"

#include <algorithm>
#include <stdexcept>

#include "algo/cnv/cbs/Segments.h"

namespace cnv {

// Both finders read start and end, so the initializer list has to set these first. Either side may
// be null; its Segments pointer then stays null and its index range empty.
CnvSegment::CnvSegment(std::string contig_, std::uint32_t start_, std::uint32_t end_, const Segment* targetSide,
                       const Segment* siteSide)
    : contig(std::move(contig_)), start(start_), end(end_), length(static_cast<int>(end_ - start_)) {
  if (targetSide != nullptr) targetSegments = targetSide->owner;
  if (siteSide != nullptr) siteSegments = siteSide->owner;
  findSites(siteSide);
  findTargets(targetSide);
}

void CnvSegment::findSites(const Segment* siteSide) {
  firstSite = endSite = -1;
  siteCount = 0;
  if (siteSide == nullptr) return;
  // Indexes refer to the owner's whole target list, not to positions within siteSide, so they
  // remain usable after siteSide is gone, as long as the owner lives.
  const auto& sites = siteSide->owner->targets;
  for (int i = siteSide->start; i < siteSide->end; ++i) {
    const std::uint32_t p = sites[static_cast<std::size_t>(i)]->start;
    if (p < start) continue;
    // Stopping here relies on sites ascending by start. The end is exclusive: a site at 200 is
    // outside [100, 200) but inside [200, 300).
    if (p >= end) break;
    if (firstSite < 0) firstSite = i;
    endSite = i + 1;
  }
  siteCount = firstSite < 0 ? 0 : endSite - firstSite;
}

void CnvSegment::findTargets(const Segment* targetSide) {
  firstTarget = endTarget = -1;
  targetCount = 0;
  if (targetSide == nullptr) return;
  const auto& list = targetSide->owner->targets;
  for (int i = targetSide->start; i < targetSide->end; ++i) {
    const NamedInterval& t = *list[static_cast<std::size_t>(i)];
    // Overlap is enough, so a target [190, 210) is counted in both [100, 200) and [200, 300).
    if (t.end <= start) continue;
    if (t.start >= end) break;
    if (firstTarget < 0) firstTarget = i;
    endTarget = i + 1;
  }
  targetCount = firstTarget < 0 ? 0 : endTarget - firstTarget;
}

// Left must precede right, since start comes from one and end from the other. Indexes are copied
// untranslated, so both inputs must refer to the same Segments wherever both have entries.
CnvSegment::CnvSegment(const CnvSegment& left, const CnvSegment& right) {
  if (left.contig != right.contig) throw std::runtime_error("Cannot merge two segements on two contigs.");
  contig = left.contig;
  start = left.start;
  end = right.end;
  length = static_cast<int>(end - start);
  targetSegments = left.targetSegments != nullptr ? left.targetSegments : right.targetSegments;
  siteSegments = left.siteSegments != nullptr ? left.siteSegments : right.siteSegments;
  // A gap between the two ranges is counted in.
  auto join = [](int lFirst, int lEnd, int lCount, int rFirst, int rEnd, int rCount, int& first, int& endIndex,
                 int& count) {
    // With left [3, 5) and right [7, 9) the result is [3, 9) with count 6, not 4. An empty side is
    // skipped so that its -1 never becomes a bound.
    if (lCount > 0) {
      first = lFirst;
      endIndex = rCount > 0 ? rEnd : lEnd;
      count = endIndex - first;
    } else {
      first = rFirst;
      endIndex = rEnd;
      count = rCount;
    }
  };
  join(left.firstTarget, left.endTarget, left.targetCount, right.firstTarget, right.endTarget, right.targetCount,
       firstTarget, endTarget, targetCount);
  join(left.firstSite, left.endSite, left.siteCount, right.firstSite, right.endSite, right.siteCount, firstSite,
       endSite, siteCount);
}

void CnvSegment::updateBounds() {
  const bool hasTargets = targetCount > 0 && targetSegments != nullptr;
  const bool hasSites = siteCount > 0 && siteSegments != nullptr;
  // With nothing inside to measure by, the span stays as it was.
  if (!hasTargets && !hasSites) return;
  const NamedInterval* firstS = hasSites ? siteSegments->targets[static_cast<std::size_t>(firstSite)] : nullptr;
  const NamedInterval* lastS = hasSites ? siteSegments->targets[static_cast<std::size_t>(endSite - 1)] : nullptr;
  // Having passed the return above, a segment without targets must have sites, so firstS and lastS
  // are not null here.
  if (!hasTargets) {
    start = firstS->start;
    end = lastS->end;
    return;
  }
  // A target reaching past the span does not widen it. Span [100, 500) with targets covering 150
  // to 450 becomes [150, 450); a first site starting at 120 then moves the start back to 120.
  start = std::max(start, targetSegments->targets[static_cast<std::size_t>(firstTarget)]->start);
  end = std::min(end, targetSegments->targets[static_cast<std::size_t>(endTarget - 1)]->end);
  if (hasSites) {
    start = std::min(start, firstS->start);
    end = std::max(end, lastS->end);
  }
}

}  // namespace cnv
