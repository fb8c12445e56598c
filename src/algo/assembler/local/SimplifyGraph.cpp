// SimplifyGraph.cpp: the fixed-point loop of sequence-graph simplification,
// its transform scans, the diamond and tail merges, and the snapshots that
// detect a graph going round in circles.
#include "algo/assembler/local/GraphTransforms.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "algo/assembler/local/SplitSharedSequence.h"
#include "base/log/Logger.h"

namespace GRAPH {

namespace {

const Logger& seqGraphLogger() {
  static const Logger logger("SeqGraphUtil");
  return logger;
}

// Tries `attempt` on each vertex in order and starts over from the first vertex
// after every change, until a whole pass changes nothing.
template <class Attempt>
bool scan(SeqGraph& g, Attempt attempt) {
  // `again` drives the passes, while `changed` remembers a change from an earlier pass for the
  // return value. An attempt must return true only when it altered the graph, or the loop never
  // ends.
  bool changed = false;
  for (bool again = true; again;) {
    again = false;
    for (SeqVertex* v = g.firstVertex(); v != nullptr;) {
      SeqVertex* next = g.nextVertex(v);
      if (attempt(v)) {
        changed = again = true;
        // The change may have removed `next` as well, for instance a sibling that a merge
        // replaced, so the walk cannot go on from it.
        break;
      }
      v = next;
    }
  }
  return changed;
}

// The pattern must hold one %s and then one %d. A result longer than 1023 characters is cut off.
std::string label(const char* pattern, const std::string& prefix, int iteration) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, pattern, prefix.c_str(), iteration);
  return buf;
}

}  // namespace

void dumpGraph(const SeqGraph& g, const std::string& text, bool debug) {
  if (!debug) return;
  std::cerr << text << '\n' << std::flush;
  writeDot(g, std::cerr, 0, true);
}

bool mergeDiamonds(SeqGraph& g, SeqVertex* top) {
  std::vector<SeqVertex*> middles;
  for (const auto* e : top->out) middles.push_back(e->target);
  if (middles.size() < 2) return false;
  SeqVertex* bottom = nullptr;
  for (const SeqVertex* m : middles) {
    // updateGraph removes the middles and joins their replacements to `top` and `bottom` alone, so
    // a middle entered from a second vertex would lose that edge.
    if (m->out.empty() || m->in.size() != 1) return false;
    for (const auto* e : m->out) {
      if (bottom == nullptr) bottom = e->target;
      else if (e->target != bottom) return false;
    }
  }
  // Three middles but four edges into `bottom` mean that something outside the diamond enters it
  // too, and the diamond is left alone.
  if (bottom->in.size() != middles.size()) return false;
  SplitSharedSequence splitter(g, middles);
  // A refused diamond still moves the id counter by two, as many ids as split() draws for its
  // prefix and suffix vertices, so later vertex ids depend on failed attempts too.
  if (splitter.prefix().empty() && splitter.suffix().empty()) {
    *g.vertexIdCounter += 2;
    return false;
  }
  splitter.split();
  splitter.updateGraph(top, bottom);
  return true;
}

bool mergeTails(SeqGraph& g, SeqVertex* top) {
  std::vector<SeqVertex*> tails;
  for (const auto* e : top->out) tails.push_back(e->target);
  if (tails.size() < 2) return false;
  for (const SeqVertex* t : tails)
    if (!t->out.empty() || t->in.size() > 1) return false;
  SplitSharedSequence splitter(g, tails);
  // One side with 10 shared bases is enough: prefix 10 and suffix 0 merge, 9 and 9 do not. Unlike
  // in mergeDiamonds, a refusal leaves the id counter alone.
  if (splitter.prefix().size() < 10 && splitter.suffix().size() < 10) return false;
  splitter.split();
  splitter.updateGraph(top, nullptr);
  return true;
}

// Without debug the call ends at the first step that changed something, so the next round begins
// with the diamonds again. With debug all five steps run in every call, so one round can do more
// work and the graph can take another path.
bool simplifyGraphOnce(SeqGraph& g, int iteration, const std::string& labelPrefix, bool debug) {
  auto diamonds = [&] { return scan(g, [&](SeqVertex* v) { return mergeDiamonds(g, v); }); };
  auto tails = [&] { return scan(g, [&](SeqVertex* v) { return mergeTails(g, v); }); };
  // scan starts over after each change; this set keeps a vertex id from being tried twice within
  // one call, while vertices with new ids still get their turn.
  std::set<int32_t> tried;
  auto splits = [&] {
    return scan(g, [&](SeqVertex* v) { return tried.insert(v->data.id).second && splitCommonSuffix(g, v); });
  };
  auto merges = [&] { return scan(g, [&](SeqVertex* v) { return mergeCommonSuffix(g, v); }); };
  if (!debug) {
    if (diamonds()) return true;
    if (tails()) return true;
    if (splits()) return true;
    if (merges()) return true;
    return zipLinearChains(g);
  }
  dumpGraph(g, label("%ssimplifyGraph.%d.1.dot", labelPrefix, iteration), true);
  bool changed = diamonds();
  dumpGraph(g, label("%ssimplifyGraph.%d.2.diamonds.dot", labelPrefix, iteration), true);
  // The step stands left of || so that it runs even when `changed` is already true; swapped, it
  // would be skipped.
  changed = tails() || changed;
  dumpGraph(g, label("%ssimplifyGraph.%d.2.tails.dot", labelPrefix, iteration), true);
  changed = splits() || changed;
  dumpGraph(g, label("%ssimplifyGraph.%d.3.split_suffix.dot", labelPrefix, iteration), true);
  changed = merges() || changed;
  dumpGraph(g, label("%ssimplifyGraph.%d.4.merge_suffix.dot", labelPrefix, iteration), true);
  changed = zipLinearChains(g) || changed;
  return changed;
}

// The copies keep the ids of the originals and are added in list order. graphEquals needs both,
// since it pairs vertices by position and compares ids.
std::unique_ptr<SeqGraph> copyGraph(SeqGraph& g) {
  auto copy = std::make_unique<SeqGraph>(g.kmerSize, g.vertexIdCounter);
  std::map<const SeqVertex*, SeqVertex*> map;
  for (const SeqVertex& v : g.vertexList())
    map[&v] = copy->addVertex(SeqStringVertex{v.data.seq, v.data.tag, false, v.data.id});
  for (const auto& e : g.edgeList()) addOrUpdateEdge(*copy, map[e.source], map[e.target], e.data);
  return copy;
}

// Vertices are compared by id, not by sequence, and the same graph listed in another order counts
// as different. The size checks come first because the loops advance the snapshot's iterators
// without testing for their end.
bool graphEquals(const SeqGraph& snapshot, const SeqGraph& g) {
  if (snapshot.kmerSize != g.kmerSize || snapshot.vertexCount() != g.vertexCount() ||
      snapshot.edgeCount() != g.edgeCount())
    return false;
  std::map<const SeqVertex*, const SeqVertex*> same;
  auto a = snapshot.vertexList().begin();
  for (const SeqVertex& v : g.vertexList()) {
    if (a->data.id != v.data.id) return false;
    same[&*a++] = &v;
  }
  auto b = snapshot.edgeList().begin();
  for (const auto& e : g.edgeList()) {
    const auto& s = *b++;
    if (s.data.multiplicity != e.data.multiplicity || s.data.isRef != e.data.isRef || same[s.source] != e.source ||
        same[s.target] != e.target)
      return false;
  }
  return true;
}

void simplifyGraph(SeqGraph& g, bool debug, const std::string& labelPrefix, int maxCycles) {
  zipLinearChains(g);
  if (maxCycles <= 0) return;
  std::unique_ptr<SeqGraph> snapshot;  // freed on every way out
  for (int i = 0;; ++i) {
    if (!simplifyGraphOnce(g, i, labelPrefix, debug)) return;
    // The first snapshot is taken in round i = 6 and first compared at i = 7. Each later round
    // compares with the one just before it, then replaces the snapshot.
    if (i >= 6) {
      if (snapshot != nullptr && graphEquals(*snapshot, g)) return;
      snapshot = copyGraph(g);
    }
    // This test comes before the one for 101, so a limit of 101 or less returns quietly and the
    // exception needs a larger maxCycles.
    if (i + 1 == maxCycles) return;
    if (i + 1 == 101) break;
  }
  if (debug) {
    const Logger& logger = seqGraphLogger();
    if (logger.level >= 1)
      logger.log(1, "Infinite loop detected in simpliciation routines.  Writing current graph to debugMeMark.dot");
    // If the file cannot be opened the dump is skipped, and the exception below is thrown all the
    // same.
    std::ofstream out(labelPrefix + "debugMeMark.dot", std::ios::trunc);
    if (out) writeDot(g, out, 0, true);
  }
  throw std::runtime_error("Infinite loop detected in simplification routines for kmer graph " +
                           std::to_string(g.kmerSize));
}

}  // namespace GRAPH
