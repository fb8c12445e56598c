// KmerPathGraphTest.cpp: the k-mer path graph: building blocks, reference
// placement (32-bit), cycle and long-indel checks, chain merging, text form,
// path enumeration, and the conversion and k-mer growth of the multi-k-mer
// assembler.
#include <gtest/gtest.h>

#include <sstream>

#include "algo/assembler/local/GraphCleaning.h"
#include "algo/assembler/local/GraphTestUtil.h"
#include "algo/assembler/local/HaplotypeInfo.h"
#include "algo/assembler/local/KmerFactory.h"
#include "algo/assembler/local/KmerPathGraph.h"
#include "algo/assembler/local/KmerPathGraphFixup.h"
#include "algo/assembler/local/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/local/ReadSequenceList.h"

using namespace GRAPH;

namespace {

// Nodes 0 .. n-1 and paths given as (from, to, sequence, reference).
struct PathSpec {
  int from, to;
  std::string seq;
  bool ref = false;
};

void build(KmerPathGraph& g, int k, int nodes, const std::vector<PathSpec>& paths) {
  g.reset(k);
  for (int i = 0; i < nodes; ++i) g.addKmer();
  for (const PathSpec& p : paths) g.addPath(p.from, p.to, p.seq, p.ref);
}

std::string dumped(const KmerPathGraph& g) {
  std::ostringstream out;
  g.dump(out);
  return out.str();
}

std::string paths(const KmerPathGraph& g) {
  std::vector<HaplotypeInfo> out;
  g.enumeratePaths(out, 0);
  std::string s;
  for (const HaplotypeInfo& h : out)
    s += (h.seq.empty() ? "-" : h.seq) + (h.isRef ? "R" : "") + (h.hasRefSource ? "S" : "") + (h.hasRefSink ? "E" : "") + " ";
  return s;
}

}  // namespace

TEST(KmerPathGraphTest, BuildingBlocks) {
  KmerPathGraph g;
  EXPECT_EQ(g.k, 0);
  EXPECT_EQ(g.ref_source, -1);
  EXPECT_EQ(g.evidence_free, -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.allocNode(4), i);
  g.evidence[1].hits.push_back({nullptr, 7});
  g.reset(5);
  // Kept records are handed out again from the last one down, emptied.
  EXPECT_EQ(g.allocNode(6), 2);
  EXPECT_EQ(g.allocNode(6), 1);
  EXPECT_TRUE(g.evidence[1].hits.empty());
  EXPECT_EQ(g.evidence[1].len, 6);
  EXPECT_EQ(g.allocNode(6), 0);
  EXPECT_EQ(g.allocNode(6), 3);
  EXPECT_EQ(g.addKmer(), 0);
  EXPECT_EQ(g.addKmer(), 1);
  EXPECT_EQ(g.kmers[0].pos, -1);
  EXPECT_EQ(g.addPath(0, 1, "ACGTAC", true), 0);
  EXPECT_EQ(g.kmers[0].out_edges, std::vector<int32_t>{0});
  EXPECT_EQ(g.kmers[1].in_edges, std::vector<int32_t>{0});
  // Broken preconditions are runtime errors naming the condition.
  const std::pair<std::vector<int>, const char*> bad[] = {
      {{0, 1, 5}, "(int)curr.seq.size()>k"},
      {{-1, 1, 6}, "start_kmer_id >= 0 && start_kmer_id < (int)kmers.size()"},
      {{0, 2, 6}, "end_kmer_id >= 0 && end_kmer_id < (int)kmers.size()"}};
  for (const auto& [args, text] : bad) {
    try {
      g.addPath(args[0], args[1], std::string(args[2], 'A'), false);
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

TEST(KmerPathGraphTest, ReferencePlacement) {
  SequenceForKmers ref{"X", "ref", "ACGTACGTAC", 0, 10, 1, true};
  KmerPathGraph g;
  build(g, 3, 3, {{0, 1, "ACGTA", true}, {1, 2, "TACGT", true}});
  g.ref_source = 0, g.ref_sink = 2;
  for (int i = 0; i < 3; ++i) g.kmers[i].is_ref = true, g.kmers[i].ref_evidence_id = g.allocNode(3);
  g.evidence[0].hits = {{&ref, 0}, {&ref, 4}};  // the source's k-mer twice: not a unique start
  g.evidence[2].hits = {{&ref, 35000}};         // 32-bit positions (a long reference)
  g.kmers[1].pos = 9;                           // no hits: the position stays
  g.set_refidx_start_end();
  EXPECT_EQ(g.kmers[0].pos, 0);
  EXPECT_EQ(g.kmers[1].pos, 9);
  EXPECT_EQ(g.kmers[2].pos, 35000);
  EXPECT_FALSE(g.kmers[0].ref_start);
  EXPECT_TRUE(g.kmers[2].ref_end);
  g.ref_source = -1;
  try {
    g.set_refidx_start_end();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ref_source >= 0");
  }
  g.ref_source = 0;
  g.kmers[2].not_valid = true;
  try {
    g.set_refidx_start_end();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "!kmers[ref_sink].not_valid");
  }
}

TEST(KmerPathGraphTest, LoopsAndLongIndels) {
  KmerPathGraph diamond;
  build(diamond, 3, 4, {{0, 1, "AAAC"}, {0, 2, "AAAG"}, {1, 3, "AACT"}, {2, 3, "AAGT"}});
  EXPECT_FALSE(diamond.checkLoop());
  KmerPathGraph self;
  build(self, 3, 2, {{0, 1, "AAAC"}, {1, 1, "AACA"}});
  EXPECT_TRUE(self.checkLoop());
  EXPECT_TRUE(self.edges[1].loop);
  EXPECT_FALSE(self.edges[0].loop);
  KmerPathGraph dead;  // the only cycle lies among removed nodes and paths
  build(dead, 3, 3, {{1, 2, "AACG"}, {2, 1, "ACGA"}});
  dead.kmers[1].not_valid = dead.kmers[2].not_valid = true;
  dead.edges[0].not_valid = dead.edges[1].not_valid = true;
  EXPECT_FALSE(dead.checkLoop());
  // A non-reference edge into a reference node at positions 40000 and 40020:
  // its length disagrees with the distance by exactly the tolerance, then by one more.
  for (int extra : {100, 101}) {
    KmerPathGraph g;
    build(g, 3, 3, {{0, 1, std::string(23, 'A'), true}, {0, 1, std::string(23 + extra, 'C')}, {1, 2, "ACGT", true}});
    g.ref_source = 0, g.ref_sink = 2;
    g.kmers[0].is_ref = g.kmers[1].is_ref = g.kmers[2].is_ref = true;
    g.kmers[0].pos = 40000, g.kmers[1].pos = 40020, g.kmers[2].pos = 40021;
    EXPECT_EQ(g.checkLongIndel(100), extra == 101) << extra;
  }
  // A non-reference node is placed by the first edge that reaches it.
  KmerPathGraph placed;
  build(placed, 3, 3, {{0, 1, "AAAAA"}, {1, 2, "AAAAAAAA"}, {0, 2, "AAAAAA", true}});
  placed.ref_source = 0;
  placed.kmers[0].is_ref = placed.kmers[2].is_ref = true;
  placed.kmers[0].pos = 33000, placed.kmers[2].pos = 33006;
  EXPECT_TRUE(placed.checkLongIndel(0));  // 2 + 5 bases of path where the reference has 6
  EXPECT_EQ(placed.kmers[1].pos, 33002);
}

TEST(KmerPathGraphTest, MergeChains) {
  // source -> x -> y -> sink with paths 0, 1, 2, and with 2, 1, 0.
  for (bool reversed : {false, true}) {
    KmerPathGraph g;
    g.reset(3);
    for (int i = 0; i < 4; ++i) g.addKmer();
    std::vector<PathSpec> chain{{0, 1, "AAAC", true}, {1, 2, "AACG", true}, {2, 3, "ACGT", false}};
    if (reversed) std::reverse(chain.begin(), chain.end());
    for (const PathSpec& p : chain) g.addPath(p.from, p.to, p.seq, p.ref);
    g.ref_source = 0, g.ref_sink = 3;
    g.mergeChains();
    int valid = 0;
    for (const auto& e : g.edges) valid += e.not_valid ? 0 : 1;
    EXPECT_EQ(valid, 1);
    EXPECT_FALSE(g.edges[0].not_valid);
    EXPECT_EQ(g.edges[0].seq, "AAACGT");
    EXPECT_EQ(g.edges[0].start_kmer_id, 0);
    EXPECT_EQ(g.edges[0].end_kmer_id, 3);
    EXPECT_FALSE(g.edges[0].is_ref);
    EXPECT_EQ(g.kmers[0].out_edges, std::vector<int32_t>{0});
    EXPECT_EQ(g.kmers[3].in_edges, std::vector<int32_t>{0});
  }
  // Reference ends stay even when they pass through; an isolated self-loop goes.
  KmerPathGraph g;
  build(g, 3, 3, {{1, 0, "AAAC"}, {0, 2, "AACG"}, {2, 1, "ACGA"}});
  g.ref_source = 0, g.ref_sink = 1;
  KmerPathGraph loop;
  build(loop, 3, 1, {{0, 0, "AAAA"}});
  loop.ref_source = loop.ref_sink = -1;
  loop.mergeChains();
  EXPECT_TRUE(loop.kmers[0].not_valid);
  EXPECT_TRUE(loop.edges[0].not_valid);
  g.mergeChains();
  EXPECT_FALSE(g.kmers[0].not_valid);
  EXPECT_FALSE(g.kmers[1].not_valid);
  EXPECT_TRUE(g.kmers[2].not_valid);
}

TEST(KmerPathGraphTest, TextForm) {
  KmerPathGraph g;
  build(g, 3, 2, {{0, 1, std::string(33, 'A'), true}});
  g.ref_source = 0, g.ref_sink = 1;
  g.kmers[0].pos = 0, g.kmers[1].pos = 30;
  g.kmers[0].is_ref = g.kmers[1].is_ref = true;
  g.kmers[1].ref_end = true;
  g.kmers[0].ref_evidence_id = 0, g.kmers[0].evidence_id = 2;
  g.kmers[1].ref_evidence_id = 1, g.kmers[1].evidence_id = 3;
  EXPECT_EQ(dumped(g), "PathGraph_K3_KC2_EC1_RS0_RE1{\n"
                       "P0[0(0) " + std::string(33, 'A') + " 1(30)]R \n"
                       "> V0(0)[0,2]R > 0\n"
                       "0 > V1(30)[1,3]RE >\n"
                       "}\n");
  // Without valid edges: header, nodes, closing line; an adjacency check on
  // standard error reports (and only reports) lists naming removed paths.
  g.edges[0].not_valid = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(dumped(g), "PathGraph_K3_KC2_EC0_RS0_RE1{\n> V0(0)[0,2]R > 0\n0 > V1(30)[1,3]RE >\n}\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error : in edge 0 of kmer 0 is not valid\nerror : in edge 0 of kmer 1 is not valid\n");
  // The evidence lines, behind their switch.
  g.edges[0].not_valid = false;
  static const char kBases[] = "GGACGTTT";
  SequenceForKmers read{"S", "r1", kBases, 1, 8, 1, false};
  g.evidence.resize(4);
  g.evidence[2].len = 3;
  g.evidence[2].hits = {{&read, 2}};
  KmerPathGraph::dumpEvidence = true;
  const std::string text = dumped(g);
  KmerPathGraph::dumpEvidence = false;
  EXPECT_NE(text.find("E2: 1:2-5:8:r1:G|ACG|TTT \n"), std::string::npos) << text;
  EXPECT_TRUE(checkGraphFile("no/such/file"));  // the check is off
  // On, a missing file is an error for the caller, not the end of the process.
  KmerPathGraph::checkGraphFiles = true;
  EXPECT_THROW(checkGraphFile("no/such/file"), std::runtime_error);
  KmerPathGraph::checkGraphFiles = false;
}

TEST(KmerPathGraphTest, EnumeratePaths) {
  // Two sources into one node, whose paths are made once and copied to both;
  // a path that leaves the reference is no reference path even when it rejoins.
  KmerPathGraph g;
  build(g, 2, 5,
        {{0, 2, "AAC", true}, {1, 2, "GAC"}, {2, 3, "ACT", true}, {2, 4, "ACG"}, {4, 3, "CGT"}});
  g.kmers[0].is_ref = g.kmers[2].is_ref = g.kmers[3].is_ref = true;
  g.kmers[0].ref_start = g.kmers[3].ref_end = true;
  EXPECT_EQ(paths(g), "AACTRSE AACGTSE GACTE GACGTE ");
  // An isolated valid node: one empty path; a removed one: none.
  KmerPathGraph iso;
  build(iso, 2, 2, {});
  iso.kmers[1].not_valid = true;
  EXPECT_EQ(paths(iso), "- ");
  // A cycle reachable from a source: no paths rather than an endless walk.
  KmerPathGraph cyc;
  build(cyc, 2, 3, {{0, 1, "AAC"}, {1, 2, "ACG"}, {2, 1, "CGA"}});
  EXPECT_EQ(paths(cyc), "");
  testing::internal::CaptureStderr();
  std::vector<HaplotypeInfo> out;
  iso.enumeratePaths(out, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kmer 0*\n0 bases=,,score=0*.00000001\n");
}

namespace {

// k = 3: source ACG -> branch GTA -> ACC (the reference sink), and GTA -> TAT;
// the reference ACGTACC with its occurrences of the three reference k-mers.
struct Branching {
  const std::string reference = "ACGTACC";
  SequenceForKmers ref{"X", "ref", reference.c_str(), 0, 7, 1, true};
  KmerPathGraph g;
  explicit Branching(const std::string& alt = "GTATT") {
    build(g, 3, 4, {{0, 1, "ACGTA", true}, {1, 2, "GTACC", true}, {1, 3, alt}});
    g.ref_source = 0, g.ref_sink = 2;
    const int32_t offsets[] = {0, 2, 4};
    for (int i = 0; i < 3; ++i) {
      g.kmers[i].is_ref = true;
      g.kmers[i].ref_evidence_id = g.allocNode(3);
      g.evidence[g.kmers[i].ref_evidence_id].hits = {{&ref, offsets[i]}};
    }
    g.set_refidx_start_end();
  }
};

}  // namespace

// A clean pass links through a node with one way in even without evidence; a
// pass that is not clean only where the reference or a read runs through. The
// reference ends move to the records of the first and last K-mer.
TEST(KmerPathGraphFixupTest, LinksByEvidence) {
  for (bool clean : {true, false}) {
    SCOPED_TRACE(clean);
    Branching b;
    KmerPathGraph next;
    std::vector<HaplotypeInfo> haps;
    fixupKmerPathGraph(b.g, next, haps, b.reference, true, false, clean);
    EXPECT_EQ(next.k, 4);
    EXPECT_EQ(next.edges[next.kmers[next.ref_source].out_edges.front()].seq.substr(0, 4), "ACGT");
    EXPECT_EQ(paths(next), clean ? "ACGTACCRSE ACGTATTS " : "ACGTACCRSE GTATT ");
    EXPECT_TRUE(haps.empty());
  }
  // With debug every stage goes to standard error.
  Branching b;
  KmerPathGraph next;
  std::vector<HaplotypeInfo> haps;
  testing::internal::CaptureStderr();
  fixupKmerPathGraph(b.g, next, haps, b.reference, true, true, true);
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* stage : {"prev kmerpath graph:\nPathGraph_K3_", "After kmerpth add path:\nPathGraph_K4_",
                            "link vertex 1 to 2 with flag 6\n", "link vertex 1 to 4 with flag 4\n",
                            "After kmerpath add connect path:\n", "After kmerpth merge path:\n"})
    EXPECT_NE(err.find(stage), std::string::npos) << stage << "\n" << err;
}

// A path of exactly K bases becomes one record; left without links it is
// removed, and set aside as a dangling candidate in the late passes.
TEST(KmerPathGraphFixupTest, IsolatedRecords) {
  for (bool late : {false, true}) {
    Branching b("GTAT");
    KmerPathGraph next;
    std::vector<HaplotypeInfo> haps;
    fixupKmerPathGraph(b.g, next, haps, b.reference, late, false, false);
    EXPECT_EQ(paths(next), "ACGTACCRSE ");
    ASSERT_EQ(haps.size(), late ? 1u : 0u);
    if (late) {
      EXPECT_EQ(haps[0].seq, "GTAT");
      EXPECT_FALSE(haps[0].hasRefSource || haps[0].hasRefSink || haps[0].isRef);
    }
  }
  // Reference occurrences that contradict the graph are an error of the region, not an abort.
  Branching bad;
  const std::string other = "ACGCCCC";
  SequenceForKmers s{"X", "ref", other.c_str(), 0, 7, 1, true};
  bad.g.evidence[bad.g.kmers[0].ref_evidence_id].hits = {{&s, 0}};
  KmerPathGraph next;
  std::vector<HaplotypeInfo> haps;
  try {
    fixupKmerPathGraph(bad.g, next, haps, other, true, false, true);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "out_idx >= 0");
  }
}

// The pruned de Bruijn graph of a reference and reads with a SNP becomes a
// path graph of its branch k-mers; growing it keeps both haplotypes.
TEST(KmerPathGraphFixupTest, ConvertAndGrow) {
  const std::string ref = "TGCATCGGATTACCGTAGCTAAGCTTGACGG";
  std::string alt = ref;
  alt[15] = 'C';  // no k-mer of the alternative repeats one of the reference
  ReadSequenceList list(5, 0);
  list.addSequence("ref", kUnnamedSample, ref.data(), 0, static_cast<int32_t>(ref.size()), 1, true);
  for (int i = 0; i < 3; ++i) list.addSequence("read", "S", alt.data(), 0, static_cast<int32_t>(alt.size()), 1, false);
  KmerPathGraph g;
  {
    KMerFactory factory;
    ReadSequenceKmerGraphBuilder builder(&factory, &list, 5, false, 1, true);
    int32_t counter = 0;
    auto kg = builder.buildDeBruijnGraph(&counter, 0);
    pruneLowWeightChains(2, *kg);
    convertKmerGraphToKmerPathGraph(factory, *kg, g, builder);
  }
  // Source, the k-mer before the SNP, the one after it, sink; reference
  // evidence j and read evidence 4 + j of node j.
  EXPECT_EQ(dumped(g), "PathGraph_K5_KC4_EC4_RS0_RE3{\n"
                       "P0[0(0) TGCATCGGATTACCG 1(10)]R \n"
                       "P1[1(10) TACCGTAGCTA 2(16)]R \n"
                       "P2[1(10) TACCGCAGCTA 2(16)]  \n"
                       "P3[2(16) AGCTAAGCTTGACGG 3(26)]R \n"
                       "> V0(0)[0,4]RS > 0\n"
                       "0 > V1(10)[1,5]R > 1 2\n"
                       "1 2 > V2(16)[2,6]R > 3\n"
                       "3 > V3(26)[3,7]RE >\n"
                       "}\n");
  EXPECT_EQ(g.evidence[5].hits.size(), 3u);  // the branch k-mer in the three reads
  {
    KMerFactory factory;
    ReadSequenceKmerGraphBuilder builder(&factory, &list, 5, false, 1, true);
    int32_t counter = 0;
    auto kg = builder.buildDeBruijnGraph(&counter, 0);
    pruneLowWeightChains(2, *kg);
    testing::internal::CaptureStderr();
    dumpKmerPathGraph(factory, *kg, builder);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), dumped(g));
  }
  EXPECT_FALSE(g.checkLoop());
  EXPECT_FALSE(g.checkLongIndel(0));
  EXPECT_EQ(nextTopologyChange(g, 100), 5);  // a node with both ways in and out: now
  KmerPathGraph next;
  std::vector<HaplotypeInfo> haps;
  fixupKmerPathGraph(g, next, haps, ref, true, false, true);
  std::vector<HaplotypeInfo> out;
  next.enumeratePaths(out, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].seq, ref);
  EXPECT_TRUE(out[0].isRef && out[0].hasRefSource && out[0].hasRefSink);
  EXPECT_EQ(out[1].seq, alt);
  EXPECT_EQ(nextTopologyChange(next, 100), 6);
  // Only sources and sinks left: nothing changes before the limit.
  KmerPathGraph flat;
  build(flat, 3, 4, {{0, 1, "ACGTA"}, {2, 3, "GGGCC"}});
  EXPECT_EQ(nextTopologyChange(flat, 100), 100);
  // A k-mer graph without branch k-mers or without a reference is refused.
  graphtest::KmerGraphFixture ring({"AAAC", "AACA", "ACAA"});
  ring.edge(0, 1, 1), ring.edge(1, 2, 1), ring.edge(2, 0, 1);
  ReadSequenceList empty(4, 0);
  ReadSequenceKmerGraphBuilder none(&ring.factory, &empty, 4, false, 1, true);
  KmerPathGraph pg;
  try {
    convertKmerGraphToKmerPathGraph(ring.factory, *ring.g, pg, none);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "non_path_vertex_num > 0");
  }
}
