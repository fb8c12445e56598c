// VarMap.cpp: the candidate alleles a region's haplotypes carry.
#include "algo/activeregion/VarMap.h"

#include <algorithm>

#include "algo/activeregion/BreakendAlleles.h"
#include "algo/assembler/Haplotype.h"

namespace activeregion {
namespace {

// Lower-case letters and N fail the test; a length of 0 passes, so an event with an empty allele
// on one side is not rejected for it.
bool acgt(const char* bases, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    if (bases[i] != 'A' && bases[i] != 'C' && bases[i] != 'G' && bases[i] != 'T') return false;
  return true;
}

}  // namespace

void addHaplotypeEvents(const Haplotype& hap, std::int32_t index, const Haplotype& ref, bool given,
                        VarMap& varMap, std::uint32_t variantTypes) {
  std::vector<Event> events;
  hap.getEvents(ref, events);
  std::int64_t previousStart = -1;
  for (const Event& e : events) {
    // An event of any other type gets all bits set and passes whenever variantTypes is not 0.
    const std::uint32_t wanted = e.type == Event::kSubstitution                              ? 1
                                 : e.type == Event::kInsertion || e.type == Event::kDeletion ? 2
                                 : e.type == Event::kSoftClip                                ? 8
                                                                                             : ~0u;
    if ((variantTypes & wanted) == 0) continue;
    const std::uint32_t start = static_cast<std::uint32_t>(e.loc.start);
    // Looked up with find, since operator[] would create the position and so widen the given set.
    if (given && varMap.find(start) == varMap.end()) continue;
    // ref.bases begins at ref.loc.start: with a start of 1000, an event at 1012 points 12 bases
    // in.
    const char* refBases = ref.bases + (e.loc.start - ref.loc.start);
    const std::int32_t refLen = e.loc.stop - e.loc.start;
    const char* altBases = e.haplotype->bases + e.offset;
    if (!acgt(refBases, refLen) || !acgt(altBases, e.length)) continue;
    // The entry is created only after the filters above, so a rejected event leaves no empty list
    // behind for its position.
    std::vector<VarEntry>& list = varMap[start];
    // previousStart is local to this call and set only by kept events, so list.back() is this
    // haplotype's own entry and not one of another haplotype.
    if (e.type != Event::kSoftClip && previousStart == static_cast<std::int64_t>(start) && !list.empty()) {
      // An insertion and a deletion (or a substitution and an indel) of one
      // haplotype at one position make one allele.
      VarEntry& last = list.back();
      // Only the lengths grow; the base pointers and `extra` stay those of the first event.
      // Lengths of 1 and 3 (ref, alt) merged with 4 and 1 become 4 and 3.
      last.ref.length = std::max(last.ref.length, refLen);
      last.alt.length = std::max(last.alt.length, e.length);
      continue;
    }
    VarEntry v;
    v.haplotype = index;
    v.ref.bases = refBases;
    v.ref.length = refLen;
    v.alt.bases = altBases;
    v.alt.length = e.length;
    // A soft clip at offset 0 begins at the haplotype's first base and is the leading end; any
    // other offset makes it the trailing one.
    v.alt.extra = e.type == Event::kSubstitution ? kEntrySubstitution
                  : e.type != Event::kSoftClip   ? kEntryIndel
                  : e.offset != 0                ? kEntryTrailingBreakend
                                                 : kEntryLeadingBreakend;
    list.push_back(v);
    // A clipped end is an allele of its own: nothing later merges into it.
    previousStart = e.type == Event::kSoftClip ? -1 : static_cast<std::int64_t>(start);
  }
}

}  // namespace activeregion
