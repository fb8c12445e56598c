// LocusScan.h: TNhaplotyper's active-locus test of a window: tumor base
// counts, tumor log-odds at the tumor's own alt fraction, then the normal's
// log-odds of being heterozygous, all at fixed quality-30 error rates.
#pragma once
#include <cstdint>
#include <list>
#include <vector>

class Read;

namespace onco::tnhaplotyper {

// Evidence at one position of the window.
struct LocusStats {
  std::int32_t tumorRef = 0;
  std::int32_t tumorAlt = 0;
  double tumorFraction = 0;
  double tumorRefLik = 0;
  double tumorVarLik = 0;
  double tumorLod = 0;
  double normalRefLik = 0;
  double normalHetLik = 0;
  double normalLod = 0;
  std::int32_t normalRef = 0;
  std::int32_t normalAlt = 0;
  std::int32_t depth = 0;
  bool normalCovered = false;  // some normal read walks over the position
  int debug = 0;               // the position's debug level (bits 64 and 128 used)
};

// Status of a position: 0 while it is a candidate (active at the end).
enum LocusScanStatus : std::uint32_t {
  kLocusNotAcgt = 0x1,
  kLocusLowFraction = 0x2,
  kLocusLowTumorLod = 0x4,  // assigned, not or-ed
  kLocusNoTumorBase = 0x8,
  kLocusNormalExplains = 0x10,
};

struct LocusScanOptions {
  std::int32_t tumorSample = -1;  // input sample index; every other read is the normal's
  std::int32_t minBaseQual = 10;  // a base at or below adds nothing (a deletion is quality 30)
  std::int32_t minMapQual = 20;   // tumor reads only
  double minTumorAlleleFrac = static_cast<double>(0.00001f);
  double minInitTumorLod = 4.0;
  bool checkNormal = true;    // false: ignore_normal_lod_loc
  bool normalNamed = false;   // a normal sample name is set
  double minNormalLodActive = 1.0;
  std::int32_t maxNormalAltActive = 4;
};

// The scan state of one window, reused from window to window by one engine.
class LocusScan {
 public:
  // Scans the n positions from `start`; `ref` holds their upper-case bases.
  // `debug` (n levels, or null) gives each position's debug level: bit 128
  // prints per-read trace lines on standard error.
  void run(std::uint32_t start, std::uint32_t n, const char* ref, const std::list<Read*>& reads,
           const LocusScanOptions& options, const int* debug);

  const std::vector<LocusStats>& stats() const { return stats_; }
  const std::vector<std::uint32_t>& status() const { return status_; }

 private:
  void countTumorBases(const std::list<Read*>& reads, const LocusScanOptions& o);
  void selectCandidates(const LocusScanOptions& o);
  void addTumorLikelihoods(const std::list<Read*>& reads, const LocusScanOptions& o);
  void selectByTumorLod(const LocusScanOptions& o);
  void addNormalLikelihoods(const std::list<Read*>& reads, const LocusScanOptions& o);
  void checkNormal(const LocusScanOptions& o);
  // Running counts of candidates: entry k counts the candidates before k.
  void buildRunningCount(std::vector<std::int32_t>& counts) const;
  bool holdsCandidate(const Read& read, const std::vector<std::int32_t>& counts) const;

  std::uint32_t start_ = 0;
  std::uint32_t n_ = 0;
  const char* ref_ = nullptr;
  std::vector<LocusStats> stats_;
  std::vector<std::uint32_t> status_;
  std::vector<std::int32_t> firstCounts_;
  std::vector<std::int32_t> secondCounts_;
};

}  // namespace onco::tnhaplotyper
