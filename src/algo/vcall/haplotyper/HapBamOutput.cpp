// HapBamOutput.cpp: the Haplotyper's haplotype BAM output: its writer, the
// engine's per-shard part and the records of a genotyped region.

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "algo/activeregion/HapBamWriter.h"
#include "algo/activeregion/RegionRecords.h"
#include "algo/activeregion/ReadRealigner.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/haplotyper/HaplotyperEngine.h"
#include "readdata/record/BamRecord.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/OutputHeader.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/FAHandle.h"

// Keeps two levels of writer: the algorithm's, made here and opened on the final file in init, and
// the engine's, which writes a temporary file for each shard. The engine returns the temporary
// path, and processResult merges that file into the final one. A null writer means the output is
// off, and the engine's functions then do nothing.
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
  // An empty path tells processResult that there is nothing to merge.
  if (!bamWriter_ || !bamWriter_->isOpen()) return {};
  std::string path = bamWriter_->path();
  bamWriter_->close();
  return path;
}

void Haplotyper::Engine::writeRegionBam(const Interval& active, const std::vector<const Haplotype*>& haplotypes,
                                        const Haplotype& ref, std::vector<ReadClip>& realigned,
                                        const std::vector<double>& matrix) {
  // Called for each genotyped region, so without the output it must cost nothing.
  if (!bamWriter_) return;
  activeregion::addRegionRecords(*bamWriter_, active.start, haplotypes, ref, realigned, matrix);
}
