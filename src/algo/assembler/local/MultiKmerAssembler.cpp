// MultiKmerAssembler.cpp: parameter estimate, the de Bruijn graph and its
// k-mer path graph grown k-mer size by k-mer size, candidate selection by
// read support, and the candidates' CIGARs.
#include "algo/assembler/local/MultiKmerAssembler.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/local/AssemblyDebug.h"
#include "algo/assembler/local/GraphCigars.h"
#include "algo/assembler/local/GraphCleaning.h"
#include "algo/assembler/local/HaplotypeInfo.h"
#include "algo/assembler/local/IterativeCigar.h"
#include "algo/assembler/local/KmerFactory.h"
#include "algo/assembler/local/KmerPathGraph.h"
#include "algo/assembler/local/KmerPathGraphFixup.h"
#include "algo/assembler/local/ReadSequenceKmerGraphBuilder.h"
#include "base/math/Log10Math.h"
#include "readdata/reads/ReadClip.h"

using namespace GRAPH;

// Turns one region's reads and reference haplotype into candidate haplotypes in an
// AssemblyResultSet. runLocalAssembly_ drives the steps: it settles the k-mer sizes and the prune
// factor, has assemblePathGraph build, prune, convert and grow the graph, and passes the finished
// graph to findHaplotypes, which lists its paths, thins them by read support and computes CIGARs.
// minKmerSize, maxKmerSize and pruneFactor are members that these steps raise and do not lower, so
// a later region on the same object starts from the raised values. Coverage parameters must be set
// before the run to have an effect on it.
MultiKmerAssembler::Result::Result() = default;
MultiKmerAssembler::Result::Result(Result&&) noexcept = default;
MultiKmerAssembler::Result& MultiKmerAssembler::Result::operator=(Result&&) noexcept = default;
// The special members are defined here because the header only forward-declares KmerPathGraph and
// HaplotypeInfo, and deleting through unique_ptr needs the complete types.
MultiKmerAssembler::Result::~Result() = default;

// minDepth serves twice: it decides whether the parameters are estimated at all, and it is the
// number of trials in the binomial estimate.
void MultiKmerAssembler::setCoverageParam(const KmerCoverageParam& param, int32_t minDepth) {
  coverageParam = param;
  minDp = minDepth;
}

std::unique_ptr<ReadSequenceList> MultiKmerAssembler::makeReadSequenceList(
    const std::vector<ReadClip>& clips, const Haplotype& refHaplotype, const std::vector<const Haplotype*>& given,
    FILE* debugFile, int32_t minKmer, const std::vector<double>& activityScores) const {
  ASSEMBLY_TIMER(timer, "assemble_addRead");
  auto list = newReadList(refHaplotype, given, minKmer);
  if (debugFile != nullptr) {
    std::fputs("sorted read clips : \n", debugFile);
    std::fputs("active locus in active region:\n", debugFile);
    for (std::size_t i = 0; i < activityScores.size(); ++i)
      if (activityScores[i] < mismatchMaskThreshold)
        std::fprintf(debugFile, "%lu:%f ", static_cast<unsigned long>(refHaplotype.loc.start + i), activityScores[i]);
    std::fputc('\n', debugFile);
  }
  const int64_t refStart = refHaplotype.loc.start;
  const auto refLen = static_cast<int64_t>(refHaplotype.len);
  // One buffer is reused for all clips. Masking writes its zeros here, by query position, and not
  // into the read's own qualities.
  std::vector<uint8_t> work;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& clip = clips[i];
    const uint8_t* quals = clipQualities(clip, maskMismatches, work);
    if (maskMismatches) {
      Read& read = *clip.read;
      const char* bases = read.getBases();
      CigarBlockIter it;
      read.beginBlocks(it, clip.sloc, clip.eloc, Read::SNP);
      while (read.nextBlock(it)) {
        for (Locus pos = it.refStart; pos < it.refEnd; ++pos) {
          // Signed 64-bit arithmetic lets a position before the haplotype come out negative, so
          // that the next line can skip it. That line also skips positions without a score, so an
          // empty activityScores masks nothing.
          const int64_t at = int64_t{pos} - refStart;
          if (at < 0 || at >= refLen || at >= static_cast<int64_t>(activityScores.size())) continue;
          // Example: a block with refStart 1000 and queryStart 20 puts reference position 1003 at
          // query index 23; with a haplotype starting at 990 its reference index is 13.
          const int32_t q = it.queryStart + static_cast<int32_t>(pos - it.refStart);
          if (bases[q] != refHaplotype.bases[at] && activityScores[at] >= mismatchMaskThreshold) work[q] = 0;
        }
      }
    }
    addClip(*list, clip, static_cast<int>(i), quals, debugFile);
  }
  return list;
}

// Raises minKmerSize in steps of 5 while it is below 0.6 of the read length and the chance of
// missing an allele stays acceptable. The last step may pass the bound: for reads of 100 the bound
// is 60, and a size of 58 still goes to 63.
void MultiKmerAssembler::estimateParameters(int32_t a) {
  const double L = a;
  while (0.6 * L > minKmerSize) {
    const int32_t next = minKmerSize + 5;
    // A read of length a holds a - next of its positions as usable k-mer starts, so the allele
    // fraction shrinks by that share. With a = 150, next = 30 and af = 0.5 the probability is 0.8
    // * 0.5 = 0.4.
    const double p = std::log10((a - next) * coverageParam.af / L);
    // Negative infinity is log10 of zero, the neutral start of a sum in log space. The sum is the
    // chance of fewer than pruneFactor supporting reads: for p = 0.4, 10 trials and pruneFactor 2
    // it is about 0.046, or -1.33 in log10.
    double missed = -INFINITY;
    for (int32_t i = 0; i < pruneFactor; ++i) missed = log10Add(missed, log10BinomialProbability(minDp, i, p));
    // This leaves the whole function, not just the loop: when the miss probability stops the
    // growth, pruneFactor keeps its value too.
    if (missed > coverageParam.log10MissProb) return;
    minKmerSize = next;
  }
  // Reads no longer than the k-mers see no allele at all: nothing to raise.
  const double e = (a - minKmerSize) * coverageParam.af / L;
  // Written as a negation so that NaN returns as well; an average length of 0 divides by zero
  // above and ends here.
  if (!(e > 0)) return;
  const int32_t g = coverageQuantile(minDp, e, coverageParam.missProb, coverageParam.zScore);
  // The estimate is capped before the comparison, so it can raise pruneFactor to at most
  // maxPruneFactor but never lowers it: with 2 now and a cap of 5, an estimate of 7 gives 5 and an
  // estimate of 1 leaves 2.
  pruneFactor = std::max(pruneFactor, std::min(g, maxPruneFactor));
}

void MultiKmerAssembler::estimateParametersIfDeep(int32_t avgReadLen) {
  if (minDp >= coverageParam.depth) estimateParameters(avgReadLen);
}

void MultiKmerAssembler::runLocalAssembly_(ReadSequenceList& readList, const Haplotype& refHaplotype,
                                           AssemblyResultSet& resultSet) {
  // The longest read sets how far the path graph grows. This must precede assemblePathGraph, which
  // compares the size with the reference length.
  maxKmerSize = std::max(maxKmerSize, readList.maxLength);
  int32_t avgReadLen = 0;
  {
    ASSEMBLY_TIMER(timer, "estimateParameter");
    // The mean is rounded down, and a region without reads gets 0 instead of a division by zero.
    avgReadLen = readList.count != 0 ? static_cast<int32_t>(readList.totalLength / readList.count) : 0;
    estimateParametersIfDeep(avgReadLen);
  }
  if (debugLevel & 4)
    std::fprintf(stderr,
                 "MultiKmerAssembler::runLocalAssembly_ minDp=%d af=%f avgReadLen=%d minKmerSize=%d maxKmerSize=%d "
                 "pruneFactor=%d\n",
                 minDp, coverageParam.af, avgReadLen, minKmerSize, maxKmerSize, pruneFactor);
  resultSet.add(&refHaplotype);
  // Counted after the reference is added, so that keepFirst(before) drops this run's candidates
  // but keeps the reference and whatever the set held earlier.
  const int before = resultSet.getHaplotypeCount();
  const Logger& logger = hcAssemblerLogger();
  // Data that breaks the graphs' invariants, and loops that reach their
  // bounds, fail the region: it keeps its reference haplotype.
  try {
    Result result;
    {
      ASSEMBLY_TIMER(timer, "assemble");
      result = assemblePathGraph(readList, refHaplotype);
    }
    if (result.status == 2) {
      ASSEMBLY_TIMER(timer, "findHaplotype");
      findHaplotypes(result, refHaplotype, resultSet, readList);
    }
  } catch (const AssemblyBoundExceeded& e) {
    resultSet.keepFirst(before);
    if (debugLevel != 0) logFormat(logger, 0, "%s: %s", refHaplotype.loc.toString().c_str(), e.what());
  } catch (const std::exception& e) {
    // Nothing is rolled back here: the steps whose exceptions arrive at this point do not touch
    // resultSet, and findHaplotypes handles those of the CIGAR step itself.
    if (debugLevel != 0) logFormat(logger, 0, "%s: %s", refHaplotype.loc.toString().c_str(), e.what());
  }
}

MultiKmerAssembler::Result MultiKmerAssembler::assemblePathGraph(ReadSequenceList& readList,
                                                                 const Haplotype& refHaplotype) {
  Result result;
  const auto refLen = static_cast<int64_t>(refHaplotype.len);
  // Status stays 0 and both pointers stay null, so a caller must test status before using them.
  // Since maxKmerSize covers the longest read, reads of 150 over a haplotype of 140 end here.
  if (maxKmerSize > refLen || maxKmerSize < minKmerSize) return result;
  // Two buffers take turns: each fix-up pass reads one graph and writes the other.
  auto g1 = std::make_unique<KmerPathGraph>(), g2 = std::make_unique<KmerPathGraph>();
  const std::string reference(refHaplotype.bases, refHaplotype.len);
  const std::string where = refHaplotype.loc.toString();
  const Logger& logger = hcAssemblerLogger();
  {
    // Destroyed in reverse: the graph before the builder, both before the factory.
    KMerFactory factory;
    int32_t counter = 0;
    ReadSequenceKmerGraphBuilder builder(&factory, &readList, minKmerSize, false, 1, true);
    std::unique_ptr<SeqKmerGraph> graph;
    char name[1024];
    {
      ASSEMBLY_TIMER(timer, "assemble_buildGraph");
      graph = builder.buildDeBruijnGraph(&counter, static_cast<uint32_t>(debugLevel));
      if (dumps()) {
        std::snprintf(name, sizeof name, "%s-sequenceGraph.%d.0.0.raw_readthreading_graph.dot", where.c_str(),
                      minKmerSize);
        printGraph(*graph, name);
      }
    }
    {
      ASSEMBLY_TIMER(timer, "assemble_kg_op1");
      pruneLowWeightChains(pruneFactor, *graph);
    }
    // Counts the vertices that cannot lie inside a plain chain: branches, merges, dead ends and
    // the two reference ends. It runs after pruning, so chains already removed do not count
    // against the limit.
    int32_t nonPath = 0;
    for (const auto& v : graph->vertexList())
      if (!(v.in.size() == 1 && v.out.size() == 1 && v.data.kmerId != graph->refSourceKmerId &&
            v.data.kmerId != graph->refSinkKmerId))
        ++nonPath;
    if (dumps()) {
      std::snprintf(name, sizeof name, "%s-sequenceGraph.%d.0.0.pruneLowWeightChains_%d_%d.dot", where.c_str(),
                    minKmerSize, pruneFactor, nonPath);
      printGraph(*graph, name);
    }
    if (nonPath > maxNonPathVertices) {
      logFormat(logger, 1, "failed to assemble %s due to big non_path_vertex_num %d\n", where.c_str(), nonPath);
      return result;
    }
    ASSEMBLY_TIMER(timer, "assemble_convert_kmergarph");
    // g2 outlives this block, while the k-mer graph, the builder and the factory all end with it;
    // the growth below works on path graphs alone.
    convertKmerGraphToKmerPathGraph(factory, *graph, *g2, builder);
    if (dumps()) {
      std::cerr << "Converted ";
      g2->dump(std::cerr);
    }
  }
  result.haplotypes = std::make_unique<std::vector<HaplotypeInfo>>();
  KmerPathGraph* current = g2.get();
  KmerPathGraph* other = g1.get();
  int32_t k = minKmerSize, topChange = 0;
  bool checkLoop = true, checkLongIndel = false;
  const bool verbose = (debugLevel & 4) != 0;
  // Each pass raises k by one, whether or not it was clean. Loops are tested first; once a pass
  // finds none, they are not tested again, and only long indels can keep the graph unclean. After
  // the first clean pass neither test runs any more. Example from size 25: loops at 26 and 27, a
  // long indel at 28, clean at 29, then plain growth.
  for (;;) {
    ++k;
    // Tested before the bound below, so that a graph without pending checks ends normally even
    // when maxKmerSize equals the reference length: at 300 for both, k = 301 breaks here, but
    // throws if a check is still pending.
    if (k > maxKmerSize && !checkLoop && !checkLongIndel) break;
    // Past the reference's length no k-mer can hold the reference any more:
    // loops or long indels that persist that far never resolve.
    if (k > (fixupLimit > 0 ? fixupLimit : refLen))
      throw AssemblyBoundExceeded("k-mer path graph of " + where + " still has loops or long indels at k-mer size " +
                                  std::to_string(k));
    bool loop = false, longIndel = false, tested = false, clean = true;
    {
      ASSEMBLY_TIMER(timer, "assemble_kp_fixup");
      loop = checkLoop && current->checkLoop();
      if (loop) {
        if (verbose) {
          std::fputs("Graph has loop\n", stderr);
          if (checkLongIndel) std::fputs("Graph has long indel\n", stderr);
        }
        clean = false;
      } else if (checkLoop || checkLongIndel) {
        tested = true;
        longIndel = current->checkLongIndel(maxIndelLength);
        if (longIndel && verbose) std::fputs("Graph has long indel\n", stderr);
        clean = !longIndel;
      }
      // The size flag turns on at a third of maxKmerSize, rounded down: from 50 for 150, from 33
      // for 100.
      fixupKmerPathGraph(*current, *other, *result.haplotypes, reference, k >= maxKmerSize / 3, dumps(), clean);
    }
    if (!clean) {
      // An unclean pass carries its findings over. The long indel flag changes only if that test
      // ran, as a loop found first skips it.
      checkLoop = loop;
      if (tested) checkLongIndel = longIndel;
      std::swap(current, other);
      continue;
    }
    checkLoop = false;
    // The last answer holds until k passes it: if a clean pass at 29 reports 40, the question is
    // not asked again before k = 41.
    if (topChange < k) {
      ASSEMBLY_TIMER(timer, "assemble_kp_check");
      topChange = nextTopologyChange(*other, maxKmerSize);
      if (verbose) std::fprintf(stderr, "next_kmersize_top_change is %d\n", topChange);
      // With no topology change before maxKmerSize, the remaining passes can be skipped. The swap
      // makes the graph just written the current one before leaving.
      if (topChange >= maxKmerSize) {
        std::swap(current, other);
        break;
      }
    }
    checkLongIndel = false;
    std::swap(current, other);
  }
  // Set only here, so every earlier return reports failure.
  result.status = 2;
  // The parity of the swaps decides which buffer holds the final graph; the other one is freed on
  // return.
  result.graph = current == g1.get() ? std::move(g1) : std::move(g2);
  return result;
}

void MultiKmerAssembler::findHaplotypes(Result& result, const Haplotype& refHaplotype, AssemblyResultSet& resultSet,
                                        const ReadSequenceList& readList) {
  const Logger& logger = hcAssemblerLogger();
  if (refHaplotype.len == 0) {
    logger.log(1, "Warning in Smith-Waterman: zero ref length");
    return;
  }
  std::vector<HaplotypeInfo> haps;
  result.graph->enumeratePaths(haps, (debugLevel & 4) != 0);
  // Graph paths come first, then the haplotypes set aside. Selection refers to candidates by their
  // index in this joined list.
  haps.insert(haps.end(), result.haplotypes->begin(), result.haplotypes->end());
  const std::size_t n = haps.size();
  if (n > static_cast<std::size_t>(std::max(maxHaplotypes, 0))) {
    const std::size_t r = readList.sequences.size();
    // Bounds the cost of scoring haplotypes against reads: 2000 by 40000 is 8e7 and is scored,
    // 3000 by 40000 is 1.2e8 and is not. In the second case all candidates go on to the CIGAR
    // step.
    if (static_cast<double>(n) * static_cast<double>(r) < 1e8) {
      ASSEMBLY_TIMER(timer, "selectHaplotype");
      // These pointers reach into the strings of haps, so haps must not change before the
      // evaluation is done.
      std::vector<const char*> texts;
      for (const HaplotypeInfo& h : haps) texts.push_back(h.seq.c_str());
      std::vector<HapCoverInfo> cover;
      evaluateHaps(readList, texts, cover);
      std::vector<HaplotypeInfo> kept;
      // Takes candidates in the order evaluateHaps left them in cover, so that order decides which
      // ones survive.
      for (std::size_t i = 0; i < cover.size() && kept.size() < static_cast<std::size_t>(maxHaplotypes); ++i)
        kept.push_back(haps[cover[i].hapIndex]);
      haps = std::move(kept);
    } else {
      logFormat(logger, 1, "skip selectHaplotype %s due to big read number %lu and big hap number %lu\n",
                refHaplotype.loc.toString().c_str(), static_cast<unsigned long>(r), static_cast<unsigned long>(n));
    }
  }
  ASSEMBLY_TIMER(timer, "assemble_computecigar");
  try {
    if (iterativeCigar)
      computeCigarIterative(haps, resultSet, refHaplotype.loc, refHaplotype, logger, debugLevel);
    else
      computeCigar(haps, resultSet, refHaplotype.loc, refHaplotype.bases, static_cast<int32_t>(refHaplotype.len),
                   twoSidedHaplotypeThreshold, swBuffers, minKmerSize, logger, alignClippedHaplotypes, debugLevel);
  } catch (const AssemblyBoundExceeded&) {
    // Passed on so that runLocalAssembly_ removes the candidates already added for this region.
    throw;
  } catch (const std::exception& e) {
    // Other failures end the CIGAR step only: candidates added before the exception stay in
    // resultSet.
    if (debugLevel != 0) logger.log(0, e.what());
  }
}
