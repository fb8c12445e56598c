// CommonSuffix.cpp: splitting the suffix that all predecessors of a vertex
// share, and folding identical predecessors into the vertex.
#include "algo/assembler/local/GraphTransforms.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace GRAPH {

bool splitCommonSuffix(SeqGraph& g, SeqVertex* bottom) {
  if (bottom == nullptr) throw std::runtime_error("v is NULL_Vertex");
  if (bottom->in.size() < 2) return false;
  std::vector<SeqVertex*> toSplit;
  for (const auto* e : bottom->in) toSplit.push_back(e->source);
  std::set<const SeqVertex*> outOfBottom;
  for (const auto* e : bottom->out) outOfBottom.insert(e->target);
  for (const SeqVertex* p : toSplit)
    if (p == bottom || p->out.size() != 1 || p->out.front()->target != bottom || outOfBottom.count(p) != 0)
      return false;
  int m = static_cast<int>(toSplit.front()->data.seq.size());
  for (const SeqVertex* p : toSplit) m = std::min(m, static_cast<int>(p->data.seq.size()));
  std::string suffix;
  if (m > 0) {
    const std::string& first = toSplit.front()->data.seq;
    int s = 0;
    for (; s < m; ++s) {
      const char c = first[first.size() - 1 - s];
      bool same = true;
      for (const SeqVertex* p : toSplit) same = same && p->data.seq[p->data.seq.size() - 1 - s] == c;
      if (!same) break;
    }
    suffix = first.substr(first.size() - s);
  }
  g.drawId();  // the suffix template's id: consumed even when the split is refused
  if (suffix.empty()) return false;
  for (const SeqVertex* p : toSplit)
    if (g.isRefSource(p)) {
      if (p->data.seq.size() == suffix.size()) return false;
      break;
    }
  if (std::all_of(toSplit.begin(), toSplit.end(), [&](const SeqVertex* p) { return p->data.seq.size() == suffix.size(); }))
    return false;
  std::vector<SeqGraph::Edge*> doomed;
  for (SeqVertex* mid : toSplit) {
    SeqVertex* copy = g.addVertex(SeqStringVertex{suffix, 0, false, g.drawId()});
    SeqGraph::Edge* out = mid->out.front();
    const int diff = static_cast<int>(mid->data.seq.size()) - static_cast<int>(suffix.size());
    SeqVertex* incoming = copy;
    if (diff > 0) {
      incoming = g.addVertex(SeqStringVertex{mid->data.seq.substr(0, diff), 0, false, g.drawId()});
      addOrUpdateEdge(g, incoming, copy, SimpleEdge{1, out->data.isRef});
      doomed.push_back(out);
    }
    addOrUpdateEdge(g, copy, out->target, out->data);
    for (SeqGraph::Edge* e : std::vector<SeqGraph::Edge*>(mid->in.begin(), mid->in.end())) {
      addOrUpdateEdge(g, e->source, incoming, e->data);
      doomed.push_back(e);
    }
  }
  for (SeqGraph::Edge* e : doomed) g.removeEdge(e);
  for (SeqVertex* p : toSplit) g.removeVertex(p);
  return true;
}

bool canMergeSuffix(const SeqVertex* bottom, const std::vector<SeqVertex*>& prevs) {
  if (prevs.empty()) return false;
  const std::string& first = prevs.front()->data.seq;
  for (const SeqVertex* p : prevs)
    if (p->data.seq != first || p->out.size() != 1 || p->out.front()->target != bottom || p->in.empty())
      return false;
  return true;
}

bool mergeCommonSuffix(SeqGraph& g, SeqVertex* bottom) {
  std::vector<SeqVertex*> prevs;
  for (const auto* e : bottom->in) prevs.push_back(e->source);
  if (!canMergeSuffix(bottom, prevs)) return false;
  SeqVertex* merged = g.addVertex(SeqStringVertex{prevs.front()->data.seq + bottom->data.seq, 0, false, g.drawId()});
  // The bottom's out-edges as they were: a bottom that is its own predecessor
  // (a self-loop) would otherwise hand the edge just added into the new vertex
  // back to it as a self-loop, and the merge would repeat without end.
  const std::vector<SeqGraph::Edge*> bottomOut(bottom->out.begin(), bottom->out.end());
  std::vector<SeqGraph::Edge*> doomed;
  for (SeqVertex* p : prevs)
    for (SeqGraph::Edge* e : std::vector<SeqGraph::Edge*>(p->in.begin(), p->in.end())) {
      addOrUpdateEdge(g, e->source, merged, e->data);
      doomed.push_back(e);
    }
  for (const auto* e : bottomOut) addOrUpdateEdge(g, merged, e->target, e->data);
  for (SeqGraph::Edge* e : doomed) g.removeEdge(e);
  // A bottom whose self-loop makes it one of its own predecessors goes once.
  std::set<SeqVertex*> removed;
  for (SeqVertex* p : prevs)
    if (removed.insert(p).second) g.removeVertex(p);
  if (removed.count(bottom) == 0) g.removeVertex(bottom);
  return true;
}

}  // namespace GRAPH
