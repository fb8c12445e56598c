// ACNVModellerTest.cpp: the joint model: posterior similarity and combination,
// the greedy merge pass, fits that recover planted segments, and the three
// output files.
#include "algo/cnv/modeller/ACNVModeller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <utility>

#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/cbs/Segments.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/TempDir.h"

namespace {

using cnv::ACNVModeller;
using cnv::CnvSegment;
using cnv::Posterior;

// Tests the joint copy-ratio and allele-fraction model at two levels. Posteriors set by hand go
// through the similarity, combination and merge rules, where NaN marks a segment without sites.
// Synthetic targets and sites with known ratios and fractions go through the whole fit, whose
// posteriors are compared with the planted truth and whose output files are read back. The
// modeller works on the fixture's allelic data, and the last test reads the global parameters from
// there after fitting.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fills the deciles with the mode, so a test can alter one decile and see from the result which
// input it was taken from.
Posterior post(double mode, double lo, double hi) {
  Posterior p;
  p.mode = mode;
  p.lo = lo;
  p.hi = hi;
  p.deciles.fill(mode);
  return p;
}

TEST(ACNVModellerTest, SimilarityAndCombination) {
  struct Case {
    Posterior a, b;
    bool similar;
  };
  // A width is the full hi - lo. In the first case it is 0.2, so the limit is 2*0.2 = 0.4 and a
  // distance of 0.35 passes; in the second the distance equals the limit and fails. Being close by
  // either posterior's width is enough, as the third case shows with b's width of 0.8.
  const Case cases[] = {
      {post(0, -0.1, 0.1), post(0.35, 0.3, 0.4), true},   // within 2 widths of a
      {post(0, -0.1, 0.1), post(0.4, 0.3, 0.5), false},   // exactly 2 widths: strict
      {post(0, -0.01, 0.01), post(0.4, 0.0, 0.8), true},  // within 2 widths of b
      {post(kNaN, kNaN, kNaN), post(9, 8, 10), true},     // no sites
  };
  for (const Case& c : cases) EXPECT_EQ(cnv::isSimilarPosterior(2, c.a, c.b), c.similar) << c.b.mode;

  Posterior left = post(0, -0.1, 0.1);
  // A marker value unlike the other deciles, to show whose deciles survive the combination.
  left.deciles[0] = -7;
  const Posterior both = cnv::combinePosteriors(left, post(0.3, 0.2, 0.4));
  EXPECT_DOUBLE_EQ(both.mode, 0.15);
  // The half-widths act as standard deviations: two of 0.1 give the variance 1/(100+100) = 0.005,
  // so the combined interval is narrower than either input.
  EXPECT_NEAR(both.hi - both.lo, 2 * std::sqrt(0.005), 1e-12);
  EXPECT_EQ(both.deciles[0], -7);
  // A NaN side adds nothing, so the other posterior is kept whichever side it is on.
  EXPECT_EQ(cnv::combinePosteriors(post(kNaN, kNaN, kNaN), left).deciles[0], -7);
  EXPECT_EQ(cnv::combinePosteriors(left, post(kNaN, kNaN, kNaN)).mode, 0);
}

TEST(ACNVModellerTest, MergePassAbsorbsNeighboursGreedily) {
  cnv::AllelicFraction af;
  const Posterior none = post(kNaN, kNaN, kNaN);
  // Y is similar to X, Z only to X+Y; W is similar to all but on chr2.
  ACNVModeller m({CnvSegment("chr1", 0, 10, nullptr, nullptr), CnvSegment("chr1", 10, 20, nullptr, nullptr),
                  CnvSegment("chr1", 20, 30, nullptr, nullptr), CnvSegment("chr2", 0, 10, nullptr, nullptr)},
                 af, 10, 5, 10, 5);
  // The minor fractions are NaN throughout, so copy ratio alone decides. X and Y are 0.35 apart,
  // under the limit of 0.4, and combine to a mode of 0.175. Z is then 0.425 away, within two of
  // its own widths of 0.3, so it joins too.
  m.setPosteriors({post(0, -0.1, 0.1), post(0.35, 0.25, 0.45), post(0.6, 0.45, 0.75), post(0.4, 0.3, 0.5)},
                  {none, none, none, none});
  m.mergeSimilarSegments(2, 2);
  ASSERT_EQ(m.segments().size(), 2u);
  // The merged segment runs to the end of the last one absorbed.
  EXPECT_EQ(m.segments()[0].end, 30u);
  EXPECT_EQ(m.segments()[1].contig, "chr2");

  // A differing allele fraction keeps similar copy ratios apart.
  ACNVModeller k({CnvSegment("chr1", 0, 10, nullptr, nullptr), CnvSegment("chr1", 10, 20, nullptr, nullptr)}, af,
                 10, 5, 10, 5);
  // The copy ratios are identical, but the fractions are 0.4 apart against limits of 0.1 and 0.2.
  // Both quantities must be similar for a merge.
  k.setPosteriors({post(0, -0.1, 0.1), post(0, -0.1, 0.1)}, {post(0.5, 0.45, 0.5), post(0.1, 0.05, 0.15)});
  k.mergeSimilarSegments(2, 2);
  EXPECT_EQ(k.segments().size(), 2u);

  // No segments and no fit: merging must do nothing, and writing must still produce the header
  // lines.
  ACNVModeller empty({}, af, 10, 5, 10, 5);
  empty.mergeSimilarSegments(2, 2);
  EXPECT_TRUE(empty.segments().empty());
  TempDir dir("acnv_empty");
  empty.writeOutputs(dir.file("out"), "T");
  const std::string segText = readFile(dir.file("out.seg"));
  EXPECT_EQ(std::count(segText.begin(), segText.end(), '\n'), 1);
  EXPECT_EQ(readFile(dir.file("out.cr.param")),
            "Parameter\tPost_Mode\tPost_Lo Post_Hi\tPost_10\tPost_20\tPost_30\tPost_40\tPost_50\tPost_60\t"
            "Post_70\tPost_80\tPost_90\n");
}

// Three planted segments of targets and het sites on chr1, and one
// segment of a single target without sites.
struct Planted {
  std::vector<NamedInterval> targets;
  // Points into the targets vector, which must not grow once these are filled.
  std::vector<const NamedInterval*> targetPtrs;
  std::vector<double> signal;
  std::unique_ptr<cnv::Segments> copyRatio;
  cnv::AllelicFraction af;
  std::vector<CnvSegment> segments;
  // log2 copy ratio and minor-allele fraction of each planted segment
  std::vector<std::pair<double, double>> truth;

  // bothPhases: the alternate allele is on the minor haplotype at every
  // other site instead of at every site.
  explicit Planted(std::vector<std::pair<double, double>> planted = {{0.0, 0.5}, {-1.0, 0.1}, {0.585, 1.0 / 3}},
                   bool bothPhases = false)
      : truth(std::move(planted)) {
    // A fixed seed keeps the planted data the same from run to run.
    std::mt19937 gen(11);
    std::normal_distribution<double> noise(0, 0.15);
    // The position runs on across the planted segments without a reset, so each one covers 40
    // targets * 1000 = 40000 bases.
    std::uint32_t pos = 0;
    for (const auto& [ratio, minor] : truth) {
      std::binomial_distribution<int> alt(100, minor);
      for (int t = 0; t < 40; ++t, pos += 1000) {
        targets.push_back({"chr1", pos, pos + 200, 0, ""});
        signal.push_back(ratio + noise(gen));
        if (t % 2 == 0) {
          // Sites occur at even t, so t % 4 == 0 picks every other site. With a minor fraction of
          // 0.1, about 10 of 100 reads are alternate, or about 90 where the phase is flipped.
          const int a = bothPhases && t % 4 == 0 ? 100 - alt(gen) : alt(gen);
          af.rawSites.push_back({"chr1", pos + 100, 100 - a, a});
        }
      }
    }
    // The lone target sits at 120000, just after the three planted blocks, and gets no site.
    targets.push_back({"chr1", pos, pos + 200, 0, ""});
    signal.push_back(0.0);
    // Addresses are taken only after the last push_back, since a reallocation would leave them
    // dangling.
    for (const auto& t : targets) targetPtrs.push_back(&t);
    copyRatio = std::make_unique<cnv::Segments>(targetPtrs, signal.data());
    copyRatio->segments.push_back(
        std::make_unique<cnv::Segment>("chr1", 0, static_cast<int>(targets.size()), copyRatio.get()));
    // Both calls must follow the filling of rawSites and come before the code below, which reads
    // the site intervals and the site count.
    af.sortSitesByContig();
    af.prepareSites();
    std::vector<const NamedInterval*> sitePtrs;
    for (const auto& iv : af.siteIntervals) sitePtrs.push_back(iv.get());
    af.snpSegments = std::make_unique<cnv::Segments>(sitePtrs, nullptr);
    af.snpSegments->segments.push_back(std::make_unique<cnv::Segment>(
        "chr1", 0, static_cast<int>(af.sites.size()), af.snpSegments.get(), std::vector<double>(af.sites.size())));
    // The bounds are fixed for exactly three planted segments: 0 to 40000, 40000 to 80000, 80000
    // to 120000, then the lone target up to 120200. The four segments share the same two
    // contig-wide parents rather than owning any.
    for (std::uint32_t k = 0; k <= 3; ++k) {
      const std::uint32_t end = k < 3 ? (k + 1) * 40000 : pos + 200;
      segments.emplace_back("chr1", k * 40000, end, copyRatio->segments[0].get(), af.snpSegments->segments[0].get());
    }
  }
};

// Splits on single tabs and keeps empty fields, which the column checks rely on: a line ending in
// a tab yields a final empty field. Splitting on whitespace would drop those fields and shift the
// indices.
std::vector<std::vector<std::string>> rowsOf(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    rows.push_back(fields);
  }
  return rows;
}

TEST(ACNVModellerTest, FitRecoversPlantedSegmentsAndWritesTheFiles) {
  Planted p;
  // Confirms the fixture's special case first, since the NaN checks further down depend on a
  // segment with one target and no sites.
  ASSERT_EQ(p.segments[3].targetCount, 1);
  ASSERT_EQ(p.segments[3].siteCount, 0);
  ACNVModeller m(p.segments, p.af, 100, 50, 200, 100);
  m.initialFit();
  for (std::size_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    // Noise of 0.15 averaged over 40 targets leaves an error of about 0.024, so 0.1 is roughly
    // four times that.
    EXPECT_NEAR(m.copyRatioPosteriors()[s].mode, p.truth[s].first, 0.1);
    // The interval has to cover the truth with a slack of 0.02. The slack matters for a planted
    // 0.5, which is the excluded end of the fraction's range.
    EXPECT_LE(m.minorFractionPosteriors()[s].lo, p.truth[s].second + 0.02);
    EXPECT_GE(m.minorFractionPosteriors()[s].hi, p.truth[s].second - 0.02);
  }
  // Without sites there is no fraction to estimate, while a single target is still enough for a
  // finite copy ratio.
  EXPECT_TRUE(std::isnan(m.minorFractionPosteriors()[3].mode));
  EXPECT_TRUE(std::isfinite(m.copyRatioPosteriors()[3].mode));

  TempDir dir("acnv_outputs");
  m.writeOutputs(dir.file("a"), "T");
  const auto seg = rowsOf(readFile(dir.file("a.seg")));
  // One header and four segments. Of the 30 columns, 6 to 17 hold the copy ratio's mode, two
  // limits and nine deciles, and 18 to 29 the same for the minor fraction, so column 18 is NaN for
  // the segment without sites.
  ASSERT_EQ(seg.size(), 5u);
  for (const auto& row : seg) EXPECT_EQ(row.size(), 30u);
  EXPECT_EQ(seg[0][6], "Segment_Mean_Post_Mode");
  EXPECT_EQ(seg[0][29], "MAF_Post_90");
  EXPECT_EQ(seg[4][0], "T");
  EXPECT_EQ(seg[4][18], "nan");
  for (const char* name : {"a.af.param", "a.cr.param"}) {
    const auto rows = rowsOf(readFile(dir.file(name)));
    ASSERT_GE(rows.size(), 3u) << name;
    // Header and data rows differ in width. The header has 12 fields because a space, not a tab,
    // joins the two limit names. Data rows have 22, with empty fields at 5 and 21, so the two
    // can't be matched by column index.
    EXPECT_EQ(rows[0].size(), 12u);
    EXPECT_EQ(rows[0][2], "Post_Lo Post_Hi");
    for (std::size_t r = 1; r < rows.size(); ++r) {
      EXPECT_EQ(rows[r].size(), 22u);
      EXPECT_EQ(rows[r][5], "");
      EXPECT_EQ(rows[r][21], "");
    }
  }
  EXPECT_EQ(rowsOf(readFile(dir.file("a.af.param")))[1][0], "MEAN_BIAS");
  EXPECT_EQ(rowsOf(readFile(dir.file("a.cr.param")))[2][0], "OUTLIER_PROBABILITY");

  // The same fit again gives the same bytes.
  m.fit();
  m.writeOutputs(dir.file("b"), "T");
  for (const char* ext : {".seg", ".af.param", ".cr.param"})
    EXPECT_SAME_TEXT(readFile(dir.file(std::string("a") + ext)), readFile(dir.file(std::string("b") + ext))) << ext;

  try {
    // The directory does not exist, and the .seg path in the message shows that this is the file
    // whose opening fails first.
    m.writeOutputs(dir.file("missing/x"), "T");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open file " + dir.file("missing/x") + ".seg");
  }
}

// The 95 % interval of the kept minor-fraction draws against the narrowest
// 95 % window of the exact posterior of the same segment, on a fine grid at
// the fitted global parameters; and a planted fraction of 0, which the open
// range (0, 0.5) cannot hold, leaves the interval's lower end just above it.
TEST(ACNVModellerTest, MinorFractionIntervalFollowsTheExactPosterior) {
  // The segment with fraction 0 comes first. With both phases, its sites show either 0 or 100
  // alternate reads out of 100.
  Planted p({{-1.0, 0.0}, {0.585, 1.0 / 3}, {0.0, 0.5}}, true);
  ACNVModeller m(p.segments, p.af, 100, 50, 200, 100);
  m.initialFit();
  const Posterior& loh = m.minorFractionPosteriors()[0];
  EXPECT_GT(loh.lo, 0);
  EXPECT_LE(loh.lo, 0.001);
  EXPECT_LT(loh.hi, 0.01);

  const int grid = 20000;
  std::vector<double> logDensity(grid);
  // Evaluates segment 1 at the midpoints of 20000 cells over 0 to 0.5, each 0.000025 wide, so
  // neither excluded end is touched. This must come after the fit, which sets the global
  // parameters read here.
  for (int g = 0; g < grid; ++g)
    logDensity[g] = p.af.segmentLogLikelihood(1, p.af.meanBias, p.af.biasVariance, p.af.outlierProbability,
                                              (g + 0.5) * 0.5 / grid);
  const double top = *std::max_element(logDensity.begin(), logDensity.end());
  std::vector<std::pair<double, int>> byDensity;
  double total = 0;
  for (int g = 0; g < grid; ++g) {
    // Subtracting the maximum before taking the exponential keeps the peak at 1; the raw log
    // likelihoods could underflow to 0.
    byDensity.emplace_back(std::exp(logDensity[g] - top), g);
    total += byDensity.back().first;
  }
  std::sort(byDensity.rbegin(), byDensity.rend());
  int first = grid, last = -1;
  double mass = 0;
  // Takes cells from the densest down until they hold 95 % of the mass. For a single-peaked
  // density those cells are adjacent, so first and last bound the narrowest such window.
  for (const auto& [density, g] : byDensity) {
    first = std::min(first, g);
    last = std::max(last, g);
    if ((mass += density) >= 0.95 * total) break;
  }
  // Cell g spans g to g+1 grid steps, hence the extra 1 for the upper edge.
  const double lo = first * 0.5 / grid, hi = (last + 1) * 0.5 / grid;
  const Posterior& het = m.minorFractionPosteriors()[1];
  // The sampled interval comes from a limited number of draws, so each end may be off by a fifth
  // of the exact width.
  EXPECT_NEAR(het.lo, lo, 0.2 * (hi - lo));
  EXPECT_NEAR(het.hi, hi, 0.2 * (hi - lo));
}

}  // namespace
