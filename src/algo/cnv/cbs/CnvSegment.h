// CnvSegment.h: one span of a contig in the joint copy-ratio and
// allele-fraction segmentation of a tumor, with the index ranges of the
// targets and het sites that fall inside it.
#pragma once
#include <cstdint>
#include <string>

namespace cnv {

class Segment;
class Segments;

// A value type; the two Segments it points to are not owned and must outlive
// it. Index ranges are -1, -1 (count 0) when nothing falls inside.
struct CnvSegment {
  // Sites count by position inside [start, end); targets by overlap with it.
  CnvSegment(std::string contig, std::uint32_t start, std::uint32_t end, const Segment* targetSide,
             const Segment* siteSide);
  // The merge of two neighbours; throws std::runtime_error on two contigs.
  CnvSegment(const CnvSegment& left, const CnvSegment& right);
  CnvSegment(const CnvSegment&) = default;
  CnvSegment& operator=(const CnvSegment&) = default;

  // Shrinks the span to its targets, then widens it to cover its sites.
  void updateBounds();
  void findTargets(const Segment* targetSide);
  void findSites(const Segment* siteSide);

  std::string contig;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  int length = 0;  // end - start when built
  const Segments* targetSegments = nullptr;
  const Segments* siteSegments = nullptr;
  int targetCount = 0;
  int siteCount = 0;
  int firstTarget = -1;
  int endTarget = -1;
  int firstSite = -1;
  int endSite = -1;
};

}  // namespace cnv
