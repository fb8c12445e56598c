// BuggyPhaserTest.cpp: the linking pass and the bitset grouping on sites of
// hand-made haplotypes: which sites share a PID and with which PGT, the sites
// left out, conflicts, and the sample and span bookkeeping.
#include <gtest/gtest.h>

#include <stdexcept>

#include "algo/annotator/phaser/BuggyPhaser.h"
#include "algo/annotator/phaser/PhaserSites.h"

using phasertest::Region;

namespace {

using Lists = std::vector<std::vector<std::int32_t>>;

// A biallelic A>G site whose ALT the listed haplotypes carry.
struct Site {
  int pos;
  Lists allelehaps;
  std::vector<std::string> alts{"G"};
};
Lists carried(std::vector<std::int32_t> haps) { return {{}, std::move(haps)}; }

struct Case {
  const char* name;
  std::int32_t haplotypes;
  std::int32_t ref;
  std::int32_t mode;
  std::vector<Site> sites;
  std::vector<std::string> want;  // per site "PID PGT", "" for unphased
  std::int32_t span;
};

}  // namespace

TEST(BuggyPhaserTest, PhaseGroupsOfHandMadeHaplotypes) {
  // Four haplotypes, the reference first, so haplotype 1 is the pivot.
  const Case cases[] = {
      {"one site", 4, 0, 2, {{99, carried({1})}}, {""}, 0},
      {"same haplotypes", 4, 0, 2, {{99, carried({1})}, {119, carried({1})}},
       {"100_A_G 0|1", "100_A_G 0|1"}, 20},
      {"complementary haplotypes", 4, 0, 2, {{99, carried({1})}, {119, carried({2, 3})}},
       {"100_A_G 0|1", "100_A_G 1|0"}, 20},
      {"carried by every non-reference haplotype", 4, 0, 2, {{99, carried({1, 2, 3})}, {119, carried({2})}},
       {"100_A_G 0|1", "100_A_G 0|1"}, 20},
      {"carried by none", 4, 0, 2, {{99, carried({})}, {119, carried({1})}}, {"100_A_G 0|1", "100_A_G 0|1"}, 20},
      {"opposite site joins its group", 4, 0, 2,
       {{99, carried({1})}, {119, carried({2, 3})}, {139, carried({1})}},
       {"100_A_G 0|1", "100_A_G 1|0", "100_A_G 0|1"}, 40},
      {"groups are never merged", 4, 0, 2,
       {{99, carried({1})}, {119, carried({1, 2})}, {139, carried({1})}, {159, carried({1, 2})}},
       {"100_A_G 0|1", "120_A_G 0|1", "100_A_G 0|1", "120_A_G 0|1"}, 80},
      // a and b split the haplotypes differently; c links to both, but b
      // would have to join the group a and c opened: the call writes nothing.
      {"conflict abandons the region", 4, 0, 2,
       {{99, carried({1})}, {119, carried({1, 2})}, {139, carried({1, 2, 3})}}, {"", "", ""}, 0},
      // An empty-bitset site opens a group but brings in no site that splits
      // the haplotypes otherwise than the group's: b is left unphased.
      {"empty-bitset site first", 4, 0, 2,
       {{99, carried({1, 2, 3})}, {119, carried({1})}, {139, carried({1, 2})}},
       {"100_A_G 0|1", "100_A_G 0|1", ""}, 20},
      // ... but a later empty-bitset site of the group links b again, which
      // is the conflict above.
      {"empty-bitset sites around a left-out site", 4, 0, 2,
       {{99, carried({1, 2, 3})}, {119, carried({1})}, {139, carried({1, 2})}, {159, carried({1, 2, 3})}},
       {"", "", "", ""}, 0},
      // A homozygous site before two heterozygous ones on opposite haplotypes:
      // b comes in through its own link to a, on the other haplotype.
      {"homozygous site before opposite sites", 3, 0, 2,
       {{99, carried({1, 2})}, {119, carried({1})}, {139, carried({2})}},
       {"100_A_G 0|1", "100_A_G 0|1", "100_A_G 1|0"}, 40},
      {"... and between them", 3, 0, 2,
       {{99, carried({1})}, {119, carried({1, 2})}, {139, carried({2})}},
       {"100_A_G 0|1", "100_A_G 0|1", "100_A_G 1|0"}, 40},
      {"reference haplotype not first", 3, 1, 2, {{99, carried({0})}, {119, carried({2})}},
       {"100_A_G 0|1", "100_A_G 1|0"}, 20},
      {"no reference haplotype", 2, -1, 2, {{99, carried({0})}, {119, carried({1})}},
       {"100_A_G 0|1", "100_A_G 1|0"}, 20},
      {"a symbolic ALT beside the real one; two real ALTs are skipped", 4, 0, 2,
       {{99, carried({1}), {"G", "<NON_REF>"}}, {119, {{}, {1}, {2}}, {"G", "T"}}, {139, carried({1})}},
       {"100_A_G 0|1", "", "100_A_G 0|1"}, 40},
      {"a removed ALT before the real one", 4, 0, 2,
       {{99, {{}, {2}, {1}}, {"", "G"}}, {119, carried({1})}}, {"100_A_G 0|1", "100_A_G 0|1"}, 20},
      {"no haplotype list for the real ALT", 3, 0, 2,
       {{99, {{}}, {"G"}}, {119, carried({1})}}, {"100_A_G 0|1", "100_A_G 0|1"}, 20},
      {"sets: an equal pair and an empty-bitset site", 4, 0, 1,
       {{99, carried({1, 2, 3})}, {119, carried({1})}, {139, carried({2, 3})}},
       {"100_A_G 1|1", "100_A_G 0|1", "100_A_G 1|0"}, 0},
      {"sets: the empty-bitset site later", 4, 0, 1,
       {{99, carried({2, 3})}, {119, carried({1})}, {139, carried({1, 2, 3})}},
       {"100_A_G 0|1", "100_A_G 1|0", "100_A_G 1|1"}, 0},
      {"sets: two bitsets besides the empty one", 4, 0, 1,
       {{99, carried({1, 2, 3})}, {119, carried({1})}, {139, carried({1, 2})}}, {"", "", ""}, 0},
      {"sets: a lone bitset without an empty one", 4, 0, 1,
       {{99, carried({1})}, {119, carried({1, 2})}, {139, carried({3})}},
       {"", "120_A_G 0|1", "120_A_G 1|0"}, 0},
      {"other modes do nothing", 4, 0, 0, {{99, carried({1})}, {119, carried({1})}}, {"", ""}, 0},
      {"other modes do nothing (3)", 4, 0, 3, {{99, carried({1})}, {119, carried({1})}}, {"", ""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region region;
    BuggyPhaser phaser(c.haplotypes, c.ref, &region.records, 0, c.mode);
    for (const Site& s : c.sites) region.site(phaser, s.pos, "A", s.alts, s.allelehaps);
    phaser.phase("S");
    for (std::size_t i = 0; i < c.sites.size(); ++i) EXPECT_EQ(region.phaseOf(i), c.want[i]) << "site " << i;
    EXPECT_EQ(phaser.phasedSpan, c.span);
  }
}

TEST(BuggyPhaserTest, BitsetsAndSignsOfSites) {
  Region region;
  BuggyPhaser phaser(4, 0, &region.records);
  EXPECT_EQ(phaser.mode, BuggyPhaser::kLinkMode);
  EXPECT_EQ(phaser.pivotHaplotype(), 1);
  region.site(phaser, 10, "A", {"G"}, carried({1, 3}));
  region.site(phaser, 20, "A", {"G"}, carried({2}));
  region.site(phaser, 30, "A", {"G", "T"}, {{}, {1}, {2}});  // skipped
  region.site(phaser, 40, "A", {"G"}, carried({0, 1, 2, 3}));
  ASSERT_EQ(phaser.hapSets.size(), 3u);
  EXPECT_EQ(phaser.hapSets[0], (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(phaser.hapSets[1], (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(phaser.hapSets[2], (std::vector<bool>(4, false)));
  EXPECT_EQ(phaser.siteRefs, (std::vector<std::int32_t>{1, -2, 4}));
  EXPECT_EQ(BuggyPhaser(3, 2, nullptr).pivotHaplotype(), 0);
}

TEST(BuggyPhaserTest, SiteIdOfLongAllelesAndEverySample) {
  Region region;
  BuggyPhaser phaser(3, 0, &region.records);
  region.site(phaser, 99, "ATT", {"A"}, carried({1}));
  region.site(phaser, 150, "C", {"CAG"}, carried({2}));
  // A tumor, then a normal sample: the same groups, each span counted twice.
  phaser.phase("tumor");
  phaser.phase("normal");
  for (const char* sample : {"tumor", "normal"}) {
    EXPECT_EQ(region.phaseOf(0, sample), "100_ATT_A 0|1") << sample;
    EXPECT_EQ(region.phaseOf(1, sample), "100_ATT_A 1|0") << sample;
  }
  EXPECT_EQ(region.phaseOf(0, "S"), "");
  EXPECT_EQ(phaser.phasedSpan, 2 * 51);
}

TEST(BuggyPhaserTest, BadCallsFailClearly) {
  Region region;
  BuggyPhaser phaser(3, 0, &region.records);
  std::vector<Allele> alts{region.allele("G")};
  // The site's record must be in the buffer before add.
  EXPECT_THROW(phaser.add(alts, carried({1})), std::invalid_argument);
  region.records.emplace_back();
  EXPECT_THROW(phaser.add(alts, carried({3})), std::invalid_argument);
  EXPECT_THROW(phaser.add(alts, carried({-1})), std::invalid_argument);
  EXPECT_TRUE(phaser.hapSets.empty());
  // Skipped sites are not checked: they are never looked at.
  std::vector<Allele> two{region.allele("G"), region.allele("T")};
  EXPECT_NO_THROW(phaser.add(two, {{}, {7}, {8}}));
  // A buffer emptied before phasing is a caller's fault, not silent loss.
  phaser.add(alts, carried({1}));
  phaser.add(alts, carried({1}));
  region.records.clear();
  EXPECT_THROW(phaser.phase("S"), std::logic_error);
}
