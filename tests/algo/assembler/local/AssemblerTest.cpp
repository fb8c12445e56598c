// AssemblerTest.cpp: the two k-mer assemblers on synthetic windows: the
// k-mer size loop and its retries, graph cleaning, both CIGAR steps, the
// multi-k-mer estimate, selection and bounds, read lists of long mate-linked
// reads, and graph dumps that dot accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/local/HCLocalAssembler.h"
#include "algo/assembler/local/LocalAssemblyTestUtil.h"
#include "algo/assembler/local/MultiKmerAssembler.h"
#include "algo/assembler/local/ReadSequenceList.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using asmtest::Reads;
using asmtest::Window;

namespace {

const std::vector<int32_t> kSizes{10, 25};

struct Region {
  std::mt19937_64 rng;
  Window w;
  Reads reads;
  explicit Region(uint64_t seed, std::size_t length = 300) : rng(seed), w(asmtest::randomBases(rng, length)) {}
  // 40 reads of 100 bases of each haplotype, an error in one base of about 300.
  void draw(const std::vector<std::string>& haps, int readsPerHap = 40, int len = 100) {
    asmtest::drawReads(rng, w, haps, readsPerHap, len, 300, reads);
  }
  std::unique_ptr<AssemblyResultSet> runHC(HCLocalAssembler& a) {
    auto list = a.makeReadSequenceList(reads.clips, w.refHap, {}, nullptr, 10);
    auto set = std::make_unique<AssemblyResultSet>();
    a.runLocalAssembly_(*list, w.refHap, *set);
    return set;
  }
  std::unique_ptr<AssemblyResultSet> runMK(MultiKmerAssembler& a) {
    auto list = a.makeReadSequenceList(reads.clips, w.refHap, {}, nullptr, 10, {});
    auto set = std::make_unique<AssemblyResultSet>();
    a.runLocalAssembly_(*list, w.refHap, *set);
    return set;
  }
};

bool has(const AssemblyResultSet& set, const std::string& bases) {
  for (const auto& h : set.haplotypes)
    if (std::string(h->bases, h->len) == bases) return cigarReferenceLength(h->cigar) == static_cast<int64_t>(set.haplotypes[0]->len);
  return false;
}

std::vector<int32_t> sizesOf(const std::vector<std::unique_ptr<GRAPH::AssemblyResult>>& results) {
  std::vector<int32_t> k;
  for (const auto& r : results) k.push_back(r->graph ? r->graph->kmerSize : -r->status);
  return k;
}

}  // namespace

TEST(HCLocalAssemblerTest, KmerSizesAndRetries) {
  Region r(1);
  std::string alt = r.w.ref;
  alt[150] = alt[150] == 'A' ? 'C' : 'A';
  r.draw({alt});
  HCLocalAssembler a(&kSizes, 10);
  EXPECT_EQ(a.toString(), "ReadThreadingAssembler{kmerSizes=[10 25 }");
  auto list = a.makeReadSequenceList(r.reads.clips, r.w.refHap, {}, nullptr, 10);
  EXPECT_EQ(sizesOf(a.assembleKmerSizes(*list, r.w.refHap)), (std::vector<int32_t>{10, 25}));
  // A size beyond the reference gives a result of status 0, which counts: no
  // retries; a size of the reference's length is tried.
  const std::vector<int32_t> big{300, 301};
  HCLocalAssembler b(&big, 10);
  const auto results = b.assembleKmerSizes(*list, r.w.refHap);
  EXPECT_EQ(sizesOf(results), (std::vector<int32_t>{300, 0}));
  // A reference that repeats every k-mer up to 72 bases: no graph (and no
  // message) for 10, 25, 35 ... 65; the sixth retry, 75, allows repeats.
  std::string periodic;
  while (periodic.size() < 80) periodic += "ACGTTGCA";
  struct {
    Window w;
  } rep{Window(periodic)};
  HCLocalAssembler c(&kSizes, 10);
  auto repList = c.makeReadSequenceList({}, rep.w.refHap, {}, nullptr, 10);
  EXPECT_EQ(sizesOf(c.assembleKmerSizes(*repList, rep.w.refHap)), (std::vector<int32_t>{75}));
  c.fixedKmerSizes = true;
  EXPECT_TRUE(c.assembleKmerSizes(*repList, rep.w.refHap).empty());
  AssemblyResultSet set;
  c.runLocalAssembly_(*repList, rep.w.refHap, set);
  EXPECT_EQ(set.getHaplotypeCount(), 1);
}

TEST(HCLocalAssemblerTest, GraphsAndCleaning) {
  Region r(3);
  std::string alt = r.w.ref;
  alt.erase(120, 6);
  r.draw({alt});
  HCLocalAssembler a(&kSizes, 10);
  auto list = a.makeReadSequenceList(r.reads.clips, r.w.refHap, {}, nullptr, 10);
  auto cleaned = a.createGraph(*list, r.w.refHap, 25, false, false);
  ASSERT_EQ(cleaned->status, 2);
  EXPECT_EQ(cleaned->graph->vertexCount(), 3u);  // the shared ends and the deleted bases
  // The sequence graph as converted, without cleaning.
  a.stopAtSeqGraph = true;
  auto raw = a.createGraph(*list, r.w.refHap, 25, false, false);
  EXPECT_EQ(raw->status, 2);
  EXPECT_GT(raw->graph->vertexCount(), 100u);
  // Reads that only repeat the reference: the graph collapses to the reference
  // path, given an empty vertex so that it keeps a source and a sink.
  Region same(4);
  same.draw({same.w.ref});
  HCLocalAssembler b(&kSizes, 10);
  auto sameList = b.makeReadSequenceList(same.reads.clips, same.w.refHap, {}, nullptr, 10);
  auto only = b.createGraph(*sameList, same.w.refHap, 25, false, false);
  ASSERT_EQ(only->status, 2);
  ASSERT_EQ(only->graph->vertexCount(), 2u);
  EXPECT_EQ(only->graph->firstVertex()->data.seq, same.w.ref);
  EXPECT_EQ(only->graph->nextVertex(only->graph->firstVertex())->data.seq, "");
  AssemblyResultSet set;
  b.runLocalAssembly_(*sameList, same.w.refHap, set);
  EXPECT_EQ(set.getHaplotypeCount(), 1);
}

TEST(HCLocalAssemblerTest, HaplotypesAndWarnings) {
  Region r(5);
  std::string a1 = r.w.ref, a2 = r.w.ref;
  a1[80] = a1[80] == 'G' ? 'T' : 'G';
  a1.insert(200, "ACGTTT");
  a2.erase(140, 12);
  r.draw({a1, a2});
  HCLocalAssembler a(&kSizes, 10);
  const auto set = r.runHC(a);
  EXPECT_TRUE(set->haplotypes[0]->isRef);
  EXPECT_TRUE(has(*set, a1));
  EXPECT_TRUE(has(*set, a2));
  // An empty reference: only the warning, only the reference.
  Window empty("");
  HCLocalAssembler b(&kSizes, 10);
  auto list = b.makeReadSequenceList({}, empty.refHap, {}, nullptr, 10);
  AssemblyResultSet none;
  testing::internal::CaptureStderr();
  b.runLocalAssembly_(*list, empty.refHap, none);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("HCAssembler WARN :Warning in Smith-Waterman: zero ref length"),
            std::string::npos);
  EXPECT_EQ(none.getHaplotypeCount(), 1);
  // The CIGAR utility of the module.
  SWBuffers buffers;
  const auto cigars = HCLocalAssembler::haplotypeCigars({{r.w.ref, true}, {a2, false}}, r.w.ref, 16, buffers);
  std::vector<uint32_t> direct;
  ASSERT_TRUE(computeHaplotypeCigar(r.w.ref.data(), 300, a2.data(), 288, direct));
  EXPECT_EQ(cigars.at(a2), cigarElementsToString(direct));
  EXPECT_TRUE(HCLocalAssembler::hasNCigar(parseCigar("5M3N5M")));
  EXPECT_FALSE(HCLocalAssembler::hasNCigar(parseCigar("5M3D5M")));
}

// Read lists: mate-linked clips of reads far longer than 1024 bases keep the
// mate-overlap rule over their whole length.
TEST(HCLocalAssemblerTest, ReadListOfLongMateLinkedReads) {
  Region r(6, 3000);
  Reads reads;
  const std::string first = r.w.ref.substr(0, 2000), second = r.w.ref.substr(1500, 1500);
  reads.add(1000, "2000M", first, std::vector<uint8_t>(2000, 30));
  reads.add(2500, "1500M", second, std::vector<uint8_t>(1500, 30));
  ASSERT_TRUE(linkMateClips(reads.clips[0], reads.clips[1]));
  HCLocalAssembler a(&kSizes, 25);  // the overlap's bases are capped at 20, below this
  testing::internal::CaptureStderr();
  auto list = a.makeReadSequenceList(reads.clips, r.w.refHap, {}, stderr, 10);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(list->sequences.size(), 3u);  // ref, then each read up to the overlap
  EXPECT_EQ(list->sequences[1].start, 0);
  EXPECT_EQ(list->sequences[1].stop, 1500);
  EXPECT_EQ(list->sequences[2].stop - list->sequences[2].start, 1000);
  EXPECT_EQ(list->maxLength, 1500);
  EXPECT_EQ(err.rfind("sorted read clips : \n 0:1001:r0\n", 0), 0u);
  EXPECT_NE(err.find(" Q:" + std::string(1500, '?') + std::string(500, '5') + "\n"), std::string::npos);
  // Pieces cut and qualified by the caller go in unchanged.
  const std::vector<uint8_t> quals(2000, 30);
  auto pieces = a.makeReadSequenceList({{reads.clips[0].read, 100, 1900, quals.data()}}, r.w.refHap, {}, 10);
  ASSERT_EQ(pieces->sequences.size(), 2u);
  EXPECT_EQ(pieces->sequences[1].stop, 1800);
}

// With `debug` the graphs of every stage are written to files named by the
// region and k-mer size, and Graphviz reads them all.
TEST(HCLocalAssemblerTest, DumpsAreGraphviz) {
  if (runCommand("dot -V >/dev/null 2>&1").status != 0) FAIL() << "graphviz is missing: scripts/setup installs it";
  Region r(7, 120);
  std::string alt = r.w.ref;
  alt[60] = alt[60] == 'A' ? 'C' : 'A';
  r.draw({alt}, 15, 60);
  TempDir dir("asm_dumps");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::vector<int32_t> k{25};
  HCLocalAssembler a(&k, 10);
  a.debug = true;
  MultiKmerAssembler m(10, 10);
  m.debug = true;
  testing::internal::CaptureStderr();
  r.runHC(a);
  r.runMK(m);
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::current_path(cwd);
  int files = 0;
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++files, all += " '" + entry.path().string() + "'";
  const CommandResult out = runCommand("dot -Tsvg" + all + " 2>&1 >/dev/null");
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "");
  EXPECT_TRUE(std::filesystem::exists(dir.file("chr1:1000-1120-sequenceGraph.25.0.0.raw_readthreading_graph.dot")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("sequenceGraph.25.5.final.dot")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("chr1:1000-1120-sequenceGraph.10.0.0.raw_readthreading_graph.dot")));
  EXPECT_GE(files, 14);
  EXPECT_NE(err.find("HCAssembler INFO :Using kmer size of 25 in read threading assembler"), std::string::npos);
}

TEST(MultiKmerAssemblerTest, HaplotypesBothCigarSteps) {
  for (bool iterative : {true, false}) {
    SCOPED_TRACE(iterative);
    // Variants of one haplotype close enough for reads to link them: the path
    // graph joins paths only where reads run through.
    Region r(8);
    std::string a1 = r.w.ref, a2 = r.w.ref;
    a1[180] = a1[180] == 'G' ? 'T' : 'G';
    a1.insert(220, "ACGTTT");
    a2.erase(140, 12);
    r.draw({a1, a2});
    MultiKmerAssembler m(10, 10);
    m.iterativeCigar = iterative;
    const auto set = r.runMK(m);
    EXPECT_TRUE(set->haplotypes[0]->isRef);
    EXPECT_TRUE(has(*set, a1));
    EXPECT_TRUE(has(*set, a2));
    EXPECT_EQ(m.maxKmerSize, 100);  // raised to the longest read
  }
}

TEST(MultiKmerAssemblerTest, SizesEstimateAndSelection) {
  // Reads longer than the reference: nothing but the reference.
  Region r(9, 120);
  r.draw({r.w.ref}, 10, 120);
  Reads longer;
  longer.add(1000, "150M", asmtest::randomBases(r.rng, 150));
  MultiKmerAssembler m(10, 10);
  auto list = m.makeReadSequenceList(longer.clips, r.w.refHap, {}, nullptr, 10, {});
  AssemblyResultSet set;
  m.runLocalAssembly_(*list, r.w.refHap, set);
  EXPECT_EQ(set.getHaplotypeCount(), 1);
  EXPECT_EQ(m.maxKmerSize, 150);
  // The estimate runs when the region's depth reaches the parameters' depth.
  Region d(10);
  d.draw({d.w.ref}, 60, 150);
  MultiKmerAssembler e(10, 10);
  KmerCoverageParam param;
  param.estimate(10, 2, 0.25, 1e-9, 80.0);
  e.setCoverageParam(param, param.depth);
  testing::internal::CaptureStderr();
  e.debugLevel = 4;
  d.runMK(e);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GT(e.minKmerSize, 10);
  EXPECT_GE(e.pruneFactor, 2);
  EXPECT_LE(e.pruneFactor, e.maxPruneFactor);
  EXPECT_NE(err.find("MultiKmerAssembler::runLocalAssembly_ minDp=" + std::to_string(param.depth) +
                     " af=0.250000 avgReadLen=150 minKmerSize=" + std::to_string(e.minKmerSize)),
            std::string::npos)
      << err.substr(0, 300);
  // No reads, so no read length: nothing to estimate from, nothing raised.
  MultiKmerAssembler bare(10, 10);
  bare.setCoverageParam(param, param.depth);
  bare.estimateParameters(0);
  EXPECT_EQ(bare.minKmerSize, 10);
  EXPECT_EQ(bare.pruneFactor, 2);
  // Too many candidates: the best supported are kept.
  Region s(11);
  std::string a1 = s.w.ref, a2 = s.w.ref;
  a1[100] = a1[100] == 'A' ? 'C' : 'A';
  a2[200] = a2[200] == 'A' ? 'C' : 'A';
  s.draw({a1}, 60);
  s.draw({a2}, 12);
  MultiKmerAssembler one(10, 10);
  one.maxHaplotypes = 1;
  const auto kept = s.runMK(one);
  EXPECT_EQ(kept->getHaplotypeCount(), 2);
  EXPECT_TRUE(has(*kept, a1));
  // Too many branch k-mers: the region is given up.
  MultiKmerAssembler few(10, 10);
  few.maxNonPathVertices = 2;
  testing::internal::CaptureStderr();
  const auto none = s.runMK(few);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to assemble chr1:1000-1300 due to big non_path_vertex_num"),
            std::string::npos);
  EXPECT_EQ(none->getHaplotypeCount(), 1);
}

// The estimate runs only for a region at least as deep as the coverage
// parameters' depth, and then exactly as estimateParameters does.
TEST(MultiKmerAssemblerTest, EstimateOnlyWhenDeep) {
  KmerCoverageParam param;
  param.estimate(10, 2, 0.25, 1e-9, 80.0);
  struct Case { int32_t depth; int32_t avgReadLen; bool estimated; };
  const Case cases[] = {
      {param.depth - 1, 150, false},  // one read short of the parameters' depth
      {param.depth, 150, true},       // just deep enough
      {param.depth + 40, 100, true},  // deeper, shorter reads
      {5, 100, false},                // far too shallow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + " read length " + std::to_string(c.avgReadLen));
    MultiKmerAssembler wrapped(10, 10), direct(10, 10);
    wrapped.setCoverageParam(param, c.depth);
    direct.setCoverageParam(param, c.depth);
    wrapped.estimateParametersIfDeep(c.avgReadLen);
    if (c.estimated) direct.estimateParameters(c.avgReadLen);
    EXPECT_EQ(wrapped.minKmerSize, direct.minKmerSize);
    EXPECT_EQ(wrapped.pruneFactor, direct.pruneFactor);
    // The deep cases do raise something, so the comparison means something.
    if (c.estimated) { EXPECT_GT(wrapped.minKmerSize, 10); }
  }
}

// An insertion longer than the long-indel tolerance keeps the fix-up passes
// dirty while reads still link across it (here up to k = 292): past the limit
// of the loop the region fails and keeps only its reference haplotype. A
// larger tolerance lets the insertion through.
TEST(MultiKmerAssemblerTest, FixupLoopIsBounded) {
  Region r(12, 300);
  std::string alt = r.w.ref;
  alt.insert(150, asmtest::randomBases(r.rng, 105));
  r.draw({alt}, 100, 300);
  MultiKmerAssembler m(10, 10);
  m.debugLevel = 1;
  m.fixupLimit = 200;
  testing::internal::CaptureStderr();
  const auto failed = r.runMK(m);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed->getHaplotypeCount(), 1);
  EXPECT_NE(err.find("k-mer path graph of chr1:1000-1300 still has loops or long indels at k-mer size 201"),
            std::string::npos)
      << err;
  MultiKmerAssembler bounded(10, 10);  // by the reference's length: not reached here
  EXPECT_GT(r.runMK(bounded)->getHaplotypeCount(), 1);
  MultiKmerAssembler tolerant(10, 10);
  tolerant.maxIndelLength = 1000;
  EXPECT_TRUE(has(*r.runMK(tolerant), alt));
}

// Odd input (N and lowercase bases in the reference and the reads, reads
// hanging over the window, repeats) never escapes the assemblers: the region
// keeps at least its reference haplotype.
TEST(LocalAssemblersTest, OddInputStaysInsideTheRegion) {
  std::mt19937_64 rng(13);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::string ref = asmtest::randomBases(rng, 60 + rng() % 200);
    for (char& c : ref) {
      const unsigned x = rng() % 40;
      if (x == 0) c = 'N';
      else if (x == 1) c = static_cast<char>(c + 32);
      else if (x < 4) c = 'A';
    }
    Window w(ref);
    Reads reads;
    for (int n = 0; n < 40; ++n) {
      const std::size_t len = 20 + rng() % 100;
      std::string s = asmtest::randomBases(rng, len);
      if (rng() % 2) {
        const std::size_t at = rng() % ref.size();
        s = ref.substr(at, len);
      }
      if (s.empty()) continue;
      for (char& c : s)
        if (rng() % 30 == 0) c = "NACGTa"[rng() % 6];
      reads.add(1000 + static_cast<int>(rng() % ref.size()), std::to_string(s.size()) + "M", s);
    }
    reads.sort();
    HCLocalAssembler a(&kSizes, 0);
    auto hcList = a.makeReadSequenceList(reads.clips, w.refHap, {}, nullptr, 10);
    AssemblyResultSet s1;
    EXPECT_NO_THROW(a.runLocalAssembly_(*hcList, w.refHap, s1));
    EXPECT_GE(s1.getHaplotypeCount(), 1);
    for (bool iterative : {true, false}) {
      MultiKmerAssembler m(static_cast<int32_t>(5 + rng() % 10), 0);
      m.iterativeCigar = iterative;
      m.pruneFactor = static_cast<int32_t>(rng() % 3);
      auto mkList = m.makeReadSequenceList(reads.clips, w.refHap, {}, nullptr, m.minKmerSize, {});
      AssemblyResultSet s2;
      EXPECT_NO_THROW(m.runLocalAssembly_(*mkList, w.refHap, s2));
      EXPECT_GE(s2.getHaplotypeCount(), 1);
    }
  }
}
