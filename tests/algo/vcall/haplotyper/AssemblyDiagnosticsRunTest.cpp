// AssemblyDiagnosticsRunTest.cpp: the assembly task's dbgloc listings at
// each level and the output_assemble_metric histograms, checked against
// each other on two active regions of the Genotyper's fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_GENOTYPER_FIXTURE;

// regex_match must cover the whole line, so a pattern for a logged line needs a leading ".*" to
// take in the log prefix.
int countMatching(const std::vector<std::string>& all, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
    return std::regex_match(l, re);
  }));
}

// gtest builds a new fixture object for each test, so tests do not share an output directory. Two
// runs within one test write the same out.vcf.gz.
class AssemblyDiagnosticsRunTest : public ::testing::Test {
 protected:
  // Two active regions (32 haplotypes each) in g1:2800-3300.
  ToolResult run(const std::vector<std::string>& env, std::vector<std::string> algo = {}) {
    std::vector<std::string> words{"-t", "2", "-r", kFixture + "/ref.fa", "-i", kFixture + "/S1.bam", "--interval",
                                   "g1:2800-3300", "--algo", "Haplotyper"};
    // The algorithm's options go after its name and before the output name, which has to come
    // last.
    words.insert(words.end(), algo.begin(), algo.end());
    words.push_back(dir_.file("out.vcf.gz"));
    ToolResult r = runTool(KESTROVA_BINARY, words, env);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a result. The message is cut to 2000 characters since the listings can make
    // stderr long.
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    return r;
  }

  TempDir dir_{"asm_diag"};
};

}  // namespace

// dbgloc is a list of locations, then # and a level. Each case checks both that the expected
// listings appear and that the others stay away.
TEST_F(AssemblyDiagnosticsRunTest, DbglocListsTheRegionsItPicksAtItsLevel) {
  const std::string header = "@g1:\\d+-\\d+ g1:\\d+-\\d+", clip = "R\\d+\\tp\\d+\\t\\d+\\t[ACGTN]+\\t\\S+",
                    summary = "#g1:\\d+-\\d+ R\\d+ H\\d+";
  // These lines come as a group at levels 4 and 6 and are absent at 1 and 2.
  const std::vector<std::string> assembly{"extened active region g1:\\d+-\\d+", "refHaplotype : bases=.*",
                                          "read clips matching haps:", "Total \\d+ unmatched reads",
                                          "p_cover\\tp_distinct\\to_distinct\\to_cover",
                                          "haplotype after assembleReads:\\d+", "\\d+ : bases=.*,events=.*",
                                          // logged ("Haplotyper" at level 2)
                                          ".* Haplotyper INFO :g1:\\d+-\\d+, \\d+ reads, doFeatureAssemble=f doHCAssemble=t",
                                          ".* Haplotyper INFO :after local assembler, got \\d+ haplotypes on g1:\\d+-\\d+"};
  struct Case {
    const char* dbgloc;
    int regions;  // with a header and a summary
    bool clips, assemblyListings;
  };
  // Header and summary appear at each level tried here. Level 2 adds the clips, 4 the assembly
  // listings, and 6 = 2 + 4 both. A single level after a comma separated list serves the whole
  // list: g2:5-6 picks nothing, g1:3100-3101 one region.
  const Case cases[] = {
      {nullptr, 0, false, false},
      {"g1:1-100#6", 0, false, false},    // no region near it
      {"g1:2800-2850#1", 1, false, false},  // the first region's padded span only
      {"g1:2800-2850#2", 1, true, false},
      {"*#4", 2, false, true},
      {"g2:5-6,g1:3100-3101#6", 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbgloc ? c.dbgloc : "unset");
    std::vector<std::string> env;
    if (c.dbgloc != nullptr) env.push_back(std::string("dbgloc=") + c.dbgloc);
    const std::vector<std::string> err = splitLines(run(env).err);
    EXPECT_EQ(countMatching(err, header), c.regions);
    EXPECT_EQ(countMatching(err, summary), c.regions);
    EXPECT_EQ(countMatching(err, clip) > 0, c.clips);
    // Comparing with the flag also makes the test fail when a listing appears at a level that
    // should not show it.
    for (const std::string& pattern : assembly) EXPECT_EQ(countMatching(err, pattern) > 0, c.assemblyListings) << pattern;
    if (c.assemblyListings) { EXPECT_EQ(countMatching(err, "haplotype after assembleReads:\\d+"), c.regions); }
  }
}

// Rebuilds the first two histograms from the level 4 listings of the same run and expects the
// printed ones to match them exactly.
TEST_F(AssemblyDiagnosticsRunTest, AssemblyHistogramsCountWhatTheListingsShow) {
  ToolResult r = run({"dbgloc=*#4"}, {"--output_assemble_metric"});
  // Per region: the read sequences listed, those no haplotype holds, and the
  // haplotypes the local assembler made (the only assembler here).
  std::vector<long> orgHaps(129), unmatched(101);
  // sequences is -1 outside a clip listing and otherwise the number of its lines so far. That is
  // how the loop knows which unmatched lines to count.
  long regions = 0, sequences = -1;
  std::smatch m;
  for (const std::string& line : splitLines(r.err)) {
    if (line == "read clips matching haps:") {
      sequences = 0;
    } else if (std::regex_match(line, m, std::regex("Total (\\d+) unmatched reads"))) {
      // Catches a total without a listing before it, and an empty listing, which would divide by
      // zero in the next step.
      ASSERT_GT(sequences, 0);
      // A whole percentage, rounded down: 3 unmatched of 40 sequences is 300 / 40 = 7, so entry 7
      // goes up by one. Entries run from 0 to 100.
      ++unmatched[std::stol(m[1]) * 100 / sequences];
      sequences = -1;
    } else if (std::regex_match(line, m, std::regex("haplotype after assembleReads:(\\d+)"))) {
      // The last of the 129 entries collects every count from 128 up.
      ++orgHaps[std::min(128L, std::stol(m[1]))];
      ++regions;
    } else if (sequences >= 0) {
      // Reached only after the "Total" pattern has failed to match, so the closing line is not
      // counted as a sequence.
      ++sequences;
    }
  }
  // Without this, listings that failed to parse would leave zero counts to compare.
  ASSERT_EQ(regions, 2);
  // Builds a histogram as printed: the name, each count followed by a tab, then the sum. With two
  // regions hist_org_hcnt ends in tot_cnt=2.
  auto section = [](const char* name, const std::vector<long>& counts) {
    std::string text = std::string(name) + " : \n";
    long total = 0;
    for (long v : counts) {
      text += std::to_string(v) + "\t";
      total += v;
    }
    return text + "\ntot_cnt=" + std::to_string(total) + "\n";
  };
  const std::string expected =
      section("hist_org_hcnt", orgHaps) + section("hist_unmatched_read_ratio", unmatched) + "hist_hcnt : \n";
  // Only the start is compared, as the listings say nothing about the counts that follow. Ending
  // on the hist_hcnt title proves that nothing stands between.
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  // Region genotyping's two histograms follow, 129 and 101 entries long.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nhist_hcnt : \n(\\d+\t){129}\ntot_cnt=\\d+\n"
                                                  "hist_poor_read_ratio : \n(\\d+\t){101}\ntot_cnt=\\d+\n$")))
      << r.out;

  // Assembled by the feature-graph assembler alone: nothing is counted.
  r = run({"dbgloc=*#4"}, {"--output_assemble_metric", "--assemble_mode", "2"});
  const std::vector<std::string> err = splitLines(r.err);
  // Shows that mode 2 really ran the feature assembler on both regions, so the zero histograms
  // below do not come from a run that assembled nothing.
  EXPECT_EQ(countMatching(err, ".* Haplotyper INFO :g1:\\d+-\\d+, \\d+ reads, doFeatureAssemble=t doHCAssemble=f"), 2);
  EXPECT_EQ(countMatching(err, ".* Haplotyper INFO :after fg assembler, got \\d+ haplotypes on g1:\\d+-\\d+"), 2);
  // "hist_org_hcnt" does not contain "hist_hcnt", so the cut falls after the first two sections.
  // Both are still printed at full length, with zeros throughout and tot_cnt=0.
  EXPECT_EQ(r.out.substr(0, r.out.find("hist_hcnt")),
            section("hist_org_hcnt", std::vector<long>(129)) + section("hist_unmatched_read_ratio", std::vector<long>(101)));
}
