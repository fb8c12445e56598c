// RegionRecords.cpp: the haplotype BAM records of a called region.
#include "algo/activeregion/RegionRecords.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "algo/activeregion/HapBamWriter.h"
#include "algo/activeregion/HapRead.h"
#include "algo/activeregion/ReadRealigner.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/assembler/Haplotype.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/record/BamRecord.h"

namespace activeregion {
namespace {

// The length counts the terminating NUL, which is part of a Z tag's stored value.
void appendText(bam1_t* b, const char tag[2], const char* text) {
  if (appendAuxTag(b, tag, 'Z', static_cast<int>(std::strlen(text) + 1), reinterpret_cast<const std::uint8_t*>(text)) <
      0)
    throw std::bad_alloc();
}

using Record = BamRecordPtr;

// A new record of `read`, checked to lie in its region.
Record recordOf(Read& read, std::uint32_t regionStart) {
  // The smart pointer owns the record from the start, so the throw below frees it.
  Record b(newBamRecord());
  read.toBam(b.get());
  if (b->pos < static_cast<std::int32_t>(regionStart)) throw std::logic_error("b->core.pos >= (int)s");
  return b;
}

}  // namespace

void addRegionRecords(HapBamWriter& writer, std::uint32_t activeStart, const std::vector<const Haplotype*>& haplotypes,
                      const Haplotype& ref, const std::vector<ReadClip>& realigned, const std::vector<double>& matrix) {
  // Also guards the front() call below, which needs at least one clip.
  if (realigned.empty()) return;
  // The subtraction is unsigned and would wrap near the contig start: an activeStart of 40 flushes
  // before 0, one of 250 before 150.
  writer.flushBefore(activeStart < 100 ? 0 : activeStart - 100);
  const std::uint32_t s = static_cast<std::uint32_t>(ref.loc.start), e = static_cast<std::uint32_t>(ref.loc.stop);
  char tag[96];
  const Read& templateRead = *realigned.front().read;
  for (std::size_t i = 0; i < haplotypes.size(); ++i) {
    HapRead hap(*haplotypes[i], templateRead);
    Record b = recordOf(hap, s);
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d", s, e, static_cast<int>(i));
    appendText(b.get(), "ZH", tag);
    // Ownership passes to the writer only once the tag is on, so a failed append still frees the
    // record.
    writer.add(b.release());
  }
  const std::size_t nH = haplotypes.size();
  for (std::size_t g = 0; g < realigned.size(); ++g) {
    const ReadClip& clip = realigned[g];
    // A clip whose read is not a RealignedRead gets a temporary one, which `kept` holds until the
    // end of this iteration.
    auto* read = dynamic_cast<RealignedRead*>(clip.read);
    std::unique_ptr<RealignedRead> kept;
    if (read == nullptr) {
      kept = std::make_unique<RealignedRead>(clip, true);
      read = kept.get();
    }
    const std::int32_t h = read->haplotypeIndex;
    Record b = recordOf(*read, s);
    // Row g starts at g * nH, so the clips must be in the order of the matrix rows: with 5
    // haplotypes, clip 3 reads values 15 to 19. The record's own quality goes in and is replaced
    // by the result.
    b->mapq = realignedMappingQuality(&matrix[g * nH], nH, b->mapq);
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d", s, e, h);
    appendText(b.get(), "ZH", tag);
    // The R number is the clip's index in `realigned`, counting clips that were not realigned too.
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d_R%d", s, e, h, static_cast<int>(g));
    appendText(b.get(), "ZR", tag);
    writer.add(b.release());
  }
}

}  // namespace activeregion
