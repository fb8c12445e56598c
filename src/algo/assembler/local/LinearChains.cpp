// LinearChains.cpp: zipping of unbranched runs of sequence-graph vertices.
#include "algo/assembler/local/GraphTransforms.h"

namespace GRAPH {

namespace {

bool startsChain(const SeqVertex* v) {
  if (v->out.size() != 1) return false;
  return v->in.size() != 1 || v->in.front()->source->out.size() > 1;
}

}  // namespace

std::list<SeqVertex*> traceLinearChain(SeqGraph& g, SeqVertex* start) {
  std::list<SeqVertex*> chain{start};
  const bool ref = start->data.isRef;
  for (;;) {
    SeqVertex* x = chain.back();
    if (x->out.size() != 1) break;
    SeqVertex* t = x->out.front()->target;
    if (t->in.size() != 1 || t == x || t->data.isRef != ref) break;
    // A loop entered from outside comes back to its first vertex, whose
    // in-degree is then above 1. A loop with no way in (left so by an earlier
    // merge of the same zip) comes back to its start: stop there, or the
    // trace would go round for ever.
    if (t == chain.front()) break;
    chain.push_back(t);
  }
  return chain;
}

bool mergeLinearChain(SeqGraph& g, const std::list<SeqVertex*>& chain) {
  if (chain.front() == chain.back()) return false;
  SeqStringVertex data;
  for (const SeqVertex* v : chain) data.seq += v->data.seq;
  data.id = g.drawId();
  SeqVertex* merged = g.addVertex(std::move(data));
  // The edges as they were: in a loop the first vertex's in-edges would
  // otherwise include the edge just added from the new vertex.
  const std::vector<SeqGraph::Edge*> out(chain.back()->out.begin(), chain.back()->out.end()),
      in(chain.front()->in.begin(), chain.front()->in.end());
  for (const auto* e : out) addOrUpdateEdge(g, merged, e->target, e->data);
  for (const auto* e : in) addOrUpdateEdge(g, e->source, merged, e->data);
  for (SeqVertex* v : chain) g.removeVertex(v);
  return true;
}

bool zipLinearChains(SeqGraph& g) {
  std::vector<SeqVertex*> starts;
  for (SeqVertex& v : g.vertexList())
    if (startsChain(&v)) starts.push_back(&v);
  bool changed = false;
  for (SeqVertex* s : starts) changed = mergeLinearChain(g, traceLinearChain(g, s)) || changed;
  return changed;
}

}  // namespace GRAPH
