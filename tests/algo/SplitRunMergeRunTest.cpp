// SplitRunMergeRunTest.cpp: the variant callers' merge of a split run's
// parts, made by the tool: right parts give the whole run's records, and every
// wrong hand-over (a part missing, out of order, twice, of another run, shards
// that overlap or leave a gap, whole outputs) is refused naming the part,
// before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunFixtures.h"
#include "testutil/SameText.h"

namespace {

// The records and the header lines that do not name a command, without the
// lines that differ between a whole run and a merge by design.
std::string records(const std::string& path) {
  return commandOutput("bgzip -dc " + path + " | grep -v -i -e '^##.*command' -e '^##KestrovaPart='");
}

class SplitRunMergeRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new TempDir("split_merge"); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string file(const std::string& name) { return dir_->file(name); }

  // A gVCF of the Haplotyper over `bam` with the driver's `extra` words (a
  // --shard, an --interval), made once per name.
  static std::string gvcf(const std::string& name, const Words& extra, const std::string& bam = "S1.bam",
                          const std::string& ref = genotyper("ref.fa"), const Words& algo = {}) {
    const std::string out = file(name + ".g.vcf.gz");
    if (std::filesystem::exists(out)) return out;
    Words args = with({"-t", "2", "-r", ref, "-i", genotyper(bam)}, extra);
    args = with(with(args, {"--algo", "Haplotyper", "--emit_mode", "gvcf"}), algo);
    args.push_back(out);
    return make(args, out);
  }

  // The merge's status and standard error; its output is checked not to
  // exist after a refusal.
  static ToolResult merge(const std::string& algo, const std::string& out, const Words& parts) {
    return runTool(KESTROVA_BINARY, with({"--algo", algo, "--merge", out}, parts));
  }

  static TempDir* dir_;
};

TempDir* SplitRunMergeRunTest::dir_ = nullptr;

}  // namespace

TEST_F(SplitRunMergeRunTest, TheHaplotypersPartsMergeIntoTheWholeRunAndNothingElseDoes) {
  const std::string whole = gvcf("whole", {});
  const std::string a = gvcf("a", {"--shard", "g1:1-3000"});
  const std::string b = gvcf("b", {"--shard", "g1:3001-6000"});
  const std::string c = gvcf("c", {"--shard", "g2"});
  ASSERT_NE(commandOutput("bgzip -dc " + b).find("##KestrovaPart="), std::string::npos);
  const std::string merged = file("merged.g.vcf.gz");
  ToolResult r = merge("Haplotyper", merged, {a, b, c});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_TEXT(records(merged), records(whole));
  EXPECT_EQ(commandOutput("bgzip -dc " + merged + " | grep -c '^##KestrovaPart=' || true"), "0\n");

  // A second copy of a part under another name, and parts of runs that differ
  // from the first in one thing each.
  std::filesystem::copy_file(a, file("a_copy.g.vcf.gz"), std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(a + ".tbi", file("a_copy.g.vcf.gz.tbi"),
                             std::filesystem::copy_options::overwrite_existing);
  const std::string aCopy = file("a_copy.g.vcf.gz");
  const std::string bOfS2 = gvcf("b_s2", {"--shard", "g1:3001-6000"}, "S2.bam");
  const std::string bConf = gvcf("b_conf", {"--shard", "g1:3001-6000"}, "S1.bam", genotyper("ref.fa"),
                                 {"--call_conf", "20"});
  // The same contig names and lengths, another base in every 500.
  const std::string otherRef = file("other.fa");
  if (!std::filesystem::exists(otherRef + ".fai"))
    ASSERT_EQ(runCommand("python3 -c 'import sys\n"
                         "n = 0\n"
                         "for line in open(sys.argv[1]):\n"
                         "    if line.startswith(\">\"): print(line, end=\"\"); continue\n"
                         "    out = []\n"
                         "    for c in line.rstrip():\n"
                         "        out.append((\"C\" if c.upper() == \"A\" else \"A\") if n % 500 == 0 else c); n += 1\n"
                         "    print(\"\".join(out))' " +
                         genotyper("ref.fa") + " > " + otherRef + " && samtools faidx " + otherRef)
                  .status,
              0);
  const std::string bRef = gvcf("b_ref", {"--shard", "g1:3001-6000"}, "S1.bam", otherRef);
  const std::string bOver = gvcf("b_over", {"--shard", "g1:2501-6000"});
  const std::string bGap = gvcf("b_gap", {"--shard", "g1:3501-6000"});
  const std::string bAtInterval = gvcf("b_iv", {"--interval", "g1:1-6000", "--shard", "g1:3001-6000"});
  const std::string wholeG1 = gvcf("whole_g1", {"--interval", "g1"});
  const std::string wholeG2 = gvcf("whole_g2", {"--interval", "g2"});

  const struct {
    const char* name;
    Words parts;
    std::string refusal;
  } cases[] = {
      {"a part missing", {a, c}, "no part covers the run's genome between g1:3000, where " + a + " ends, and g2:1"},
      {"parts in reverse order", {b, a, c}, a + " must come before " + b},
      {"a part twice", {a, a, b, c}, a + " is given twice"},
      {"a part twice under two names", {a, aCopy, b, c}, aCopy + " covers the same stretch as " + a},
      {"another sample's part", {a, bOfS2, c}, bOfS2 + " is a part of another run than " + a + ": its read groups"},
      {"a part with other options", {a, bConf, c}, "its options are \"--emit_mode gvcf --call_conf 20 OUT\""},
      {"a part on another reference", {a, bRef, c}, "the same contig names and lengths as " + a + "'s, but other bases"},
      {"shards that overlap", {a, bOver, c}, "both cover g1:2501 to g1:3000"},
      {"shards that leave a gap", {a, bGap, c}, "between g1:3000, where " + a + " ends, and g1:3501, where " + bGap},
      {"a part of a run over other intervals", {a, bAtInterval, c}, "made over another genome"},
      {"whole outputs made with --interval", {wholeG1, wholeG2}, wholeG1 + " is no part of a split run"},
      {"the end missing", {a, b}, "no part covers the end of the run's genome: the last part, " + b},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string out = file("refused.g.vcf.gz");
    r = merge("Haplotyper", out, t.parts);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Haplotyper: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(t.refusal), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The parts of another algorithm's run.
  r = merge("Germalyx", file("refused.vcf.gz"), {a, b, c});
  EXPECT_NE(r.err.find(a + " is a part of a Haplotyper run; this merge takes Germalyx's parts"), std::string::npos)
      << r.err;
}

// Joint calling's parts name their samples: parts whose -v files came in
// another order, or over fewer samples, are another run's.
TEST_F(SplitRunMergeRunTest, JointCallingPartsOfOtherSamplesOrTheirOrderAreRefused) {
  const auto part = [](const std::string& name, const std::string& shard, const Words& samples) {
    const std::string out = file(name + ".vcf.gz");
    Words args{"-t", "2", "--shard", shard, "-r", joint("ref.fa"), "--algo", "DARAreded"};
    for (const std::string& s : samples) args = with(args, {"-v", joint(s + ".g.vcf.gz")});
    args.push_back(out);
    return make(args, out);
  };
  const Words four = {"S1", "S2", "S3", "S4"};
  const std::string p1 = part("j1", "j1:1-4502", four), p2 = part("j2", "j1:4503-9000", four),
                    p3 = part("j3", "j2", four);
  ToolResult r = merge("DARAreded", file("joint.vcf.gz"), {p1, p2, p3});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string swapped = part("j2_swapped", "j1:4503-9000", {"S2", "S1", "S3", "S4"});
  const std::string three = part("j2_three", "j1:4503-9000", {"S1", "S2", "S3"});
  for (const std::string& wrong : {swapped, three}) {
    r = merge("DARAreded", file("refused.vcf.gz"), {p1, wrong, p3});
    EXPECT_NE(r.err.find("DARAreded: " + wrong + " is a part of another run than " + p1 + ": its samples are"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(file("refused.vcf.gz")));
  }
}
