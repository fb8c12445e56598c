// AssemblerBase.cpp: what both k-mer assemblers share: the read list of a
// region, graph dumps, and the read-coverage ranking of haplotypes.
#include "algo/assembler/local/AssemblerBase.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "algo/assembler/Haplotype.h"
#include "algo/assembler/local/AssemblyDebug.h"
#include "algo/assembler/local/KmerPathGraph.h"
#include "algo/assembler/local/ReadSequenceList.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/ReadClip.h"

const Logger& hcAssemblerLogger() {
  static const Logger logger("HCAssembler");
  return logger;
}

AssemblerBase::~AssemblerBase() = default;

namespace {

template <class G>
void printGraphOf(const G& g, const std::string& name, bool debug, int32_t debugLevel, int32_t pruneFactor) {
  if (debug) {
    // A file that cannot be opened is skipped silently, so a failed dump does not stop the
    // assembly.
    std::ofstream file(name, std::ios::trunc);
    if (file) {
      GRAPH::writeDot(g, file, pruneFactor, true);
      // Closing flushes the text, so checkGraphFile finds the complete file.
      file.close();
      GRAPH::checkGraphFile(name);
    }
  }
  if (debugLevel & 4) {
    std::cerr << name << '\n' << std::flush;
    GRAPH::writeDot(g, std::cerr, pruneFactor, true);
  }
}

}  // namespace

void AssemblerBase::printGraph(const GRAPH::SeqGraph& g, const std::string& name) const {
  printGraphOf(g, name, debug, debugLevel, pruneFactor);
}

void AssemblerBase::printGraph(const GRAPH::SeqKmerGraph& g, const std::string& name) const {
  printGraphOf(g, name, debug, debugLevel, pruneFactor);
}

std::unique_ptr<GRAPH::ReadSequenceList> AssemblerBase::newReadList(const Haplotype& ref,
                                                                    const std::vector<const Haplotype*>& given,
                                                                    int32_t minKmerSize) const {
  // The list stores the quality threshold as int8_t, so minBaseQuality has to fit that type.
  auto list = std::make_unique<GRAPH::ReadSequenceList>(minKmerSize, static_cast<int8_t>(minBaseQuality));
  // The reference goes in first, ahead of the given haplotypes and of any read added later.
  list->addSequence("ref", GRAPH::kUnnamedSample, ref.bases, 0, static_cast<int32_t>(ref.len), 1, true);
  for (const Haplotype* h : given)
    list->addSequence("activeAllele", GRAPH::kUnnamedSample, h->bases, 0, static_cast<int32_t>(h->len), 1000, false);
  return list;
}

// Sized to the read, so reads of any length can be mate-linked or masked.
const uint8_t* AssemblerBase::clipQualities(const ReadClip& clip, bool copy, std::vector<uint8_t>& work) {
  Read& read = *clip.read;
  // Without a mate and without a requested copy, the read's own array is returned and work stays
  // untouched.
  if (clip.mate == nullptr && !copy) return read.getQuals();
  // Positions outside the clip stay 0. The returned pointer refers to work, so it lasts until the
  // vector is next changed.
  work.assign(static_cast<std::size_t>(std::max(read.len, 0)), 0);
  // getQuals may use the buffer it is given or return another array; in the second case the values
  // are copied to the clip's offset, so that indexing by read position holds either way.
  const uint8_t* q = clip.getQuals(work.data() + clip.soff);
  if (q != work.data() + clip.soff) std::copy(q, q + (clip.eoff - clip.soff), work.data() + clip.soff);
  return work.data();
}

void AssemblerBase::addClip(GRAPH::ReadSequenceList& list, const ReadClip& clip, int index, const uint8_t* quals,
                            FILE* debugFile) {
  Read& read = *clip.read;
  if (debugFile != nullptr) {
    const char* sample = read.readGroup != nullptr && read.readGroup->sample != nullptr ? read.readGroup->sample : "";
    // The position is printed 1-based, hence the + 1 on sloc.
    std::fprintf(debugFile, "%s %d:%u:%s\n", sample, index, clip.sloc + 1, read.name ? read.name : "");
    const char* bases = read.getBases();
    std::fwrite(bases + clip.soff, 1, static_cast<std::size_t>(clip.eoff - clip.soff), debugFile);
    std::fputs(" Q:", debugFile);
    // Qualities are written as printable characters with offset 33: a quality of 30 appears as
    // '?'.
    for (int32_t i = clip.soff; i < clip.eoff; ++i) std::fputc(quals[i] + 33, debugFile);
    std::fputc('\n', debugFile);
  }
  list.addRead(read, clip.soff, clip.eoff, quals);
}

void AssemblerBase::evaluateHaps(const GRAPH::ReadSequenceList& readList, const std::vector<const char*>& haps,
                                 std::vector<HapCoverInfo>& out) {
  out.clear();
  const std::size_t nR = readList.sequences.size(), nH = haps.size();
  // A flat matrix with one run of nR reads per haplotype: the entry for read r and haplotype h is
  // at r + h * nR.
  std::vector<bool> contains(nR * nH);
  std::vector<int32_t> readCount(nR, 0), oCover(nH, 0), unique(nH, 0), oDistinct;
  std::vector<bool> removed(nH, false);
  for (std::size_t r = 0; r < nR; ++r) {
    const GRAPH::SequenceForKmers& s = readList.sequences[r];
    // An entry with no bases gives an empty text, which is found in every haplotype and so counts
    // for each of them.
    const std::string_view text(s.bases + s.start, static_cast<std::size_t>(std::max(s.stop - s.start, 0)));
    for (std::size_t h = 0; h < nH; ++h)
      if (std::string_view(haps[h]).find(text) != std::string_view::npos) {
        contains[r + h * nR] = true;
        ++readCount[r];
        ++oCover[h];
      }
  }
  // Call this only when readCount[r] is 1: the first remaining haplotype that contains the read is
  // then its sole holder.
  auto creditSole = [&](std::size_t r) {
    for (std::size_t h = 0; h < nH; ++h)
      if (!removed[h] && contains[r + h * nR]) {
        ++unique[h];
        return;
      }
  };
  for (std::size_t r = 0; r < nR; ++r)
    if (readCount[r] == 1) creditSole(r);
  // This snapshot keeps the counts from before any removal; unique goes on growing below as
  // competitors disappear.
  oDistinct = unique;
  for (std::size_t n = 0; n < nH; ++n) {
    long worst = -1;
    // The haplotype with the fewest sole reads goes first. Ties fall to the smaller total cover,
    // then to the lower index.
    for (std::size_t h = 0; h < nH; ++h) {
      if (removed[h]) continue;
      if (worst < 0 || unique[h] < unique[worst] || (unique[h] == unique[worst] && oCover[h] < oCover[worst]))
        worst = static_cast<long>(h);
    }
    if (worst < 0) throw std::runtime_error("worst_iH >= 0");
    // The flag must be set before the reads are credited again, or creditSole could pick the
    // haplotype being removed.
    removed[worst] = true;
    out.push_back(HapCoverInfo{static_cast<int32_t>(worst), oCover[worst], oDistinct[worst], unique[worst], 0});
    // Each read of the removed haplotype loses one holder. A read held by haplotypes 0 and 2
    // counts for neither at first; removing 0 takes its count from 2 to 1 and credits it to 2. A
    // count that falls to 0 credits nobody.
    for (std::size_t r = 0; r < nR; ++r)
      if (contains[r + worst * nR] && --readCount[r] == 1) creditSole(r);
  }
  if (out.size() != nH) throw std::runtime_error("(int)orderedHapCoverInfo.size() == nHap");
  for (int32_t c : readCount)
    if (c >= 2) throw std::runtime_error("readCovCnt[iR] < 2");
  std::reverse(out.begin(), out.end());
  // The sum runs after the reversal, so p_distinct values of 5, 2, 0 give p_cover 5, 7, 7. A read
  // is credited once, when its count is or becomes 1, so the last sum is the number of reads found
  // in at least one haplotype.
  int32_t sum = 0;
  for (HapCoverInfo& e : out) e.p_cover = sum += e.p_distinct;
}
