// FindBestPaths.cpp: best-scoring reference source-to-sink paths of a
// sequence graph, each vertex keeping its best paths onward, merged from its
// children's lists through a max-heap.
#include "algo/assembler/local/HaplotypeInfo.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>

std::string HaplotypeInfo::toString() const {
  char buf[1024];
  std::snprintf(buf, sizeof buf, "bases=%s,%s%s%s,score=%d*.00000001", seq.c_str(), isRef ? "R" : "",
                hasRefSource ? "S" : "", hasRefSink ? "E" : "", static_cast<int32_t>(std::llround(score * 1e8)));
  return buf;
}

namespace GRAPH {

namespace {

using Paths = std::vector<HaplotypeInfo>;
using SeqVertex = SeqGraph::Vertex;

struct Candidate {
  bool ref;
  double logWeight;
  const Paths* child;
  std::size_t index;
  double keyScore;
  // Compared as whole hundred-millionths, halves away from zero; computed at
  // each comparison, as the scores change after the total weight is known.
  int64_t key() const { return std::llround(keyScore * 1e8); }
};

// A max-heap in an array whose ties keep the earlier entry on top: an entry
// never rises above a parent with an equal key, and sifting down prefers the
// left child unless the right one is strictly greater.
class CandidateHeap {
 public:
  bool empty() const { return a_.empty(); }
  void push(Candidate c) {
    a_.push_back(c);
    for (std::size_t i = a_.size() - 1; i > 0;) {
      const std::size_t parent = (i - 1) / 2;
      if (!(a_[parent].key() < a_[i].key())) break;
      std::swap(a_[parent], a_[i]);
      i = parent;
    }
  }
  Candidate pop() {
    Candidate top = a_.front();
    a_.front() = a_.back();
    a_.pop_back();
    for (std::size_t i = 0;;) {
      const std::size_t l = 2 * i + 1, r = l + 1;
      if (l >= a_.size()) break;
      const std::size_t c = r < a_.size() && a_[r].key() > a_[l].key() ? r : l;
      if (a_[i].key() >= a_[c].key()) break;
      std::swap(a_[i], a_[c]);
      i = c;
    }
    return top;
  }
  std::vector<Candidate>& entries() { return a_; }

 private:
  std::vector<Candidate> a_;
};

void computePaths(SeqVertex* v, const SeqVertex* sink, int maxPaths, std::vector<Paths>& paths) {
  Paths& mine = paths[v->index];
  if (v->out.empty()) {
    if (v == sink) mine.push_back(HaplotypeInfo{0.0, v->data.seq, true, true, true});
    return;
  }
  double total = 0;
  std::size_t count = 0;
  CandidateHeap heap;
  for (const auto* e : v->out) {
    const Paths& child = paths[e->target->index];
    if (child.empty()) continue;
    const double w = std::max(static_cast<double>(e->data.multiplicity), 0.5);
    total += w;
    count += child.size();
    heap.push(Candidate{e->data.isRef, std::log10(w), &child, 0, std::log10(w) + child.front().score});
  }
  const double T = std::log10(total);
  for (Candidate& c : heap.entries()) c.logWeight -= T, c.keyScore -= T;
  mine.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max(maxPaths, 0)), count));
  if (maxPaths <= 0) return;
  for (std::size_t j = 0; j < static_cast<std::size_t>(maxPaths) && !heap.empty(); ++j) {
    const Candidate x = heap.pop();
    const HaplotypeInfo& p = (*x.child)[x.index];
    HaplotypeInfo& h = mine[j];
    h.score = x.logWeight + p.score;
    h.seq = v->data.seq + p.seq;
    h.isRef = x.ref && p.isRef;
    if (x.index + 1 < x.child->size())
      heap.push(Candidate{x.ref, x.logWeight, x.child, x.index + 1, x.logWeight + (*x.child)[x.index + 1].score});
  }
}

}  // namespace

void findBestPaths(SeqGraph& g, int maxPaths, std::vector<HaplotypeInfo>& out, bool verbose) {
  out.clear();
  std::vector<int32_t> oldIds;
  uint64_t n = 0;
  for (SeqVertex& v : g.vertexList()) {
    oldIds.push_back(v.data.id);
    v.data.id = static_cast<int32_t>(n);
    v.index = n++;
    v.color = 0;
  }
  SeqVertex* source = g.getRefSource();
  const SeqVertex* sink = g.getRefSink();
  if (source == nullptr) return;
  std::vector<Paths> paths(n);
  // Post-order walk with an explicit stack: a vertex's list is made once all
  // its children's are; a vertex met again while in progress closes a cycle.
  std::vector<std::pair<SeqVertex*, std::size_t>> stack{{source, 0}};
  source->color = 1;
  while (!stack.empty()) {
    auto& [v, next] = stack.back();
    if (next < v->out.size()) {
      SeqVertex* t = v->out[next++]->target;
      if (t->color == 1) return;
      if (t->color == 0) {
        t->color = 1;
        stack.emplace_back(t, 0);
      }
      continue;
    }
    computePaths(v, sink, maxPaths, paths);
    v->color = 4;
    if (verbose) {
      std::cerr << "id v" << oldIds[v->index] << '\n';
      const Paths& mine = paths[v->index];
      for (std::size_t i = 0; i < mine.size(); ++i) std::cerr << i << ' ' << mine[i].toString() << '\n';
    }
    stack.pop_back();
  }
  out = std::move(paths[source->index]);
}

}  // namespace GRAPH
