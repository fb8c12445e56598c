// KmerPathGraph.cpp: building blocks, reference placement, cycle and long-indel
// checks, chain merging, path enumeration and the text form of the k-mer path
// graph. Walks keep their own stacks, so graph depth never meets the call stack.
#include "algo/assembler/local/KmerPathGraph.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>

#include "algo/assembler/local/HaplotypeInfo.h"
#include "algo/assembler/local/ReadSequenceList.h"

namespace GRAPH {

// Holds a directed graph whose edges carry sequences overlapping by k bases at each shared node,
// and answers where nodes lie on the reference, whether paths loop or differ too much in length,
// and what they spell. Nodes must be added before the edges that name them, and evidence and both
// reference ends must be set before the reference positions, which checkLongIndel reads. Nodes and
// edges name each other by index, so merging marks them invalid and rewrites ids in neighbours'
// lists. The two checks share the visit marks and clear them on entry; enumeratePaths keeps its
// own state.
bool KmerPathGraph::dumpEvidence = false;
bool KmerPathGraph::checkGraphFiles = false;
std::string KmerPathGraph::referenceGraphDir;

KmerPathGraph::~KmerPathGraph() = default;

void KmerPathGraph::reset(int32_t kmerSize) {
  k = kmerSize;
  kmers.clear();
  edges.clear();
  // Puts all kept records on offer again from the last index down: with three records allocNode
  // hands out 2, 1, 0 and then appends 3. Evidence ids from before the reset must no longer be
  // used.
  evidence_free = static_cast<int32_t>(evidence.size()) - 1;
}

int32_t KmerPathGraph::addKmer() {
  kmers.emplace_back();
  return static_cast<int32_t>(kmers.size()) - 1;
}

int32_t KmerPathGraph::allocNode(int32_t value) {
  if (evidence_free >= 0) {
    Evidence& e = evidence[evidence_free];
    e.len = value;
    e.hits.clear();
    return evidence_free--;
  }
  evidence.push_back(Evidence{value, {}});
  return static_cast<int32_t>(evidence.size()) - 1;
}

int32_t KmerPathGraph::addPath(int32_t startKmerId, int32_t endKmerId, std::string seq, bool isRef) {
  // Merging and path spelling skip the first k bases of a following edge as overlap, so an edge
  // must bring at least one base more: with k = 25 the shortest has 26.
  if (static_cast<int64_t>(seq.size()) <= k) throw std::runtime_error("(int)curr.seq.size()>k");
  const auto n = static_cast<int32_t>(kmers.size());
  if (startKmerId < 0 || startKmerId >= n)
    throw std::runtime_error("start_kmer_id >= 0 && start_kmer_id < (int)kmers.size()");
  if (endKmerId < 0 || endKmerId >= n) throw std::runtime_error("end_kmer_id >= 0 && end_kmer_id < (int)kmers.size()");
  Edge e;
  e.seq = std::move(seq);
  e.start_kmer_id = startKmerId;
  e.end_kmer_id = endKmerId;
  e.is_ref = isRef;
  edges.push_back(std::move(e));
  const auto id = static_cast<int32_t>(edges.size()) - 1;
  kmers[startKmerId].out_edges.push_back(id);
  kmers[endKmerId].in_edges.push_back(id);
  return id;
}

void KmerPathGraph::checkNode(int32_t id, const char* what) const {
  if (id < 0 || id >= static_cast<int32_t>(kmers.size())) throw std::runtime_error(std::string(what) + " >= 0");
  if (kmers[id].not_valid) throw std::runtime_error(std::string("!kmers[") + what + "].not_valid");
}

// Needs both reference ends and the reference evidence in place, and throws when an end is unset
// or merged away. Reference nodes without hits keep the position they had.
void KmerPathGraph::set_refidx_start_end() {
  checkNode(ref_source, "ref_source");
  checkNode(ref_sink, "ref_sink");
  for (KmerNode& node : kmers)
    if (node.is_ref && node.ref_evidence_id != -1 && !evidence[node.ref_evidence_id].hits.empty())
      node.pos = evidence[node.ref_evidence_id].hits.front().offset;
  auto once = [&](const KmerNode& node) {
    return node.ref_evidence_id >= 0 && evidence[node.ref_evidence_id].hits.size() == 1;
  };
  if (once(kmers[ref_source])) kmers[ref_source].ref_start = true;
  if (once(kmers[ref_sink])) kmers[ref_sink].ref_end = true;
}

// Depth-first search with three marks: an edge into a node still in progress leads back to the
// current walk and so closes a cycle. With edges 0 to 1, 1 to 2 and 2 to 0, the last is marked.
// The search goes on after the first find, so that further closing edges are marked too.
bool KmerPathGraph::checkLoop() {
  for (Edge& e : edges) e.loop = false;
  for (KmerNode& n : kmers) n.visit = 0;
  bool found = false;
  std::vector<std::pair<int32_t, std::size_t>> stack;
  for (std::size_t i = 0; i < kmers.size(); ++i) {
    if (kmers[i].not_valid || kmers[i].visit != 0) continue;
    kmers[i].visit = 1;
    stack.emplace_back(static_cast<int32_t>(i), 0);
    while (!stack.empty()) {
      auto& [v, next] = stack.back();
      KmerNode& node = kmers[v];
      if (next == node.out_edges.size()) {
        node.visit = 2;
        stack.pop_back();
        continue;
      }
      // `next` refers into the stack's top element, so it is advanced before emplace_back, which
      // may move the stack's storage and leave both references dangling.
      Edge& e = edges[node.out_edges[next++]];
      KmerNode& t = kmers[e.end_kmer_id];
      if (t.visit == 1) {
        e.loop = true;
        found = true;
      } else if (t.visit == 0) {
        t.visit = 1;
        stack.emplace_back(e.end_kmer_id, 0);
      }
    }
  }
  return found;
}

// Walks from the reference source and places each non-reference node by the first edge that
// reaches it; later non-reference edges into finished nodes must agree with that placement. Nodes
// out of the source's reach are not examined, and an early return leaves the rest unplaced.
bool KmerPathGraph::checkLongIndel(int32_t tolerance) {
  for (KmerNode& n : kmers) n.visit = 0;
  checkNode(ref_source, "ref_source");
  std::vector<std::pair<int32_t, std::size_t>> stack;
  kmers[ref_source].visit = 1;
  stack.emplace_back(ref_source, 0);
  while (!stack.empty()) {
    auto& [v, next] = stack.back();
    KmerNode& node = kmers[v];
    if (next == node.out_edges.size()) {
      node.visit = 2;
      stack.pop_back();
      continue;
    }
    const Edge& e = edges[node.out_edges[next++]];
    KmerNode& t = kmers[e.end_kmer_id];
    // Distance between the starts of the two end k-mers: 35 bases with k = 25 move 10 on.
    const int64_t d = static_cast<int64_t>(e.seq.size()) - k;
    if (!e.is_ref && (t.is_ref || t.visit == 2)) {
      // `h` is the same distance by coordinates. With d = 10, h = 60 and a tolerance of 40, 10 is
      // below 60 - 40 = 20, so the result is true.
      const int64_t h = int64_t{t.pos} - node.pos;
      if (d < h - tolerance || d > h + tolerance) return true;
    } else if (!e.is_ref && t.visit == 1) {
      continue;
    }
    if (t.visit != 0) continue;
    if (!t.is_ref) t.pos = static_cast<int32_t>(node.pos + d);
    t.visit = 1;
    stack.emplace_back(e.end_kmer_id, 0);
  }
  return false;
}

// A merge replaces one edge id by another in a neighbour's list, so the degrees of other nodes
// stay the same and one pass is enough. The reference ends are skipped because ref_source and
// ref_sink must go on naming valid nodes.
void KmerPathGraph::mergeChains() {
  for (std::size_t i = 0; i < kmers.size(); ++i) {
    KmerNode& node = kmers[i];
    const auto id = static_cast<int32_t>(i);
    if (node.not_valid || id == ref_source || id == ref_sink) continue;
    if (node.in_edges.size() != 1 || node.out_edges.size() != 1) continue;
    const int32_t a = node.in_edges.front(), b = node.out_edges.front();
    // A ring of pass-through nodes also ends here: each merge takes out one node until the last
    // has the same edge on both sides.
    if (a == b) {  // an isolated self-loop goes with its node
      edges[a].not_valid = true;
      node.not_valid = true;
      continue;
    }
    Edge& ea = edges[a];
    Edge& eb = edges[b];
    // The second edge starts with the node's own k-mer. With k = 3, ACGT followed by CGTA appends
    // only A and gives ACGTA.
    ea.seq.append(eb.seq, std::min<std::size_t>(static_cast<std::size_t>(k), eb.seq.size()));
    if (a < b) {
      eb.not_valid = true;
      ea.end_kmer_id = eb.end_kmer_id;
      ea.is_ref = ea.is_ref && eb.is_ref;
      auto& list = kmers[ea.end_kmer_id].in_edges;
      std::replace(list.begin(), list.end(), b, a);
    } else {
      // The joined text was built in the incoming edge, so it moves to the outgoing one, whose
      // lower id survives.
      std::swap(ea.seq, eb.seq);
      ea.not_valid = true;
      eb.start_kmer_id = ea.start_kmer_id;
      eb.is_ref = ea.is_ref && eb.is_ref;
      auto& list = kmers[eb.start_kmer_id].out_edges;
      std::replace(list.begin(), list.end(), a, b);
    }
    node.not_valid = true;
  }
}

void KmerPathGraph::dump(std::ostream& out) const {
  int32_t nodes = 0, live = 0;
  for (const KmerNode& n : kmers) nodes += n.not_valid ? 0 : 1;
  for (const Edge& e : edges) live += e.not_valid ? 0 : 1;
  out << "PathGraph_K" << k << "_KC" << nodes << "_EC" << live << "_RS" << ref_source << "_RE" << ref_sink << "{\n";
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    if (e.not_valid) continue;
    out << 'P' << i << '[' << e.start_kmer_id << '(' << kmers[e.start_kmer_id].pos << ") " << e.seq << ' '
        << e.end_kmer_id << '(' << kmers[e.end_kmer_id].pos << ")]" << (e.is_ref ? 'R' : ' ') << (e.loop ? 'L' : ' ')
        << '\n';
  }
  for (std::size_t i = 0; i < kmers.size(); ++i) {
    const KmerNode& n = kmers[i];
    if (n.not_valid) continue;
    for (int32_t e : n.in_edges) out << e << ' ';
    out << "> V" << i << '(' << n.pos << ")[" << n.ref_evidence_id << ',' << n.evidence_id << ']'
        << (n.is_ref ? "R" : "") << (n.ref_start ? "S" : "") << (n.ref_end ? "E" : "") << " >";
    for (int32_t e : n.out_edges) out << ' ' << e;
    out << '\n';
  }
  if (dumpEvidence) {
    auto hits = [&](const char* tag, auto idOf) {
      std::set<int32_t> ids;
      for (const KmerNode& n : kmers)
        if (!n.not_valid && idOf(n) >= 0) ids.insert(idOf(n));
      for (int32_t id : ids) {
        const Evidence& ev = evidence[id];
        out << tag << id << ": ";
        for (const Hit& h : ev.hits) {
          const SequenceForKmers& s = *h.sequence;
          out << s.start << ':' << h.offset << '-' << h.offset + ev.len << ':' << s.stop << ':' << s.name << ':';
          // Up to three bases of context, cut at the sequence's start: with start 0 and offset 2,
          // two bases are written.
          out.write(s.bases + std::max(s.start, h.offset - 3), h.offset - std::max(s.start, h.offset - 3));
          out << '|';
          out.write(s.bases + h.offset, ev.len);
          out << '|';
          const int32_t end = h.offset + ev.len;
          out.write(s.bases + end, std::min(s.stop, end + 3) - end);
          out << ' ';
        }
        out << '\n';
      }
    };
    hits("ER", [](const KmerNode& n) { return n.ref_evidence_id; });
    hits("E", [](const KmerNode& n) { return n.evidence_id; });
  }
  out << "}\n";
  for (std::size_t i = 0; i < kmers.size(); ++i) {
    const KmerNode& n = kmers[i];
    if (n.not_valid) continue;
    for (int32_t e : n.in_edges) {
      if (edges[e].not_valid) std::fprintf(stderr, "error : in edge %d of kmer %zu is not valid\n", e, i);
      else if (edges[e].end_kmer_id != static_cast<int32_t>(i))
        std::fprintf(stderr, "error : in edge %d of kmer %zu , end kmer id is %d\n", e, i, edges[e].end_kmer_id);
    }
    for (int32_t e : n.out_edges) {
      if (edges[e].not_valid) std::fprintf(stderr, "error : in edge %d of kmer %zu is not valid\n", e, i);
      else if (edges[e].start_kmer_id != static_cast<int32_t>(i))
        std::fprintf(stderr, "error : in edge %d of kmer %zu , start kmer id is %d\n", e, i, edges[e].start_kmer_id);
    }
  }
}

// Works back from the far ends: a node's list is built once all its successors are done, and holds
// each sequence from it to a node without out-edges. Shared tails are computed once, but the
// counts multiply: two two-way bubbles in a row give 2 * 2 = 4 paths. A lone ring has no starting
// node and gives none.
void KmerPathGraph::enumeratePaths(std::vector<HaplotypeInfo>& out, int verbose) const {
  out.clear();
  std::vector<std::vector<HaplotypeInfo>> paths(kmers.size());
  std::vector<uint8_t> state(kmers.size(), 0);  // 0 new, 1 in progress, 2 done
  std::vector<HaplotypeInfo> result;
  std::vector<std::pair<int32_t, std::size_t>> stack;
  for (std::size_t i = 0; i < kmers.size(); ++i) {
    if (kmers[i].not_valid || !kmers[i].in_edges.empty()) continue;
    if (state[i] != 2) {
      state[i] = 1;
      stack.emplace_back(static_cast<int32_t>(i), 0);
    }
    while (!stack.empty()) {
      auto& [v, next] = stack.back();
      const KmerNode& node = kmers[v];
      if (next < node.out_edges.size()) {
        const int32_t t = edges[node.out_edges[next++]].end_kmer_id;
        if (state[t] == 1) return;  // a cycle: no paths at all
        if (state[t] == 0) {
          state[t] = 1;
          stack.emplace_back(t, 0);
        }
        continue;
      }
      std::vector<HaplotypeInfo>& mine = paths[v];
      if (node.out_edges.empty()) {
        // The last node adds no bases, since the edge leading to it already ends with its k-mer;
        // an isolated node therefore yields one path with an empty sequence.
        mine.push_back(HaplotypeInfo{0.0, "", node.is_ref, node.is_ref && node.ref_start, node.is_ref && node.ref_end});
      } else {
        for (int32_t id : node.out_edges) {
          const Edge& e = edges[id];
          for (const HaplotypeInfo& p : paths[e.end_kmer_id]) {
            HaplotypeInfo h;
            h.seq = e.seq;
            if (!p.seq.empty()) h.seq.append(p.seq, std::min<std::size_t>(static_cast<std::size_t>(k), p.seq.size()));
            h.isRef = e.is_ref ? p.isRef : false;
            h.hasRefSink = p.hasRefSink;
            // Set anew at each step back, so the finished path has the flag of its first node,
            // while hasRefSink is handed on from the last.
            h.hasRefSource = node.is_ref && node.ref_start;
            mine.push_back(std::move(h));
          }
        }
      }
      state[v] = 2;
      if (verbose) {
        std::cerr << "kmer " << v << (node.in_edges.empty() ? "*" : "") << '\n';
        for (std::size_t j = 0; j < mine.size(); ++j) std::cerr << j << ' ' << mine[j].toString() << '\n';
      }
      stack.pop_back();
    }
    result.insert(result.end(), paths[i].begin(), paths[i].end());
  }
  out = std::move(result);
}

bool checkGraphFile(const std::string& name) {
  if (!KmerPathGraph::checkGraphFiles) return true;
  // The strings are joined as they stand, so the directory must bring its own trailing separator.
  const std::string ref = KmerPathGraph::referenceGraphDir + name;
  std::ifstream a(name, std::ios::binary), b(ref, std::ios::binary);
  if (!a) throw std::runtime_error("Cannot open file " + name);
  if (!b) throw std::runtime_error("Cannot open file " + ref);
  const std::string x((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  const std::string y((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  if (x != y) throw std::runtime_error("Have diff between " + name + " and " + ref);
  std::cout << "No diff for graph file " << name << " and " << ref << '\n';
  return true;
}

}  // namespace GRAPH
