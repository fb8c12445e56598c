// ReadSequenceKmerGraphBuilder.cpp: k-mer interning with a rolling hash and a
// successor cache, repeat counting, and the threading of sequences into the
// k-mer graph with per-sample edge counts.
#include "algo/assembler/local/ReadSequenceKmerGraphBuilder.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <stdexcept>

#include "algo/assembler/local/AssemblyDebug.h"
#include "algo/assembler/local/KmerFactory.h"

namespace GRAPH {

namespace {

// The successor slot of an entering byte; only the upper-case bases have one.
int successorSlot(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    // Other bytes, such as N or lower-case letters, have no cache slot, so k-mers entered by them
    // go through the index each time.
    default: return -1;
  }
}

}  // namespace

// Does all k-mer interning up front: each sequence of at least k bases becomes a row of k-mer ids,
// grouped by sample, and the build methods then work on ids alone. The rows keep pointers to the
// entries of list, and factory is kept as a plain pointer, so both must outlive the builder and
// the list's entries must not move.
ReadSequenceKmerGraphBuilder::ReadSequenceKmerGraphBuilder(KMerFactory* factory, const ReadSequenceList* list,
                                                           int32_t k, bool startAtExisting, int32_t capacity,
                                                           bool allowRepeatedRef)
    : kmerSize(k),
      singleSampleCapacity(capacity),
      allowRepeatedRefKmers(allowRepeatedRef),
      startAtExistingVertexOnly(startAtExisting),
      factory_(factory),
      list_(list) {
  if (kmerSize <= 0) throw std::runtime_error("bad minkKmerSize");
  ASSEMBLY_TIMER(timer, "assemble_kg_build_prepare");
  // At most one new id per k-mer position: reserving that keeps the id entries
  // from being moved as they grow (deep regions repeat most k-mers, and the
  // untouched rest of the room costs nothing).
  std::size_t positions = 0;
  // Ids cover a sequence from base 0, not from start, so the count uses stop alone: start 10, stop
  // 100 and k = 25 pass the test and give 76 positions, 0 to 75.
  for (const SequenceForKmers& e : list_->sequences)
    if (e.stop - e.start >= kmerSize) positions += static_cast<std::size_t>(e.stop - kmerSize + 1);
  factory_->reserve(factory_->size() + positions);
  // The key is the address of the sample name, not its text: entries share a group only when they
  // share the pointer. The map only finds groups; their order in samples is that of first
  // appearance in the list.
  std::map<const char*, std::size_t> groupOf;
  for (const SequenceForKmers& e : list_->sequences) {
    if (e.stop - e.start < kmerSize) continue;
    auto [it, added] = groupOf.emplace(e.sample, samples.size());
    if (added) samples.push_back(SampleSequences{e.sample, {}});
    auto s = std::make_unique<SequenceKmers>();
    s->sequenceForKmers = &e;
    internKmers(*s);
    samples[it->second].sequences.push_back(std::move(s));
  }
}

ReadSequenceKmerGraphBuilder::~ReadSequenceKmerGraphBuilder() {
  ASSEMBLY_TIMER(timer, "assemble_kg_build_clear");
  samples.clear();
}

std::string ReadSequenceKmerGraphBuilder::toString() const {
  return "ReadThreadingAssembler{kmerSize=" + std::to_string(kmerSize) + "}";
}

// Each k-mer is hashed once: the hash rolls from the previous k-mer's, and a
// read that follows a path already seen takes the next id from the previous
// id's successor slot without touching the index. The reference fills the
// slots but never reads them.
void ReadSequenceKmerGraphBuilder::internKmers(SequenceKmers& s) {
  const SequenceForKmers& e = *s.sequenceForKmers;
  const uint64_t k = static_cast<uint64_t>(kmerSize);
  const char* bases = e.bases;
  const int32_t last = e.stop - kmerSize;
  // The index of an id is the base position where its k-mer starts. Threading and evidence
  // collection rely on this when they index from start.
  s.kmerIds.resize(static_cast<std::size_t>(last) + 1);
  // This is 33 to the power k - 1, the weight of the base that leaves the window. Unsigned
  // overflow wraps consistently, so the rolled hash still agrees with a full one.
  uint64_t pow = 1;
  for (uint64_t i = 1; i < k; ++i) pow *= 33;
  s.kmerIds[0] = factory_->findOrInsert(bases, k, KMerFactory::hashOf(bases, k));
  for (int32_t i = 1; i <= last; ++i) {
    const uint64_t p = s.kmerIds[i - 1];
    const char c = bases[i + kmerSize - 1];
    const int slot = successorSlot(c);
    // A hit is exact, not a guess: the previous k-mer and the entering base together determine the
    // next k-mer completely.
    if (!e.isRef && slot >= 0) {
      const int32_t cached = factory_->entry(p).next[slot];
      if (cached != -1) {
        s.kmerIds[i] = static_cast<uint64_t>(cached);
        continue;
      }
    }
    // For k = 3, removing b0 * 33^2 from b0 * 33^2 + b1 * 33 + b2, multiplying by 33 and adding c
    // gives b1 * 33^2 + b2 * 33 + c. This holds only as long as hashOf uses the same polynomial.
    const uint64_t h = (factory_->entry(p).kmer->hash - KMerFactory::byteValue(bases[i - 1]) * pow) * 33 +
                       KMerFactory::byteValue(c);
    const uint64_t id = factory_->findOrInsert(bases + i, k, h);
    s.kmerIds[i] = id;
    // The entry is fetched again because findOrInsert may have added one in between; a reference
    // held across that call would depend on the reserved room.
    if (slot >= 0) factory_->entry(p).next[slot] = static_cast<int32_t>(id);
  }
}

// One pass over the entry's ids with a stamp per id: 2t when entry t has
// shown the id once, 2t + 1 once it was counted as repeated there (a sort per
// entry cost more than the rest of the counting).
void ReadSequenceKmerGraphBuilder::countRepeatsOfSequence(const SequenceKmers& s, uint32_t t) {
  // For t = 3 the marks are 6 and 7, and anything up to 5 comes from earlier entries. An id shown
  // three times goes to 6, then 7, then stays, so it adds only one to repeatCounts however often
  // it repeats.
  const uint32_t once = 2 * t;
  for (const uint64_t id : s.kmerIds) {
    uint32_t& stamp = stamps_[id];
    if (stamp < once) {
      stamp = once;
    } else if (stamp == once) {
      stamp = once + 1;
      repeatCounts[id] += 1;
    }
  }
}

// Fills repeatCounts with the number of sequences that repeat each k-mer, and returns whether the
// first sequence threaded has a repeat. That answers for the reference only if the reference comes
// first.
bool ReadSequenceKmerGraphBuilder::countRepeatedKmers() {
  bool first = true, refRepeats = false;
  stamps_.assign(repeatCounts.size(), 0);
  uint32_t t = 0;
  for (SampleSequences& group : samples) {
    for (const auto& s : group.sequences) {
      // t starts at 1, since the zeroed stamps must lie below the first mark, 2. A sequence with
      // one k-mer cannot repeat it and uses up no number.
      if (s->kmerIds.size() > 1) countRepeatsOfSequence(*s, ++t);
      if (first) {
        // Must be read right after the first sequence: later ones add their own repeats to the
        // same counts.
        refRepeats = std::any_of(repeatCounts.begin(), repeatCounts.end(), [](int32_t c) { return c != 0; });
        first = false;
      }
    }
  }
  return refRepeats;
}

// An open-addressed table of positions (position + 1, 0 empty) over the
// k-mers' rolling hashes: one allocation, where a set of views took one per
// k-mer.
bool ReadSequenceKmerGraphBuilder::firstEntryRepeatsKmer(const ReadSequenceList& list, int32_t k) {
  // Only the first entry long enough for a k-mer is judged; the return after its scan ends the
  // loop. A list without such an entry gives false.
  for (const SequenceForKmers& e : list.sequences) {
    if (e.stop - e.start < k) continue;
    const int32_t last = e.stop - k;
    // A power of two of at least twice the number of k-mers: 100 k-mers get 256 slots. The mask
    // needs the power of two, and the empty half guarantees that probing ends.
    std::size_t size = 16;
    while (size < 2 * (static_cast<std::size_t>(last) + 1)) size *= 2;
    std::vector<uint32_t> table(size, 0);
    const std::size_t mask = size - 1;
    const uint64_t kk = static_cast<uint64_t>(k);
    uint64_t pow = 1;
    for (uint64_t i = 1; i < kk; ++i) pow *= 33;
    uint64_t h = KMerFactory::hashOf(e.bases, kk);
    for (int32_t i = 0; i <= last; ++i) {
      if (i > 0)
        h = (h - KMerFactory::byteValue(e.bases[i - 1]) * pow) * 33 + KMerFactory::byteValue(e.bases[i + k - 1]);
      // The multiplication scatters similar hashes over the slots, and a taken slot passes the
      // search to the next one. Bytes decide equality, so k-mers with equal hashes are not
      // mistaken for repeats.
      for (std::size_t slot = static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 20) & mask;;
           slot = (slot + 1) & mask) {
        const uint32_t at = table[slot];
        if (at == 0) {
          table[slot] = static_cast<uint32_t>(i) + 1;
          break;
        }
        if (std::memcmp(e.bases + at - 1, e.bases + i, kk) == 0) return true;
      }
    }
    return false;
  }
  return false;
}

// The vertex carries two numbers: kmerId is the factory's id and can occur on several vertices,
// while id is drawn from the graph. Entering the vertex in uniqueVertices is left to the caller.
ReadSequenceKmerGraphBuilder::Vertex* ReadSequenceKmerGraphBuilder::newVertex(SeqKmerGraph& g, uint64_t id) {
  MultiSampleKmerVertex data;
  data.kmer = factory_->entry(id).kmer;
  data.kmerId = static_cast<int32_t>(id);
  data.id = static_cast<uint32_t>(g.drawId());
  return g.addVertex(data);
}

// Walks back at most k - 1 edges from the start vertex, along the in-edges
// whose source ends with the base the start k-mer has there.
void ReadSequenceKmerGraphBuilder::increaseCountsBackwards(Vertex* v, const char* bases, int32_t offset,
                                                           int32_t count) {
  // Each item pairs a vertex with the base its sources must end in. For k = 4 and start k-mer ACGT
  // the offsets 2, 1, 0 ask for G, C, A, and -1 stops the walk after three edges.
  std::vector<std::pair<Vertex*, int32_t>> work{{v, offset}};
  while (!work.empty()) {
    auto [x, o] = work.back();
    work.pop_back();
    if (o < 0) continue;
    // Unless counting through branches is on, a vertex with several in-edges ends the walk, as
    // does one with none.
    if (!countThroughBranches && x->in.size() != 1) continue;
    for (auto* e : x->in) {
      const Kmer* u = e->source->data.kmer;
      if (u->bases[u->length - 1] != bases[o]) continue;
      e->data.multiplicity += count;
      e->data.currentSampleCount += static_cast<uint64_t>(static_cast<int64_t>(count));
      work.emplace_back(e->source, o - 1);
    }
  }
}

void ReadSequenceKmerGraphBuilder::threadSequenceKmers(SeqKmerGraph& g, const SequenceKmers& s) {
  const SequenceForKmers& e = *s.sequenceForKmers;
  const std::vector<uint64_t>& ids = s.kmerIds;
  int32_t p = -1;
  if (e.isRef) {
    p = 0;
  } else {
    // A read enters at its first acceptable k-mer from start on; those before it are not threaded.
    // The last k-mer is left out of the search because no edge could follow it, so a read with no
    // other entry point adds nothing.
    for (int32_t q = e.start; q < e.stop - kmerSize; ++q) {
      const bool ok = startAtExistingVertexOnly ? uniqueVertices[ids[q]] != nullptr : unique(ids[q]);
      if (ok) {
        p = q;
        break;
      }
    }
    if (p < 0) return;
  }
  Vertex* start = uniqueVertices[ids[p]];
  if (start == nullptr) {
    start = newVertex(g, ids[p]);
    // Only unique k-mers are registered. A k-mer that is not unique can therefore get a separate
    // vertex in each place it is met.
    if (unique(ids[p])) uniqueVertices[ids[p]] = start;
  }
  // The bases of the first k-mer also spell the edges leading up to it, so the read supports those
  // edges although it enters after them.
  if (countBackwardsAtStart) increaseCountsBackwards(start, start->data.kmer->bases, kmerSize - 2, e.count);
  Vertex* cur = start;
  for (int32_t q = p + 1; q <= e.stop - kmerSize; ++q) {
    const uint64_t next = ids[q];
    SeqKmerGraph::Edge* found = nullptr;
    // Existing edges are tried before the vertex table, so a sequence stays on a path already
    // drawn, even through k-mers that are not registered.
    for (auto* out : cur->out)
      if (out->target->data.kmerId == static_cast<int32_t>(next)) {
        found = out;
        break;
      }
    if (found != nullptr) {
      found->data.multiplicity += e.count;
      found->data.currentSampleCount += static_cast<uint64_t>(static_cast<int64_t>(e.count));
      cur = found->target;
      continue;
    }
    Vertex* nv = nullptr;
    if (reuseUniqueVertices) {
      // Joins a k-mer wherever it was seen before, which can close a loop: ACACA with k = 3 gives
      // ACA, CAC, ACA, and the last step leads back to the first vertex.
      nv = uniqueVertices[next];
    } else if (static_cast<int64_t>(next) != refSourceKmer) {
      nv = uniqueVertices[next];
      // The reference must lay its own path, so reaching a registered vertex without an edge to it
      // is an error. This is why it has to be threaded before sequences that share its unique
      // k-mers.
      if (e.isRef && nv != nullptr)
        throw std::runtime_error("unique vertex merged into the reference graph " + vertexName(*cur) + " -> " +
                                 vertexName(*nv));
    }
    if (nv == nullptr) {
      nv = newVertex(g, next);
      // The second test keeps the first registration: when the reference's source k-mer is met
      // again without reuse, it gets a new vertex that must not replace the old one.
      if (unique(next) && uniqueVertices[next] == nullptr) uniqueVertices[next] = nv;
    }
    appendKmerEdge(g, cur, nv, g.createEdge(e.isRef, e.count));
    cur = nv;
  }
  if (e.isRef) {
    // Both build methods reset this to -1, so any other value here means a second reference in the
    // same build.
    if (refSourceKmer != -1)
      throw std::runtime_error("Found two refSources! prev: " + std::to_string(refSourceKmer) +
                               ", new: " + std::to_string(start->data.kmerId) + " " + vertexName(*start));
    refSourceKmer = static_cast<int32_t>(ids[e.start]);
    g.setRefSource(start);
    g.setRefSink(cur);
    g.refSourceKmerId = static_cast<int32_t>(ids[0]);
    g.refSinkKmerId = static_cast<int32_t>(ids[e.stop - kmerSize]);
  }
}

void ReadSequenceKmerGraphBuilder::thread(SeqKmerGraph& g, uint32_t debugLevel) {
  for (SampleSequences& group : samples) {
    for (const auto& s : group.sequences) {
      threadSequenceKmers(g, *s);
      if (debugLevel & 0x20) {
        const SequenceForKmers& e = *s->sequenceForKmers;
        std::cerr << "threading_" << kmerSize << '.' << dumpCounter++ << '.' << e.sample << '.' << e.name << '_'
                  << e.start << '_' << e.stop << ".dot\n";
        writeDot(g, std::cerr, 0, true);
      }
    }
    // Closes the sample's counts on every edge before the next group starts; without it the counts
    // of different samples would run together.
    for (auto& edge : g.edgeList()) edge.data.flushSample();
  }
  built = true;
  for (Vertex* v : uniqueVertices)
    if (v != nullptr) v->data.tag = '+';
}

std::unique_ptr<SeqKmerGraph> ReadSequenceKmerGraphBuilder::buildGraph(int32_t* vertexIdCounter,
                                                                        uint32_t debugLevel) {
  // The state of a previous build is cleared first. All ids were given out by the constructor, so
  // the tables sized from the factory below can be indexed by id directly.
  refSourceKmer = -1;
  built = false;
  dumpCounter = 0;
  repeatCounts.clear();
  uniqueVertices.clear();
  auto g = std::make_unique<SeqKmerGraph>(kmerSize, vertexIdCounter, singleSampleCapacity);
  {
    ASSEMBLY_TIMER(timer, "assemble_kg_build_prepare");
    const std::size_t n = factory_->size();
    repeatCounts.assign(n, 0);
    uniqueVertices.reserve(2 * n);
    uniqueVertices.assign(n, nullptr);
  }
  bool refRepeats;
  {
    ASSEMBLY_TIMER(timer, "assemble_kg_build_calcsize");
    refRepeats = countRepeatedKmers();
  }
  // On this path the id rows are dropped as well, so after a null return the builder has nothing
  // left to thread or to collect evidence from.
  if (refRepeats && !allowRepeatedRefKmers) {
    ASSEMBLY_TIMER(timer, "assemble_kg_build_clear");
    samples.clear();
    return nullptr;
  }
  ASSEMBLY_TIMER(timer, "assemble_kg_build_threading");
  thread(*g, debugLevel);
  return g;
}

std::unique_ptr<SeqKmerGraph> ReadSequenceKmerGraphBuilder::buildDeBruijnGraph(int32_t* vertexIdCounter,
                                                                               uint32_t debugLevel) {
  // These two settings stay on the builder after the call and would also govern a later
  // buildGraph.
  countBackwardsAtStart = false;
  reuseUniqueVertices = true;
  refSourceKmer = -1;
  built = false;
  dumpCounter = 0;
  auto g = std::make_unique<SeqKmerGraph>(kmerSize, vertexIdCounter, singleSampleCapacity);
  ASSEMBLY_TIMER(timer, "assemble_kg_build_threading");
  const std::size_t n = factory_->size();
  // Repeats are not counted here: the zeros stay, so no k-mer is marked as repeated.
  repeatCounts.assign(n, 0);
  uniqueVertices.clear();
  uniqueVertices.reserve(2 * n);
  uniqueVertices.assign(n, nullptr);
  thread(*g, debugLevel);
  return g;
}

// Reports each k-mer position that belongs to a node, with reference and reads kept apart by an
// offset: with nodeCount 10, node 3 is reported as 3 for the reference and as 13 for a read.
// nodeOfKmer is indexed by k-mer id, and a negative entry means no node.
void ReadSequenceKmerGraphBuilder::collectKmerEvidence(
    const std::vector<int32_t>& nodeOfKmer, int32_t nodeCount,
    const std::function<void(int32_t, const SequenceForKmers*, int32_t)>& add) const {
  for (const SampleSequences& group : samples)
    for (const auto& s : group.sequences) {
      const SequenceForKmers* e = s->sequenceForKmers;
      const int32_t last = static_cast<int32_t>(s->kmerIds.size()) - 1;
      for (int32_t p = e->start; p <= last; ++p) {
        const int32_t x = nodeOfKmer[s->kmerIds[p]];
        if (x >= 0) add(e->isRef ? x : x + nodeCount, e, p);
      }
    }
}

// Collects the read positions whose k-mer is not in ids. A read appears once per such position,
// the reference is passed over, and results are appended to whatever info.evidence already holds.
// The stored pointers refer to the entries of the read list.
void ReadSequenceKmerGraphBuilder::getInvEvidence(std::set<int32_t> ids, KmerThreadingInfo& info) const {
  info.kmerSize = static_cast<uint32_t>(kmerSize);
  for (const SampleSequences& group : samples)
    for (const auto& s : group.sequences) {
      const SequenceForKmers* e = s->sequenceForKmers;
      if (e->isRef) continue;
      const int32_t last = static_cast<int32_t>(s->kmerIds.size()) - 1;
      for (int32_t p = e->start; p <= last; ++p)
        if (ids.count(static_cast<int32_t>(s->kmerIds[p])) == 0) info.evidence.emplace_back(e, p);
    }
}

}  // namespace GRAPH
