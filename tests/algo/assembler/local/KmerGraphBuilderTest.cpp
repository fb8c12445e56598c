// KmerGraphBuilderTest.cpp: the k-mer store, the read list and the k-mer graph
// builder: ids and repeat counts against a Python oracle, threading rules,
// per-sample edge counts and the builder's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "algo/assembler/local/KmerFactory.h"
#include "algo/assembler/local/LocalAssemblyTestUtil.h"
#include "algo/assembler/local/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/local/ReadSequenceList.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace GRAPH;

namespace {

constexpr char kSampleA[] = "A";
constexpr char kSampleB[] = "B";

// A read list over strings the test keeps alive.
struct List {
  std::vector<std::unique_ptr<std::string>> texts;
  ReadSequenceList list{1, 0};
  const char* keep(const std::string& s) {
    texts.push_back(std::make_unique<std::string>(s));
    return texts.back()->c_str();
  }
  void ref(const std::string& s) { list.addSequence("ref", kUnnamedSample, keep(s), 0, static_cast<int32_t>(s.size()), 1, true); }
  void read(const std::string& s, const char* sample = kSampleA, int32_t start = 0, int32_t count = 1) {
    list.addSequence("read", sample, keep(s), start, static_cast<int32_t>(s.size()), count, false);
  }
};

std::string kmerOf(const SeqKmerGraph::Vertex& v) { return std::string(v.data.kmer->bases, v.data.kmer->length); }

const SeqKmerGraph::Edge* edgeOf(const SeqKmerGraph& g, const std::string& from, const std::string& to) {
  for (const auto& e : g.edgeList())
    if (kmerOf(*e.source) == from && kmerOf(*e.target) == to) return &e;
  return nullptr;
}

}  // namespace

TEST(KmerFactoryTest, BlocksIdsAndHashes) {
  KMerFactory f;
  EXPECT_EQ(f.blockCount(), 1u);
  EXPECT_EQ(f.usedInBlock(), 1u);  // the spare is taken at construction
  EXPECT_EQ(f.size(), 0u);
  std::mt19937_64 rng(3);
  const std::string text = asmtest::randomBases(rng, 2000);
  const uint64_t k = 12;
  std::vector<uint64_t> ids;
  for (std::size_t i = 0; i + k <= 300; ++i) {
    const char* at = text.data() + i;
    ids.push_back(f.findOrInsert(at, k, KMerFactory::hashOf(at, k)));
    if (i == 253) {
      EXPECT_EQ(f.blockCount(), 1u);  // 255 records taken
    } else if (i == 254) {
      EXPECT_EQ(f.blockCount(), 2u);  // the 256th allocates the next block at once
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i);  // no repeat in random 12-mers
  // Equal bytes elsewhere find the same id; the rolled hash is the hash.
  const std::string copy = text.substr(40, k);
  EXPECT_EQ(f.find(copy.data(), k, KMerFactory::hashOf(copy.data(), k)), 40);
  const uint64_t pow = [] { uint64_t p = 1; for (int i = 1; i < 12; ++i) p *= 33; return p; }();
  const uint64_t rolled = (f.entry(40).kmer->hash - KMerFactory::byteValue(text[40]) * pow) * 33 + KMerFactory::byteValue(text[52]);
  EXPECT_EQ(rolled, f.entry(41).kmer->hash);
  EXPECT_EQ(f.find("NNNNNNNNNNNN", k, KMerFactory::hashOf("NNNNNNNNNNNN", k)), -1);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(f.entry(0).next[j], -1);
}

TEST(ReadSequenceListTest, UsableStretches) {
  auto read = cliptest::makeRead("q", 100, "12M", "ACGTNACGTACG", {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30});
  ReadSequenceList list(4, 10);
  list.addRead(*read, 0, 12, read->getQuals());
  ASSERT_EQ(list.sequences.size(), 2u);
  EXPECT_EQ(list.sequences[0].start, 0);
  EXPECT_EQ(list.sequences[0].stop, 4);
  EXPECT_EQ(list.sequences[1].start, 5);
  EXPECT_EQ(list.sequences[1].stop, 12);
  EXPECT_STREQ(list.sequences[0].name, "q");
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(list.totalLength, 11);
  EXPECT_EQ(list.maxLength, 7);
  // A window from 2: bases are offset, qualities indexed like the read; a low
  // quality base ends a stretch, and so does an IUPAC code, read as N (it is
  // evidence for no one base); short stretches go.
  auto other = cliptest::makeRead("p", 100, "12M", "ACGTRACGTACG", {30, 30, 30, 30, 30, 30, 5, 30, 30, 30, 30, 30});
  list.addRead(*other, 2, 12, other->getQuals());
  ASSERT_EQ(list.sequences.size(), 3u);
  EXPECT_EQ(list.sequences[2].bases, other->getBases() + 2);
  EXPECT_EQ(list.sequences[2].start, 5);  // GTACG, after the R and the base of quality 5
  EXPECT_EQ(list.sequences[2].stop, 10);
  // Everything below the minimum quality adds nothing.
  auto poor = cliptest::makeRead("z", 100, "4M", "ACGT", {2, 2, 2, 2});
  const std::size_t before = list.sequences.size();
  const int64_t total = list.totalLength;
  list.addRead(*poor, 0, 4, poor->getQuals());
  EXPECT_EQ(list.sequences.size(), before);
  EXPECT_EQ(list.totalLength, total);
}

// Ids in first-seen order and repeat counts equal the oracle's, on reads with
// repeats, bases other than ACGT, stretches that start inside their bases and
// several samples.
TEST(KmerGraphBuilderTest, InterningAndRepeatsMatchOracle) {
  std::mt19937_64 rng(11);
  TempDir dir("asm_kmers");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const int32_t k = std::vector<int32_t>{3, 4, 7, 11, 15}[round % 5];
    List l;
    std::string ref = asmtest::randomBases(rng, 60 + rng() % 100);
    if (round % 3 == 0) ref.insert(30, std::string("CAGCAGCAGCAG"));
    l.ref(ref);
    std::ostringstream in;
    in << k << '\n' << "1 ref 0 " << ref.size() << ' ' << ref << '\n';
    for (int n = 0; n < 40; ++n) {
      const std::size_t at = rng() % (ref.size() - 20);
      std::string s = ref.substr(at, 20 + rng() % 40);
      for (char& c : s) {
        const unsigned x = rng() % 50;
        if (x == 0) c = 'N';
        else if (x == 1) c = 'a';
        else if (x == 2) c = "ACGT"[rng() % 4];
      }
      const int32_t start = static_cast<int32_t>(rng() % 4);
      const char* sample = n % 3 == 0 ? kSampleB : kSampleA;
      l.read(s, sample, start);
      in << "0 " << sample << ' ' << start << ' ' << s.size() << ' ' << s << '\n';
    }
    const std::string input = dir.file("in.txt");
    {
      std::ofstream f(input);
      f << in.str();
    }
    std::istringstream out(commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                         "/algo/assembler/local/kmer_oracle.py < " + input));
    std::vector<std::pair<std::string, int32_t>> want;
    std::string word;
    int32_t refRepeats = -1;
    while (out >> word) {
      int32_t n;
      out >> n;
      if (word == "refRepeats") refRepeats = n;
      else want.emplace_back(word, n);
    }
    KMerFactory factory;
    ReadSequenceKmerGraphBuilder builder(&factory, &l.list, k, false, 1, true);
    int32_t counter = 0;
    auto g = builder.buildGraph(&counter, 0);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(factory.size(), want.size());
    for (std::size_t id = 0; id < want.size(); ++id) {
      EXPECT_EQ(std::string(factory.entry(id).kmer->bases, k), want[id].first) << id;
      EXPECT_EQ(builder.repeatCounts[id], want[id].second) << want[id].first;
    }
    // Without permission, a repeating reference gives no graph.
    KMerFactory f2;
    ReadSequenceKmerGraphBuilder strict(&f2, &l.list, k, false, 1, false);
    EXPECT_EQ(strict.buildGraph(&counter, 0) == nullptr, refRepeats == 1);
    EXPECT_EQ(ReadSequenceKmerGraphBuilder::firstEntryRepeatsKmer(l.list, k), refRepeats == 1);
  }
}

// The check without the interning fails exactly where buildGraph does, also
// when the reference is too short and a read is the first entry checked.
TEST(KmerGraphBuilderTest, FirstEntryRepeatsKmerAsBuildGraphFinds) {
  struct Case {
    const char* ref;
    std::vector<const char*> reads;
    int32_t k;
  };
  const std::vector<Case> cases = {
      {"ACGTTGCAAC", {"AAAAAAA"}, 4},   // a repeating read does not count
      {"ACGTACGTTT", {}, 4},            // ACGT twice
      {"ACGTACGTTT", {}, 5},
      {"ACGNNNNACG", {}, 3},            // NNN twice
      {"ACG", {"CAGCAGCAG", "GGGGGG"}, 4},  // the first read stands in
      {"ACG", {"TTG", "CAGTCA"}, 4},
      {"ACGTAC", {}, 7},                // nothing long enough
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " k=" + std::to_string(c.k));
    List l;
    l.ref(c.ref);
    for (const char* r : c.reads) l.read(r);
    KMerFactory f;
    ReadSequenceKmerGraphBuilder strict(&f, &l.list, c.k, false, 1, false);
    int32_t counter = 0;
    EXPECT_EQ(ReadSequenceKmerGraphBuilder::firstEntryRepeatsKmer(l.list, c.k),
              strict.buildGraph(&counter, 0) == nullptr);
  }
}

TEST(KmerGraphBuilderTest, ThreadingRules) {
  // Entries of k - 1 usable bases are skipped; one of k gets a slot and is never threaded.
  {
    List l;
    l.ref("ACGTTGCAAC");
    l.read("GTTG");  // k = 4: one slot, no start position
    l.read("GTT");
    KMerFactory f;
    ReadSequenceKmerGraphBuilder b(&f, &l.list, 4, false, 1, false);
    ASSERT_EQ(b.samples.size(), 2u);
    EXPECT_EQ(b.samples[1].sequences.size(), 1u);
    EXPECT_EQ(b.samples[1].sequences[0]->kmerIds.size(), 1u);
    int32_t counter = 0;
    auto g = b.buildGraph(&counter, 0);
    EXPECT_EQ(g->vertexCount(), 7u);
    for (const auto& e : g->edgeList()) EXPECT_EQ(e.data.multiplicity, 1);
    EXPECT_EQ(b.toString(), "ReadThreadingAssembler{kmerSize=4}");
  }
  // A stretch from 5 still interns (and repeat-counts) the k-mers before it.
  {
    List l;
    l.ref("ACGTTGCAAC");
    l.read("CCCCAGGGCCCCA", kSampleA, 5);
    KMerFactory f;
    ReadSequenceKmerGraphBuilder b(&f, &l.list, 4, false, 1, true);
    EXPECT_EQ(b.samples[1].sequences[0]->kmerIds.size(), 10u);
    int32_t counter = 0;
    b.buildGraph(&counter, 0);
    EXPECT_EQ(b.repeatCounts[f.find("CCCC", 4, KMerFactory::hashOf("CCCC", 4))], 1);
  }
  // A reference of ten A bases repeats AAAA: no graph unless allowed; then the
  // repeated k-mer gets a new vertex at every visit.
  {
    List l;
    l.ref("AAAAAAAAAA");
    KMerFactory f;
    ReadSequenceKmerGraphBuilder strict(&f, &l.list, 4, false, 1, false);
    int32_t counter = 0;
    EXPECT_EQ(strict.buildGraph(&counter, 0), nullptr);
    EXPECT_TRUE(strict.samples.empty());
    KMerFactory f2;
    ReadSequenceKmerGraphBuilder loose(&f2, &l.list, 4, false, 1, true);
    auto g = loose.buildGraph(&counter, 0);
    EXPECT_EQ(g->vertexCount(), 7u);
    EXPECT_EQ(loose.uniqueVertices[0], nullptr);
    // The de Bruijn graph folds it into one vertex with a self-loop.
    KMerFactory f3;
    ReadSequenceKmerGraphBuilder db(&f3, &l.list, 4, false, 1, true);
    auto d = db.buildDeBruijnGraph(&counter, 0);
    ASSERT_EQ(d->vertexCount(), 1u);
    ASSERT_EQ(d->edgeCount(), 1u);
    EXPECT_EQ(d->edgeList().front().data.multiplicity, 6);
    EXPECT_EQ(d->edgeList().front().source, d->edgeList().front().target);
  }
  // A reference of one k-mer: one vertex, both reference ends.
  {
    List l;
    l.ref("ACGT");
    KMerFactory f;
    ReadSequenceKmerGraphBuilder b(&f, &l.list, 4, false, 1, false);
    int32_t counter = 5;
    auto g = b.buildGraph(&counter, 0);
    ASSERT_EQ(g->vertexCount(), 1u);
    EXPECT_EQ(g->getRefSource(), g->getRefSink());
    EXPECT_EQ(g->firstVertex()->data.id, 5u);
    EXPECT_EQ(counter, 6);
    EXPECT_EQ(g->firstVertex()->data.tag, '+');
  }
  // A read that starts with the reference's first k-mer starts at the source;
  // one that reaches that k-mer from elsewhere gets a vertex of its own.
  {
    List l;
    l.ref("ACGTTGCAAC");
    l.read("ACGTTGCA");
    l.read("GGACGTTG");
    KMerFactory f;
    ReadSequenceKmerGraphBuilder b(&f, &l.list, 4, false, 1, false);
    int32_t counter = 0;
    auto g = b.buildGraph(&counter, 0);
    int acgt = 0;
    for (const auto& v : g->vertexList()) acgt += kmerOf(v) == "ACGT";
    EXPECT_EQ(acgt, 2);
    EXPECT_EQ(edgeOf(*g, "ACGT", "CGTT")->data.multiplicity, 2);  // ref + first read (second read's ACGT is its own)
    EXPECT_EQ(g->getRefSource()->in.size(), 0u);
  }
  // Threading only from existing vertices: a read whose k-mers have none adds nothing.
  {
    List l;
    l.ref("ACGTTGCAAC");
    l.read("TTTTCCCCGGGG");
    KMerFactory f;
    ReadSequenceKmerGraphBuilder b(&f, &l.list, 4, true, 1, false);
    int32_t counter = 0;
    auto g = b.buildGraph(&counter, 0);
    EXPECT_EQ(g->vertexCount(), 7u);
  }
}

// Counts are kept per sample and folded after each sample: the pruning count
// is the smallest of the `capacity` best per-sample totals.
TEST(KmerGraphBuilderTest, PerSampleCounts) {
  List l;
  l.ref("ACGTTGCAAC");
  l.list.addSequence("activeAllele", kUnnamedSample, l.keep("ACGTTGCAAC"), 0, 10, 1000, false);
  l.read("ACGTTGCA", kSampleA);
  l.read("ACGTTGC", kSampleA);
  l.read("ACGTTG", kSampleB);
  for (int32_t capacity : {1, 2}) {
    KMerFactory f;
    ReadSequenceKmerGraphBuilder b(&f, &l.list, 4, false, capacity, false);
    int32_t counter = 0;
    auto g = b.buildGraph(&counter, 0);
    const auto* e = edgeOf(*g, "ACGT", "CGTT");
    // Reference and given haplotype share a sample: 1 + 1000; then 2, then 1.
    EXPECT_EQ(e->data.multiplicity, 1001 + 2 + 1);
    EXPECT_EQ(e->data.pruningCount(), capacity == 1 ? 1001 : 2);
    // An edge sample B never touched keeps its best earlier total (the flushed 0 goes).
    const auto* late = edgeOf(*g, "TTGC", "TGCA");
    EXPECT_EQ(late->data.pruningCount(), capacity == 1 ? 1001 : 1);
    std::ostringstream dot;
    writeDot(*g, dot, 0, false);
    EXPECT_NE(dot.str().find("label=\"1004/" + std::to_string(capacity == 1 ? 1001 : 2) + "\""), std::string::npos);
  }
}

// A read starting at a unique k-mer inside the reference also counts the
// reference edges it would have passed, up to k - 1 back, while they are the
// only way in and their bases agree.
TEST(KmerGraphBuilderTest, CountsBackwardsFromItsStart) {
  List l;
  l.ref("GGATCCGTTA");
  l.read("TCCGTTA");  // starts at TCCG; its k - 2 bases before ... agree with GATC, GGAT
  KMerFactory f;
  ReadSequenceKmerGraphBuilder b(&f, &l.list, 4, false, 1, false);
  int32_t counter = 0;
  auto g = b.buildGraph(&counter, 0);
  EXPECT_EQ(edgeOf(*g, "GGAT", "GATC")->data.multiplicity, 2);
  EXPECT_EQ(edgeOf(*g, "GATC", "ATCC")->data.multiplicity, 2);
  EXPECT_EQ(edgeOf(*g, "ATCC", "TCCG")->data.multiplicity, 2);
  EXPECT_EQ(edgeOf(*g, "TCCG", "CCGT")->data.multiplicity, 2);
  // The de Bruijn build does not count backwards.
  KMerFactory f2;
  ReadSequenceKmerGraphBuilder db(&f2, &l.list, 4, false, 1, false);
  auto d = db.buildDeBruijnGraph(&counter, 0);
  EXPECT_EQ(edgeOf(*d, "ATCC", "TCCG")->data.multiplicity, 1);
  EXPECT_FALSE(db.countBackwardsAtStart);
}

TEST(KmerGraphBuilderTest, Errors) {
  List l;
  l.ref("ACGTTGCAAC");
  KMerFactory f;
  EXPECT_THROW(ReadSequenceKmerGraphBuilder(&f, &l.list, 0, false, 1, false), std::runtime_error);
  int32_t counter = 0;
  try {
    ReadSequenceKmerGraphBuilder b(&f, &l.list, 4, false, 0, false);
    b.buildGraph(&counter, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "singleSampleCapacity <= 0");
  }
  // A second reference that runs into the first one's unique k-mers, and one that does not.
  l.ref("TTTTACGTTG");
  try {
    counter = 0;
    KMerFactory f2;
    ReadSequenceKmerGraphBuilder b(&f2, &l.list, 4, false, 1, false);
    b.buildGraph(&counter, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("unique vertex merged into the reference graph MV_", 0), 0u) << e.what();
    // The source k-mer is never re-entered: the second reference's ACGT is a
    // vertex of its own, which then runs into the unique CGTT.
    EXPECT_NE(std::string(e.what()).find("_ACGT -> MV_1_CGTT"), std::string::npos) << e.what();
  }
  List two;
  two.ref("ACGTTGCAAC");
  two.ref("GGGGCCCCAT");
  try {
    KMerFactory f3;
    ReadSequenceKmerGraphBuilder b(&f3, &two.list, 4, false, 1, false);
    counter = 0;
    b.buildGraph(&counter, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Found two refSources! prev: 0, new: 7 MV_7_GGGG");
  }
}

TEST(KmerGraphBuilderTest, ThreadingDumpAndEvidence) {
  List l;
  l.ref("ACGTTGCAAC");
  l.read("CGTTGGAA", kSampleA, 1);
  KMerFactory f;
  ReadSequenceKmerGraphBuilder b(&f, &l.list, 4, false, 1, false);
  int32_t counter = 0;
  testing::internal::CaptureStderr();
  auto g = b.buildGraph(&counter, 0x20);
  const std::string dump = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dump.rfind("threading_4.0.XXX_UNNAMED_XXX.ref_0_10.dot\ndigraph assemblyGraphs {\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("threading_4.1.A.read_1_8.dot\n"), std::string::npos);
  // Evidence: where each k-mer chosen occurs, the reference apart from the reads.
  std::vector<int32_t> nodeOf(f.size(), -1);
  nodeOf[f.find("GTTG", 4, KMerFactory::hashOf("GTTG", 4))] = 0;
  std::vector<std::string> hits;
  b.collectKmerEvidence(nodeOf, 1, [&](int32_t x, const SequenceForKmers* s, int32_t p) {
    hits.push_back(std::to_string(x) + ":" + s->name + ":" + std::to_string(p));
  });
  EXPECT_EQ(hits, (std::vector<std::string>{"0:ref:2", "1:read:1"}));
  KmerThreadingInfo info;
  b.getInvEvidence({0, 1, 2, 3, 4, 5, 6}, info);
  EXPECT_EQ(info.kmerSize, 4u);
  ASSERT_EQ(info.evidence.size(), 3u);  // TTGG, TGGA and GGAA of the read
  EXPECT_EQ(info.evidence[0].second, 2);
}
