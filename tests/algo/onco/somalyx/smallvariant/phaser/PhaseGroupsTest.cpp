// PhaseGroupsTest.cpp: phase groups over hand-made sites: grouping by
// haplotype set, germline groups joined with nested ones, the phase-set
// text, the span, and one PID and PGT per record and sample.
#include "algo/onco/somalyx/smallvariant/phaser/PhaseGroups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco::somalyx {
namespace {

struct Site {
  const char* set;  // one character per haplotype
  std::int32_t id;
  bool germline;
};

TEST(PhaseGroupsTest, GroupsAndFields) {
  struct Case {
    const char* name;
    std::vector<Site> sites;
    // Per record (record i at 1-based position 100 * (i + 1)): "PID PGT", or
    // "" for none.
    std::vector<const char*> fields;
    std::int32_t span;
  };
  const Case cases[] = {
      {"two germline records with one set: PGT by sign",
       {{"0110", +1, true}, {"0110", -2, true}},
       {"100_A_G 0|1", "100_A_G 1|0"},
       100},
      {"an other record nested in a germline set joins it",
       {{"0110", +1, true}, {"0100", +2, false}},
       {"100_A_G 0|1", "100_A_G 0|1"},
       100},
      {"other records of one set form a group of their own",
       {{"0011", -1, false}, {"1000", +2, true}, {"0011", -3, false}},
       {"100_A_G 0|1", "", "100_A_G 0|1"},
       200},
      {"a record alone in its set gets nothing",
       {{"0110", +1, false}, {"0001", +2, false}},
       {"", ""},
       0},
      {"empty sets take no part", {{"0000", +1, true}, {"0000", -2, true}}, {"", ""}, 0},
      {"a germline group is extended once, by the closest nested set",
       {{"0111", +1, true}, {"0110", -2, false}, {"0100", +3, false}, {"0100", +4, false}},
       {"100_A_G 0|1", "100_A_G 1|0", "300_A_G 0|1", "300_A_G 0|1"},
       200},
      // Both germline sets hold the other set: its record is phased by the
      // first group in set order only, the later group keeps the rest.
      {"a record in two germline groups is phased once",
       {{"0110", +1, true}, {"0111", -2, true}, {"0010", +3, false}, {"0111", +4, true}},
       {"100_A_G 0|1", "200_A_G 0|1", "100_A_G 0|1", "200_A_G 1|0"},
       400},
      {"a group left with one record after the first took the rest",
       {{"0110", +1, true}, {"0111", -2, true}, {"0010", +3, false}},
       {"100_A_G 0|1", "", "100_A_G 0|1"},
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Allele ref("A", 1), alt("G", 1);
    std::vector<VCFRecord> records(c.fields.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].pos = static_cast<std::int32_t>(100 * (i + 1) - 1);
      records[i].ref = ref;
      records[i].alts = {alt};
    }
    PhaseSites sites;
    for (const Site& s : c.sites) {
      std::vector<bool> set;
      for (const char* b = s.set; *b; ++b) set.push_back(*b == '1');
      sites.haplotypeSets.push_back(set);
      sites.ids.push_back(s.id);
      sites.germline.push_back(s.germline);
    }
    EXPECT_EQ(phaseSiteGroups(sites, records, "TUMOR"), c.span);
    for (std::size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      const VCFRecord::Values& pid = records[i].getFormat("TUMOR", "PID");
      const VCFRecord::Values& pgt = records[i].getFormat("TUMOR", "PGT");
      ASSERT_EQ(pid.size(), pgt.size());
      ASSERT_LE(pid.size(), 1u);
      EXPECT_EQ(pid.empty() ? "" : pid[0] + " " + pgt[0], c.fields[i]);
      EXPECT_TRUE(records[i].getFormat("NORMAL", "PID").empty());
    }
  }
}

TEST(PhaseGroupsTest, PhaseSetTextWithoutAnAlt) {
  const Allele ref("CAT", 3), alt("C", 1);
  std::vector<VCFRecord> records(2);
  records[0].pos = 4;
  records[0].ref = ref;
  records[1].pos = 9;
  records[1].ref = ref;
  records[1].alts = {alt};
  PhaseSites sites{{{true, false}, {true, false}}, {+1, +2}, {false, false}};
  EXPECT_EQ(phaseSiteGroups(sites, records, "S"), 5);
  EXPECT_EQ(records[1].getFormat("S", "PID"), VCFRecord::Values{"5_CAT_"});
}

}  // namespace
}  // namespace onco::somalyx
