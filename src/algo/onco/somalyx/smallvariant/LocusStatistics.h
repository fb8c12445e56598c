// LocusStatistics.h: the per-position evidence of the detector's active-locus
// scan: tumor base counts, the tumor likelihoods at the positions that pass
// the allele-fraction stage, the normal evidence at those that pass the tumor
// LOD stage, and the normal test that rules a position out.
#pragma once
#include <cstdint>
#include <list>
#include <vector>

class Read;

namespace onco::somalyx {

struct TNhaplotyperNovoParam;

// One position of a scan window; the scan zeroes the window's records.
struct LocusStat {
  std::int32_t refCount = 0;  // tumor reads showing the reference base
  std::int32_t altCount = 0;  // tumor reads showing another base or a deletion
  double altFraction = 0;     // altCount / (refCount + altCount), by the scan
  double tumorNullLogLik = 0;
  double tumorAltLogLik = 0;
  double tumorLod = 0;  // by the scan
  double normalNullLogLik = 0;
  double normalAltLogLik = 0;
  double normalLod = 0;  // normalNullLogLik - normalAltLogLik
  std::int32_t normalRefCount = 0;
  std::int32_t normalAltCount = 0;
  std::int32_t depth = 0;  // read positions counted, for the window tracker
  // Bit 0: a normal read covers the position; bits 1-16: the position's debug
  // level << 1 (level bit 0x80 prints the per-read lines).
  std::int32_t status = 0;
};

// Bits of a position's flags word (0: still a candidate).
enum LocusFlag : std::int32_t {
  kLocusNotAcgt = 0x1,
  kLocusLowFraction = 0x2,
  kLocusLowTumorLod = 0x4,
  kLocusNoTumorBase = 0x8,
  kLocusNormalEvidence = 0x10,
};

// The candidates of [ws, we) (flags word 0), ascending, then `we` as the
// sentinel that stops every cursor; prefix[i] counts the candidates below
// ws + i (n + 1 entries). A read covers a candidate when prefix differs at
// its clamped end and start.
void makeCandidateList(std::uint32_t ws, std::uint32_t we, const std::int32_t* flags,
                       std::vector<std::uint32_t>& candidates, std::vector<std::int32_t>& prefix);

// The three read passes and the normal test over one window [ws, we): `ref`
// holds its reference bases and `stats` its records, both we - ws long.
// Reads are counted when their read group's sample index is the tumor's
// (passes 1 and 2, mapping quality >= active_min_map_qual) or is not (pass 3,
// any mapping quality; reads without a read group included). Passes 2 and 3
// take `candidates` and `prefix` as makeCandidateList makes them from the
// flags after the stage before. Per-read trace
// lines go to standard error. Holds a reference to `param`, which must outlive
// it; one per engine thread.
class LocusStatistics {
 public:
  LocusStatistics(const TNhaplotyperNovoParam& param, std::int32_t tumorSample, bool hasNormalName);

  // refCount, altCount and depth from the tumor reads.
  void lociCalcSingleRead1(std::uint32_t ws, std::uint32_t we, const char* ref, const std::list<Read*>& reads,
                           LocusStat* stats) const;
  // The tumor likelihoods at the candidates of the first stage.
  void lociCalcSingleRead2(std::uint32_t ws, std::uint32_t we, const char* ref, const std::list<Read*>& reads,
                           const std::int32_t* prefix, const std::uint32_t* candidates, LocusStat* stats) const;
  // The normal counts, likelihoods, depth and coverage bit at the candidates
  // of the second stage.
  void lociCalcSingleRead3(std::uint32_t ws, std::uint32_t we, const char* ref, const std::list<Read*>& reads,
                           const std::int32_t* prefix, const std::uint32_t* candidates, LocusStat* stats) const;
  // Sets kLocusNormalEvidence on the candidates of the second stage the
  // normal explains; never without a normal name or a normal read there.
  void lociMarkGermline(std::uint32_t ws, std::uint32_t we, const std::uint32_t* candidates, LocusStat* stats,
                        std::int32_t* flags) const;

 private:
  enum class Pass { kCount, kTumor, kNormal };
  void walkRead(Pass pass, Read& read, std::uint32_t ws, std::uint32_t we, const char* ref,
                const std::uint32_t* candidates, std::size_t cursor, LocusStat* stats) const;

  const TNhaplotyperNovoParam& param_;
  std::int32_t tumorSample_;
  bool hasNormalName_;
  // The error model at base quality 30; the reads' own qualities only decide
  // whether a base is used.
  double c_[7];
};

}  // namespace onco::somalyx
