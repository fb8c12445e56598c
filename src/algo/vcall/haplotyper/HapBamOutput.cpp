// HapBamOutput.cpp: the haplotype BAM records of a genotyped region: one per
// candidate haplotype and one per read clip, tagged with the region and the
// haplotype each read was realigned to; and the engine's per-shard part.

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "algo/activeregion/HapBamWriter.h"
#include "algo/activeregion/HapRead.h"
#include "algo/activeregion/ReadRealigner.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/haplotyper/HaplotyperEngine.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/InputHeaderSet.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/ref/FAHandle.h"

namespace {

void appendText(bam1_t* b, const char tag[2], const char* text) {
  if (appendAuxTag(b, tag, 'Z', static_cast<int>(std::strlen(text) + 1), reinterpret_cast<const std::uint8_t*>(text)) <
      0)
    throw std::bad_alloc();
}

using Record = BamRecordPtr;

// A new record of `read`, checked to lie in its region.
Record recordOf(Read& read, std::uint32_t regionStart) {
  Record b(newBamRecord());
  read.toBam(b.get());
  if (b->pos < static_cast<std::int32_t>(regionStart)) throw std::logic_error("b->core.pos >= (int)s");
  return b;
}

}  // namespace

void Haplotyper::makeHapBamWriter() {
  noteOutput("bam_output", bamOutput_, IndexBeside::kReads);
  OutputHeader header;
  header.inputSet = &context()->reads->headerSet();
  header.addProgram("kestrova-" + name(), programCommandLine_, "");
  bamWriter_ = std::make_unique<activeregion::HapBamWriter>(context()->reads->headerSet(), header, activeregion::HapBamWriter::Options{});
}

void Haplotyper::Engine::openShardBam() {
  if (!bamWriter_) return;
  // tempfile makes the file and records it, so a failed run removes it.
  bamWriter_->open(tempfile(bamOutput_, 4));
}

std::string Haplotyper::Engine::closeShardBam() {
  if (!bamWriter_ || !bamWriter_->isOpen()) return {};
  std::string path = bamWriter_->path();
  bamWriter_->close();
  return path;
}

void Haplotyper::Engine::writeRegionBam(const Interval& active, const std::vector<const Haplotype*>& haplotypes,
                                        const Haplotype& ref, std::vector<ReadClip>& realigned,
                                        const std::vector<double>& matrix) {
  if (!bamWriter_ || realigned.empty()) return;
  bamWriter_->flushBefore(active.start < 100 ? 0 : active.start - 100);
  const std::uint32_t s = static_cast<std::uint32_t>(ref.loc.start), e = static_cast<std::uint32_t>(ref.loc.stop);
  char tag[96];
  const Read& templateRead = *realigned.front().read;
  for (std::size_t i = 0; i < haplotypes.size(); ++i) {
    activeregion::HapRead hap(*haplotypes[i], templateRead);
    Record b = recordOf(hap, s);
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d", s, e, static_cast<int>(i));
    appendText(b.get(), "ZH", tag);
    bamWriter_->add(b.release());
  }
  const std::size_t nH = haplotypes.size();
  for (std::size_t g = 0; g < realigned.size(); ++g) {
    const ReadClip& clip = realigned[g];
    auto* read = dynamic_cast<RealignedRead*>(clip.read);
    std::unique_ptr<RealignedRead> kept;
    if (read == nullptr) {
      kept = std::make_unique<RealignedRead>(clip, true);
      read = kept.get();
    }
    const std::int32_t h = read->haplotypeIndex;
    Record b = recordOf(*read, s);
    b->mapq = activeregion::realignedMappingQuality(&matrix[g * nH], nH, b->mapq);
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d", s, e, h);
    appendText(b.get(), "ZH", tag);
    std::snprintf(tag, sizeof tag, "A%u_%u_H%d_R%d", s, e, h, static_cast<int>(g));
    appendText(b.get(), "ZR", tag);
    bamWriter_->add(b.release());
  }
}
