// GraphPhaserTest.cpp: the graph phaser's three passes on hand-made
// haplotypes and genotypes, its allele table, and the linear solve behind
// passes 1 and 2.
#include <gtest/gtest.h>

#include <stdexcept>

#include "algo/annotator/phaser/GraphPhaser.h"
#include "algo/annotator/phaser/PhaserSites.h"

using phasertest::Region;

namespace {

using Row = std::vector<std::int32_t>;
// Marks a haplotype that run() lists under no allele of the site.
constexpr std::int32_t kMissing = -1;

struct SiteDef {
  int pos;
  std::vector<std::string> alts{"G"};
  std::string gt = "0/1";
};

struct Case {
  const char* name;
  // 0 runs the pattern windows and 1 the genotype windows; the whole-region cases use both 2 and
  // 9.
  std::uint32_t pass;
  std::vector<Row> haps;  // per haplotype, its allele ordinal at each site
  std::vector<SiteDef> sites;
  // PIDs use 1-based positions. Pass 0 names the first site where the two patterns differ, with
  // the allele of each ("100_C_G" for 1|2); the other passes name the group's first and last site
  // ("100_120").
  std::vector<std::string> want;  // per site "PID PGT", "" for unphased
  // Last minus first position, summed over the groups: 99 to 119 and 139 to 159 give 40.
  std::int32_t span;
};

// Sites with REF "A" at 99, 119, 139, 159 unless given otherwise.
std::vector<SiteDef> sitesWithGts(std::vector<std::string> gts) {
  std::vector<SiteDef> s;
  for (std::size_t i = 0; i < gts.size(); ++i) s.push_back({99 + 20 * static_cast<int>(i), {"G"}, gts[i]});
  return s;
}

// Adds all sites before the single phase() call. "S" has to match the sample under which
// Region::site stores the GT.
void run(const Case& c, Region& region, GraphPhaser& phaser) {
  for (std::size_t i = 0; i < c.sites.size(); ++i) {
    // allelehaps[o]: the haplotypes with ordinal o (the real ALTs come first).
    std::vector<Row> allelehaps(c.sites[i].alts.size() + 1);
    // Turns the rows per haplotype into lists per allele: at site 0, the rows {0, 0}, {0, 1}, {1,
    // 0} give {{0, 1}, {2}}.
    for (std::size_t h = 0; h < c.haps.size(); ++h) {
      if (c.haps[h][i] != kMissing) allelehaps[static_cast<std::size_t>(c.haps[h][i])].push_back(static_cast<std::int32_t>(h));
    }
    region.site(phaser, c.sites[i].pos, "A", c.sites[i].alts, allelehaps, c.sites[i].gt);
  }
  phaser.phase("S");
}

}  // namespace

TEST(GraphPhaserTest, PassesOnHandMadeHaplotypes) {
  // In the third-pattern case, haplotypes 1 to 3 read 10, 01, 10 over the first two sites, which
  // is two patterns. The third site makes them 101, 011, 100, so a new window starts there. Pass 0
  // takes PGT from the patterns, not from GT: in the lone-site case the 0/1 at 119 becomes 1|1,
  // because both patterns of its window carry the ALT.
  const Case cases[] = {
      // Pattern windows: at most two patterns besides REF-only haplotypes.
      {"patterns: opposite haplotypes", 0, {{0, 0}, {0, 1}, {1, 0}}, sitesWithGts({"0/1", "0/1"}),
       {"100_A_G 0|1", "100_A_G 1|0"}, 20},
      {"patterns: one pattern beside the all-REF one", 0, {{0, 0, 0}, {1, 0, 1}},
       sitesWithGts({"0/1", "0/0", "0/1"}), {"100_A_G 0|1", "100_A_G 0|0", "100_A_G 0|1"}, 40},
      {"patterns: a third pattern ends the window", 0,
       {{0, 0, 0, 0}, {1, 0, 1, 1}, {0, 1, 1, 0}, {1, 0, 0, 0}}, sitesWithGts({"0/1", "0/1", "1/1", "0/1"}),
       {"100_A_G 0|1", "100_A_G 1|0", "160_A_G 1|1", "160_A_G 0|1"}, 40},
      {"patterns: a lone site is left", 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}},
       sitesWithGts({"0/1", "0/1", "0/1"}), {"", "140_A_G 1|1", "140_A_G 0|1"}, 20},
      {"patterns: a missing haplotype and a multi-allelic site", 0, {{0, 0}, {1, 1}, {2, 0}, {1, kMissing}},
       {{99, {"C", "G"}, "1/2"}, {119, {"G"}, "0/1"}}, {"100_C_G 1|2", "100_C_G 1|0"}, 20},
      // Genotype windows: the genotypes as a whole-number mix of haplotypes.
      {"genotypes: opposite heterozygous sites", 1, {{0, 0}, {1, 0}, {0, 1}}, sitesWithGts({"0/1", "0/1"}),
       {"100_120 0|1", "100_120 1|0"}, 20},
      {"genotypes: phased GTs count as unphased", 1, {{0, 0}, {1, 0}, {0, 1}}, sitesWithGts({"1|0", "0|1"}),
       {"100_120 0|1", "100_120 1|0"}, 20},
      {"genotypes: a homozygous site", 1, {{0, 0}, {1, 1}, {1, 0}}, sitesWithGts({"1/1", "0/1"}),
       {"100_120 1|1", "100_120 0|1"}, 20},
      {"genotypes: an unsolvable site ends the window", 1, {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}},
       sitesWithGts({"0/1", "0/1", "1/1"}), {"100_120 0|1", "100_120 1|0", ""}, 20},
      {"genotypes: a site without a genotype is never in a window", 1,
       {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 0}}, sitesWithGts({"./.", "0/1", "0/1", "0/1"}),
       {"", "120_160 0|1", "120_160 1|0", "120_160 0|1"}, 40},
      {"genotypes: an allele the site lacks", 1, {{0, 0}, {1, 0}, {0, 1}}, sitesWithGts({"0/1", "0/2"}),
       {"", ""}, 0},
      // One mix over every site, or nothing.
      {"whole region", 2, {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}}, sitesWithGts({"0/1", "0/1", "0/1"}),
       {"100_140 0|1", "100_140 1|0", "100_140 0|1"}, 40},
      {"whole region: one unsolvable site leaves all", 9, {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}},
       sitesWithGts({"0/1", "0/1", "1/1"}), {"", "", ""}, 0},
      {"whole region: a missing genotype leaves all", 2, {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}},
       sitesWithGts({"0/1", ".", "0/1"}), {"", "", ""}, 0},
      {"whole region: one site", 2, {{0}, {1}}, sitesWithGts({"0/1"}), {""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region region;
    GraphPhaser phaser(static_cast<std::int32_t>(c.haps.size()), &region.records, c.pass);
    run(c, region, phaser);
    for (std::size_t i = 0; i < c.sites.size(); ++i) EXPECT_EQ(region.phaseOf(i), c.want[i]) << "site " << i;
    EXPECT_EQ(phaser.phasedSpan, c.span);
  }
}

TEST(GraphPhaserTest, AlleleTableOfTheSites) {
  Region region;
  GraphPhaser phaser(4, &region.records, 0);
  // The symbolic ALT and a removed one get no ordinal; haplotype 3 is listed
  // nowhere (missing), haplotype 2 twice at the last site (the first counts).
  region.site(phaser, 10, "A", {"G", "<NON_REF>"}, {{0, 2}, {1}, {}});
  // Haplotype 3 stands in the list of the removed ALT, so it counts as missing here too. "T" gets
  // ordinal 1 although its list has index 2.
  region.site(phaser, 20, "A", {"", "T"}, {{0}, {3}, {2, 1}});
  region.site(phaser, 30, "A", {"C", "G"}, {{0}, {1, 2}, {2}});
  EXPECT_EQ(phaser.vars, (Row{1, 2, 3}));
  // This counts the ALTs as passed in, symbolic and removed ones too; siteAlleleCounts has REF and
  // the real ALTs.
  EXPECT_EQ(phaser.siteAltCounts, (Row{2, 2, 2}));
  EXPECT_EQ(phaser.siteAlleleCounts, (Row{2, 2, 3}));
  ASSERT_EQ(phaser.hap_var_allele.size(), 4u);
  EXPECT_EQ(phaser.hap_var_allele[0], (Row{0, 0, 0}));
  EXPECT_EQ(phaser.hap_var_allele[1], (Row{1, 1, 1}));
  EXPECT_EQ(phaser.hap_var_allele[2], (Row{0, 1, 1}));
  // A missing haplotype is stored as 3, one past the two ALTs passed in, so it equals no real
  // ordinal of these sites.
  EXPECT_EQ(phaser.hap_var_allele[3], (Row{3, 3, 3}));

  std::vector<Allele> alts{region.allele("G")};
  // Four haplotypes have indices 0 to 3; the refused add leaves the table at three sites.
  EXPECT_THROW(phaser.add(alts, {{0}, {4}}), std::invalid_argument);
  EXPECT_EQ(phaser.vars.size(), 3u);
  GraphPhaser empty(2, &region.records, 1);
  region.records.clear();
  // The lists are valid this time; the call throws because the buffer holds no record for the
  // site.
  EXPECT_THROW(empty.add(alts, {{0}, {1}}), std::invalid_argument);
}

// solve() looks for whole, non-negative multiplicities x such that the paths, each taken x[i]
// times, add up to gts. Result 1 means one such mix, 2 none, and 0 that the paths cannot settle on
// one.
TEST(GraphPhaserTest, SolveMixesOfPaths) {
  struct SolveCase {
    const char* name;
    std::vector<Row> paths;
    Row gts;
    int result;
    Row x;
  };
  // {2, 0, 1, 1} asks for the first path twice at one entry and once at another. {1, 0, 0} would
  // need multiplicities 1 and -1. In the dependent case the first two paths and the last two both
  // add up to {1, 1, 1, 1}, and a path of zeros could be taken any number of times.
  const SolveCase cases[] = {
      {"exact mix", {{1, 0, 1, 0}, {0, 1, 0, 1}}, {1, 1, 1, 1}, 1, {1, 1}},
      {"twice one path", {{1, 0, 1, 0}, {0, 1, 0, 1}}, {2, 0, 2, 0}, 1, {2, 0}},
      {"no whole mix", {{1, 0, 1, 0}, {0, 1, 0, 1}}, {2, 0, 1, 1}, 2, {}},
      {"negative multiplicity", {{1, 1, 0}, {0, 1, 0}}, {1, 0, 0}, 2, {}},
      {"dependent paths", {{1, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}}, {1, 1, 1, 1}, 0, {}},
      {"a path without alleles", {{1, 0}, {0, 0}}, {1, 0}, 0, {}},
      {"no paths", {}, {1, 1}, 0, {}},
      {"paths shorter than the genotypes", {{1, 0}}, {1, 0, 1}, 2, {}},
  };
  for (const SolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The stale 7 shows that x is resized to one entry per path whatever the result, and emptied
    // when there are no paths.
    Row x{7};
    EXPECT_EQ(GraphPhaser::solve(c.paths, c.gts, x), c.result);
    EXPECT_EQ(x.size(), c.paths.size());
    if (c.result == 1) {
      EXPECT_EQ(x, c.x);
    }
  }
}
