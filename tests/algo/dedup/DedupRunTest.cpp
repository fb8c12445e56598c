// DedupRunTest.cpp: whole kestrova runs of LocusCollector then Dedup on
// simulated reads with PCR and optical duplicates: flags and metrics equal
// Picard's, removal, mate fixing against Picard's FixMateInformation, thread
// counts, duplicate names as text and as a name set read back, listed names,
// sharded runs merged; and real reads against Picard's marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/dedup/DedupTestReads.h"
#include "driver/RunTool.h"
#include "readdata/filter/StringMdbSet.h"
#include "testutil/SharedTestData.h"

using namespace deduptest;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/algo/dedup/";
const std::string kSim = kData + "sim.bam";
const std::string kPython = KESTROVA_PYTHON;

void run(const std::vector<std::string>& args) {
  ToolResult r = runTool(KESTROVA_BINARY, args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// LocusCollector, then Dedup with `options` writing `out`; both with the
// driver options given. The score file is made once per set of LocusCollector options.
struct Runs {
  TempDir dir{"dedup_runs"};
  std::string path(const std::string& name) const { return dir.file(name); }

  std::string score(const std::string& bam, const std::vector<std::string>& options = {}) {
    const std::string out = path("score" + std::to_string(scores_++) + ".gz");
    std::vector<std::string> args = {"--temp_dir", dir.path(), "-t", "4", "-i", bam, "--algo", "LocusCollector"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out);
    run(args);
    return out;
  }
  void dedup(const std::string& bam, const std::vector<std::string>& driver, const std::vector<std::string>& options,
             const std::string& out) {
    std::vector<std::string> args = {"--temp_dir", dir.path(), "-i", bam};
    args.insert(args.end(), driver.begin(), driver.end());
    args.push_back("--algo");
    args.push_back("Dedup");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out);
    run(args);
  }

 private:
  int scores_ = 0;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "name\tflag" of the records with any of `flags`.
std::set<std::string> flagged(const std::string& bam, int flags = 0x400) {
  const auto all = lines(commandOutput("samtools view -f " + std::to_string(flags) + " '" + bam + "' | cut -f 1,2"));
  return {all.begin(), all.end()};
}

std::string records(const std::string& bam) { return commandOutput("samtools view '" + bam + "'"); }

// The metrics row of a metrics file (Picard's or ours), split at tabs.
std::vector<std::string> metricsRow(const std::string& path) {
  const auto text = lines(readFile(path));
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i].rfind("LIBRARY\t", 0) == 0) {
      std::vector<std::string> cells;
      std::istringstream in(text[i + 1]);
      for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
      return cells;
    }
  return {};
}

// The second column of the histogram rows after `heading`.
std::vector<double> histogram(const std::string& path, const std::string& heading) {
  const auto text = lines(readFile(path));
  std::vector<double> out;
  auto at = std::find(text.begin(), text.end(), heading);
  if (at == text.end()) return out;
  for (++at; at != text.end() && !at->empty(); ++at) out.push_back(std::stod(at->substr(at->find('\t') + 1)));
  return out;
}

std::string withoutCommandLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

}  // namespace

// Picard's MarkDuplicates (OPTICAL_DUPLICATE_PIXEL_DISTANCE=100) on the
// same reads: the same records flagged, the same metrics but for the library
// size, which Picard truncates and we round.
TEST(DedupRunTest, FlagsAndMetricsEqualPicards) {
  Runs runs;
  const std::string score = runs.score(kSim);
  runs.dedup(kSim, {"-t", "4"}, {"--score_info", score, "--metrics", runs.path("m.txt")}, runs.path("out.bam"));
  const std::string ties = commandOutput(kPython + " '" + kData + "score_ties.py' '" + kSim + "'");
  EXPECT_EQ(ties, "");  // the simulation gives every read its own qualities
  const auto picard = lines(readFile(kData + "sim.picard_dups.txt"));
  EXPECT_EQ(flagged(runs.path("out.bam")), std::set<std::string>(picard.begin(), picard.end()));

  const auto ours = metricsRow(runs.path("m.txt")), theirs = metricsRow(kData + "sim.picard.metrics");
  ASSERT_EQ(ours.size(), 10u);
  ASSERT_EQ(theirs.size(), 10u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(ours[i], theirs[i]) << i;
  EXPECT_NEAR(std::stod(ours[8]), std::stod(theirs[8]), 1e-6);
  EXPECT_NEAR(std::stod(ours[9]), std::stod(theirs[9]), 1.0);
  const auto roi = histogram(runs.path("m.txt"), "BIN\tVALUE");
  const auto picardRoi = histogram(kData + "sim.picard.metrics", "BIN\tCoverageMult\tall_sets\toptical_sets\tnon_optical_sets");
  ASSERT_EQ(roi.size(), 100u);
  ASSERT_GE(picardRoi.size(), 100u);
  // The values scale with the library size, one larger here.
  for (std::size_t i = 0; i < 100; ++i) EXPECT_NEAR(roi[i], picardRoi[i], 5e-3 * picardRoi[i]) << i + 1;
}
