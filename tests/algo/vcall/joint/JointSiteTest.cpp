// JointSiteTest.cpp: one input's record rewritten into a joint site's allele
// order (likelihoods, AD, SAC, DP and the passed-through values), the count
// errors of bad inputs, and the merge of single-breakend alleles by their
// BNDHAP sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/CigarUtils.h"
#include "algo/vcall/joint/JointSite.h"

using joint::Event;
using joint::GenotypeAttr;

namespace {

// A parsed data line that owns its text.
struct Line {
  explicit Line(const std::string& text) : buffer(text.begin(), text.end()) {
    buffer.push_back('\0');
    EXPECT_EQ(VCFCache::Event::parse(&event, buffer.data()), 0) << text;
  }
  std::vector<char> buffer;
  VCFCache::Event event;
};

// A record of sample columns `samples` at position 100 (POS 101).
std::unique_ptr<Line> record(const std::string& ref, const std::string& alt, const std::string& format,
                             const std::vector<std::string>& samples, const std::string& info = ".") {
  std::string text = "c1\t101\t.\t" + ref + "\t" + alt + "\t.\t.\t" + info + "\t" + format;
  for (const std::string& s : samples) text += "\t" + s;
  return std::make_unique<Line>(text);
}

// The event of `line` with the given site index per ALT.
Event eventOf(const Line& line, const std::vector<int>& siteIndexes) {
  Event v;
  v.fill(&line.event);
  EXPECT_EQ(v.alts.size(), siteIndexes.size());
  for (std::size_t j = 0; j < v.alts.size() && j < siteIndexes.size(); ++j) v.alts[j].extra = siteIndexes[j];
  return v;
}

struct Merged {
  std::vector<std::int32_t> alleleMap;
  std::vector<GenotypeLikelihoods> gls;
  std::vector<GenotypeAttr> attrs;
};

// Merges `v` at a site of n ALTs; every sample column maps to itself.
Merged merge(const Event& v, int n, int samples, std::vector<std::int32_t> sampleMap = {}) {
  Merged m;
  m.alleleMap.assign(static_cast<std::size_t>(n) + 1, -7);
  m.gls.assign(static_cast<std::size_t>(samples), GenotypeLikelihoods());
  m.attrs.assign(static_cast<std::size_t>(samples), GenotypeAttr());
  if (sampleMap.empty())
    for (int s = 0; s < samples; ++s) sampleMap.push_back(s);
  std::vector<std::int32_t> scratch;
  joint::mergeGenotypes(v, sampleMap, m.alleleMap, scratch, m.gls, m.attrs);
  return m;
}

std::vector<double> scaled(const std::vector<double>& pls) {
  std::vector<double> out;
  for (double p : pls) out.push_back(-0.1 * p);
  return out;
}

}  // namespace

TEST(JointSiteTest, EventAllelesFromTheAltColumn) {
  Line a("c1\t5\t.\tACT\tA,<NON_REF>,<*:DEL>,AC\t.\t.\t.");
  Event v;
  v.fill(&a.event);
  ASSERT_EQ(v.alts.size(), 4u);
  EXPECT_EQ(std::string(v.ref, static_cast<std::size_t>(v.refLen)), "ACT");
  EXPECT_EQ(v.alts[0].str(), "A");
  EXPECT_TRUE(joint::isSymbolic(v.alts[1]));
  EXPECT_EQ(v.alts[1].bases[0], Allele::kNonRefCode);
  EXPECT_EQ(v.alts[2].bases[0], Allele::kDeletionCode);
  EXPECT_EQ(v.alts[3].str(), "AC");
  Line none("c1\t5\t.\tA\t.\t.\t.\t.");
  v.fill(&none.event);
  EXPECT_TRUE(v.alts.empty());
  v.fill(nullptr);
  EXPECT_EQ(v.record, nullptr);
  EXPECT_TRUE(v.alts.empty());
}

TEST(JointSiteTest, MissingSiteAllelesTakeNonRefOrRefEvidence) {
  // A reference block at a site with ALTs G and T: both stand for <NON_REF>.
  auto block = record("A", "<NON_REF>", "GT:DP:GQ:MIN_DP:PL", {"0/0:12:30:9:0,30,300"}, "END=110");
  Merged m = merge(eventOf(*block, {0}), 2, 1);
  EXPECT_EQ(m.alleleMap, (std::vector<std::int32_t>{0, 1, 1}));
  EXPECT_EQ(m.gls[0].ploidy, 2);
  EXPECT_EQ(m.gls[0].gl, scaled({0, 30, 300, 30, 300, 300}));
  EXPECT_TRUE(m.attrs[0].AD.empty());
  EXPECT_EQ(m.attrs[0].DP, 9);  // MIN_DP wins, and is passed through; GQ is not
  EXPECT_EQ(m.attrs[0].others, (std::vector<std::pair<std::string, std::string>>{{"MIN_DP", "9"}}));

  // A to G without <NON_REF> at a site with G and T: T takes REF's values.
  auto snp = record("A", "G", "GT:AD:DP:PL:SB", {"0/1:5,7:12:40,0,50:1,2,3,4"});
  m = merge(eventOf(*snp, {1}), 2, 1);
  EXPECT_EQ(m.alleleMap, (std::vector<std::int32_t>{0, 1, 0}));
  EXPECT_EQ(m.gls[0].gl, scaled({40, 0, 50, 40, 0, 40}));
  EXPECT_EQ(m.attrs[0].AD, (std::vector<std::int32_t>{5, 7, 5}));
  EXPECT_EQ(m.attrs[0].DP, 12);
  EXPECT_EQ(m.attrs[0].others, (std::vector<std::pair<std::string, std::string>>{{"SB", "1,2,3,4"}}));

  // Site order differs from the record's: the site's T is the record's 2nd ALT.
  auto two = record("A", "G,T,<NON_REF>", "GT:AD:SAC:PL",
                    {"1/2:1,4,6,0:1,0,2,2,3,3,0,0:90,50,60,40,0,45,99,70,80,99"});
  m = merge(eventOf(*two, {2, 1, 0}), 3, 1);
  EXPECT_EQ(m.alleleMap, (std::vector<std::int32_t>{0, 2, 1, 3}));
  EXPECT_EQ(m.attrs[0].AD, (std::vector<std::int32_t>{1, 6, 4, 0}));
  EXPECT_EQ(m.attrs[0].SAC, (std::vector<std::int32_t>{1, 0, 3, 3, 2, 2, 0, 0}));
  // Site genotypes 0/0 0/1 1/1 0/2 1/2 2/2 0/3 1/3 2/3 3/3 in record numbers.
  EXPECT_EQ(m.gls[0].gl, scaled({90, 40, 45, 50, 0, 60, 99, 80, 70, 99}));
}

TEST(JointSiteTest, PloidyMissingValuesAndUnusedColumns) {
  auto rec = record("A", "G,<NON_REF>", "GT:AD:DP:PL",
                    {"1:.:7:30,0,60", "0/1/1:2,3,0:5:" + std::string("0,1,2,3,4,5,6,7,8,9"), "0/0:3,0,0:3:0,9,90,9,90,90"});
  Merged m = merge(eventOf(*rec, {1, 0}), 2, 3);
  // Haploid: n + 1 likelihoods; triploid: (n + 3) choose 3.
  EXPECT_EQ(m.gls[0].ploidy, 1);
  EXPECT_EQ(m.gls[0].gl, scaled({30, 0, 60}));
  EXPECT_EQ(m.attrs[0].AD, (std::vector<std::int32_t>{0, 0, 0}));  // "." is zeros
  EXPECT_EQ(m.gls[1].ploidy, 3);
  EXPECT_EQ(m.gls[1].gl.size(), 10u);
  EXPECT_EQ(m.gls[1].gl[3], -0.1 * 3);  // 1/1/1 of the site is 1/1/1 of the record
  EXPECT_EQ(m.gls[1].gl[9], -0.1 * 9);  // 2/2/2 takes <NON_REF>'s 2/2/2

  // A column whose merged index is negative is left out entirely.
  m = merge(eventOf(*rec, {1, 0}), 1, 3, {-1, 2, 0});
  EXPECT_TRUE(m.gls[1].gl.empty());
  EXPECT_EQ(m.gls[2].ploidy, 3);
  EXPECT_EQ(m.gls[0].gl, scaled({0, 9, 90}));

  // PL before GT in the FORMAT order is not read; a PL of "." is no PL.
  auto late = record("A", "G", "PL:GT", {"0,10,100:0/1"});
  m = merge(eventOf(*late, {1}), 1, 1);
  EXPECT_TRUE(m.gls[0].gl.empty());
  EXPECT_EQ(m.gls[0].ploidy, 2);
  auto dot = record("A", "G", "GT:PL", {"./.:."});
  m = merge(eventOf(*dot, {1}), 1, 1);
  EXPECT_TRUE(m.gls[0].gl.empty());
}

TEST(JointSiteTest, SpanningAlleleChosenPerSampleByItsHomozygousLikelihood) {
  // A record begun before the site with two deletions running over it: the
  // site's "*" (its last ALT) takes the one each sample supports best.
  auto rec = record("ACGTA", "A,AC,<NON_REF>", "GT:PL",
                    {"1/2:50,40,30,45,0,20,90,90,90,90", "1/2:50,40,10,45,0,20,90,90,90,90"});
  const Event v = eventOf(*rec, {-1, -1, 0});
  Merged m = merge(v, 2, 2);
  // Sample 0 chose record allele 2 (2/2 PL 20 < 1/1 PL 30), sample 1 then
  // allele 1 (10 < 20); the map keeps the last choice.
  EXPECT_EQ(m.alleleMap, (std::vector<std::int32_t>{0, 3, 1}));
  // Sample 0, site 0/0 0/1 1/1 0/2 1/2 2/2 = record 0/0 0/3 3/3 0/2 2/3 2/2.
  EXPECT_EQ(m.gls[0].gl, scaled({50, 90, 90, 45, 90, 20}));
  EXPECT_EQ(m.gls[1].gl, scaled({50, 90, 90, 40, 90, 10}));
}

TEST(JointSiteTest, ValueCountsThatDoNotFitTheAllelesAreErrors) {
  struct Case {
    const char* format;
    const char* sample;
    const char* key;
  };
  const Case cases[] = {
      {"GT:PL", "0/1:0,10,100,5", "PL"},
      {"GT:AD:PL", "0/1:3,4,5:0,1,2", "AD"},
      {"GT:SAC:PL", "0/1:1,2,3:0,1,2", "SAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto rec = record("A", "G", c.format, {"0/0:.:0,3,30", c.sample});
    try {
      merge(eventOf(*rec, {1}), 1, 2);
      ADD_FAILURE() << "no error";
    } catch (const joint::ValueCountError& e) {
      EXPECT_EQ(e.column, 1);
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

// A sample value that is no whole number (text, trailing text, past 32 bits)
// is refused for its column, naming the key and the value; "." stays missing.
TEST(JointSiteTest, SampleValuesThatAreNoNumbersAreErrors) {
  struct Case {
    const char* format;
    const char* sample;
    const char* key;
  };
  const Case cases[] = {
      {"GT:PL", "0/1:0,abc,100", "PL"},
      {"GT:PL", "0/1:0,10x,100", "PL"},
      {"GT:AD:PL", "0/1:3,4294967296:0,1,2", "AD"},
      {"GT:AD:PL", "0/1:3,:0,1,2", "AD"},
      {"GT:SAC:PL", "0/1:1,2,3,x:0,1,2", "SAC"},
      {"GT:DP:PL", "0/1:1e3:0,1,2", "DP"},
      {"GT:MIN_DP:PL", "0/1: 7:0,1,2", "MIN_DP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    auto rec = record("A", "G", c.format, {"0/0:.:0,3,30", c.sample});
    try {
      merge(eventOf(*rec, {1}), 1, 2);
      ADD_FAILURE() << "no error";
    } catch (const joint::ValueCountError& e) {
      EXPECT_EQ(e.column, 1);
      const std::string what = e.what();
      EXPECT_NE(what.find(std::string(c.key) + ": value"), std::string::npos) << what;
    }
  }
  auto missing = record("A", "G", "GT:AD:DP:PL", {"0/0:.,.:.:0,3,30", "0/1:.:.:.,.,."});
  const auto m = merge(eventOf(*missing, {1}), 1, 2);
  EXPECT_EQ(m.attrs[0].AD, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(m.attrs[1].DP, 0);
}

TEST(JointSiteTest, ClipCigarToQuery) {
  struct Case {
    const char* cigar;
    int from, to;
    const char* want;
  };
  const Case cases[] = {
      {"10M5D10M", 3, 15, "7M5D5M"}, {"5S10M", 0, 8, "5S3M"}, {"10M2I10M", 10, 22, "2I10M"},
      {"10M", 0, 0, ""},             {"", 0, 5, ""},          {"4M3D6M", 4, 10, "6M"},
      {"4M3D6M", 3, 10, "1M3D6M"},   {"3M", 1, 50, "2M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    std::vector<std::uint32_t> cigar = parseCigar(c.cigar);
    joint::clipCigarToQuery(cigar, c.from, c.to);
    EXPECT_EQ(cigarElementsToString(cigar), c.want) << c.from << "-" << c.to;
  }
}

TEST(JointSiteTest, BreakendAllelesMergeBySharedHaplotype) {
  const std::string tail20 = "GATTACAGATTACAGATTAC";
  Allele longer("ACGTTT.", 7), shorter("ACG.", 4);
  // Trailing breakends: the sequences' last 20 characters agree.
  std::string hb = "TTTT" + tail20 + "|24M";
  EXPECT_TRUE(joint::mergeBndHap(shorter, longer, "CC" + tail20 + "|22M", hb, 20));
  EXPECT_EQ(hb, tail20 + "|20M");  // cut to the shared part: query [4, 29)
  hb = "TTTT" + tail20 + "|24M";
  EXPECT_FALSE(joint::mergeBndHap(shorter, longer, "CC" + tail20.substr(1) + "|21M", hb, 20));
  EXPECT_FALSE(joint::mergeBndHap(Allele("ACC.", 4), longer, "CC" + tail20 + "|22M", hb, 20));
  EXPECT_FALSE(joint::mergeBndHap(shorter, longer, "CC" + tail20, hb, 20));  // no '|'

  // Leading breakends sharing their first 25 of the placed allele's 30.
  const std::string head25 = "ACGTACGTACGTACGTACGTACGTA";
  hb = head25 + "CCCCC|10M5D20M";
  EXPECT_TRUE(joint::mergeBndHap(Allele(".TTA", 4), Allele(".GCTTA", 6), head25 + "GG|27M", hb, 20));
  EXPECT_EQ(hb, head25 + "|10M5D19M");  // CIGAR cut to [0, 25 + 6 - 2)
  // Sharing the placed allele's whole sequence leaves its value alone.
  hb = head25 + "|25M";
  EXPECT_TRUE(joint::mergeBndHap(Allele(".TTA", 4), Allele(".GCTTA", 6), head25 + "GGGG|29M", hb, 20));
  EXPECT_EQ(hb, head25 + "|25M");
  // Different anchored bases, or different sides, do not merge.
  EXPECT_FALSE(joint::mergeBndHap(Allele(".TGA", 4), Allele(".GCTTA", 6), head25 + "|25M", hb, 20));
  EXPECT_FALSE(joint::mergeBndHap(Allele("TTA.", 4), Allele(".GCTTA", 6), head25 + "|25M", hb, 20));
}

TEST(JointSiteTest, CollectBndHapsPlacesLongestFirstAndLeavesUnplacedOut) {
  const std::string tail = "GATTACAGATTACAGATTACAGATTACA";
  auto e0 = record("A", "ACG.,<NON_REF>,G", "GT", {"0/1"}, "BNDHAP=CC" + tail + "|30M,,");
  auto e1 = record("A", "ACGTTT.,*,AAA.", "GT", {"0/1"}, "DP=3;BNDHAP=TT" + tail + "|30M,,");
  auto e2 = record("A", "ACGTTA.", "GT", {"0/1"}, "BNDHAP=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA|30M");
  auto before = std::make_unique<Line>("c1\t100\t.\tAC\tA.\t.\t.\tBNDHAP=" + tail + "|28M\tGT\t0/1");
  std::vector<Event> events(4);
  events[0].fill(&e0->event);
  events[1].fill(&e1->event);
  events[2].fill(&e2->event);
  events[3].fill(&before->event);  // starts at another position: never a candidate
  std::vector<Allele> site;
  std::vector<std::string> haps;
  joint::collectBndHaps(events, 100, site, haps, 20);
  // Equal lengths: the later event's allele is placed first.
  ASSERT_EQ(site.size(), 2u);
  EXPECT_EQ(site[0].str(), "ACGTTA.");
  EXPECT_EQ(site[1].str(), "ACGTTT.");
  // ACGTTT.'s value is cut to the part ACG. shares with it.
  EXPECT_EQ(haps, (std::vector<std::string>{"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA|30M", tail + "|28M"}));
  // ACG. merged into ACGTTT. (it now reads as that allele); AAA. has no
  // BNDHAP value of its own and takes no place; other ALTs are untouched.
  EXPECT_EQ(events[0].alts[0].str(), "ACGTTT.");
  EXPECT_EQ(events[0].alts[0].extra, 1);
  EXPECT_EQ(events[1].alts[0].extra, 1);
  EXPECT_EQ(events[1].alts[2].extra, -1);
  EXPECT_EQ(events[2].alts[0].extra, 0);
  EXPECT_EQ(events[0].alts[2].extra, 0);
  EXPECT_EQ(events[3].alts[0].extra, 0);
}
