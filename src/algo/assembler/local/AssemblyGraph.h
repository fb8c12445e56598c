// AssemblyGraph.h: the directed multigraphs of local assembly: k-mer graphs
// (vertices are k-mers, edges carry per-sample read support) and sequence
// graphs (vertices are runs of bases). Vertices, edges and each vertex's in-
// and out-edges keep insertion order, and every scan and tie of the assembly
// follows that order, so it decides which haplotypes come out.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/local/NodePool.h"

struct Kmer;

namespace GRAPH {

// Vertices and edges live in lists (a handle stays valid until its own element
// is removed); the out- and in-edge arrays are vectors whose removals shift the
// later entries down. Parallel edges and self-loops are allowed. One graph is
// used by one thread. The lists and the edge arrays take their memory from a
// pool of the graph's own: a graph makes and drops a great many small nodes,
// and the general heap spent more time on them than the assembly did.
template <class V, class E>
class DirectedGraph {
 public:
  struct Vertex;
  struct Edge {
    Edge(Vertex* s, Vertex* t, E d) : data(std::move(d)), source(s), target(t) {}
    E data;
    Vertex* source;
    Vertex* target;
    int color = 0;  // scratch of the cleaning steps (4 = keep)
    typename std::pmr::list<Edge>::iterator self;
  };
  struct Vertex {
    Vertex(V d, std::pmr::memory_resource* pool) : data(std::move(d)), out(pool), in(pool) {}
    int outDegree() const { return static_cast<int>(out.size()); }
    int inDegree() const { return static_cast<int>(in.size()); }
    V data;
    int color = 0;       // traversals: 0 white, 1 gray, 4 black
    uint64_t index = 0;  // free scratch
    std::pmr::vector<Edge*> out;
    std::pmr::vector<Edge*> in;
    typename std::pmr::list<Vertex>::iterator self;
  };

  DirectedGraph() = default;
  virtual ~DirectedGraph() = default;
  DirectedGraph(const DirectedGraph&) = delete;
  DirectedGraph& operator=(const DirectedGraph&) = delete;

  Vertex* addVertex(V data) {
    vertices_.emplace_back(std::move(data), &pool_);
    Vertex* v = &vertices_.back();
    v->self = std::prev(vertices_.end());
    return v;
  }
  // A new edge at the end of the edge list and of both ends' arrays.
  Edge* appendEdge(Vertex* s, Vertex* t, E data) {
    edges_.emplace_back(s, t, std::move(data));
    Edge* e = &edges_.back();
    e->self = std::prev(edges_.end());
    s->out.push_back(e);
    t->in.push_back(e);
    return e;
  }
  // The first out-edge of s (in out-edge order) that leads to t, or null.
  Edge* findEdge(const Vertex* s, const Vertex* t) const {
    for (Edge* e : s->out)
      if (e->target == t) return e;
    return nullptr;
  }
  void removeEdge(Edge* e) {
    eraseFrom(e->source->out, e);
    eraseFrom(e->target->in, e);
    edges_.erase(e->self);
  }
  // Removes every edge incident to v once (in-edges first, then out-edges, a
  // self-loop once), then v. False, with nothing done, for a null vertex.
  virtual bool removeVertex(Vertex* v) {
    if (v == nullptr) return false;
    std::pmr::vector<Edge*> incident(v->in.begin(), v->in.end(), &pool_);
    for (Edge* e : v->out)
      if (e->target != v) incident.push_back(e);
    for (Edge* e : incident) removeEdge(e);
    vertices_.erase(v->self);
    return true;
  }

  std::pmr::list<Vertex>& vertexList() { return vertices_; }
  const std::pmr::list<Vertex>& vertexList() const { return vertices_; }
  std::pmr::list<Edge>& edgeList() { return edges_; }
  const std::pmr::list<Edge>& edgeList() const { return edges_; }
  std::size_t vertexCount() const { return vertices_.size(); }
  std::size_t edgeCount() const { return edges_.size(); }
  Vertex* firstVertex() { return vertices_.empty() ? nullptr : &vertices_.front(); }
  // The vertex after v in vertex order, or null.
  Vertex* nextVertex(Vertex* v) {
    auto it = std::next(v->self);
    return it == vertices_.end() ? nullptr : &*it;
  }
  // The graph's node memory, for values that live in its edges (valid as long
  // as the graph).
  std::pmr::memory_resource* nodePool() const { return &pool_; }
  // Handles of all vertices in vertex order (stable across later removals of others).
  std::vector<Vertex*> vertexHandles() {
    std::vector<Vertex*> all;
    all.reserve(vertices_.size());
    for (Vertex& v : vertices_) all.push_back(&v);
    return all;
  }

 private:
  static void eraseFrom(std::pmr::vector<Edge*>& list, Edge* e) {
    auto it = std::find(list.begin(), list.end(), e);
    if (it != list.end()) list.erase(it);
  }

  // Declared first: the lists give their nodes back to it when they go.
  // Mutable: handing out memory leaves the graph as it was.
  mutable NodePool pool_;
  std::pmr::list<Vertex> vertices_{&pool_};
  std::pmr::list<Edge> edges_{&pool_};
};

// A graph with a k-mer size, designated reference ends and the assembler's
// vertex id counter (shared with the graphs made from it).
template <class V, class E>
class SeqBaseGraph : public DirectedGraph<V, E> {
 public:
  using Vertex = typename DirectedGraph<V, E>::Vertex;
  using Edge = typename DirectedGraph<V, E>::Edge;

  // std::runtime_error "kmerSize must >= 1" for a size below 1.
  SeqBaseGraph(int32_t kmerSize, int32_t* idCounter) : kmerSize(kmerSize), vertexIdCounter(idCounter) {
    if (kmerSize < 1) throw std::runtime_error("kmerSize must >= 1");
  }

  bool removeVertex(Vertex* v) override {
    if (v != nullptr && v == refSource_) sourceGone_ = true;
    if (v != nullptr && v == refSink_) sinkGone_ = true;
    return DirectedGraph<V, E>::removeVertex(v);
  }

  void setRefSource(Vertex* v) { refSource_ = v, sourceGone_ = false; }
  void setRefSink(Vertex* v) { refSink_ = v, sinkGone_ = false; }
  bool hasDesignatedSource() const { return refSource_ != nullptr; }
  Vertex* designatedSource() const { return sourceGone_ ? nullptr : refSource_; }
  Vertex* designatedSink() const { return sinkGone_ ? nullptr : refSink_; }

  // The designated source while it is in the graph (null once removed);
  // without one, the first vertex with no reference in-edge that has a
  // reference out-edge or is the graph's only vertex.
  Vertex* getRefSource() {
    if (refSource_ != nullptr) return designatedSource();
    return findEnd(true);
  }
  Vertex* getRefSink() {
    if (refSink_ != nullptr) return designatedSink();
    return findEnd(false);
  }
  // Whether v is the reference source (sink) by the rule above, without scanning.
  bool isRefSource(const Vertex* v) const { return isEnd(v, true); }
  bool isRefSink(const Vertex* v) const { return isEnd(v, false); }

  // The next id of the assembler's counter.
  int32_t drawId() { return (*vertexIdCounter)++; }

  int32_t kmerSize;
  int32_t* vertexIdCounter;  // not owned

 private:
  static bool anyRef(const std::pmr::vector<Edge*>& edges) {
    return std::any_of(edges.begin(), edges.end(), [](const Edge* e) { return e->data.isRef; });
  }
  bool qualifies(const Vertex* v, bool source) const {
    const auto& back = source ? v->in : v->out;
    const auto& forward = source ? v->out : v->in;
    if (anyRef(back)) return false;
    return anyRef(forward) || this->vertexCount() == 1;
  }
  Vertex* findEnd(bool source) {
    for (Vertex& v : this->vertexList())
      if (qualifies(&v, source)) return &v;
    return nullptr;
  }
  bool isEnd(const Vertex* v, bool source) const {
    const Vertex* designated = source ? refSource_ : refSink_;
    if (designated != nullptr) return v == designated && !(source ? sourceGone_ : sinkGone_);
    return qualifies(v, source);
  }

  Vertex* refSource_ = nullptr;
  Vertex* refSink_ = nullptr;
  bool sourceGone_ = false;
  bool sinkGone_ = false;
};

struct SeqStringVertex {
  std::string seq;
  char tag = 0;  // 0 for none; shown after the bases in dumps
  bool isRef = false;
  int32_t id = -1;
};

struct SimpleEdge {
  int32_t multiplicity = 0;
  bool isRef = false;
};

struct MultiSampleKmerVertex {
  const Kmer* kmer = nullptr;  // owned by the attempt's KMerFactory
  char tag = 0;                // '+' for the vertex of a unique k-mer once built
  bool isRef = false;
  uint32_t id = 0;
  int32_t kmerId = -1;
};

// Read support of one k-mer transition, per sample: the heap keeps the largest
// `capacity` per-sample totals, smallest on top (the pruning count).
struct MultiSampleEdge : SimpleEdge {
  MultiSampleEdge() = default;
  explicit MultiSampleEdge(std::pmr::memory_resource* memory) : sampleCounts(memory) {}

  uint64_t currentSampleCount = 0;
  int32_t capacity = 0;
  // Min-heap, never empty; made by createEdge in the graph's node memory, so
  // an edge value must not be moved into another graph.
  std::pmr::vector<uint64_t> sampleCounts;

  int32_t pruningCount() const { return static_cast<int32_t>(sampleCounts.front()); }
  // Moves the current sample's total into the heap, dropping the smallest
  // value once the heap holds more than `capacity`.
  void flushSample();
};

using SeqGraph = SeqBaseGraph<SeqStringVertex, SimpleEdge>;

class SeqKmerGraph : public SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge> {
 public:
  SeqKmerGraph(int32_t kmerSize, int32_t* idCounter, int32_t singleSampleCapacity)
      : SeqBaseGraph(kmerSize, idCounter), singleSampleCapacity(singleSampleCapacity) {}

  // A new edge value whose heap holds the multiplicity; std::runtime_error
  // "singleSampleCapacity <= 0" when the graph's capacity is not positive.
  MultiSampleEdge createEdge(bool isRef, int32_t multiplicity) const;

  int32_t singleSampleCapacity;
  int32_t refSourceKmerId = -1;
  int32_t refSinkKmerId = -1;
};

// The edge rule of sequence graphs: an existing edge s -> t (the first in s's
// out-edge order) gains the multiplicity and becomes a reference edge when the
// prototype is one (the vertices' flags are left alone); otherwise a new edge,
// which marks both ends as reference vertices when it is a reference edge.
SeqGraph::Edge* addOrUpdateEdge(SeqGraph& g, SeqGraph::Vertex* s, SeqGraph::Vertex* t, SimpleEdge proto);
// A new k-mer edge (never merged); a reference edge marks both ends.
SeqKmerGraph::Edge* appendKmerEdge(SeqKmerGraph& g, SeqKmerGraph::Vertex* s, SeqKmerGraph::Vertex* t,
                                   MultiSampleEdge data);

// "SV_<id>_<bases>" and "MV_<id>_<k-mer>".
std::string vertexName(const SeqGraph::Vertex& v);
std::string vertexName(const SeqKmerGraph::Vertex& v);

// Graphviz text of a graph: one line per edge (dotted grey when 1 <= its
// multiplicity <= pruneFactor, a second red line for a reference edge) and one
// box per vertex; enclosed in "digraph assemblyGraphs {" ... "}" with `header`.
void writeDot(const SeqGraph& g, std::ostream& out, int32_t pruneFactor, bool header);
void writeDot(const SeqKmerGraph& g, std::ostream& out, int32_t pruneFactor, bool header);

// The outcome of one k-mer size: 0 failed, 1 reference only, 2 variation.
struct AssemblyResult {
  // std::runtime_error "graph is NULL, status is <status>" for a null graph
  // with a non-zero status.
  AssemblyResult(int32_t status, std::unique_ptr<SeqGraph> graph);
  int32_t status;
  std::unique_ptr<SeqGraph> graph;
};

}  // namespace GRAPH
