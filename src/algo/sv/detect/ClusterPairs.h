// ClusterPairs.h: the third stage of SV detection. The aligned reads are
// scanned again, chunk by chunk, for abnormal pairs: they count read-pair
// support into the pairs and insertions found so far, form new breakend pairs
// and new insertions, and six resolution passes then write the records.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/detect/BreakendIntervals.h"
#include "algo/sv/detect/EvidenceLine.h"
#include "algo/sv/detect/MateReadClassifier.h"
#include "algo/sv/detect/SeedIndex.h"

class FAHandle;
class ReadCache;
class VCFCache;
class thread_coop;
struct Contig;

namespace sv {

class QualScore;

// Everything one clustering run reads and writes; the caller owns all of it.
// While the chunk tasks run only `intervals`' counts (atomically), the
// progress line and the tasks' own results change.
struct ClusterSetup {
  thread_coop* pool = nullptr;  // null: every chunk runs on the calling thread
  VCFCache* mates = nullptr;    // the mate evidence reader; copied per task
  // The reference's contigs, against which every mate line read is checked
  // (EvidenceLine.h); null: lines are taken unchecked.
  const ContigLengths* mateContigs = nullptr;
  const ReadCache* reads = nullptr;
  FAHandle* reference = nullptr;  // may be null
  const std::vector<const Contig*>* contigs = nullptr;  // contig number = place here
  const std::map<std::string, std::int32_t>* contigNumbers = nullptr;
  const ReadNameFilter* filter = nullptr;
  EvidenceMap* evidence = nullptr;  // seeds are filled in
  GroupList* groups = nullptr;
  std::uint32_t windowLength = 1000;
  std::uint32_t chunkLength = 1000000;
  int intervalMargin = 100;
  bool pairs = true;       // form breakend pairs, run the breakend passes
  bool insertions = true;  // form insertions, run the insertion passes
  unsigned seedFactor = 10;
  int gapMargin = 500;
  unsigned minPairDistance = 150;
  unsigned maxPairDistance = 2147483647;
  unsigned minSeqLength = 40;
  int shiftRange = 60;
  unsigned minSupport = 2;  // breakpoints with fewer reads stay out of the seed index
  int maxInsertionGap = 10;
  int minGap = -500;
  int maxGap = 1000;
  std::uint32_t maxIntervalSpan = 0;
  unsigned nearLimit = 300;
  unsigned minReadPairSupport = 10;
  int tumorIndex = -1;
  std::uint32_t readFlagMask = 0;
  std::uint8_t minMapq = 6;
  bool verbose = false;
  struct EvidenceTotals* scanTotals = nullptr;  // test hook: filled after the scan
};

// The breakend pairs and insertions found before this stage, and where the
// records go.
struct ClusterInputs {
  BreakendPairMap& pairs;     // released by the third pass
  InsertionMap& insertions;
  const IntervalTable& intervals;
  PairWriteContext& write;
  Recording& recording;
  std::uint64_t& recordCount;
};

// Runs the scan and the six passes. A failed task fails the call after every
// task has ended (the first failure in chunk order); the passes then do not
// run. The output does not depend on the pool or its size.
void ClusterPairs(const ClusterSetup& setup, ClusterInputs& in);

// The E2 to E5 sums over the given pairs and insertions, for checks that the
// counts do not depend on the thread count.
struct EvidenceTotals {
  std::uint64_t e2 = 0, e3 = 0, e4 = 0, e5 = 0;
  bool operator==(const EvidenceTotals&) const = default;
};
EvidenceTotals evidenceTotals(const BreakendPairMap& pairs, const InsertionMap& insertions);

}  // namespace sv
