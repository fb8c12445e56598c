// SuspiciousSamplesTest.cpp: the quarter test of normal samples on tangent
// normals built by hand: which quarters are examined, short contigs skipped,
// one report per sample, and inconsistent input refused.
#include "algo/cnv/panel/SuspiciousSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/cnv/panel/TangentResult.h"

namespace {

struct Contig {
  const char* name;
  int targets;
};

// Tangent normals of 0 (ratio 1) for `samples` samples over the contigs;
// `ratios` then sets single elements {row, sample, linear ratio}.
cnv::TangentResult resultOf(const std::vector<Contig>& contigs, int samples,
                            const std::vector<std::tuple<int, int, double>>& ratios) {
  cnv::TangentResult r;
  std::vector<NamedInterval> targets;
  for (const Contig& c : contigs)
    for (int i = 0; i < c.targets; ++i)
      targets.push_back({c.name, static_cast<std::uint32_t>(i * 1000), static_cast<std::uint32_t>(i * 1000 + 100), 0,
                         std::string(c.name) + "_" + std::to_string(i)});
  const int rows = static_cast<int>(targets.size());
  r.tangentNormals = cnv::RowMajorMatrix(rows, samples);
  for (auto [row, sample, ratio] : ratios) r.tangentNormals.set(row, sample, std::log2(ratio));
  r.counts = cnv::TargetWeightMatrix(rows, samples);
  r.counts.setTargets(targets);
  std::vector<std::string> names;
  for (int s = 0; s < samples; ++s) names.push_back("n" + std::to_string(s));
  r.counts.setSampleNames(names);
  return r;
}

}  // namespace

TEST(SuspiciousSamplesTest, QuartersOfEachContigAgainstItsLevel) {
  struct Case {
    const char* what;
    std::vector<Contig> contigs;
    std::vector<std::tuple<int, int, double>> ratios;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // h = 8: quarters are rows 0-1, 2-3, 4-5, 6-7; both of rows 6-7 high.
      {"last quarter of eight", {{"c1", 8}}, {{6, 1, 1.5}, {7, 1, 1.5}}, {"n1"}},
      // One high row of a two-row quarter moves its median by half as much.
      {"half a quarter", {{"c1", 8}}, {{6, 1, 1.2}}, {}},
      {"half a quarter, enough", {{"c1", 8}}, {{6, 1, 1.26}}, {"n1"}},
      // h = 6: quarters are the single rows 0, 1, 3 and 4; rows 2 and 5 are never a quarter.
      {"six targets, row 2", {{"c1", 6}}, {{2, 0, 2.0}}, {}},
      {"six targets, row 3", {{"c1", 6}}, {{3, 0, 0.8}}, {"n0"}},
      // A contig of 3 targets is skipped; the next contig starts after it.
      {"short contig", {{"c1", 3}, {"c2", 4}}, {{0, 2, 3.0}, {3, 1, 1.13}}, {"n1"}},
      {"below the bound", {{"c1", 4}}, {{0, 1, 1.11}, {2, 0, 0.89}}, {}},
      // Found on two contigs, reported once; order of finding, not of columns.
      {"two contigs", {{"c1", 4}, {"c2", 4}}, {{1, 2, 2.0}, {5, 2, 2.0}, {6, 0, 2.0}}, {"n2", "n0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cnv::findSuspiciousSamples(resultOf(c.contigs, 4, c.ratios)), c.expected);
  }
}

TEST(SuspiciousSamplesTest, NamesAndColumnsMustAgree) {
  cnv::TangentResult r = resultOf({{"c1", 8}}, 3, {});
  r.counts.setSampleNames({"a", "b"});
  EXPECT_THROW(cnv::findSuspiciousSamples(r), std::invalid_argument);
}
