// SegmentMerging.h: the joint segmentation of a tumor: copy-ratio segments and
// SNP segments cut at each other's breakpoints, spurious middles removed, and
// segments with too few targets folded into a neighbour.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/cnv/cbs/CnvSegment.h"

namespace cnv {

class AllelicFraction;
class Segment;
class Segments;

// One cut position of one of the two segmentations.
struct SegmentBreakpoint {
  std::string contig;
  std::uint32_t position = 0;
  int source = 0;                     // 0 copy-ratio segment, 1 SNP segment
  bool opens = false;                 // a segment of that source begins here
  const Segment* segment = nullptr;  // the one that begins here, or null
};

// "contig:start:end".
std::string segmentKey(const std::string& contig, std::uint32_t start, std::uint32_t end);

// Contig (bytes), then position; at one position closing breakpoints come
// before opening ones, and copy-ratio ones before SNP ones, so that the walk
// over them never depends on the sort.
bool breakpointLess(const SegmentBreakpoint& a, const SegmentBreakpoint& b);

// One segment per piece of the genome between two breakpoints of either
// segmentation that holds targets or het sites, with the pieces that an SNP
// segment cuts off a copy-ratio segment joined back, then pieces without het
// sites that are not whole copy-ratio segments merged into a neighbour. The
// results point into both segmentations, which must outlive them. Merge
// decisions draw from the allele-fraction state's merge generator.
std::vector<CnvSegment> mergeSegmentSets(AllelicFraction& allelicFraction, const Segments& copyRatioSegments);

// Every segment with fewer than `minTargets` targets merged into a neighbour
// on its contig; a segment alone on its contig stays.
std::vector<CnvSegment> mergeSmallSegments(AllelicFraction& allelicFraction, std::vector<CnvSegment> segments,
                                           int minTargets);

}  // namespace cnv
