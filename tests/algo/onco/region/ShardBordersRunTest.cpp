// ShardBordersRunTest.cpp: every caller of active regions (Haplotyper,
// Germalyx, TNhaplotyper, TNhaplotyper2, Somalyx) on a slice of the planted
// somatic set, with activity thresholds lowered so that the active stretches
// run for a kilobase and more across the shard borders: the records are the
// same in one shard, at the default shard size and in shards of 5000, with
// one thread or eight. The shard that holds the start of a stretch calls it
// to its end (activeregion::ShardOwnership); before, a stretch that reached
// past the shard's scan was called by no shard.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/SideBySide.h"
#include "testutil/TempDir.h"

namespace {

const std::string kTool = KESTROVA_BINARY;
const std::string kFixture = KESTROVA_SOMATIC_FIXTURE;
// 40 kb, so that the driver cuts it into two shards of 20000 by default.
constexpr const char* kSlice = "h1:1-40000";

struct Caller {
  const char* algo;
  bool somatic;         // tumor and normal, else the tumor alone
  const char* options;  // the lowered thresholds
};

// The thresholds sit just below where the noise of the slice makes the
// whole slice one stretch: each caller gets stretches of 1 to 4 kb, several
// over the borders of shards of 5000 or 20000.
const Caller kCallers[] = {
    {"Haplotyper", false, "--call_conf 0 --emit_conf 0 --ploidy 50"},
    {"Germalyx", false, "--call_conf 0 --emit_conf 0 --ploidy 50"},
    {"TNhaplotyper", true, "--min_init_tumor_lod 2 --min_tumor_allele_frac 0.025"},
    {"TNhaplotyper2", true, "--min_init_tumor_lod 0.5"},
    {"Somalyx", true, "--min_init_tumor_lod 0 --min_tumor_allele_frac 0.025"},
};

// One shard, the default shards and shards of 5000, one thread and eight
// (one thread walks the shards one after the other with the same engine).
// The first is the reference the others are compared with.
const char* const kLayouts[] = {"-t 1 --traverse_param 1000000", "-t 8", "-t 1 --traverse_param 5000",
                                "-t 8 --traverse_param 5000"};
constexpr std::size_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

struct CallerRun {
  const Caller* caller;
  std::size_t layout;
  CommandResult result;
  std::string records;
};

}  // namespace

TEST(ShardBordersRunTest, LongStretchesOverShardBordersAreCalledWhole) {
  TempDir dir("shard_borders");
  // The slice, thinned so that the runs stay short: the tumor at 40 % (70 %
  // for the germline callers, whose activity needs the depth) and the
  // normal at 50 %.
  const std::string tumor = dir.file("tumor.bam"), normal = dir.file("normal.bam"), germ = dir.file("germ.bam");
  commandOutput("samtools view -s 7.4 -b -o " + tumor + " " + kFixture + "/tumor.bam " + kSlice +
                " && samtools view -s 7.5 -b -o " + normal + " " + kFixture + "/normal.bam " + kSlice +
                " && samtools view -s 7.7 -b -o " + germ + " " + kFixture + "/tumor.bam " + kSlice +
                " && samtools index " + tumor + " && samtools index " + normal + " && samtools index " + germ);

  std::vector<CallerRun> runs;
  for (const Caller& caller : kCallers)
    for (std::size_t layout = 0; layout < kLayoutCount; ++layout) runs.push_back({&caller, layout, {}, {}});
  // The runs go side by side, as many at a time as there are cores.
  sideBySide(runs.size(), 8u, [&](std::size_t i) {
    CallerRun& run = runs[i];
    const Caller& c = *run.caller;
    const std::string out = dir.file(std::string(c.algo) + "_" + std::to_string(run.layout) + ".vcf.gz");
    const std::string inputs = c.somatic ? " -i " + tumor + " -i " + normal +
                                               " --algo " + c.algo + " --tumor_sample TUMOR --normal_sample NORMAL "
                                         : " -i " + germ + " --algo " + c.algo + " ";
    run.result = runCommand(kTool + " " + kLayouts[run.layout] + " --interval " + kSlice + " -r " + kFixture +
                            "/ref.fa" + inputs + c.options + " " + out + " 2>&1");
    if (run.result.status == 0) run.records = runCommand("bcftools view -H " + out).out;
  });

  for (const CallerRun& run : runs) {
    SCOPED_TRACE(std::string(run.caller->algo) + " " + kLayouts[run.layout]);
    ASSERT_EQ(run.result.status, 0) << run.result.out;
    const CallerRun& one = runs[static_cast<std::size_t>(&run - runs.data()) - run.layout];
    if (&one == &run) {
      EXPECT_GT(std::count(run.records.begin(), run.records.end(), '\n'), 20);
      continue;
    }
    EXPECT_SAME_TEXT(run.records, one.records);
  }
}
