// SiteRecordTest.cpp: site records from VCF lines (classes, allele counts,
// slices), allele matching, filters, genotype codes and the stratifiers.
#include <gtest/gtest.h>

#include <string>

#include "algo/vareval/SiteRecord.h"
#include "algo/vareval/Stratifier.h"
#include "algo/vareval/VcfLines.h"

using namespace vareval;
using varevaltest::VcfLines;

namespace {
std::string text(const Slice& s) { return std::string(s.bases, s.length); }
}  // namespace

TEST(SiteRecordTest, ClassesCountsAndSlices) {
  struct Case {
    const char *ref, *alt;
    std::uint32_t flags;
    int count;
    const char* firstAlt;  // null: a one-byte symbolic code
  };
  const Case cases[] = {
      {"A", ".", 0, 0, "."},  // no alternate allele: the slice is "." itself
      {"A", "A", 0, 1, "A"},  // the REF again: counted, not classified
      {"A", "G", kSnp, 1, "G"},
      {"AT", "A", kIndel, 1, "A"},
      {"AT", "GC", kMnp, 1, "GC"},
      {"A", "<NON_REF>", kSymbolic, 1, nullptr},
      {"A", "G,.", kSnp, 1, "G"},  // a later "." is skipped
      {"A", "G,AT", kSnp | kIndel, 2, "G"},
      {"A", ".,G", kSnp, 1, ".,G"},  // a first "." takes the rest of the column
  };
  VcfLines lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.alt);
    const SiteRecord r = lines.record(c.ref, c.alt, "", "PASS", 3);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.altCount, c.count);
    EXPECT_EQ(r.track, 3);
    EXPECT_EQ(text(r.ref), c.ref);
    if (c.firstAlt)
      EXPECT_EQ(text(r.alt), c.firstAlt);
    else
      EXPECT_EQ(r.alt.length, 1);
  }
  const SiteRecord empty = makeSiteRecord(nullptr, -1);
  EXPECT_FALSE(empty.present());
  EXPECT_EQ(empty.flags, 0u);
  // Two symbolic names without a code are the same allele.
  EXPECT_TRUE(lines.record("A", "<FOO>").alt == lines.record("A", "<BAR>").alt);
}

TEST(SiteRecordTest, AllelesMatchAndMatchQuality) {
  VcfLines lines;
  const SiteRecord ag = lines.record("A", "G"), ga = lines.record("G", "A");
  EXPECT_TRUE(allelesMatch(ag, ga));  // REF and ALT swapped
  EXPECT_EQ(matchQuality(ag, ga), 1);
  EXPECT_EQ(matchQuality(ag, lines.record("A", "G")), 2);
  EXPECT_FALSE(allelesMatch(ag, lines.record("A", "T")));
  EXPECT_FALSE(allelesMatch(ag, lines.record("C", "T")));
  EXPECT_EQ(matchQuality(ag, lines.record("A", "AT")), 0);  // typed, of another type
  EXPECT_EQ(matchQuality(ag, lines.record("A", ".")), 1);   // untyped matches anything
  const SiteRecord multi = lines.record("A", "G,T");
  EXPECT_TRUE(allelesMatch(multi, lines.record("A", "T,G,GA")));
  EXPECT_FALSE(allelesMatch(multi, lines.record("A", "G")));
}

TEST(SiteRecordTest, FiltersAndGenotypeCodes) {
  VcfLines lines;
  for (const char* pass : {"PASS", ".", ""}) EXPECT_FALSE(isFiltered(lines.record("A", "G", "", pass))) << pass;
  for (const char* fail : {"pass", "LowQual", "PASS;LowQual"})
    EXPECT_TRUE(isFiltered(lines.record("A", "G", "", fail))) << fail;
  const SiteRecord r = lines.record("A", "G", "0/0\t0|1\t1/1:5\t./.\t1/2\t1\t.\t0/.");
  EXPECT_EQ(genotypeCodes(r), (std::vector<int>{1, 3, 2, 0, 3, -1, -1, -1}));
  EXPECT_EQ(genotypeCodes(lines.record("A", "G")), std::vector<int>{-1});  // sites-only
}

TEST(SiteRecordTest, TransitionsAreUpperCaseOnly) {
  EXPECT_TRUE(isTransition('A', 'G'));
  EXPECT_TRUE(isTransition('T', 'C'));
  EXPECT_FALSE(isTransition('A', 'C'));
  EXPECT_FALSE(isTransition('a', 'g'));
}

TEST(StratifierTest, ValuesAndClassification) {
  VcfLines lines;
  const std::vector<std::string> comps = {"comp", "dbsnp"}, evals = {"eval"};
  const std::set<std::int32_t> known = {1};
  CompRod compRod(&comps);
  Novelty novelty(&known);
  EXPECT_EQ(JexlExpression().values(), std::vector<std::string>{"none"});
  EXPECT_EQ(novelty.values(), (std::vector<std::string>{"all", "known", "novel"}));
  std::vector<char> marks;
  SitePair pair{lines.record("A", "G", "", "PASS", 0), makeSiteRecord(nullptr, 1)};
  compRod.classify(pair, marks);
  EXPECT_EQ(marks, (std::vector<char>{0, 1}));
  novelty.classify(pair, marks);  // no comp record: novel
  EXPECT_EQ(marks, (std::vector<char>{1, 0, 1}));
  pair.comp = lines.record("A", "G", "", "PASS", 1);
  novelty.classify(pair, marks);
  EXPECT_EQ(marks, (std::vector<char>{1, 1, 0}));
  pair.eval = makeSiteRecord(nullptr, 0);  // a comp record alone is novel, even of a known track
  novelty.classify(pair, marks);
  EXPECT_EQ(marks, (std::vector<char>{1, 0, 1}));
}
