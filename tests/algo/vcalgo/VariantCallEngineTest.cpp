// VariantCallEngineTest.cpp: the engine's gVCF blocks at GQ band bounds, records and
// shard borders, and the emit decision of calcQual in each emit mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/vcalgo/VariantCallEngine.h"
#include "readdata/ref/Contig.h"
#include "readdata/vcf/Allele.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

class BareCaller : public VariantCallAlgo {
 public:
  explicit BareCaller(AlgoContext* c) : VariantCallAlgo(c, "Bare") {}
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext*, int) override { return nullptr; }
};

// The engine base with an empty window step.
class BareEngine : public VariantCallAlgo::Engine {
 public:
  using Engine::Engine;
  void process(std::uint32_t, std::uint32_t) override {}
};

// One sample's gVCF over contig c1 (2000 bases), one shard at a time.
struct Gvcf {
  TempDir dir;
  AlgoContext run;
  AlgoContext thread;
  Contig contig{"c1", 0, 2000};
  std::unique_ptr<BareCaller> algo;
  std::unique_ptr<VariantCallAlgo::Engine> engine;
  std::vector<char> bases = std::vector<char>(2000, 'A');

  explicit Gvcf(int mode = VariantCallAlgo::kEmitGvcf) {
    run.tempDir = dir.path();
    algo = std::make_unique<BareCaller>(&run);
    algo->outputPath = dir.file("out.g.vcf");
    algo->samples = {"S1"};
    algo->inputIndexOfSample = algo->sampleOfInputIndex = {0};
    algo->emitMode = mode;
    algo->header.addEntry("contig", "c1", "length", "2000", nullptr);
    algo->setAnnotations({"none"});
    algo->init();
    thread = run;
    thread.contig = &contig;
    engine = std::make_unique<BareEngine>(&thread, algo.get());
    engine->refBases = bases;
    engine->refStart = 0;
    engine->refEnd = 2000;
  }

  void begin(std::uint32_t start, std::uint32_t end) {
    thread.shard.contig = "c1";
    thread.shard.start = start;
    thread.shard.end = end;
    engine->beginShard();
  }

  // Positions [from, to) with the GQ of the row (0, -gq/10, -gq/10 - 2).
  void sites(std::uint32_t from, std::uint32_t to, double gq) {
    std::vector<double> rows;
    std::vector<std::int32_t> depths(to - from, 7);
    for (std::uint32_t p = from; p < to; ++p) rows.insert(rows.end(), {0, -gq / 10, -gq / 10 - 2});
    engine->addGVCFSites(from, to, &bases[from], depths.data(), rows.data(), 2);
  }

  std::unique_ptr<VariantCallAlgo::Result> end() {
    std::unique_ptr<Algo::Result> r = engine->endShard();
    return std::unique_ptr<VariantCallAlgo::Result>(static_cast<VariantCallAlgo::Result*>(r.release()));
  }

  ~Gvcf() {
    if (algo->writer) algo->close();
  }
};

}  // namespace

TEST(VariantCallEngineTest, BlocksChangeAtBandBoundsAndTheFirstIsHeldBack) {
  Gvcf g;
  g.begin(0, 1000);
  g.sites(100, 110, 20);
  g.sites(110, 115, 70);
  const GQBlock& open = g.engine->openBlock;
  EXPECT_EQ(open.start, 110);
  EXPECT_EQ(open.end, 115);
  EXPECT_EQ(open.gqLow, 70);
  EXPECT_EQ(open.gqHigh, 80);
  EXPECT_EQ(g.engine->headBlock.start, 100);
  EXPECT_EQ(g.engine->headBlock.end, 110);
  EXPECT_EQ(g.engine->headBlock.gqLow, 20);
  EXPECT_EQ(g.engine->headBlock.gqHigh, 21);
  EXPECT_EQ(g.engine->headBlock.minPL, (std::vector<std::int32_t>{0, 20, 40}));
  // Adding positions already taken changes nothing.
  g.sites(105, 115, 99);
  EXPECT_EQ(open.GQs.size(), 5u);
  auto r = g.end();
  EXPECT_EQ(r->head.start, 100);
  EXPECT_EQ(r->tail.start, 110);
  EXPECT_EQ(r->tail.end, 115);
  EXPECT_EQ(r->size(), 1024 + 16 * 10 + 16 * 5);
  g.algo->processResult(g.thread.shard, std::move(r), 0);
}

// A band is [low, high): a GQ equal to the open block's high starts the next
// block, one equal to its low stays in it.
TEST(VariantCallEngineTest, GqAtABandBoundOfTheOpenBlock) {
  struct Case {
    double first, next;  // GQ of [100, 105), then of [105, 110)
    bool split;
    std::int32_t low, high;  // the band of the open block at the end
  };
  const Case cases[] = {
      {65, 70, true, 70, 80},        // the top of [60, 70)
      {59, 60, true, 60, 70},        // the top of the one-value band [59, 60)
      {95, 120, true, 99, INT_MAX},  // 99 (capped), the top of [90, 99)
      {65, 60, false, 60, 70},       // the bottom of [60, 70)
      {98, 90, false, 90, 99},       // the bottom of [90, 99)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.next));
    Gvcf g;
    g.begin(0, 1000);
    g.sites(100, 105, c.first);
    g.sites(105, 110, c.next);
    const GQBlock& open = g.engine->openBlock;
    EXPECT_EQ(open.start, c.split ? 105 : 100);
    EXPECT_EQ(open.end, 110);
    EXPECT_EQ(open.gqLow, c.low);
    EXPECT_EQ(open.gqHigh, c.high);
    EXPECT_EQ(open.GQs.back(), std::min<std::int32_t>(99, static_cast<std::int32_t>(c.next)));
    EXPECT_EQ(g.engine->headBlock.start, c.split ? 100 : -1);
  }
}

TEST(VariantCallEngineTest, GqAndPlOfARow) {
  struct Case {
    std::vector<double> row;
    std::int32_t gq, low, high;
    std::vector<std::int32_t> pl;
  };
  const Case cases[] = {
      {{0, -2.5, -5.0}, 25, 25, 26, {0, 25, 50}},
      {{0, -12, -13}, 99, 99, INT_MAX, {0, 120, 130}},
      {{-0.01, 0, -3}, 0, 0, 1, {0, 0, 30}},
      {{0, -6.5, -9}, 65, 60, 70, {0, 65, 90}},
  };
  for (const Case& c : cases) {
    Gvcf g;
    g.begin(0, 1000);
    std::int32_t depth = 3;
    g.engine->addGVCFSites(10, 11, &g.bases[10], &depth, c.row.data(), 2);
    const GQBlock& b = g.engine->openBlock;
    EXPECT_EQ(b.GQs, std::vector<std::int32_t>{c.gq});
    EXPECT_EQ(b.gqLow, c.low);
    EXPECT_EQ(b.gqHigh, c.high);
    EXPECT_EQ(b.minPL, c.pl);
    EXPECT_EQ(b.DPs, std::vector<std::int32_t>{3});
  }
}

TEST(VariantCallEngineTest, RecordsFlushTheOpenBlockAndTheNextStartsAfterThem) {
  Gvcf g;
  g.bases[108] = 'C';
  g.engine->refBases = g.bases;
  g.begin(0, 1000);
  g.sites(90, 100, 30);   // becomes the head at the next band
  g.sites(100, 105, 40);
  Allele ref(&g.bases[105], 3), alt("T", 1);
  std::vector<Allele> alts{alt};
  std::vector<GenotypeLikelihoods> gls(1);
  gls[0].gl = {-9, 0, -9};
  g.engine->annotate(105, ref, alts, gls, nullptr, 50, nullptr, nullptr);
  EXPECT_EQ(g.engine->openBlock.end, 105);
  EXPECT_EQ(g.engine->openBlock.start, 108);
  EXPECT_EQ(g.engine->openBlock.refBases, std::vector<char>{'C'});
  g.sites(105, 120, 40);
  EXPECT_EQ(g.engine->openBlock.start, 108);
  EXPECT_EQ(g.engine->openBlock.end, 120);
  EXPECT_EQ(g.engine->openBlock.refBases.size(), 12u);
  EXPECT_EQ(g.engine->openBlock.refBases[0], 'C');
  auto r = g.end();
  g.algo->processResult(g.thread.shard, std::move(r), 0);
  g.algo->close();
  std::string text = readFile(g.algo->outputPath);
  // The block [100, 105) was written by the engine, before the record.
  EXPECT_NE(text.find("c1\t101\t.\tA\t<NON_REF>\t.\t.\tEND=105\t"), std::string::npos) << text;
  EXPECT_NE(text.find("c1\t106\t.\tAAA\tT\t50.00\t.\t.\tGT:GQ:PL\t0/1:90:90,0,90"), std::string::npos)
      << text;
  EXPECT_LT(text.find("END=105"), text.find("\tAAA\t"));
}

TEST(VariantCallEngineTest, ShardBorders) {
  {
    // Nothing written: head and tail empty at the shard's end.
    Gvcf g;
    g.begin(0, 1000);
    auto r = g.end();
    EXPECT_EQ(r->head.start, 1000);
    EXPECT_EQ(r->head.end, 1000);
    EXPECT_EQ(r->tail.start, 1000);
    EXPECT_EQ(r->tail.end, 1000);
    g.algo->processResult(g.thread.shard, std::move(r), 0);
  }
  {
    // The contig's last shard leaves no open tail.
    Gvcf g;
    g.begin(1000, 2000);
    g.sites(1000, 1500, 20);
    g.sites(1500, 2000, 30);
    auto r = g.end();
    EXPECT_EQ(r->head.start, 1000);
    EXPECT_FALSE(r->tail.isOpen());
    g.algo->processResult(g.thread.shard, std::move(r), 0);
  }
}

TEST(VariantCallEngineTest, EmitDecisionByMode) {
  // One diploid sample; the ALT's posterior of absence is set by the data.
  auto decide = [](int mode, std::vector<std::vector<double>> gls, double emitConf, double& qual,
                   std::vector<Allele>& alts, bool& touched) {
    Gvcf g(VariantCallAlgo::kEmitVariant);
    std::vector<GenotypeLikelihoods> v;
    for (auto& gl : gls) {
      v.emplace_back();
      v.back().gl = gl;
    }
    Allele ref("A", 1);
    qual = -1;
    int r = g.engine->calcQual(ref, alts, v, qual, mode, 30, emitConf, 0, true);
    touched = qual != -1;
    return r;
  };
  double qual;
  bool touched;
  std::vector<Allele> alts{Allele("G", 1)};
  // A clear het call passes in every mode.
  for (int mode = 0; mode < 4; ++mode) {
    alts = {Allele("G", 1)};
    EXPECT_EQ(decide(mode, {{-20, 0, -20}}, 30, qual, alts, touched), 1) << mode;
    EXPECT_GT(qual, 30);
  }
  // A weak ALT: dropped in mode 0 (result 0), kept in gVCF mode.
  alts = {Allele("G", 1)};
  EXPECT_EQ(decide(0, {{-1.5, 0, -3}}, 30, qual, alts, touched), 0);
  EXPECT_EQ(alts[0].length, 0);
  alts = {Allele("G", 1)};
  EXPECT_EQ(decide(3, {{-1.5, 0, -3}}, 30, qual, alts, touched), 0);
  EXPECT_EQ(alts[0].length, 1);
  // A confident reference site: -1 in modes 1 and 2, 0 in 0 and 3.
  for (int mode = 0; mode < 4; ++mode) {
    alts = {Allele("G", 1)};
    int want = mode == 1 || mode == 2 ? -1 : 0;
    EXPECT_EQ(decide(mode, {{0, -6, -12}}, 30, qual, alts, touched), want) << mode;
    EXPECT_GT(qual, 30);
  }
  // No sample with data: 0, qual untouched.
  alts = {Allele("G", 1)};
  EXPECT_EQ(decide(1, {{}}, 30, qual, alts, touched), 0);
  EXPECT_FALSE(touched);
  // Two ALTs, only the second supported: the first is dropped, one emitted.
  alts = {Allele("C", 1), Allele("G", 1)};
  EXPECT_EQ(decide(0, {{-20, -30, -30, 0, -30, -20}}, 30, qual, alts, touched), 1);
  EXPECT_EQ(alts[0].length, 0);
  EXPECT_EQ(alts[1].length, 1);
}
