// AssemblyGraph.cpp: edge rules, per-sample edge counts and Graphviz dumps of
// the assembly graphs.
#include "algo/assembler/local/AssemblyGraph.h"

#include <functional>
#include <ostream>

#include "algo/assembler/local/KmerFactory.h"

namespace GRAPH {

// The greater comparison puts the smallest total on top, where pruningCount reads it. With
// capacity 2 and totals 5 and 9, flushing 7 drops the 5 and leaves 7 as the pruning count.
void MultiSampleEdge::flushSample() {
  sampleCounts.push_back(currentSampleCount);
  std::push_heap(sampleCounts.begin(), sampleCounts.end(), std::greater<uint64_t>());
  // The count starts from zero for the next sample; call this once at each change of sample, or
  // the supports of two samples run together.
  currentSampleCount = 0;
  // One value is added per call, so the heap can exceed the capacity by at most one, and a single
  // pop restores the limit.
  if (sampleCounts.size() == static_cast<std::size_t>(capacity) + 1) {
    std::pop_heap(sampleCounts.begin(), sampleCounts.end(), std::greater<uint64_t>());
    sampleCounts.pop_back();
  }
}

MultiSampleEdge SeqKmerGraph::createEdge(bool isRef, int32_t multiplicity) const {
  if (singleSampleCapacity <= 0) throw std::runtime_error("singleSampleCapacity <= 0");
  MultiSampleEdge e(nodePool());
  e.isRef = isRef;
  e.multiplicity = multiplicity;
  e.capacity = singleSampleCapacity;
  e.currentSampleCount = static_cast<uint64_t>(static_cast<int64_t>(multiplicity));
  // The extra place holds the value that flushSample adds before it drops the smallest, so the
  // vector need not grow.
  e.sampleCounts.reserve(static_cast<std::size_t>(singleSampleCapacity) + 1);
  // Seeding the heap makes pruningCount valid before the first flush, as it reads the front
  // without checking for an empty heap.
  e.sampleCounts.push_back(e.currentSampleCount);
  return e;
}

SeqGraph::Edge* addOrUpdateEdge(SeqGraph& g, SeqGraph::Vertex* s, SeqGraph::Vertex* t, SimpleEdge proto) {
  // Adding multiplicity 2 to an existing edge of 3 leaves one edge of 5. The reference flag can be
  // gained here but not lost.
  if (SeqGraph::Edge* e = g.findEdge(s, t)) {
    e->data.multiplicity += proto.multiplicity;
    e->data.isRef = e->data.isRef || proto.isRef;
    return e;
  }
  if (proto.isRef) s->data.isRef = t->data.isRef = true;
  return g.appendEdge(s, t, proto);
}

SeqKmerGraph::Edge* appendKmerEdge(SeqKmerGraph& g, SeqKmerGraph::Vertex* s, SeqKmerGraph::Vertex* t,
                                   MultiSampleEdge data) {
  if (data.isRef) s->data.isRef = t->data.isRef = true;
  // Moving the value hands over the heap's storage, which already lies in this graph's pool.
  return g.appendEdge(s, t, std::move(data));
}

// The id keeps vertices with equal bases apart in a dump. The name is written unquoted as a
// Graphviz identifier, so it should hold only letters, digits and underscores.
std::string vertexName(const SeqGraph::Vertex& v) { return "SV_" + std::to_string(v.data.id) + "_" + v.data.seq; }

std::string vertexName(const SeqKmerGraph::Vertex& v) {
  const Kmer* k = v.data.kmer;
  return "MV_" + std::to_string(v.data.id) + "_" + (k ? std::string(k->bases, k->length) : std::string());
}

namespace {

template <class G, class Label, class VertexLabel>
void writeDotOf(const G& g, std::ostream& out, int32_t pruneFactor, bool header, Label edgeLabel,
                VertexLabel vertexLabel) {
  if (header) out << "digraph assemblyGraphs {\n";
  for (const auto& e : g.edgeList()) {
    const std::string from = vertexName(*e.source), to = vertexName(*e.target);
    // With pruneFactor 2, multiplicities 1 and 2 are drawn dotted and 3 solid; 0 is solid as well.
    const bool weak = e.data.multiplicity >= 1 && e.data.multiplicity <= pruneFactor;
    out << '\t' << from << " -> " << to << " [" << (weak ? "style=dotted,color=grey," : "") << "label=\""
        << edgeLabel(e.data) << "\"];\n";
    if (e.data.isRef) out << '\t' << from << " -> " << to << " [color=red];\n";
  }
  for (const auto& v : g.vertexList()) {
    out << '\t' << vertexName(v) << " [label=\"" << vertexLabel(v);
    // Writing a tag of 0 would put a null character into the dump.
    if (v.data.tag != 0) out << v.data.tag;
    out << "\",shape=box]\n";
  }
  if (header) out << "}\n";
}

}  // namespace

void writeDot(const SeqGraph& g, std::ostream& out, int32_t pruneFactor, bool header) {
  writeDotOf(
      g, out, pruneFactor, header, [](const SimpleEdge& e) { return std::to_string(e.multiplicity); },
      [](const SeqGraph::Vertex& v) { return v.data.seq; });
}

void writeDot(const SeqKmerGraph& g, std::ostream& out, int32_t pruneFactor, bool header) {
  writeDotOf(
      g, out, pruneFactor, header,
      [](const MultiSampleEdge& e) { return std::to_string(e.multiplicity) + "/" + std::to_string(e.pruningCount()); },
      [](const SeqKmerGraph::Vertex& v) {
        const Kmer* k = v.data.kmer;
        if (k == nullptr) return std::string();
        // Neighbouring k-mers share all but one base, so a vertex with an in-edge shows just its
        // last base, and the labels along a path spell its sequence: ACG followed by CGT reads
        // ACG, T.
        if (v.in.empty()) return std::string(k->bases, k->length);
        return std::string(1, k->bases[k->length - 1]);
      });
}

AssemblyResult::AssemblyResult(int32_t s, std::unique_ptr<SeqGraph> g) : status(s), graph(std::move(g)) {
  // The test reads the member because the parameter is empty after the move. A null graph is
  // accepted with status 0 alone.
  if (graph == nullptr && status != 0) throw std::runtime_error("graph is NULL, status is " + std::to_string(status));
}

}  // namespace GRAPH
