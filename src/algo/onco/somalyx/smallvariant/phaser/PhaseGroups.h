// PhaseGroups.h: phase groups of one active region of Somalyx's detector:
// records whose ALTs the same haplotypes carry share a phase set, written as
// the FORMAT fields PID and PGT of one sample.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class VCFRecord;

namespace onco::somalyx {

// The phaser's sites, in the order they were added; the three lists are
// parallel. Each haplotype set has one flag per haplotype of the region (all
// of one length).
struct PhaseSites {
  std::vector<std::vector<bool>> haplotypeSets;
  // +k or -k: k - 1 indexes the site's record in the region's record list;
  // the sign tells which side of the haplotype split carries the ALT.
  std::vector<std::int32_t> ids;
  std::vector<bool> germline;  // the record is filtered as germline risk
};

// Groups the sites with equal haplotype sets (empty sets take no part),
// joins each group of germline sites with the closest nested group of the
// other sites, and writes "PID" and "PGT" of `sample` on the records of every
// group of two or more. A record is phased once per call, by the first group
// in set order that holds it; a group's span counts its records phased there
// only. Returns the summed spans (last minus first 0-based position of each
// group written). Every id must index `records`.
std::int32_t phaseSiteGroups(const PhaseSites& sites, std::vector<VCFRecord>& records, const std::string& sample);

}  // namespace onco::somalyx
