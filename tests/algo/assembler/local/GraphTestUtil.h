// GraphTestUtil.h: small assembly graphs written out by hand for the graph
// tests: sequence graphs from vertex texts and edges, k-mer graphs over a
// k-mer store the helper keeps.
#pragma once
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/local/AssemblyGraph.h"
#include "algo/assembler/local/KmerFactory.h"

namespace graphtest {

struct EdgeSpec {
  int from, to, multiplicity;
  bool isRef = false;
};

struct SeqGraphFixture {
  int32_t counter = 0;
  GRAPH::SeqGraph g;
  std::vector<GRAPH::SeqGraph::Vertex*> v;
  SeqGraphFixture(const std::vector<std::string>& seqs, const std::vector<EdgeSpec>& edges, int32_t kmerSize = 10)
      : g(kmerSize, &counter) {
    for (const std::string& s : seqs) v.push_back(g.addVertex(GRAPH::SeqStringVertex{s, 0, false, counter++}));
    for (const EdgeSpec& e : edges) GRAPH::addOrUpdateEdge(g, v[e.from], v[e.to], GRAPH::SimpleEdge{e.multiplicity, e.isRef});
  }
};

// "seq[id]" of every vertex in order, then "a->b:m[R]" of every edge in order.
inline std::string describe(const GRAPH::SeqGraph& g) {
  std::ostringstream out;
  std::map<const GRAPH::SeqGraph::Vertex*, int> index;
  for (const auto& v : g.vertexList()) {
    index[&v] = static_cast<int>(index.size());
    out << (v.data.seq.empty() ? "-" : v.data.seq) << (v.data.isRef ? "*" : "") << ' ';
  }
  out << '|';
  for (const auto& e : g.edgeList())
    out << ' ' << index[e.source] << "->" << index[e.target] << ':' << e.data.multiplicity << (e.data.isRef ? "R" : "");
  return out.str();
}

// A k-mer graph whose vertices are the given k-mers, interned in its own store.
struct KmerGraphFixture {
  KMerFactory factory;
  std::vector<std::unique_ptr<std::string>> texts;
  int32_t counter = 0;
  std::unique_ptr<GRAPH::SeqKmerGraph> g;
  std::vector<GRAPH::SeqKmerGraph::Vertex*> v;
  KmerGraphFixture(const std::vector<std::string>& kmers, int32_t capacity = 1) {
    g = std::make_unique<GRAPH::SeqKmerGraph>(static_cast<int32_t>(kmers.front().size()), &counter, capacity);
    for (const std::string& k : kmers) {
      texts.push_back(std::make_unique<std::string>(k));
      const char* at = texts.back()->data();
      const uint64_t id = factory.findOrInsert(at, k.size(), KMerFactory::hashOf(at, k.size()));
      GRAPH::MultiSampleKmerVertex data;
      data.kmer = factory.entry(id).kmer;
      data.kmerId = static_cast<int32_t>(id);
      data.id = static_cast<uint32_t>(counter++);
      v.push_back(g->addVertex(data));
    }
  }
  // An edge with pruning count `prune` (the heap's only value) and multiplicity `m`.
  GRAPH::SeqKmerGraph::Edge* edge(int from, int to, int32_t m, bool isRef = false, int32_t prune = -1) {
    GRAPH::MultiSampleEdge e = g->createEdge(isRef, m);
    if (prune >= 0) e.sampleCounts.assign(1, static_cast<uint64_t>(prune));
    return GRAPH::appendKmerEdge(*g, v[from], v[to], e);
  }
  std::string kmers() const {
    std::string s;
    for (const auto& x : g->vertexList()) s += std::string(x.data.kmer->bases, x.data.kmer->length) + " ";
    return s;
  }
};

}  // namespace graphtest
