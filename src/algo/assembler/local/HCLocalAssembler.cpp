// HCLocalAssembler.cpp: the read-threading assembler: graphs per k-mer size,
// their checks and cleaning, and the haplotypes of their best paths.
#include "algo/assembler/local/HCLocalAssembler.h"

#include <algorithm>
#include <climits>
#include <ostream>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/local/AssemblyDebug.h"
#include "algo/assembler/local/DanglingEndRecovery.h"
#include "algo/assembler/local/FindBestPaths.h"
#include "algo/assembler/local/GraphCigars.h"
#include "algo/assembler/local/GraphCleaning.h"
#include "algo/assembler/local/GraphTransforms.h"
#include "algo/assembler/local/KmerFactory.h"
#include "algo/assembler/local/ReadSequenceKmerGraphBuilder.h"
#include "readdata/reads/ReadClip.h"

using namespace GRAPH;

namespace {

// Assembles haplotypes from reads. makeReadSequenceList gathers the reads, and runLocalAssembly_
// has assembleKmerSizes try createGraph for each k-mer size. createGraph builds, checks and prunes
// a k-mer graph, turns it into a sequence graph and hands it to cleanSequenceGraph, whose status 2
// marks a graph fit for searching. Graphs that also show both reference ends go to findHaplotypes,
// which turns their best paths into haplotypes. Exceptions are caught per k-mer size or per graph,
// so one failure does not stop the others. The vertex id counters and alignment buffers are
// members shared by all graphs.
std::string format(const char* pattern, const std::string& text, int32_t k) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, pattern, text.c_str(), k);
  return buf;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const Logger& dummyLogger() {
  static const Logger logger("Dummy");
  return logger;
}

}  // namespace

std::unique_ptr<ReadSequenceList> HCLocalAssembler::makeReadSequenceList(const std::vector<ReadClip>& clips,
                                                                         const Haplotype& refHaplotype,
                                                                         const std::vector<const Haplotype*>& given,
                                                                         FILE* debugFile, int32_t minKmerSize) const {
  ASSEMBLY_TIMER(timer, "assemble_addRead");
  auto list = newReadList(refHaplotype, given, minKmerSize);
  if (debugFile != nullptr) std::fputs("sorted read clips : \n", debugFile);
  std::vector<uint8_t> work;
  for (std::size_t i = 0; i < clips.size(); ++i)
    addClip(*list, clips[i], static_cast<int>(i), clipQualities(clips[i], false, work), debugFile);
  return list;
}

// The reads arrive already cut here: each piece's range and qualities go straight to addRead,
// without the clip quality step of the other overload.
std::unique_ptr<ReadSequenceList> HCLocalAssembler::makeReadSequenceList(const std::vector<ReadPiece>& pieces,
                                                                         const Haplotype& refHaplotype,
                                                                         const std::vector<const Haplotype*>& given,
                                                                         int32_t minKmerSize) const {
  auto list = newReadList(refHaplotype, given, minKmerSize);
  for (const ReadPiece& p : pieces) list->addRead(*p.read, p.from, p.to, p.quals);
  return list;
}

void HCLocalAssembler::runLocalAssembly_(ReadSequenceList& readList, const Haplotype& refHaplotype,
                                         AssemblyResultSet& resultSet) {
  // Added before any graph is built, so the result holds the reference even when every k-mer size
  // fails.
  resultSet.add(&refHaplotype);
  std::vector<std::unique_ptr<AssemblyResult>> results;
  {
    ASSEMBLY_TIMER(timer, "assemble");
    results = assembleKmerSizes(readList, refHaplotype);
  }
  const Logger& logger = hcAssemblerLogger();
  // Borrowed pointers: `results` owns the graphs and has to live until findHaplotypes is done.
  std::vector<SeqGraph*> accepted;
  {
    ASSEMBLY_TIMER(timer, "checkGraph");
    const std::string reference(refHaplotype.bases, refHaplotype.len);
    for (auto& result : results) {
      // Status 0 means that k exceeded the reference length and comes without a graph, so this
      // test must precede the dereference below; status 1 means that a reference end was lost in
      // cleaning.
      if (result->status != 2) continue;
      try {
        SeqGraph& g = *result->graph;
        SeqGraph::Vertex* source = g.getRefSource();
        if (source == nullptr) throw std::runtime_error("reference source vertex is NULL_Vertex");
        SeqGraph::Vertex* sink = g.getRefSink();
        if (sink == nullptr) throw std::runtime_error("reference sink vertex is NULL_Vertex");
        std::string path = source->data.seq;
        // Spells the reference path by following the first reference edge out of each vertex. The
        // walk gives up once the path is longer than the reference by more than the vertex count:
        // for 300 bases and 12 vertices, beyond 312.
        for (SeqGraph::Vertex* v = source; v != sink && path.size() <= reference.size() + g.vertexCount();) {
          auto it = std::find_if(v->out.begin(), v->out.end(), [](const SeqGraph::Edge* e) { return e->data.isRef; });
          if (it == v->out.end()) break;
          v = (*it)->target;
          path += v->data.seq;
        }
        // A mismatch is only logged; the graph is still accepted.
        if (path != reference && debugLevel != 0)
          logFormat(logger, 1,
                    "Mismatch between the reference haplotype and the reference path. for graph %s graph = %s "
                    "haplotype = %s",
                    ("SeqBaseGraph_kmerSize=" + std::to_string(g.kmerSize) + "_").c_str(), path.c_str(),
                    reference.c_str());
        accepted.push_back(&g);
      } catch (const std::exception& e) {
        if (debugLevel != 0) logger.log(0, e.what());
      }
    }
  }
  ASSEMBLY_TIMER(timer, "findHaplotype");
  findHaplotypes(accepted, refHaplotype, resultSet);
}

std::vector<std::unique_ptr<AssemblyResult>> HCLocalAssembler::assembleKmerSizes(ReadSequenceList& readList,
                                                                                 const Haplotype& refHaplotype) {
  std::vector<std::unique_ptr<AssemblyResult>> results;
  if (kmerSizes == nullptr || kmerSizes->empty()) return results;
  auto attempt = [&](int32_t k, bool lowComplexity, bool repeatedRef) {
    try {
      auto r = createGraph(readList, refHaplotype, k, lowComplexity, repeatedRef);
      // A null result means the size was rejected and is not stored. A status 0 result is stored
      // and so counts as a success for the fallback test below.
      if (r != nullptr) results.push_back(std::move(r));
    } catch (const std::exception& e) {
      if (debugLevel != 0) hcAssemblerLogger().log(0, e.what());
    }
  };
  // With fixed sizes there is no fallback, so low-complexity graphs are accepted straight away.
  for (int32_t k : *kmerSizes) attempt(k, fixedKmerSizes, allowRepeatedRefKmers);
  if (!results.empty() || fixedKmerSizes) return results;
  // When no configured size gave a result, up to six larger ones are tried until one does. For
  // sizes 10 and 25 these are 35, 45, 55, 65, 75 and 85, and only the last tolerates low
  // complexity and repeated reference k-mers regardless of the settings.
  int32_t k = *std::max_element(kmerSizes->begin(), kmerSizes->end()) + 10;
  for (int n = 1; n <= 6 && results.empty(); ++n, k += 10) attempt(k, n == 6, n == 6 || allowRepeatedRefKmers);
  return results;
}

// Returns null when this k is unusable, so that the caller may try another. Otherwise the result's
// status tells whether the graph can be searched.
std::unique_ptr<AssemblyResult> HCLocalAssembler::createGraph(ReadSequenceList& readList, const Haplotype& refHaplotype,
                                                              int32_t k, bool allowLowComplexity,
                                                              bool allowRepeatedRef) {
  // A negative k is raised to 0 first, as the unsigned cast would make it larger than any
  // reference length.
  if (static_cast<uint64_t>(std::max(k, 0)) > refHaplotype.len) return std::make_unique<AssemblyResult>(0, nullptr);
  const Logger& logger = hcAssemblerLogger();
  const std::string where = refHaplotype.loc.toString();
  auto dumpName = [&](const char* stage) { return format("%s-sequenceGraph.%d.", where, k) + stage; };
  // The builder would intern every read's k-mers before it found this.
  if (!allowRepeatedRef && k > 0 && ReadSequenceKmerGraphBuilder::firstEntryRepeatsKmer(readList, k)) return nullptr;
  // Destroyed in reverse: the graph before the builder, both before the
  // factory whose k-mers they point at.
  KMerFactory factory;
  ReadSequenceKmerGraphBuilder builder(&factory, &readList, k, !recoverDanglingEnds, singleSampleCapacity,
                                       allowRepeatedRef);
  std::unique_ptr<SeqKmerGraph> graph;
  {
    ASSEMBLY_TIMER(timer, "assemble_buildGraph");
    graph = builder.buildGraph(&kmerVertexIdCounter, static_cast<uint32_t>(debugLevel));
    if (graph != nullptr && dumps()) printGraph(*graph, dumpName("0.0.raw_readthreading_graph.dot"));
  }
  if (graph == nullptr) return nullptr;
  // A failure is only noted here. The null return waits for the third block, so the first two
  // timed stages are entered for rejected graphs as well.
  bool failed = false;
  {
    ASSEMBLY_TIMER(timer, "assemble_kg_op1");
    // This comes before pruning, whose chain walk would drop a separate loop unnoticed, and before
    // the path search, which returns no paths for a cycle reachable from the source.
    if (hasCycle(*graph)) {
      if (debug) logFormat(logger, 2, "Not using kmer size of %d in read threading assembler because it contains a cycle", k);
      failed = true;
    } else if (!allowLowComplexity) {
      const std::size_t n = builder.repeatCounts.size();
      const auto r = std::count_if(builder.repeatCounts.begin(), builder.repeatCounts.end(), [](int32_t c) { return c != 0; });
      // The range stops at the shorter of the two vectors, so it cannot run past uniqueVertices.
      const auto u = std::count_if(builder.uniqueVertices.begin(),
                                   builder.uniqueVertices.begin() + static_cast<std::ptrdiff_t>(std::min(n, builder.uniqueVertices.size())),
                                   [](const SeqKmerGraph::Vertex* v) { return v != nullptr; });
      // At least four unique vertices are required for each nonzero repeat count: 3 repeats need
      // 12, and without repeats the test passes.
      if (u < 4 * r) {
        if (debug)
          logFormat(logger, 2,
                    "Not using kmer size of %d in read threading assembler because it does not produce a graph with "
                    "enough complexity",
                    k);
        failed = true;
      }
    }
    if (!failed) {
      pruneLowWeightChains(pruneFactor, *graph);
      if (dumps()) printGraph(*graph, dumpName("0.0.pruneLowWeightChains.dot"));
    }
  }
  {
    ASSEMBLY_TIMER(timer, "assemble_kg_op2");
    if (!failed && recoverDanglingEnds) {
      // Recovery runs on the pruned graph, so weak chains are gone before dangling ends are looked
      // for.
      DanglingEndRecovery recovery(-1, &factory, graph.get());
      recovery.recoverDanglingTails(pruneFactor, minDanglingLength);
      if (dumps()) printGraph(*graph, dumpName("0.0.recoverDanglingTails.dot"));
      recovery.recoverDanglingHeads(pruneFactor, minDanglingLength);
      if (dumps()) printGraph(*graph, dumpName("0.0.recoverDanglingHeads.dot"));
    }
  }
  {
    ASSEMBLY_TIMER(timer, "assemble_kg_op3");
    if (failed) return nullptr;
    if (removeNonRefPaths) {
      // Throws when a reference end is missing; assembleKmerSizes catches that and treats this k
      // as having no result.
      removeVerticesNotOnRefPaths(*graph);
      if (dumps()) printGraph(*graph, dumpName("0.1.cleaned_readthreading_graph.dot"));
    }
  }
  std::unique_ptr<SeqGraph> seq;
  {
    ASSEMBLY_TIMER(timer, "assemble_sg_create");
    // The sequence graph copies its bases out of the k-mers, so it can be returned although the
    // factory, builder and k-mer graph die with this call.
    seq = toSequenceGraph(*graph, &seqVertexIdCounter);
    if (dumps()) printGraph(*seq, dumpName("0.1.initial_seqgraph.dot"));
  }
  // Status 2 without any cleaning, so runLocalAssembly_ handles this graph like a finished one.
  if (stopAtSeqGraph) return std::make_unique<AssemblyResult>(2, std::move(seq));
  ASSEMBLY_TIMER(timer, "assemble_sg_clean");
  if (debug) logFormat(logger, 2, "Using kmer size of %d in read threading assembler", seq->kmerSize);
  if (dumps()) printGraph(*seq, dumpName("0.2.initial_seqgraph.dot"));
  // Must run while the reference ends are still their own vertices, before cleanSequenceGraph
  // starts joining chains.
  pruneOutsideRefEnds(*seq);
  const int32_t status = cleanSequenceGraph(*seq);
  return std::make_unique<AssemblyResult>(status, std::move(seq));
}

// Returns 2 for a graph with both reference ends, reduced to the paths between them, and 1 when an
// end is missing after simplification. The graph is changed in place either way.
int32_t HCLocalAssembler::cleanSequenceGraph(SeqGraph& g) {
  const std::string prefix = "sequenceGraph." + std::to_string(g.kmerSize) + ".";
  auto dump = [&](const char* stage) {
    if (dumps()) printGraph(g, prefix + stage);
  };
  dump("1.dot");
  zipLinearChains(g);
  dump("2.zipped.dot");
  removeSingletonOrphanVertices(g);
  dump("3.removeSingletonOrphanVertices.dot");
  // Keep what is connected to the reference source, whatever the direction.
  if (SeqGraph::Vertex* source = g.getRefSource()) {
    // The walk below needs white vertices, as earlier steps leave their own marks in the colours.
    for (auto& v : g.vertexList()) v.color = 0;
    std::vector<SeqGraph::Vertex*> stack;
    stack.reserve(std::max<std::size_t>(1, g.vertexCount() / 2));
    source->color = 1;
    stack.push_back(source);
    while (!stack.empty()) {
      SeqGraph::Vertex* v = stack.back();
      stack.pop_back();
      // Out-edges and in-edges are both followed, so side branches that only join or only leave
      // the reference survive this step; removeVerticesNotOnRefPaths drops them later.
      for (auto* e : v->out)
        if (e->target->color == 0) stack.push_back(e->target);
      for (auto* e : v->in)
        if (e->source->color == 0) stack.push_back(e->source);
      v->color = 4;
    }
    for (auto* v : g.vertexHandles())
      if (v->color != 4) g.removeVertex(v);
  } else {
    // Without a reference source the graph is emptied, and the check after simplification then
    // returns 1.
    for (auto* v : g.vertexHandles()) g.removeVertex(v);
  }
  dump("3.pruned.dot");
  const bool simplifyDebug = (debugLevel & 4) != 0;
  // INT_MAX sets no practical cycle limit here: simplification ends when nothing changes or a
  // snapshot repeats, or it throws at cycle 100.
  simplifyGraph(g, simplifyDebug, prefix + "1_", INT_MAX);
  dump("4.merged.dot");
  // Checked again because removeVerticesNotOnRefPaths would throw on a missing end, and the caller
  // would get an exception instead of status 1.
  if (g.getRefSource() == nullptr || g.getRefSink() == nullptr) return 1;
  removeVerticesNotOnRefPaths(g);
  // Dropping the side branches can leave new linear runs and shared bases, so the graph is
  // simplified a second time.
  simplifyGraph(g, simplifyDebug, prefix + "2_", INT_MAX);
  // A lone vertex would be source and sink at once, with no edge between them. The added empty
  // sink leaves the spelled sequence unchanged. Its edge has multiplicity 0, which the path score
  // raises to 0.5; as the only way out it scores log10(0.5 / 0.5) = 0.
  if (g.vertexCount() == 1) {
    SeqGraph::Vertex* only = g.firstVertex();
    SeqGraph::Vertex* end = g.addVertex(SeqStringVertex{"", 0, false, g.drawId()});
    addOrUpdateEdge(g, only, end, SimpleEdge{0, true});
  }
  dump("5.final.dot");
  return 2;
}

void HCLocalAssembler::findHaplotypes(const std::vector<SeqGraph*>& graphs, const Haplotype& refHaplotype,
                                      AssemblyResultSet& resultSet) {
  const Logger& logger = hcAssemblerLogger();
  // An empty reference offers nothing to align against, so the set keeps only what it already
  // holds.
  if (refHaplotype.len == 0) {
    logger.log(1, "Warning in Smith-Waterman: zero ref length");
    return;
  }
  // Graphs are searched in the order of the k-mer sizes. All share one result set, so a haplotype
  // already in it is skipped when a later graph spells it again.
  for (SeqGraph* g : graphs) {
    try {
      std::vector<HaplotypeInfo> paths;
      // `paths` must stay unchanged through the CIGAR step, because candidates point into its
      // strings.
      findBestPaths(*g, maxPathsPerGraph, paths, false);
      ASSEMBLY_TIMER(timer, "assemble_computecigar");
      computeGraphCigars(paths, resultSet, refHaplotype.loc, refHaplotype.bases, static_cast<int32_t>(refHaplotype.len),
                         twoSidedHaplotypeThreshold, swBuffers, g->kmerSize, logger, debug);
    } catch (const std::exception& e) {
      if (debugLevel != 0) logger.log(0, e.what());
    }
  }
}

std::string HCLocalAssembler::toString() const {
  std::string s = "ReadThreadingAssembler{kmerSizes=[";
  if (kmerSizes != nullptr)
    for (int32_t k : *kmerSizes) s += std::to_string(k) + " ";
  return s + "}";
}

// In debug mode graphs with a k-mer size of 50 or more are skipped and writing stops after the
// first one written. For sizes 60, 25 and 35 only 25 is written; otherwise all three are.
void HCLocalAssembler::writeGraphs(const std::vector<const SeqGraph*>& graphs, std::ostream& out) const {
  out << "digraph assemblyGraphs {\n";
  for (const SeqGraph* g : graphs) {
    if (debug && g->kmerSize >= 50) {
      logFormat(hcAssemblerLogger(), 2, "Skipping writing of graph with kmersize %d", g->kmerSize);
      continue;
    }
    writeDot(*g, out, pruneFactor, false);
    if (debug) break;
  }
  out << "}\n";
}

// The low four bits of a CIGAR element are its operation, and 3 is N, a skipped reference region.
bool HCLocalAssembler::hasNCigar(const std::vector<uint32_t>& cigar) {
  return std::any_of(cigar.begin(), cigar.end(), [](uint32_t e) { return (e & 15) == 3; });
}

// Runs the CIGAR step on plain sequences, with no graph behind them. A sequence whose alignment
// does not span the reference is missing from the returned map, and repeated sequences give one
// entry.
std::map<std::string, std::string> HCLocalAssembler::haplotypeCigars(
    const std::vector<std::pair<std::string, bool>>& haplotypes, const std::string& reference,
    int32_t twoSidedThreshold, SWBuffers& buffers) {
  std::vector<HaplotypeInfo> infos;
  // Both ends are marked as reached, and the list is filled completely before the call: a later
  // push_back could move the strings that the candidates borrow.
  for (const auto& [bases, isRef] : haplotypes) infos.push_back(HaplotypeInfo{0.0, bases, isRef, true, true});
  AssemblyResultSet set;
  // The k-mer size 25 would appear only in log messages, and logging is off here, so it does not
  // affect the result.
  computeGraphCigars(infos, set, GenomeLoc{}, reference.data(), static_cast<int32_t>(reference.size()),
                     twoSidedThreshold, buffers, 25, dummyLogger(), false);
  std::map<std::string, std::string> cigars;
  for (const auto& h : set.haplotypes) cigars[std::string(h->bases, h->len)] = cigarElementsToString(h->cigar);
  return cigars;
}
