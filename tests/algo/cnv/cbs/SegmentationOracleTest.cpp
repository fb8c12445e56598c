// SegmentationOracleTest.cpp: segmentation against DNAcopy
// (tests/data/algo/cnv/dnacopy_segment.R): the smoothed signal, and the
// breakpoints, probe counts and means of every undo mode, on simulated log2
// ratios with steps of several sizes, single-probe outliers, constant stretches
// and contigs whose names sort apart from their order in the signal; and the
// "prune" rule on its own against DNAcopy's changepoints.prune on random
// segmentations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/cbs/Segments.h"
#include "algo/cnv/cbs/SimulatedSignal.h"

namespace {

using namespace cnv;
namespace fs = std::filesystem;

struct OracleSegment {
  std::string chrom;
  long firstPos;
  int probes;
  double mean;
};

std::vector<OracleSegment> readOracleSegments(const std::string& path) {
  std::vector<OracleSegment> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    OracleSegment s;
    long lastPos;
    words >> s.chrom >> s.firstPos >> lastPos >> s.probes >> s.mean;
    out.push_back(s);
  }
  return out;
}

// The oracle is installed by scripts/setup: without it the tests fail.
bool dnacopyAvailable() {
  return std::system("Rscript -e 'suppressPackageStartupMessages(library(DNAcopy))' >/dev/null 2>&1") == 0;
}

// Runs the oracle once per signal; returns the folder of its outputs.
std::string runOracle(const SimulatedSignal& sig, const std::string& stem) {
  const std::string dir = std::string(KESTROVA_CNV_SAMPLES) + "/dnacopy";
  fs::create_directories(dir);
  const std::string prefix = dir + "/" + stem;
  sig.writeTsv(prefix + ".signal.tsv");
  const std::string cmd = "Rscript " + std::string(KESTROVA_TEST_DATA) + "/algo/cnv/dnacopy_segment.R " + prefix +
                          ".signal.tsv " + prefix + " > " + prefix + ".times 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return prefix;
}

void compareWithDnacopy(const SimulatedSignal& sig, const std::string& stem) {
  const std::string prefix = runOracle(sig, stem);
  // (contig, position) -> smoothed value
  std::map<std::pair<std::string, long>, double> smoothed;
  {
    std::ifstream in(prefix + ".smoothed.tsv");
    std::string chrom;
    long pos;
    std::string value;
    while (in >> chrom >> pos >> value) smoothed[{chrom, pos}] = std::strtod(value.c_str(), nullptr);
  }
  ASSERT_EQ(smoothed.size(), sig.values.size());

  for (const char* mode : {"none", "prune", "sdundo"}) {
    SCOPED_TRACE(std::string("undo.splits=") + mode);
    Segments s(sig.targetPointers(), sig.values.data());
    s.setParameters(2, 0.01, 10000, 25, 200, 0.05, 0.025, mode == std::string("none") ? "" : mode, 0.05, 3);
    s.prepare(true, false);
    if (mode == std::string("none")) {
      for (int i = 0; i < s.numProbes; ++i) {
        const double want = smoothed.at({sig.targets[i].contig, sig.positionOf(i)});
        ASSERT_NEAR(s.workingSignal[i], want, 1e-12) << "probe " << i;
      }
    }
    s.segment();
    // DNAcopy lists contigs in name order; ours stay in signal order.
    std::map<std::string, std::vector<OracleSegment>> ours, theirs;
    for (const auto& seg : s.segments)
      ours[seg->name].push_back({seg->name, sig.positionOf(seg->start), seg->count, std::log2(seg->mean)});
    for (const OracleSegment& o : readOracleSegments(prefix + "." + mode + ".seg.tsv")) theirs[o.chrom].push_back(o);
    ASSERT_EQ(ours.size(), theirs.size());
    for (const auto& [chrom, list] : theirs) {
      const std::vector<OracleSegment>& mine = ours[chrom];
      ASSERT_EQ(mine.size(), list.size()) << chrom;
      for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(mine[i].firstPos, list[i].firstPos) << chrom << " segment " << i;
        EXPECT_EQ(mine[i].probes, list[i].probes) << chrom << " segment " << i;
        EXPECT_NEAR(mine[i].mean, list[i].mean, 1e-5) << chrom << " segment " << i;
      }
    }
  }
}

TEST(SegmentationOracleTest, ShortSignalInBruteForceMode) {
  ASSERT_TRUE(dnacopyAvailable()) << "R's DNAcopy is not installed (scripts/setup installs it)";
  SimulatedSignal sig(11);
  sig.addContig("chr1", {{0.0, 40}, {0.9, 20}, {0.0, 40}}, 0.25);
  sig.values[70] += 3.0;  // one outlier, smoothed away
  compareWithDnacopy(sig, "short");
}

TEST(SegmentationOracleTest, ContigsSegmentedInNameOrderWithStepsOutliersAndFlatStretches) {
  ASSERT_TRUE(dnacopyAvailable()) << "R's DNAcopy is not installed (scripts/setup installs it)";
  SimulatedSignal sig(5);
  // Each contig starts high and ends low, so that the difference across the
  // contig border is trimmed whichever contig comes first.
  sig.addContig("chr2", {{1.5, 30}, {0.0, 400}, {0.58, 200}, {0.0, 300}, {-1.0, 6}, {0.0, 500}, {-1.5, 30}}, 0.2);
  sig.addContig("chr10", {{1.5, 30}, {0.0, 250}, {-0.4, 120}, {0.0, 600}, {1.0, 25}, {0.0, 400}, {-1.5, 30}}, 0.2);
  for (int i : {100, 900, 1700, 2300}) sig.values[i] -= 2.5;
  sig.flatten(1200, 40, 0.0);
  compareWithDnacopy(sig, "contigs");
}

TEST(SegmentationOracleTest, LongSignalInHybridMode) {
  ASSERT_TRUE(dnacopyAvailable()) << "R's DNAcopy is not installed (scripts/setup installs it)";
  SimulatedSignal sig(17);
  sig.addContig("chrX", {{0.0, 2000}, {0.3, 1500}, {-0.7, 8}, {0.0, 3000}, {1.2, 300}, {0.0, 1200}}, 0.35);
  compareWithDnacopy(sig, "hybrid");
}

// Small steps in strong noise: circular binary segmentation splits them in
// several places, and pruning takes splits back here and there at once.
TEST(SegmentationOracleTest, PruneTakesBackWeakSplitsInSeveralPlaces) {
  ASSERT_TRUE(dnacopyAvailable()) << "R's DNAcopy is not installed (scripts/setup installs it)";
  SimulatedSignal sig(23);
  sig.addContig("chr5", {{0.0, 300}, {0.25, 200}, {0.0, 300}, {0.2, 150}, {0.0, 400}, {-0.25, 250}, {0.0, 300},
                         {1.0, 100}, {0.0, 300}, {0.15, 400}, {0.0, 500}}, 0.3);
  compareWithDnacopy(sig, "weak_steps");
}

// Random segmentations of noisy levels, some far apart and some close, so
// that any number of changepoints, none or all but the last, may go.
TEST(SegmentationOracleTest, PruneKeepsTheChangepointsDnacopyKeeps) {
  ASSERT_TRUE(dnacopyAvailable()) << "R's DNAcopy is not installed (scripts/setup installs it)";
  struct Case {
    std::vector<int> lengths;
    std::vector<double> values;
  };
  SimulatedSignal random(41);
  std::vector<Case> cases;
  for (int k = 0; k < 400; ++k) {
    Case c;
    const int m = 3 + static_cast<int>(random.uniform() * 10);
    const double spread = std::vector<double>{0.05, 0.2, 0.6, 2}[k % 4];
    for (int i = 0; i < m; ++i) {
      c.lengths.push_back(1 + static_cast<int>(random.uniform() * 8));
      const double level = spread * random.gaussian();
      for (int p = 0; p < c.lengths.back(); ++p) c.values.push_back(level + 0.2 * random.gaussian());
    }
    cases.push_back(std::move(c));
  }
  const std::string dir = std::string(KESTROVA_CNV_SAMPLES) + "/dnacopy";
  fs::create_directories(dir);
  {
    std::ofstream out(dir + "/prune.cases.tsv");
    out.precision(17);
    for (const Case& c : cases) {
      for (std::size_t i = 0; i < c.lengths.size(); ++i) out << (i ? "," : "") << c.lengths[i];
      out << '\t';
      for (std::size_t i = 0; i < c.values.size(); ++i) out << (i ? "," : "") << c.values[i];
      out << '\n';
    }
  }
  const std::string cmd = "Rscript " + std::string(KESTROVA_TEST_DATA) + "/algo/cnv/dnacopy_prune.R " + dir +
                          "/prune.cases.tsv " + dir + "/prune.out.tsv";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir + "/prune.out.tsv");
  int merged = 0;
  for (const Case& c : cases) {
    std::string want;
    ASSERT_TRUE(std::getline(in, want));
    std::vector<NamedInterval> targets(c.values.size());
    std::vector<const NamedInterval*> pointers;
    for (NamedInterval& t : targets) pointers.push_back(&t);
    Segments s(pointers, c.values.data());
    SegmentList list;
    int from = 0;
    for (int n : c.lengths) {
      list.push_back(std::make_unique<Segment>("chr1", from, from + n, &s));
      from += n;
    }
    s.undoByPrune(list);
    std::string got;
    for (std::size_t i = 0; i < list.size(); ++i) got += (i ? "," : "") + std::to_string(list[i]->count);
    EXPECT_EQ(got, want) << "case " << (&c - cases.data());
    if (list.size() < c.lengths.size()) ++merged;
  }
  EXPECT_GT(merged, 100);  // the cases do exercise the rule
}

}  // namespace
