// SomaticHeader.h: the VCF header lines, the somatic FILTER lines among them,
// that TNhaplotyper and Somalyx's small-variant detector declare alike.
#pragma once

class VCFHeader;

namespace onco {

// The somatic FILTER lines, PASS first.
void addSomaticFilters(VCFHeader& header);
// The somatic INFO lines DB, ECNT, HCNT, MAX_ED, MIN_ED, NLOD, PON and TLOD.
void addSomaticInfo(VCFHeader& header);

}  // namespace onco
