// Segmentation against DNAcopy (tests/data/algo/cnv/dnacopy_segment.R): the
// smoothed signal, and the breakpoints, probe counts and means of every undo
// mode, on simulated log2 ratios with steps of several sizes, single-probe
// outliers, constant stretches and contigs whose names sort apart from their
// order in the signal.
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

#include "algo/cnv/Segments.h"
#include "algo/cnv/SimulatedSignal.h"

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
  if (!dnacopyAvailable()) FAIL() << "R's DNAcopy is missing: scripts/setup installs r-bioc-dnacopy";
  SimulatedSignal sig(11);
  sig.addContig("chr1", {{0.0, 40}, {0.9, 20}, {0.0, 40}}, 0.25);
  sig.values[70] += 3.0;  // one outlier, smoothed away
  compareWithDnacopy(sig, "short");
}

TEST(SegmentationOracleTest, ContigsSegmentedInNameOrderWithStepsOutliersAndFlatStretches) {
  if (!dnacopyAvailable()) FAIL() << "R's DNAcopy is missing: scripts/setup installs r-bioc-dnacopy";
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
  if (!dnacopyAvailable()) FAIL() << "R's DNAcopy is missing: scripts/setup installs r-bioc-dnacopy";
  SimulatedSignal sig(17);
  sig.addContig("chrX", {{0.0, 2000}, {0.3, 1500}, {-0.7, 8}, {0.0, 3000}, {1.2, 300}, {0.0, 1200}}, 0.35);
  compareWithDnacopy(sig, "hybrid");
}

}  // namespace
