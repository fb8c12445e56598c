// RegionRecords.h: the haplotype BAM records of one called region: one per
// candidate haplotype and one per read clip, tagged with the region and the
// haplotype each read was realigned to.
#pragma once
#include <cstdint>
#include <vector>

class Haplotype;
struct ReadClip;

namespace activeregion {

class HapBamWriter;

// Flushes what lies before activeStart - 100, then adds to `writer` a record
// per haplotype (ZH "A<s>_<t>_H<i>", s and t the span of `ref`) and per clip
// (ZH "A<s>_<t>_H<h>", ZR "A<s>_<t>_H<h>_R<j>", h the clip's haplotype or -1
// when it was not realigned, MAPQ from its likelihood row, nH values per
// clip: realignedMappingQuality). Nothing without clips. Every record starts
// at or after s (std::logic_error otherwise).
void addRegionRecords(HapBamWriter& writer, std::uint32_t activeStart, const std::vector<const Haplotype*>& haplotypes,
                      const Haplotype& ref, const std::vector<ReadClip>& realigned, const std::vector<double>& matrix);

}  // namespace activeregion
