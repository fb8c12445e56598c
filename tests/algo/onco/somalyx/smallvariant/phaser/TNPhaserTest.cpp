// TNPhaserTest.cpp: the region phaser's haplotype set and sign per record,
// and the phase fields it writes through its groups for two samples.
#include "algo/onco/somalyx/smallvariant/phaser/TNPhaser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco::somalyx {
namespace {

std::string bits(const std::vector<bool>& set) {
  std::string s;
  for (bool b : set) s += b ? '1' : '0';
  return s;
}

TEST(TNPhaserTest, SetAndSignPerRecord) {
  const Allele a("A", 1), c("C", 1), removed("T", 1);
  Allele gone = removed;
  gone.length = 0;
  struct Case {
    const char* name;
    std::vector<std::int32_t> selected;  // one flag per haplotype; index 0 is the reference
    std::vector<Allele> alts;
    std::vector<std::vector<std::int32_t>> carriers;  // REF, then each ALT
    bool germline;
    bool added;
    const char* set;
    int sign;
  };
  const Case cases[] = {
      {"only the reference selected: the anchor is H, the sign -", {1, 0, 0, 0}, {a}, {{1, 3}, {0, 2}}, false, true,
       "1000", -1},
      {"a single haplotype, the reference", {1}, {a}, {{0}, {}}, false, true, "0", -1},
      {"the ALT on the anchor: the selected non-carriers, sign +", {1, 1, 1, 0}, {a}, {{0, 2}, {1, 3}}, false, true,
       "1010", +1},
      {"the ALT off the anchor: its selected carriers, sign -", {1, 1, 1, 0}, {a}, {{0, 1}, {2, 3}}, false, true,
       "0010", -1},
      {"one side of a split...", {0, 1, 1, 0}, {a}, {{0, 2, 3}, {1}}, false, true, "0010", +1},
      {"...and the other give one set, opposite signs", {0, 1, 1, 0}, {a}, {{0, 1, 3}, {2}}, false, true, "0010",
       -1},
      {"a germline-risk record with two ALTs is not added", {1, 1, 1, 1}, {a, c}, {{0}, {1}, {2}}, true, false, "",
       0},
      {"any other record with two ALTs is added by the first", {1, 1, 1, 1}, {a, c}, {{0}, {2}, {1}}, false, true,
       "0010", -1},
      {"a removed ALT does not count", {1, 1, 1, 1}, {gone, c}, {{0}, {2}, {3}}, true, true, "0001", -1},
      {"no ALT left: not added", {1, 1, 1, 1}, {gone}, {{0}, {2}}, false, false, "", 0},
      {"no selected carrier: an empty set", {1, 1, 0, 0}, {a}, {{0, 1}, {2, 3}}, false, true, "0000", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<Allele> haplotypes(k.selected.size(), a);
    std::vector<VCFRecord> records(3);
    BuggyTNPhaser phaser(&haplotypes, &records, &k.selected);
    phaser.add(k.alts, k.carriers, k.germline);
    const PhaseSites& sites = phaser.sites();
    ASSERT_EQ(sites.ids.size(), k.added ? 1u : 0u);
    ASSERT_EQ(sites.haplotypeSets.size(), sites.ids.size());
    ASSERT_EQ(sites.germline.size(), sites.ids.size());
    if (!k.added) continue;
    EXPECT_EQ(bits(sites.haplotypeSets[0]), k.set);
    EXPECT_EQ(sites.ids[0], 3 * k.sign);  // the record is the third of the region
    EXPECT_EQ(sites.germline[0], k.germline);
  }
}

// Three records on the two sides of one split, phased for the tumor and the
// normal: equal fields for both samples, the span added once per call.
TEST(TNPhaserTest, PhasesBothSamplesAlike) {
  const Allele a("A", 1), g("G", 1);
  const std::vector<Allele> haplotypes(3, a);
  const std::vector<std::int32_t> selected{1, 1, 1};
  std::vector<VCFRecord> records;
  BuggyTNPhaser phaser(&haplotypes, &records, &selected);
  const std::int32_t positions[] = {99, 140, 180};
  const std::vector<std::vector<std::int32_t>> carriers[] = {{{0, 2}, {1}}, {{0, 1}, {2}}, {{0, 2}, {1}}};
  for (int i = 0; i < 3; ++i) {
    records.emplace_back();
    records.back().pos = positions[i];
    records.back().ref = a;
    records.back().alts = {g};
    phaser.add({g}, carriers[i], i == 1);
  }
  phaser.phase("TUMOR");
  EXPECT_EQ(phaser.phasedSpan(), 40);  // 181 - 141
  phaser.phase("NORMAL");
  EXPECT_EQ(phaser.phasedSpan(), 80);
  const char* pgt[] = {"1|0", "0|1", "1|0"};  // the germline record's group leads
  for (int i = 0; i < 3; ++i)
    for (const char* sample : {"TUMOR", "NORMAL"}) {
      SCOPED_TRACE(std::to_string(i) + sample);
      EXPECT_EQ(records[i].getFormat(sample, "PID"), VCFRecord::Values{"141_A_G"});
      EXPECT_EQ(records[i].getFormat(sample, "PGT"), VCFRecord::Values{pgt[i]});
    }
}

}  // namespace
}  // namespace onco::somalyx
