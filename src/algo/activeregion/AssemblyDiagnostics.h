// AssemblyDiagnostics.h: the debug listings of a region assembly for the
// regions a caller's debug loci pick, and its assembly histograms. Listings
// go to standard error, the lines marked "logged" to the caller's logger at
// level 2 (none with a null logger); callers hold their debug lock while they
// print.
#pragma once
#include <cstddef>
#include <vector>

#include "readdata/ref/Interval.h"

class AssemblerBase;
class AssemblyResultSet;
class Haplotype;
struct Logger;
struct ReadClip;
namespace activeregion {
struct AssemblyMetrics;
}
namespace GRAPH {
class ReadSequenceList;
}

namespace assembly_diagnostics {

// Header, and with level bit 2 the clip listing.
void printRegionStart(int level, const Interval& active, const Interval& padded, const std::vector<ReadClip>& clips);
// Level bit 4, before the assemblers: the padded region and the reference
// haplotype, and the assembler choice (logged).
void printAssemblerChoice(const Logger* logger, const Interval& padded, const Haplotype& ref, std::size_t clips, bool featureGraph,
                          bool local);
// Level bit 4, after the local assembler: the result count (logged), the read
// sequences and the haplotypes holding them, and the haplotypes' read cover.
void printLocalAssembly(const Logger* logger, const Interval& padded, const GRAPH::ReadSequenceList& list, const AssemblyResultSet& set,
                        const Haplotype& ref);
// Level bit 4, once the graph assembler is released (logged).
void printGraphAssemblyEnd(const Logger* logger, const Interval& padded, const AssemblyResultSet& set);
// Level bit 4, after the feature-graph assembler (logged).
void printFeatureGraphAssembly(const Logger* logger, const Interval& padded, const AssemblyResultSet& set);
// Level bit 4, after every assembler: the result set in compareHaplotypes order.
void printAssembledHaplotypes(const AssemblyResultSet& set, const Haplotype& ref);
// After trimming, for a region that kept haplotypes.
void printRegionSummary(const Interval& trimmed, std::size_t clips, std::size_t haplotypes);

// The sequences of the list found in no haplotype of the set.
std::size_t countUnmatched(const GRAPH::ReadSequenceList& list, const AssemblyResultSet& set);
// "hist_org_hcnt" and "hist_unmatched_read_ratio" of one local assembly,
// under the metrics lock.
void countAssembly(const GRAPH::ReadSequenceList& list, const AssemblyResultSet& set, activeregion::AssemblyMetrics& metrics);

}  // namespace assembly_diagnostics
