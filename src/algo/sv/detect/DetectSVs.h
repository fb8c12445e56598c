// DetectSVs.h: the SV detection driver. After the traversal it turns the two
// evidence files of the TNsv scan into one coordinate-sorted SV VCF, stage by
// stage: load, local calls, breakend partner search, insertions, read-pair
// clustering, optional realignment by an external aligner, sort.
#pragma once
#include <string>
#include <vector>

#include "algo/sv/detect/OncoSVAlgoParam.h"

class FAHandle;
class ReadCache;
class thread_coop;
struct Contig;

namespace sv {

struct EvidenceTotals;

// Runs on the caller's thread; the pool (may be null: everything inline) only
// runs the partner search and the clustering chunks. samples[0] is the normal
// sample (may be empty), samples[1] the tumor. `mapCmd` null skips the
// realignment. `realignStem` is a file the caller made (Algo::tempfile);
// it is removed, and the realignment files stem.fq and stem.sam are made
// beside it; null, a stem is made for the realignment. The unsorted form and
// that stem are made in `tempDir`, or hidden beside `output` without one
// (Algo::tempfile): never a name a user's file may hold. Returns 0.
//
// Throws std::runtime_error naming the file for a missing, unindexed or
// unsorted evidence file, an output that cannot be written, and any failure
// of the aligner. On any failure no partial output is left: `output`, its
// unsorted form and the realignment files are removed. `scanTotals`, when
// given, receives the E2 to E5 sums after the read-pair scan (a test hook).
int DetectSVs(const std::string& algoName, thread_coop* pool, const std::string& dataPath,
              const std::string& matePath, const char* output,
              const OncoSVAlgoParam& param, const std::string samples[2],
              const char* mapCmd, const char* refPath, const char* realignStem,
              const std::vector<std::string>& coverageStems,
              const std::vector<const Contig*>& contigs, bool verbose, FAHandle* reference,
              const ReadCache* reads, int tumorIndex, const OncoSVAlgoParam* detectorParam,
              const std::string& tempDir, EvidenceTotals* scanTotals = nullptr);

// The derived settings, exposed for their tables of cases.
int automaticReadSupport(std::size_t breakpointsAbove3);  // N of support > 3
int seedSupport(std::size_t breakpointsAbove3);
int kmerSizeFor(int minMatchLen);
// Whether an evidence event of `tmapq` over `rct` reads is kept.
bool keepsEvidence(unsigned tmapq, unsigned rct, float threshold, bool synthesis);

}  // namespace sv
