// GraphCleaning.cpp: cycle check, chain pruning, reference-path filtering,
// conversion to a sequence graph and trimming outside the reference ends. All
// traversals use explicit stacks, so graph depth never meets the call stack.
#include "algo/assembler/local/GraphCleaning.h"

#include <memory_resource>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algo/assembler/local/KmerFactory.h"

namespace GRAPH {

// Prepares an assembly graph for the path search: it detects cycles, drops weak or unconnected
// parts and rewrites the k-mer graph as a sequence graph. The walks keep their marks in the colour
// fields of the graph itself, so those fields are reset before each pass and hold nothing lasting.
// In the cycle search 0 is unvisited, 1 is on the current path and 4 is finished, so meeting a 1
// closes a loop. The edge-removing steps collect their edges first, delete them afterwards and
// finish by clearing orphaned vertices.
void findCycleFrom(SeqKmerGraph& g, SeqKmerGraph::Vertex* start, bool& found) {
  using Vertex = SeqKmerGraph::Vertex;
  std::vector<std::pair<Vertex*, std::size_t>> stack;
  start->color = 1;
  stack.emplace_back(start, 0);
  while (!stack.empty()) {
    auto& [v, next] = stack.back();
    if (next == v->out.size()) {
      v->color = 4;
      stack.pop_back();
      continue;
    }
    // The index advances before the push below, because emplace_back may move the stack's storage
    // and leave both references dangling.
    Vertex* t = v->out[next++]->target;
    if (t->color == 0) {
      t->color = 1;
      stack.emplace_back(t, 0);
    } else if (t->color == 1) {
      found = true;
    }
  }
}

bool hasCycle(SeqKmerGraph& g) {
  for (auto& v : g.vertexList()) v.color = 0;
  bool found = false;
  for (auto& v : g.vertexList())
    if (v.color == 0) findCycleFrom(g, &v, found);
  return found;
}

namespace {

template <class G>
void removeOrphans(G& g) {
  using Vertex = typename G::Vertex;
  Vertex* v = g.firstVertex();
  while (v != nullptr) {
    // Taken before v may be removed, since a removed vertex can no longer lead to its successor.
    Vertex* next = g.nextVertex(v);
    if (v->in.empty() && v->out.empty()) {
      if (g.hasDesignatedSource()) {
        if (v != g.designatedSource()) g.removeVertex(v);
      } else if (g.vertexCount() != 1) {
        g.removeVertex(v);
      }
    }
    v = next;
  }
}

// Colours 4 every vertex reached from `from` along out-edges (forward) or
// in-edges (backward).
template <class G>
void markReachable(G& g, typename G::Vertex* from, bool forward) {
  using Vertex = typename G::Vertex;
  std::vector<Vertex*> stack;
  stack.reserve(std::max<std::size_t>(1, g.vertexCount() / 2));
  stack.push_back(from);
  while (!stack.empty()) {
    Vertex* v = stack.back();
    stack.pop_back();
    // Coloured when popped, not when pushed, so a vertex can wait on the stack twice. By the
    // second pop its neighbours are coloured and nothing more is pushed.
    v->color = 4;
    for (auto* e : forward ? v->out : v->in) {
      Vertex* w = forward ? e->target : e->source;
      if (w->color == 0) stack.push_back(w);
    }
  }
}

template <class G>
void keepRefPaths(G& g) {
  auto* source = g.getRefSource();
  auto* sink = g.getRefSink();
  if (source == nullptr || sink == nullptr) throw std::runtime_error("must have ref source and sink");
  for (auto& v : g.vertexList()) v.color = 0;
  markReachable(g, source, true);
  // The forward result moves into `index`, which overwrites any numbering there, and frees the
  // colour for the backward walk.
  for (auto& v : g.vertexList()) v.index = v.color == 4 ? 1 : 0, v.color = 0;
  markReachable(g, sink, false);
  for (auto* v : g.vertexHandles())
    if (v->index == 0 || v->color != 4) g.removeVertex(v);
}

}  // namespace

void removeSingletonOrphanVertices(SeqGraph& g) { removeOrphans(g); }
void removeSingletonOrphanVertices(SeqKmerGraph& g) { removeOrphans(g); }
void removeVerticesNotOnRefPaths(SeqKmerGraph& g) { keepRefPaths(g); }
void removeVerticesNotOnRefPaths(SeqGraph& g) { keepRefPaths(g); }

void pruneLowWeightChains(int32_t pruneFactor, SeqKmerGraph& g) {
  if (pruneFactor < 1) return;
  using Vertex = SeqKmerGraph::Vertex;
  using Edge = SeqKmerGraph::Edge;
  for (Edge& e : g.edgeList()) e.color = 0;
  auto strong = [&](const Edge* e) { return e->data.pruningCount() >= pruneFactor || e->data.isRef; };
  std::vector<Edge*> chain;
  for (Vertex& s : g.vertexList()) {
    // Chains begin at branching vertices, at the reference source and at vertices with only
    // out-edges. Edges on a separate loop have no such start, would stay uncoloured and be
    // removed; createGraph rejects cyclic graphs before it prunes.
    const bool start = s.outDegree() >= 2 || s.inDegree() >= 2 || g.isRefSource(&s) ||
                       (s.inDegree() == 0 && s.outDegree() >= 1);
    if (!start) continue;
    for (Edge* e0 : s.out) {
      chain.assign(1, e0);
      bool keep = strong(e0);
      Vertex* v = e0->target;
      // The chain ends before a branch, a dead end or the reference source, so a weak side branch
      // is judged apart from the path it leaves.
      while (v->outDegree() == 1 && v->inDegree() <= 1 && !g.isRefSource(v)) {
        Edge* e = v->out.front();
        chain.push_back(e);
        keep = keep || strong(e);
        v = e->target;
      }
      // One strong edge saves the whole chain: with a factor of 2, counts 1, 1, 3 are all kept,
      // while 1, 1, 1 all go.
      if (keep)
        for (Edge* e : chain) e->color = 4;
    }
  }
  std::vector<Edge*> doomed;
  for (Edge& e : g.edgeList())
    if (e.color != 4) doomed.push_back(&e);
  for (Edge* e : doomed) g.removeEdge(e);
  removeOrphans(g);
}

std::unique_ptr<SeqGraph> toSequenceGraph(const SeqKmerGraph& g, int32_t* idCounter) {
  auto seq = std::make_unique<SeqGraph>(g.kmerSize, idCounter);
  // The map's nodes from one buffer, released together.
  std::pmr::monotonic_buffer_resource nodes;
  std::pmr::unordered_map<const SeqKmerGraph::Vertex*, SeqGraph::Vertex*> map(&nodes);
  map.reserve(g.vertexCount());
  for (const auto& v : g.vertexList()) {
    SeqStringVertex data;
    const Kmer* k = v.data.kmer;
    // Neighbouring k-mers overlap in all but one base, so only a vertex without in-edges spells
    // its whole k-mer. ACG, CGT, GTA become ACG, T, A, which join to ACGTA along the path.
    if (v.in.empty()) data.seq.assign(k->bases, k->length);
    else data.seq.assign(1, k->bases[k->length - 1]);
    data.tag = v.data.tag;
    data.id = (*idCounter)++;
    map.emplace(&v, seq->addVertex(std::move(data)));
  }
  for (const auto& e : g.edgeList())
    addOrUpdateEdge(*seq, map[e.source], map[e.target], SimpleEdge{e.data.multiplicity, e.data.isRef});
  return seq;
}

void pruneOutsideRefEnds(SeqGraph& g) {
  using Edge = SeqGraph::Edge;
  SeqGraph::Vertex* source = g.getRefSource();
  SeqGraph::Vertex* sink = g.getRefSink();
  if (source == nullptr || sink == nullptr) return;
  for (Edge& e : g.edgeList()) e.color = 0;
  // Edges are marked when first met (an edge reached along two branches is
  // removed once) and removed after both walks, in the order met.
  std::vector<Edge*> doomed;
  auto walk = [&](std::vector<Edge*> work, bool upstream) {
    while (!work.empty()) {
      Edge* e = work.back();
      work.pop_back();
      // Reference edges end the walk, so nothing behind one is touched from this side.
      if (e->data.isRef || e->color == 4) continue;
      e->color = 4;
      doomed.push_back(e);
      const auto& more = upstream ? e->source->in : e->target->out;
      // Pushed in reverse so that the stack yields the edges in their stored order.
      work.insert(work.end(), more.rbegin(), more.rend());
    }
  };
  std::vector<Edge*> start(source->in.rbegin(), source->in.rend());
  walk(std::move(start), true);
  start.assign(sink->out.rbegin(), sink->out.rend());
  walk(std::move(start), false);
  for (Edge* e : doomed) g.removeEdge(e);
  removeOrphans(g);
}

}  // namespace GRAPH
