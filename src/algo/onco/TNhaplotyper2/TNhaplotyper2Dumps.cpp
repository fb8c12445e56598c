// TNhaplotyper2Dumps.cpp: the pileup and read listings of TNhaplotyper2's
// debug levels.
#include "algo/onco/TNhaplotyper2/TNhaplotyper2Dumps.h"

#include <algorithm>
#include <string>

#include "algo/onco/TNhaplotyper2/ActiveLoci.h"
#include "algo/onco/region/RegionDumps.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"

namespace onco::tnhaplotyper2 {

// Prints at most one line, for the first counted block that covers the locus, so dumpWindowPileup
// can call it on each read without checking overlap first. A locus outside the window returns at
// once, because ref is indexed from start.
void dumpPileupForRead(const char* ref, std::uint32_t start, std::uint32_t end, Read& read, std::uint32_t locus) {
  if (locus < start || locus >= end) return;
  CigarBlockIter it;
  beginCountedBlocks(read, it);
  while (read.nextBlock(it)) {
    const std::uint32_t bs = it.refStart, be = it.refEnd;
    // Relies on blocks coming in ascending reference order: once one begins past the locus, no
    // later one can cover it.
    if (bs > locus) return;
    if (be <= locus) continue;
    if (it.type == Read::DEL) {
      std::fprintf(stderr, "%s %d %c %d %c\n", read.name, read.mapq, 'D', 16, 'N');
      return;
    }
    if (it.type != Read::SNP) continue;
    // A block with refStart 100 and queryStart 5 puts locus 103 at read base 8.
    const std::int32_t q = it.queryStart + static_cast<std::int32_t>(locus - bs);
    if (q < 0 || q >= read.len) return;
    const char base = read.getBases()[q];
    const std::uint32_t after = read.typeAfter(it);
    // refEnd is exclusive, so locus + 1 == be means the block's last base, the one that touches
    // whatever follows.
    const bool beforeIndel = locus + 1 == be && (after == Read::INS || after == Read::DEL);
    const bool byClip =
        (locus + 1 == be && after == Read::SOFTCLIP) || (locus == bs && read.typeBefore(it) == Read::SOFTCLIP);
    const bool same = !beforeIndel && !byClip && base == ref[locus - start];
    const std::uint8_t* quals = read.getQuals();
    std::fprintf(stderr, "%s %d %c %d %c\n", read.name, read.mapq, base, quals != nullptr ? quals[q] : 0,
                 same ? 'R' : 'N');
    return;
  }
}

void dumpWindowPileup(const char* ref, std::uint32_t start, std::uint32_t end, const std::uint32_t* status,
                      const std::list<Read*>& reads, std::int32_t tumorSample) {
  // The bound is tested before the status is read, so a window without a dump bit ends the search
  // at its end.
  std::uint32_t i = 0;
  while (start + i < end && !(status[i] & kDump)) ++i;
  if (start + i >= end) return;
  const std::uint32_t locus = start + i;
  // A read without a read group is not counted as tumor and lands in the second listing.
  auto isTumor = [tumorSample](const Read* r) {
    return r->readGroup != nullptr && r->readGroup->sampleIndex == tumorSample;
  };
  std::fprintf(stderr, "S Tumor pileup :\n");
  for (Read* r : reads)
    if (isTumor(r)) dumpPileupForRead(ref, start, end, *r, locus);
  std::fprintf(stderr, "S Normal pileup :\n");
  for (Read* r : reads)
    if (!isTumor(r)) dumpPileupForRead(ref, start, end, *r, locus);
}

std::function<void(const char*)> regionReadDump(const std::list<Read*>& reads, std::int32_t normalSample) {
  // The list is held by reference, so the listing shows the reads present when the function is
  // called.
  return [&reads, normalSample](const char* heading) {
    std::fputs(heading, stderr);
    dumpReads(stderr, reads, normalSample);
  };
}

}  // namespace onco::tnhaplotyper2
