// DanglingEndRecovery.cpp: walks to the branch point, the alignment of the
// dangling bases against the reference path, and the merge edges.
#include "algo/assembler/local/DanglingEndRecovery.h"

#include <algorithm>
#include <stdexcept>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/local/KmerFactory.h"

namespace GRAPH {

namespace {
// A cigar element packs the operator into its low four bits and the length above them: 5M is 5 <<
// 4 | 0 = 80 and 5D is 5 << 4 | 2 = 82.
constexpr uint32_t kOpM = 0, kOpD = 2;
uint32_t opOf(uint32_t e) { return e & 15; }
uint32_t lenOf(uint32_t e) { return e >> 4; }
}  // namespace

SeqKmerGraph::Edge* addKmerEdge(SeqKmerGraph& g, SeqKmerGraph::Vertex* source, SeqKmerGraph::Vertex* target,
                                const MultiSampleEdge& edge) {
  if (SeqKmerGraph::Edge* e = g.findEdge(source, target)) return e;
  // Checked only when a new edge is needed; an existing edge is returned before the capacity is
  // looked at.
  if (edge.capacity <= 0) throw std::runtime_error("singleSampleCapacity <= 0");
  MultiSampleEdge data;
  data.isRef = edge.isRef;
  data.multiplicity = edge.multiplicity;
  data.capacity = edge.capacity;
  data.currentSampleCount = static_cast<uint64_t>(static_cast<int64_t>(edge.multiplicity));
  data.sampleCounts.assign(1, data.currentSampleCount);
  return appendKmerEdge(g, source, target, std::move(data));
}

int DanglingEndRecovery::recoverDanglingTails(int32_t pruneFactor, int32_t minDanglingLength) {
  int n = 0;
  // The list can be walked live because tail recovery adds edges but no vertices. Each vertex's
  // out-edges are tested when it is reached, so edges added earlier in the pass count.
  for (Vertex* v = graph->firstVertex(); v != nullptr; v = graph->nextVertex(v))
    if (v->out.empty() && !graph->isRefSink(v)) n += recoverTail(v, pruneFactor, minDanglingLength);
  return n;
}

int DanglingEndRecovery::recoverDanglingHeads(int32_t pruneFactor, int32_t minDanglingLength) {
  // The heads are gathered before any is recovered, because extendHeadPath appends vertices to the
  // list this loop walks and removes an edge.
  std::vector<Vertex*> heads;
  for (Vertex& v : graph->vertexList())
    if (v.in.empty() && !graph->isRefSource(&v)) heads.push_back(&v);
  int n = 0;
  for (Vertex* v : heads) n += recoverHead(v, pruneFactor, minDanglingLength);
  return n;
}

int DanglingEndRecovery::recoverTail(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength) {
  if (!v->out.empty()) throw std::runtime_error("recover dangling tail for vertex out-degree > 0");
  DanglingMergeInfo info;
  if (!alignTailToReference(v, pruneFactor, minDanglingLength, info)) return 0;
  // The last element must be M here, since mergeTail throws on anything else.
  return cigarMergeable(info.cigar, false, true) ? mergeTail(info) : 0;
}

int DanglingEndRecovery::recoverHead(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength) {
  DanglingMergeInfo info;
  if (!alignHeadToReference(v, pruneFactor, minDanglingLength, info)) return 0;
  if (info.cigar.empty() || info.cigar.size() > 3 || opOf(info.cigar.front()) != kOpM) return 0;
  return mergeHead(info);
}

// The walks are bounded by the vertex count: the graphs they run on passed the
// cycle check, but a bound costs nothing and keeps a bad graph from hanging.
bool DanglingEndRecovery::walkUpToBranch(Vertex* v, int32_t pruneFactor, std::vector<Vertex*>& path) const {
  // The path is collected from the tip upwards and reversed at the end, so the branch vertex comes
  // first. A weak edge drops everything below it: in A->B->C->D with B->C under pruneFactor, D is
  // collected, dropped at C, and the result is A, B.
  path.clear();
  Vertex* u = v;
  std::size_t steps = 0;
  while (u->in.size() == 1 && u->out.size() < 2) {
    if (++steps > graph->vertexCount()) return path.clear(), false;
    const SeqKmerGraph::Edge* e = u->in.front();
    if (e->data.pruningCount() < pruneFactor) path.clear();
    else path.push_back(u);
    u = e->source;
  }
  path.push_back(u);
  // The walk also stops at a vertex with no in-edge or several; without a second out-edge that is
  // not a branch point, and the walk fails.
  if (u->out.size() < 2) return path.clear(), false;
  std::reverse(path.begin(), path.end());
  return true;
}

// Mirror of walkUpToBranch: the reference vertex where the head joins comes first and the far end
// last, so the path runs against the edges. A fork or dead end before the reference gives false,
// with the path still filled.
bool DanglingEndRecovery::walkDownToReference(Vertex* v, int32_t pruneFactor, std::vector<Vertex*>& path) const {
  path.clear();
  Vertex* u = v;
  std::size_t steps = 0;
  while (!u->data.isRef && u->out.size() == 1) {
    if (++steps > graph->vertexCount()) return path.clear(), false;
    const SeqKmerGraph::Edge* e = u->out.front();
    if (e->data.pruningCount() < pruneFactor) path.clear();
    else path.push_back(u);
    u = e->target;
  }
  path.push_back(u);
  std::reverse(path.begin(), path.end());
  return u->data.isRef;
}

std::vector<DanglingEndRecovery::Vertex*> DanglingEndRecovery::referencePathFrom(
    Vertex* start, bool downwards, const std::pmr::vector<SeqKmerGraph::Edge*>& blacklist) const {
  std::vector<Vertex*> path{start};
  while (path.size() <= graph->vertexCount()) {
    Vertex* x = path.back();
    Vertex* next = nullptr;
    if (!downwards) {
      for (auto* e : x->in)
        if (e->data.isRef) {
          next = e->source;
          break;
        }
    } else if (!x->out.empty()) {
      for (auto* e : x->out)
        if (e->data.isRef) {
          next = e->target;
          break;
        }
      // Without a reference edge the path goes on only if exactly one out-edge is off the
      // blacklist; with two or more candidates it ends here. The blacklist is not consulted for
      // reference edges.
      if (next == nullptr) {
        Vertex* only = nullptr;
        int n = 0;
        for (auto* e : x->out)
          if (std::find(blacklist.begin(), blacklist.end(), e) == blacklist.end()) ++n, only = e->target;
        if (n == 1) next = only;
      }
    }
    if (next == nullptr) break;
    path.push_back(next);
  }
  return path;
}

// Each vertex gives the last base of its k-mer. Head paths run backwards, so a source vertex
// expanded in full is appended reversed: CGT then ACG gives T + GCA = TGCA, which is ACGT read
// from its end.
std::string DanglingEndRecovery::pathBases(const std::vector<Vertex*>& path, bool expandSource) {
  std::string s;
  for (const Vertex* v : path) {
    const Kmer* k = v->data.kmer;
    if (expandSource && v->in.empty()) {
      const std::string whole(k->bases, k->length);
      s.append(whole.rbegin(), whole.rend());
    } else {
      s += k->bases[k->length - 1];
    }
  }
  return s;
}

bool DanglingEndRecovery::cigarMergeable(const std::vector<uint32_t>& cigar, bool requireFirstM, bool requireLastM) {
  if (cigar.empty() || cigar.size() > 3) return false;
  if (requireFirstM && opOf(cigar.front()) != kOpM) return false;
  if (requireLastM) return opOf(cigar.back()) == kOpM;
  return true;
}

// Returns the index of the last differing base, or -1 if there is none or the limit is passed.
// Both strings need at least n bases. With maxHeadMismatches below 1 and k = 25, n = 60 allows 2
// mismatches and n = 10 allows 1.
int DanglingEndRecovery::lastMismatchWithin(const std::string& a, const std::string& b, int n) const {
  const int limit = maxHeadMismatches >= 1 ? maxHeadMismatches : std::max(1, n / graph->kmerSize);
  int count = 0, last = -1;
  for (int i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (++count > limit) return -1;
    last = i;
  }
  return last;
}

void DanglingEndRecovery::align(DanglingMergeInfo& info) const {
  using namespace SMITHWATERMAN;
  SWPairwiseAlignment aligner(false, GAPPED_START);
  SWAlignmentResult result;
  aligner.align(result, info.referenceBases.data(), static_cast<int32_t>(info.referenceBases.size()),
                info.danglingBases.data(), static_cast<int32_t>(info.danglingBases.size()), kDanglingParameters);
  info.cigar = std::move(result.cigar);
  // A closing deletion covers reference past the end of the dangling bases. Dropping it, as in
  // 10M3D to 10M, makes the cigar's reference length end at the last aligned base, which mergeTail
  // counts back from.
  if (!info.cigar.empty() && opOf(info.cigar.back()) == kOpD) info.cigar.pop_back();
}

bool DanglingEndRecovery::alignTailToReference(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength,
                                               DanglingMergeInfo& info) const {
  if (!walkUpToBranch(v, pruneFactor, info.danglingPath)) return false;
  if (graph->isRefSource(info.danglingPath[0])) return false;
  // The floor of 1 guarantees a second vertex, which the next line reads whatever
  // minDanglingLength is.
  if (info.danglingPath.size() <= static_cast<std::size_t>(std::max(1, minDanglingLength))) return false;
  info.referencePath = referencePathFrom(info.danglingPath[0], true, info.danglingPath[1]->in);
  info.referenceBases = pathBases(info.referencePath, false);
  info.danglingBases = pathBases(info.danglingPath, false);
  align(info);
  return true;
}

bool DanglingEndRecovery::alignHeadToReference(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength,
                                               DanglingMergeInfo& info) const {
  if (!walkDownToReference(v, pruneFactor, info.danglingPath)) return false;
  if (graph->isRefSink(info.danglingPath[0])) return false;
  if (static_cast<int64_t>(info.danglingPath.size()) <= minDanglingLength) return false;
  info.referencePath = referencePathFrom(info.danglingPath[0], false, {});
  info.referenceBases = pathBases(info.referencePath, true);
  info.danglingBases = pathBases(info.danglingPath, true);
  align(info);
  return true;
}

int DanglingEndRecovery::mergeTail(DanglingMergeInfo& info) {
  if (info.cigar.empty() || opOf(info.cigar.back()) != kOpM) throw std::runtime_error("The last cigar is not M");
  const int64_t refLength = cigarReferenceLength(info.cigar);
  const int64_t lastRefIndex = refLength - 1;
  const std::string& ref = info.referenceBases;
  const std::string& alt = info.danglingBases;
  int64_t s = 0;
  // Counts equal bases backwards from the alignment's end. For 6M with reference ACGTAC and
  // dangling ATGTAC, s = 4, refIndex = 5 - 4 + 1 = 2 and altIndex = 6 - 4 - 1 = 1, so the second
  // dangling vertex is linked to the third reference vertex.
  for (int64_t r = lastRefIndex, a = static_cast<int64_t>(alt.size()) - 1; r >= 0 && a >= 0 && ref[r] == alt[a];
       --r, --a)
    ++s;
  s = std::min<int64_t>(s, lenOf(info.cigar.back()));
  if (s == 0) return 0;
  const int64_t readLength = cigarQueryLength(info.cigar);
  int64_t refIndex = lastRefIndex - s + 1;
  // When the match reaches back to a leading deletion, the target moves one further. For 1D3M with
  // s = 3, refIndex goes from 1 to 2; index 1 would only find the edge the reference path already
  // has out of the branch.
  if (opOf(info.cigar.front()) == kOpD && lenOf(info.cigar.front()) + s == refLength) ++refIndex;
  // Index 0 is the shared branch vertex, and an edge into it would close a cycle.
  if (refIndex == 0 || refIndex >= static_cast<int64_t>(info.referencePath.size())) return 0;
  const int64_t altIndex = std::max<int64_t>(readLength - s - 1, 0);
  addKmerEdge(*graph, info.danglingPath[altIndex], info.referencePath[refIndex], graph->createEdge(false, 1));
  return 1;
}

int DanglingEndRecovery::mergeHead(DanglingMergeInfo& info) {
  if (info.cigar.empty() || opOf(info.cigar.front()) != kOpM)
    throw std::runtime_error("The first Cigar element is not M");
  const int i = lastMismatchWithin(info.danglingBases, info.referenceBases, static_cast<int>(lenOf(info.cigar.front())));
  // -1 means no mismatch or too many, and 0 is the joining vertex itself, so neither leaves a
  // place to link.
  if (i <= 0) return 0;
  if (i >= static_cast<int>(info.referencePath.size()) - 1) return 0;
  // The bases can outnumber the vertices, because a source vertex contributes its whole k-mer. A
  // mismatch inside those extra bases has no vertex yet, so the path is lengthened until i is its
  // last index: with 3 vertices and i = 4, n = 3 and the path grows to 5.
  if (i >= static_cast<int>(info.danglingPath.size()) &&
      !extendHeadPath(info, i - static_cast<int>(info.danglingPath.size()) + 2))
    return 0;
  // The reference is followed up to the vertex before the last mismatch, then the dangling branch
  // takes over.
  addKmerEdge(*graph, info.referencePath[i + 1], info.danglingPath[i], graph->createEdge(false, 1));
  return 1;
}

bool DanglingEndRecovery::extendHeadPath(DanglingMergeInfo& info, int n) {
  // With the n passed by mergeHead, r equals i + 1, the reference vertex the new edge will start
  // from. The checks here come before any change, so a false return leaves graph and path as they
  // were.
  const std::size_t r = info.danglingPath.size() - 1 + static_cast<std::size_t>(n);
  if (r >= info.referencePath.size()) return false;
  Vertex* src = info.danglingPath.back();
  if (src->out.empty()) return false;
  info.danglingPath.pop_back();
  const Kmer* refKmer = info.referencePath[r]->data.kmer;
  const Kmer* srcKmer = src->data.kmer;
  // With k = 4 and n = 2, ACGT and GTTA give ACGTTA. Offsets 2 and 1 then yield GTTA and CGTT, and
  // CGTT can follow ACGT.
  const std::string& text = factory->keep(std::string(refKmer->bases, static_cast<std::size_t>(n)) +
                                          std::string(srcKmer->bases, srcKmer->length));
  SeqKmerGraph::Edge* first = src->out.front();
  Vertex* t = first->target;
  // Read before the edge is removed, so that the new chain can carry the same multiplicity.
  const int32_t multiplicity = first->data.multiplicity;
  graph->removeEdge(first);
  const uint64_t k = static_cast<uint64_t>(graph->kmerSize);
  // Offsets descend so that each new vertex points at the one made before it, the first at the old
  // edge's target. Offset n repeats the k-mer of the vertex popped above, which the new one
  // replaces in the path.
  for (int j = n; j >= 1; --j) {
    const char* at = text.data() + j;
    const uint64_t id = factory->findOrInsert(at, k, KMerFactory::hashOf(at, k));
    MultiSampleKmerVertex data;
    data.kmer = factory->entry(id).kmer;
    data.kmerId = static_cast<int32_t>(id);
    data.id = static_cast<uint32_t>(graph->drawId());
    Vertex* nv = graph->addVertex(data);
    SeqKmerGraph::Edge* e = addKmerEdge(*graph, nv, t, graph->createEdge(false, 1));
    e->data.multiplicity = multiplicity;
    info.danglingPath.push_back(nv);
    t = nv;
  }
  return true;
}

}  // namespace GRAPH
