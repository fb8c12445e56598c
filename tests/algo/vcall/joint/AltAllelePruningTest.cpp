// AltAllelePruningTest.cpp: which alternate alleles of a crowded joint site
// survive, how "<NON_REF>" and spanning evidence count, and the renumbering
// of the inputs' alleles.
#include "algo/vcall/joint/AltAllelePruning.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// One input: its line (split in place), its ALT alleles with their site
// indices, and a sample map that uses every column unless told otherwise.
struct Input {
  Input(std::string text, std::vector<std::pair<std::string, int>> altIndices, std::vector<std::int32_t> map = {0})
      : line(std::move(text)), names(), sampleMap(std::move(map)) {
    EXPECT_EQ(VCFCache::Event::parse(&event, line.data()), 0);
    for (auto& [name, index] : altIndices) names.push_back(std::make_unique<std::string>(name));
    for (std::size_t i = 0; i < names.size(); ++i) {
      alts.emplace_back(names[i]->c_str(), static_cast<std::int32_t>(names[i]->size()));
      alts.back().extra = altIndices[i].second;
    }
  }
  PruneInput view() { return {&event, &alts, &sampleMap}; }

  std::string line;
  std::vector<std::unique_ptr<std::string>> names;
  std::vector<std::int32_t> sampleMap;
  VCFCache::Event event{};
  std::vector<Allele> alts;
};

std::vector<Allele> site(const std::vector<const char*>& texts) {
  std::vector<Allele> out;
  for (const char* t : texts) out.emplace_back(t, 0);
  return out;
}

std::string record(const char* alt, const char* samples) {
  return std::string("chr1\t100\t.\tA\t") + alt + "\t.\t.\t.\tGT:PL\t" + samples;
}

}  // namespace

TEST(AltAllelePruningTest, KeepsTheBestSupportedAndRenumbers) {
  // Support -30, -10, -10: with room for two, the earlier of the tied pair wins.
  Input c(record("C", "0/1:30,0,50"), {{"C", 1}});
  Input g(record("G", "0/1:10,0,50"), {{"G", 2}});
  Input t(record("T", "0/1:10,0,40"), {{"T", 3}});
  std::vector<Allele> alleles = site({"C", "G", "T"});
  std::vector<std::int32_t> scores, scratch;
  ASSERT_TRUE(pruneAltAlleles(2, alleles, {c.view(), g.view(), t.view()}, scores, scratch));
  ASSERT_EQ(alleles.size(), 2u);
  EXPECT_EQ(alleles[0].str(), "C");
  EXPECT_EQ(alleles[1].str(), "G");
  EXPECT_EQ(scores, (std::vector<std::int32_t>{0, 1, 2, -1}));
  EXPECT_EQ(g.alts[0].extra, 2);
  EXPECT_EQ(g.alts[0].length, 1);
  EXPECT_EQ(t.alts[0].extra, -1);
  EXPECT_EQ(t.alts[0].length, 0);

  // Nothing to prune: at most m alleles, or pruning switched off.
  alleles = site({"C", "G", "T"});
  EXPECT_FALSE(pruneAltAlleles(3, alleles, {c.view()}, scores, scratch));
  EXPECT_FALSE(pruneAltAlleles(0, alleles, {c.view()}, scores, scratch));
  EXPECT_EQ(alleles.size(), 3u);
}

TEST(AltAllelePruningTest, SupportPerSample) {
  std::vector<std::int32_t> scores(4, 0), scratch;
  // Best genotype homozygous REF: nothing; an unused column: nothing.
  Input ref(record("C", "0/0:0,20,200\t0/1:90,0,90"), {{"C", 1}}, {0, -1});
  sumLikelihoods(ref.event, ref.alts, ref.sampleMap, scores, scratch);
  EXPECT_EQ(scores, (std::vector<std::int32_t>{0, 0, 0, 0}));

  // Record C,<NON_REF> at a site C,G,T: "<NON_REF>" lends its evidence to G
  // (the lowest allele the record lacks), never to T. Genotypes in VCF
  // order: 0/0 0/1 1/1 0/2 1/2 2/2.
  Input nonRef(record("C,<NON_REF>", "0/2:40,35,90,0,60,90"), {{"C", 1}, {"<NON_REF>", 0}});
  sumLikelihoods(nonRef.event, nonRef.alts, nonRef.sampleMap, scores, scratch);
  EXPECT_EQ(scores, (std::vector<std::int32_t>{0, 0, -40, 0}));

  // A genotype holding both C and "<NON_REF>" adds to both, once each,
  // whatever the copy count; haploid PLs have one value per allele.
  scores.assign(4, 0);
  Input both(record("C,<NON_REF>", "1/2:40,35,90,30,10,90\t1:50,0,20"), {{"C", 1}, {"<NON_REF>", 0}}, {0, 1});
  sumLikelihoods(both.event, both.alts, both.sampleMap, scores, scratch);
  EXPECT_EQ(scores, (std::vector<std::int32_t>{0, -80, -30, 0}));

  // A record that carries every site allele: genotypes with "<NON_REF>" are
  // passed over, so the best counted one is 0/1.
  scores.assign(2, 0);
  Input full(record("C,<NON_REF>", "0/2:40,20,90,0,60,90"), {{"C", 1}, {"<NON_REF>", 0}});
  sumLikelihoods(full.event, full.alts, full.sampleMap, scores, scratch);
  EXPECT_EQ(scores, (std::vector<std::int32_t>{0, -20}));

  // A PL list of the wrong length names the record.
  Input bad(record("C", "0/1:30,0"), {{"C", 1}});
  try {
    sumLikelihoods(bad.event, bad.alts, bad.sampleMap, scores, scratch);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("chr1:100"), std::string::npos) << e.what();
  }
  // A PL value that is no number is refused, never read as 0.
  for (const char* sample : {"0/1:30,abc,20", "0/1:30,0x,20", "0/1:30,99999999999,20"}) {
    SCOPED_TRACE(sample);
    Input text(record("C", sample), {{"C", 1}});
    EXPECT_THROW(sumLikelihoods(text.event, text.alts, text.sampleMap, scores, scratch), std::runtime_error);
  }
  Input missing(record("C", "0/1:30,.,20"), {{"C", 1}});
  sumLikelihoods(missing.event, missing.alts, missing.sampleMap, scores, scratch);
}

TEST(AltAllelePruningTest, SpanningAllelesStandForTheStar) {
  // Site alleles C, G, "*". Input one carries two spanning deletions (site
  // index -1); per sample the one with the lower homozygous PL stands for
  // "*". Unsupported "*" is dropped with m = 2 and the spanning alleles go.
  Input span(record("ACC,AC", "1/2:50,40,60,45,30,0"), {{"ACC", -1}, {"AC", -1}});
  Input c(record("C", "1/1:90,30,0"), {{"C", 1}});
  Input g(record("G", "0/1:20,0,50"), {{"G", 2}});
  std::vector<std::int32_t> scores(4, 0), scratch;
  sumLikelihoods(span.event, span.alts, span.sampleMap, scores, scratch);
  EXPECT_EQ(scores, (std::vector<std::int32_t>{0, 0, 0, -50}));  // 2/2 is best

  std::vector<Allele> alleles = site({"C", "G", "*"});
  Input quiet(record("ACC,AC", "0/0:0,40,60,45,30,70"), {{"ACC", -1}, {"AC", -1}});
  ASSERT_TRUE(pruneAltAlleles(2, alleles, {c.view(), g.view(), quiet.view()}, scores, scratch));
  EXPECT_EQ(scores, (std::vector<std::int32_t>{0, 1, 2, -1}));
  EXPECT_EQ(quiet.alts[0].length, 0);
  EXPECT_EQ(quiet.alts[1].length, 0);
  EXPECT_EQ(c.alts[0].extra, 1);
}
