// SegmentMerging.cpp: joining the copy-ratio and SNP segmentations, and the
// two merges that remove pieces too small or too spurious to model.
#include "algo/cnv/modeller/SegmentMerging.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/cbs/Segments.h"

namespace cnv {

namespace {

// Appends the breakpoints of one segmentation; two segments sharing a
// boundary give one breakpoint there, which opens the second.
void addBreakpoints(const Segments& s, int source, std::vector<SegmentBreakpoint>& out,
                    std::set<std::string>* keys) {
  std::string previous;
  for (const auto& seg : s.segments) {
    // The end index is exclusive, so an empty segment has no last target to look up and gives no
    // breakpoints.
    if (seg->end <= seg->start) continue;
    const NamedInterval& first = *s.targets[static_cast<std::size_t>(seg->start)];
    const NamedInterval& last = *s.targets[static_cast<std::size_t>(seg->end - 1)];
    const std::string contig = first.contig;
    // Only the newest breakpoint is compared, so the segments must come in genome order for a
    // shared boundary to be found.
    if (!out.empty() && contig == previous && out.back().source == source && out.back().position == first.start) {
      out.back().opens = true;
      out.back().segment = seg.get();
    } else {
      out.push_back({contig, first.start, source, true, seg.get()});
    }
    // The null segment is what clears this source's slot when the walk in mergeSegmentSets reaches
    // the breakpoint.
    out.push_back({contig, last.end, source, false, nullptr});
    if (keys != nullptr) keys->insert(segmentKey(contig, first.start, last.end));
    previous = contig;
  }
}

void printListing(const char* title, const std::vector<CnvSegment>& list) {
  std::fprintf(stderr, "%s", title);
  unsigned index = 1;
  for (const CnvSegment& s : list) std::fprintf(stderr, "%u: %s %u -> %u\n", index++, s.contig.c_str(), s.start, s.end);
}

}  // namespace

std::string segmentKey(const std::string& contig, std::uint32_t start, std::uint32_t end) {
  return contig + ":" + std::to_string(start) + ":" + std::to_string(end);
}

bool breakpointLess(const SegmentBreakpoint& a, const SegmentBreakpoint& b) {
  return std::forward_as_tuple(a.contig, a.position, a.opens, a.source) <
         std::forward_as_tuple(b.contig, b.position, b.opens, b.source);
}

// Sweeps once over the sorted breakpoints of both segmentations, where each neighbouring pair
// bounds one candidate piece, then makes a second pass over the resulting pieces to remove
// spurious middles.
std::vector<CnvSegment> mergeSegmentSets(AllelicFraction& af, const Segments& copyRatio) {
  std::vector<SegmentBreakpoint> points;
  std::set<std::string> keys;
  addBreakpoints(copyRatio, 0, points, &keys);
  if (af.snpSegments) addBreakpoints(*af.snpSegments, 1, points, nullptr);
  std::stable_sort(points.begin(), points.end(), breakpointLess);

  std::vector<CnvSegment> result;
  // Indexed by source: the segment that covers the stretch to the right of the current breakpoint,
  // or null in a gap.
  const Segment* active[2] = {nullptr, nullptr};
  const std::size_t count = points.size();
  for (std::size_t u = 0; count >= 2 && u + 1 < count;) {
    const SegmentBreakpoint& a = points[u];
    const SegmentBreakpoint& b = points[u + 1];
    // A pair that spans two contigs bounds nothing, and no segment carries over into the next
    // contig.
    if (a.contig != b.contig) {
      active[0] = active[1] = nullptr;
      ++u;
      continue;
    }
    active[a.source] = a.segment;
    // Two breakpoints at one position have no piece between them, but both must update their slots
    // before the next stretch is judged.
    if (a.position == b.position) {
      active[b.source] = b.segment;
      ++u;
      continue;
    }
    if (active[0] == nullptr && active[1] == nullptr) {
      ++u;
      continue;
    }
    CnvSegment piece(a.contig, a.position, b.position, active[0], active[1]);
    if (piece.targetCount == 0 && piece.siteCount == 0) {
      ++u;
      continue;
    }
    if (active[0] != nullptr && active[1] == nullptr) {
      // A piece cut off a copy-ratio segment by an SNP segment's end joins
      // the piece before it.
      if (a.source == 1 && b.source == 0 && !b.opens && !result.empty() && result.back().contig == piece.contig) {
        // A copy-ratio segment 100-500 with an SNP segment 100-300 first gives 100-300, then the
        // rest 300-500, which is joined here to make 100-500 again. When the copy-ratio breakpoint
        // at the end opens another segment, the rest stays a piece of its own and is left to the
        // second pass.
        result.back() = CnvSegment(result.back(), piece);
        ++u;
        continue;
      }
      // One cut off by an SNP segment's start joins the piece after it.
      if (a.source == 0 && b.source == 1 && u + 2 < count && points[u + 2].contig == b.contig &&
          points[u + 2].position != b.position) {
        // A copy-ratio segment 100-500 with an SNP segment 300-500 takes this path: 100-300 is
        // joined at once with the next piece, 300-500. The position test above keeps that next
        // piece from being empty.
        const CnvSegment next(a.contig, b.position, points[u + 2].position, active[0], b.segment);
        // The walk jumps over b, so its segment has to be made active by hand, or the stretches
        // after this one would miss the SNP segment.
        active[1] = b.segment;
        result.push_back(CnvSegment(piece, next));
        u += 2;
        continue;
      }
    }
    result.push_back(std::move(piece));
    ++u;
  }
  if (af.debugLevel != 0) printListing("Merged segments:", result);

  // Spurious middles: pieces without het sites that are not whole
  // copy-ratio segments.
  for (std::size_t u = 1; u + 1 < result.size();) {
    // These three refer into result, so an erase invalidates them. Both branches below therefore
    // build the joined piece first and erase last.
    const CnvSegment& left = result[u - 1];
    const CnvSegment& middle = result[u];
    const CnvSegment& right = result[u + 1];
    if (left.contig != middle.contig || right.contig != middle.contig || middle.siteCount > 0 ||
        keys.count(segmentKey(middle.contig, middle.start, middle.end)) != 0) {
      ++u;
      continue;
    }
    if (af.joinsLeft(left, middle, right)) {
      result[u - 1] = CnvSegment(left, middle);
      result.erase(result.begin() + static_cast<std::ptrdiff_t>(u));
      // Steps back so that the enlarged left piece is itself tested as a middle. Index 1 is the
      // floor because a middle needs a piece before it.
      u = std::max<std::size_t>(u - 1, 1);
    } else {
      result[u + 1] = CnvSegment(middle, right);
      // The index stays, as the joined piece now sits at u and is tested next.
      result.erase(result.begin() + static_cast<std::ptrdiff_t>(u));
    }
  }
  if (af.debugLevel != 0) printListing("Merged segments after removing spurious middles:", result);
  return result;
}

std::vector<CnvSegment> mergeSmallSegments(AllelicFraction& af, std::vector<CnvSegment> segments, int minTargets) {
  // The contig on which a segment before d has already been settled. A small segment there may
  // join leftwards; before that it can only go right.
  std::string previous;
  for (std::size_t d = 0; d < segments.size();) {
    const CnvSegment& s = segments[d];
    const bool hasRight = d + 1 < segments.size() && segments[d + 1].contig == s.contig;
    if (s.targetCount >= minTargets) {
      previous = s.contig;
      ++d;
    } else if (d > 0 && s.contig == previous) {
      if (hasRight && !af.joinsLeft(segments[d - 1], s, segments[d + 1])) {
        segments[d + 1] = CnvSegment(s, segments[d + 1]);
        // The joined segment moves down to index d and is measured against minTargets again, so a
        // run of small segments can keep growing.
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(d));
      } else if (hasRight) {
        segments[d - 1] = CnvSegment(segments[d - 1], s);
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(d));
        // Goes back to the enlarged left segment, which passes through the size test once more
        // before the walk continues.
        --d;
      } else {
        // Only a left neighbour: no decision, no draw.
        segments[d - 1] = CnvSegment(segments[d - 1], s);
        // Without a right neighbour, index d now holds the first segment of another contig or the
        // end of the list, so it must not move.
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(d));
      }
    } else if (hasRight) {
      // The first segment of a contig has only this way to go, so joinsLeft is not asked.
      segments[d + 1] = CnvSegment(s, segments[d + 1]);
      segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(d));
    } else {
      previous = s.contig;
      ++d;
    }
  }
  if (af.debugLevel != 0) printListing("After merging small segments:", segments);
  return segments;
}

}  // namespace cnv
