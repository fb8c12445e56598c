// KmerPathGraphFixup.cpp: conversion of a de Bruijn graph into a k-mer path
// graph, and the growth of a path graph from k to k + 1.
#include "algo/assembler/local/KmerPathGraphFixup.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "algo/assembler/Haplotype.h"
#include "algo/assembler/local/AssemblyDebug.h"
#include "algo/assembler/local/HaplotypeInfo.h"
#include "algo/assembler/local/KmerFactory.h"
#include "algo/assembler/local/KmerPathGraph.h"
#include "algo/assembler/local/ReadSequenceKmerGraphBuilder.h"

namespace GRAPH {

namespace {

// Turns a k-mer graph into a path graph, and grows a path graph from k to k + 1. The conversion
// makes nodes of the k-mers that branch, end a path or are reference ends, and edges of the
// stretches between them. A growth step makes the first and last (k+1)-mer of each old path into
// nodes, lets the evidence at each old node decide which incoming path continues into which
// outgoing one, and then merges unbranched runs. The old graph is read throughout while the new
// one is reset and filled, so they must be two distinct objects.
bool isBranch(const SeqKmerGraph& g, const SeqKmerGraph::Vertex& v) {
  return !(v.in.size() == 1 && v.out.size() == 1 && v.data.kmerId != g.refSourceKmerId &&
           v.data.kmerId != g.refSinkKmerId);
}

// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
int code(char c) { return baseCode[static_cast<uint8_t>(c)]; }

}  // namespace

void convertKmerGraphToKmerPathGraph(const KMerFactory& factory, const SeqKmerGraph& g, KmerPathGraph& pg,
                                     const ReadSequenceKmerGraphBuilder& builder) {
  std::vector<int32_t> nodeOfKmer(factory.size(), -1);
  std::vector<bool> isRef;
  for (const auto& v : g.vertexList())
    if (isBranch(g, v)) {
      nodeOfKmer.at(static_cast<std::size_t>(v.data.kmerId)) = static_cast<int32_t>(isRef.size());
      isRef.push_back(v.data.isRef);
    }
  const auto n = static_cast<int32_t>(isRef.size());
  if (n <= 0) throw std::runtime_error("non_path_vertex_num > 0");
  pg.reset(g.kmerSize);
  for (int32_t j = 0; j < n; ++j) pg.addKmer();
  // One record per node for the reference, then one per node for the reads: with n = 3, node 1
  // uses slots 1 and 4.
  std::vector<int32_t> node(2 * static_cast<std::size_t>(n));
  for (int32_t& x : node) x = pg.allocNode(g.kmerSize);
  builder.collectKmerEvidence(nodeOfKmer, n, [&](int32_t x, const SequenceForKmers* s, int32_t p) {
    pg.evidence[node[x]].hits.push_back(KmerPathGraph::Hit{s, p});
  });
  for (int32_t j = 0; j < n; ++j) {
    KmerPathGraph::KmerNode& r = pg.kmers[j];
    r.is_ref = isRef[j];
    r.ref_evidence_id = isRef[j] ? node[j] : -1;
    r.evidence_id = node[n + j];
  }
  auto nodeOf = [&](int32_t kmerId) {
    return kmerId >= 0 && static_cast<std::size_t>(kmerId) < nodeOfKmer.size() ? nodeOfKmer[kmerId] : -1;
  };
  // isBranch makes both reference ends nodes whatever their degree, so -1 here means that the
  // k-mer has no vertex in the graph.
  pg.ref_source = nodeOf(g.refSourceKmerId);
  pg.ref_sink = nodeOf(g.refSinkKmerId);
  if (pg.ref_source < 0) throw std::runtime_error("kmerPathGraph.ref_source>=0");
  if (pg.ref_sink < 0) throw std::runtime_error("kmerPathGraph.ref_sink>=0");
  for (const auto& u : g.vertexList()) {
    if (!isBranch(g, u)) continue;
    for (const auto* e : u.out) {
      // Starts with a whole k-mer and gains the last base of each vertex passed: with k = 3, the
      // vertices ACG, CGT and GTA give ACGTA.
      std::string seq(u.data.kmer->bases, u.data.kmer->length);
      const SeqKmerGraph::Vertex* v = e->target;
      seq += v->data.kmer->bases[v->data.kmer->length - 1];
      for (std::size_t steps = 0; !isBranch(g, *v); ++steps) {
        // A walk with more steps than the graph has vertices must have met one twice and would go
        // round for ever.
        if (steps > g.vertexCount()) throw std::runtime_error("k-mer graph stretch without an end");
        v = v->out.front()->target;
        seq += v->data.kmer->bases[v->data.kmer->length - 1];
      }
      pg.addPath(nodeOfKmer[u.data.kmerId], nodeOfKmer[v->data.kmerId], std::move(seq), e->data.isRef);
    }
  }
  pg.set_refidx_start_end();
}

void fixupKmerPathGraph(const KmerPathGraph& cur, KmerPathGraph& next, std::vector<HaplotypeInfo>& haplotypes,
                        const std::string& reference, bool late, bool debug, bool clean) {
  const int32_t k = cur.k, K = k + 1;
  if (debug) {
    std::cerr << "prev kmerpath graph:\n";
    cur.dump(std::cerr);
  }
  next.reset(K);
  // Each new record's K-mer is a view into a path sequence of `cur`, running
  // on to the end of that sequence: (path, offset).
  struct Text {
    int32_t path;
    std::size_t offset;
  };
  // Runs parallel to next.kmers, so each addKmer needs its push_back here. Merging keeps node
  // indexes, which lets the last loop still look texts up. The views point into `cur`, whose
  // sequences must stay unchanged meanwhile.
  std::vector<Text> text;
  auto textOf = [&](int32_t r) { return cur.edges[text[r].path].seq.data() + text[r].offset; };
  auto tailOf = [&](int32_t r) { return cur.edges[text[r].path].seq.substr(text[r].offset); };
  // The records of each old path's first and last K-mer, -1 for a removed path.
  std::vector<std::pair<int32_t, int32_t>> pairOf(cur.edges.size(), {-1, -1});
  {
    ASSEMBLY_TIMER(timer, "kmerpath_add_lower_path");
    for (std::size_t pi = 0; pi < cur.edges.size(); ++pi) {
      const KmerPathGraph::Edge& p = cur.edges[pi];
      if (p.not_valid) continue;
      const auto path = static_cast<int32_t>(pi);
      const bool startFlag = cur.kmers[p.start_kmer_id].ref_start, endFlag = cur.kmers[p.end_kmer_id].ref_end;
      // A path is longer than k, so it has at least K bases. With exactly K it is one K-mer and
      // becomes a node without an edge, as edges must be longer than K. With K = 4, ACGTA becomes
      // the nodes ACGT and CGTA, joined by an edge.
      if (static_cast<int32_t>(p.seq.size()) == K) {
        const int32_t r = next.addKmer();
        next.kmers[r].is_ref = p.is_ref;
        next.kmers[r].ref_start = startFlag;
        next.kmers[r].ref_end = endFlag;
        text.push_back({path, 0});
        pairOf[pi] = {r, r};
      } else {
        const int32_t a = next.addKmer();
        next.kmers[a].is_ref = p.is_ref;
        next.kmers[a].ref_start = startFlag;
        text.push_back({path, 0});
        const int32_t b = next.addKmer();
        next.kmers[b].is_ref = p.is_ref;
        next.kmers[b].ref_end = endFlag;
        text.push_back({path, p.seq.size() - static_cast<std::size_t>(K)});
        pairOf[pi] = {a, b};
        next.addPath(a, b, p.seq, p.is_ref);
      }
      // First choice of the new ends, from the reference paths that touch the old ones; reference
      // hits may set them again below.
      if (p.start_kmer_id == cur.ref_source && p.is_ref) {
        next.ref_source = pairOf[pi].first;
        if (p.end_kmer_id == cur.ref_sink) next.ref_sink = pairOf[pi].second;
      } else if (p.start_kmer_id != cur.ref_source && p.end_kmer_id == cur.ref_sink && p.is_ref) {
        next.ref_sink = pairOf[pi].second;
      }
    }
    if (debug) {
      std::cerr << "After kmerpth add path:\n";
      next.dump(std::cerr);
    }
  }
  {
    ASSEMBLY_TIMER(timer, "kmerpath_connect");
    auto pairFor = [&](int32_t path) {
      if (path < 0 || static_cast<std::size_t>(path) >= pairOf.size() || pairOf[path].first < 0)
        throw std::runtime_error("k-mer path graph node lists a removed path");
      return pairOf[path];
    };
    std::vector<uint8_t> flags;
    for (std::size_t vi = 0; vi < cur.kmers.size(); ++vi) {
      const KmerPathGraph::KmerNode& v = cur.kmers[vi];
      if (v.not_valid) continue;
      const std::size_t nIn = v.in_edges.size(), nOut = v.out_edges.size();
      flags.assign(nIn * nOut, 0);
      int inLookup[5] = {-1, -1, -1, -1, -1}, outLookup[5] = {-1, -1, -1, -1, -1};
      // An incoming path's last K-mer is one base plus v's k-mer, and an outgoing path's first is
      // v's k-mer plus one base, so that one base picks the path.
      for (std::size_t i = 0; i < nIn; ++i) inLookup[code(textOf(pairFor(v.in_edges[i]).second)[0])] = static_cast<int>(i);
      for (std::size_t j = 0; j < nOut; ++j)
        outLookup[code(textOf(pairFor(v.out_edges[j]).first)[K - 1])] = static_cast<int>(j);
      // Occurrences of v's k-mer in the reference (flag 2) or the reads (flag 1)
      // link an incoming path to an outgoing one through the bases around them.
      auto evidenceOf = [&](int32_t ev, uint8_t flag, bool reference) {
        std::vector<int32_t> inNodes(nIn), outNodes(nOut);
        for (int32_t& x : inNodes) x = next.allocNode(K);
        for (int32_t& x : outNodes) x = next.allocNode(K);
        for (const KmerPathGraph::Hit& hit : cur.evidence[ev].hits) {
          const SequenceForKmers& s = *hit.sequence;
          const int32_t o = hit.offset;
          if (o < s.start || o + k > s.stop) continue;
          int i = -1;
          // With k = 3 and a read ACGTA from 0 to 5, CGT at 1 records the K-mers at 0 and 1 and
          // links their paths. Where the read starts or stops at v's k-mer, only one side can be
          // recorded and no link is made.
          if (o > s.start) {
            i = inLookup[code(s.bases[o - 1])];
            if (i >= 0) next.evidence[inNodes[i]].hits.push_back({&s, o - 1});
          }
          if (o + k < s.stop) {
            const int j = outLookup[code(s.bases[o + k])];
            if (j >= 0) {
              next.evidence[outNodes[j]].hits.push_back({&s, o});
              if (i >= 0) flags[i * nOut + j] |= flag;
            }
          }
          if (!reference) continue;
          // A reference that starts with v's k-mer must run on into an outgoing path, whose first
          // K-mer becomes the new source; the sink mirrors this below.
          if (o == s.start) {
            const int j = o + k < s.stop ? outLookup[code(s.bases[o + k])] : -1;
            if (j < 0) throw std::runtime_error("out_idx >= 0");
            next.ref_source = pairFor(v.out_edges[j]).first;
          }
          if (o + k == s.stop) {
            const int in = o > s.start ? inLookup[code(s.bases[o - 1])] : -1;
            if (in < 0) throw std::runtime_error("in_idx >= 0");
            next.ref_sink = pairFor(v.in_edges[in]).second;
          }
        }
        for (std::size_t i = 0; i < nIn; ++i)
          if (!next.evidence[inNodes[i]].hits.empty()) {
            KmerPathGraph::KmerNode& r = next.kmers[pairFor(v.in_edges[i]).second];
            (reference ? r.ref_evidence_id : r.evidence_id) = inNodes[i];
          }
        for (std::size_t j = 0; j < nOut; ++j)
          if (!next.evidence[outNodes[j]].hits.empty()) {
            KmerPathGraph::KmerNode& r = next.kmers[pairFor(v.out_edges[j]).first];
            (reference ? r.ref_evidence_id : r.evidence_id) = outNodes[j];
          }
      };
      // Both passes add to the same flags, so a link seen in the reference and in a read carries 2
      // + 1 = 3.
      if (v.is_ref && v.ref_evidence_id >= 0) evidenceOf(v.ref_evidence_id, 2, true);
      if (v.evidence_id >= 0) evidenceOf(v.evidence_id, 1, false);
      const auto id = static_cast<int32_t>(vi);
      // With a single path on one side there is no choice of partner, so the links need no
      // evidence. Flag 4 alone does not make a link part of the reference. One incoming path fills
      // entries 0 to nOut - 1, one outgoing path the first column.
      if (clean && id != cur.ref_source && id != cur.ref_sink) {
        if (nIn == 1)
          for (std::size_t j = 0; j < nOut; ++j) flags[j] |= 4;
        if (nOut == 1)
          for (std::size_t i = 0; i < nIn; ++i) flags[i * nOut] |= 4;
      }
      for (std::size_t i = 0; i < nIn; ++i)
        for (std::size_t j = 0; j < nOut; ++j) {
          const uint8_t f = flags[i * nOut + j];
          if (f == 0) continue;
          const int32_t from = pairFor(v.in_edges[i]).second, to = pairFor(v.out_edges[j]).first;
          // The two K-mers share v's k-mer, so one more base gives K + 1, the shortest length
          // addPath accepts: ACGT and CGTA give ACGTA.
          std::string seq(textOf(from), static_cast<std::size_t>(K));
          seq += textOf(to)[K - 1];
          next.addPath(from, to, std::move(seq), (f & 2) != 0);
          if (debug) std::fprintf(stderr, "link vertex %d to %d with flag %d\n", from, to, f);
        }
    }
    next.set_refidx_start_end();
    if (debug) {
      std::cerr << "After kmerpath add connect path:\n";
      next.dump(std::cerr);
    }
  }
  ASSEMBLY_TIMER(timer, "kmerpath_merge");
  next.mergeChains();
  // What is left alone here was a path of exactly K bases without a link on either side, since
  // longer paths brought their own edge.
  for (std::size_t r = 0; r < next.kmers.size(); ++r) {
    KmerPathGraph::KmerNode& node = next.kmers[r];
    if (node.not_valid || !node.in_edges.empty() || !node.out_edges.empty()) continue;
    const std::string seq = tailOf(static_cast<int32_t>(r));
    if (late) haplotypes.push_back(HaplotypeInfo{0.0, seq, false, false, false});
    if (debug) std::fprintf(stderr, "remove iso kmer : %s\n", seq.c_str());
    node.not_valid = true;
  }
  if (debug) {
    std::cerr << "After kmerpth merge path:\n";
    next.dump(std::cerr);
  }
}

int32_t nextTopologyChange(const KmerPathGraph& g, int32_t limit) {
  for (const KmerPathGraph::KmerNode& n : g.kmers)
    if (!n.not_valid && !n.in_edges.empty() && !n.out_edges.empty()) return g.k;
  // `limit` caps only this scan; the return above gives k whatever the limit is.
  int32_t best = limit;
  for (const KmerPathGraph::Edge& e : g.edges) {
    if (e.not_valid) continue;
    if (!g.kmers[e.start_kmer_id].in_edges.empty() && !g.kmers[e.end_kmer_id].out_edges.empty())
      best = std::min(best, static_cast<int32_t>(e.seq.size()));
  }
  return best;
}

}  // namespace GRAPH
