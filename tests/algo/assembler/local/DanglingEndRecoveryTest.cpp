// DanglingEndRecoveryTest.cpp: reconnection of read branches that leave the
// reference path and never return (tails) or join it from nowhere (heads).
#include <gtest/gtest.h>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/local/DanglingEndRecovery.h"
#include "algo/assembler/local/GraphCleaning.h"
#include "algo/assembler/local/KmerFactory.h"
#include "algo/assembler/local/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/local/ReadSequenceList.h"

using namespace GRAPH;

namespace {

const std::string kRef = "TGCATCGGATTACCGTAGCTAAGCTTGACGGTCAATGCAC";  // no repeated 6-mer

std::string kmerOf(const SeqKmerGraph::Vertex* v) { return std::string(v->data.kmer->bases, v->data.kmer->length); }

// The reference and three copies of a read, k = 6.
struct Threaded {
  std::string read;
  ReadSequenceList list{6, 0};
  KMerFactory factory;
  int32_t counter = 0;
  std::unique_ptr<SeqKmerGraph> g;
  explicit Threaded(std::string r) : read(std::move(r)) {
    list.addSequence("ref", kUnnamedSample, kRef.data(), 0, static_cast<int32_t>(kRef.size()), 1, true);
    for (int i = 0; i < 3; ++i)
      list.addSequence("read", "S", read.data(), 0, static_cast<int32_t>(read.size()), 1, false);
    ReadSequenceKmerGraphBuilder b(&factory, &list, 6, false, 1, false);
    g = b.buildGraph(&counter, 0);
  }
  const SeqKmerGraph::Vertex* find(const std::string& kmer) const {
    for (const auto& v : g->vertexList())
      if (kmerOf(&v) == kmer) return &v;
    return nullptr;
  }
};

}  // namespace

TEST(DanglingEndRecoveryTest, CigarChecks) {
  struct Case {
    const char* cigar;
    bool firstM, lastM, ok;
  };
  const Case cases[] = {{"2M1I5M", false, true, true}, {"1M1I1M1D2M", false, true, false},
                        {"5M2I", false, true, false},  {"3I5M", true, false, false},
                        {"3I5M", false, false, true},  {"", false, false, false}};
  for (const Case& c : cases) EXPECT_EQ(DanglingEndRecovery::cigarMergeable(parseCigar(c.cigar), c.firstM, c.lastM), c.ok) << c.cigar;
  int32_t counter = 0;
  SeqKmerGraph g(5, &counter, 1);
  DanglingEndRecovery r(-1, nullptr, &g);
  EXPECT_EQ(r.lastMismatchWithin("ACGTACGTAC", "ACGTACGTAC", 10), -1);  // no mismatch
  EXPECT_EQ(r.lastMismatchWithin("TCGTACGTAC", "ACGTACGTAC", 10), 0);
  EXPECT_EQ(r.lastMismatchWithin("TCGTACGTAT", "ACGTACGTAC", 10), 9);   // limit max(1, 10 / 5) = 2
  EXPECT_EQ(r.lastMismatchWithin("TCGAACGTAT", "ACGTACGTAC", 10), -1);  // three: too many
  r.maxHeadMismatches = 3;
  EXPECT_EQ(r.lastMismatchWithin("TCGAACGTAT", "ACGTACGTAC", 10), 9);
}

// A read whose last five bases follow a mismatch leaves the reference for good;
// the recovery joins its mismatch k-mer back to the reference after it.
TEST(DanglingEndRecoveryTest, RecoversTail) {
  std::string read = kRef.substr(4, 26);  // reference 4..29
  read[20] = read[20] == 'A' ? 'C' : 'A';  // reference position 24, five bases before the end
  Threaded t(read);
  const std::size_t before = t.g->edgeCount();
  DanglingEndRecovery r(-1, &t.factory, t.g.get());
  // The branch has seven vertices (its branch vertex and the six k-mers with
  // the mismatch); minDanglingLength 7 wants eight.
  EXPECT_EQ(r.recoverDanglingTails(2, 7), 0);
  EXPECT_EQ(r.recoverDanglingTails(2, 4), 1);
  ASSERT_EQ(t.g->edgeCount(), before + 1);
  const auto& e = t.g->edgeList().back();
  EXPECT_EQ(kmerOf(e.source), read.substr(15, 6));  // the read's k-mer ending at the mismatch
  EXPECT_EQ(kmerOf(e.target), kRef.substr(20, 6));  // the reference k-mer ending at the base after it
  EXPECT_EQ(e.data.multiplicity, 1);
  EXPECT_FALSE(e.data.isRef);
  // Once joined, the rest of the branch aligns whole to the reference after the
  // join, which would rejoin at its own branch vertex: nothing to do.
  SeqKmerGraph::Vertex* tail = const_cast<SeqKmerGraph::Vertex*>(t.find(read.substr(20, 6)));
  EXPECT_EQ(r.recoverTail(tail, 2, 4), 0);
  // Undone, aligned again and merged twice: the second merge meets the edge
  // the first added, adds nothing and still counts as recovered.
  t.g->removeEdge(&t.g->edgeList().back());
  DanglingMergeInfo info;
  ASSERT_TRUE(r.alignTailToReference(tail, 2, 4, info));
  EXPECT_EQ(r.mergeTail(info), 1);
  EXPECT_EQ(r.mergeTail(info), 1);
  EXPECT_EQ(t.g->edgeCount(), before + 1);
  try {
    r.recoverTail(const_cast<SeqKmerGraph::Vertex*>(t.find(kRef.substr(0, 6))), 2, 4);
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "recover dangling tail for vertex out-degree > 0");
  }
  // The mismatch now reaches the sink, so it survives the reference-path
  // filter; the bases after it, a copy of the reference, do not.
  removeVerticesNotOnRefPaths(*t.g);
  EXPECT_NE(t.find(read.substr(15, 6)), nullptr);
  EXPECT_EQ(t.find(read.substr(20, 6)), nullptr);
}

// A weak edge (pruning count below the factor) cuts the tail: only the part
// between the branch and the weak edge is aligned, too short here.
TEST(DanglingEndRecoveryTest, WeakEdgeCutsTail) {
  std::string read = kRef.substr(4, 26);
  read[20] = read[20] == 'A' ? 'C' : 'A';
  Threaded t(read);
  for (auto& e : t.g->edgeList())
    if (kmerOf(e.target) == read.substr(18, 6)) e.data.sampleCounts.assign(1, 1);
  DanglingEndRecovery r(-1, &t.factory, t.g.get());
  std::vector<SeqKmerGraph::Vertex*> path;
  ASSERT_TRUE(r.walkUpToBranch(const_cast<SeqKmerGraph::Vertex*>(t.find(read.substr(20, 6))), 2, path));
  EXPECT_EQ(path.size(), 4u);  // the branch vertex and the three below it, above the weak edge
  EXPECT_EQ(r.recoverDanglingTails(2, 4), 0);
}

// A read whose first bases carry a mismatch joins the reference from nowhere;
// the head is spelled from reference bases up to the mismatch and joined there.
TEST(DanglingEndRecoveryTest, RecoversHead) {
  std::string read = kRef.substr(10, 24);  // reference 10..33
  read[4] = read[4] == 'A' ? 'C' : 'A';    // reference position 14
  Threaded t(read);
  const SeqKmerGraph::Vertex* head = t.find(read.substr(0, 6));
  ASSERT_NE(head, nullptr);
  ASSERT_TRUE(head->in.empty());
  const std::size_t vertices = t.g->vertexCount();
  DanglingEndRecovery r(-1, &t.factory, t.g.get());
  EXPECT_EQ(r.recoverDanglingHeads(2, 4), 1);
  EXPECT_TRUE(head->out.empty());  // replaced, and left in the graph
  EXPECT_EQ(t.g->vertexCount(), vertices + 2);
  const auto& e = t.g->edgeList().back();
  EXPECT_EQ(kmerOf(e.source), kRef.substr(8, 6));
  EXPECT_EQ(kmerOf(e.target), kRef.substr(9, 1) + read.substr(0, 5));
  removeVerticesNotOnRefPaths(*t.g);
  EXPECT_NE(t.find(read.substr(2, 6)), nullptr);  // the mismatch branch is on a reference path now
}
