// TNcnvModellingTest.cpp: the order of the modelling steps: how many fits each
// merging schedule makes, that the written segments are those of the last fit,
// and that the same inputs give the same files.
#include "algo/cnv/TNcnvModelling.h"

#include <gtest/gtest.h>

#include <random>

#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/cbs/Segments.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/TempDir.h"

namespace {

// Six copy-ratio segments of 20 targets on chr1 (two neighbours alike, so a
// merge pass has something to merge) and a het site in every other target.
struct Inputs {
  std::vector<NamedInterval> targets;
  std::vector<const NamedInterval*> targetPtrs;
  std::vector<double> signal;
  std::unique_ptr<cnv::Segments> copyRatio;
  std::vector<cnv::HetSite> sites;

  Inputs() {
    const std::pair<double, double> plant[] = {{0, 0.5}, {0, 0.5}, {-1, 0.02}, {0.58, 0.33}, {0.58, 0.33}, {0, 0.5}};
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0, 0.1);
    std::uint32_t pos = 1000;
    for (const auto& [ratio, minor] : plant) {
      std::binomial_distribution<int> alt(80, minor);
      for (int t = 0; t < 20; ++t, pos += 1000) {
        targets.push_back({"chr1", pos, pos + 200, 0, ""});
        signal.push_back(ratio + noise(gen));
        if (t % 2 == 0) {
          const int a = alt(gen);
          sites.push_back({"chr1", pos + 100, 80 - a, a});
        }
      }
    }
    for (const auto& t : targets) targetPtrs.push_back(&t);
    copyRatio = std::make_unique<cnv::Segments>(targetPtrs, signal.data());
    for (int s = 0; s < 6; ++s) {
      copyRatio->segments.push_back(std::make_unique<cnv::Segment>("chr1", s * 20, s * 20 + 20, copyRatio.get()));
      copyRatio->segments.back()->call = s == 2 ? -1 : (s == 3 || s == 4) ? 1 : 0;
    }
  }
};

TEST(TNcnvModellingTest, FitsFollowTheMergingSchedule) {
  struct Case {
    const char* name;
    int mergingIterations, refitPeriod;
    int minFits, maxFits;
  };
  const Case cases[] = {
      {"no merging pass: the initial fit only", 0, 1, 1, 1},
      {"defaults: initial, maybe one refit, final", 2, 1, 2, 3},
      {"no periodic refits: initial and final", 5, 0, 2, 2},
  };
  TempDir dir("tncnv_modelling");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    cnv::AllelicFraction af;
    cnv::TNcnvModellingOptions o;
    o.noMergeNeutral = true;
    o.mergingIterations = c.mergingIterations;
    o.refitPeriod = c.refitPeriod;
    const int fits = cnv::modelTumorSegments(dir.file(c.name), "T", in.sites, *in.copyRatio, af, o);
    EXPECT_GE(fits, c.minFits);
    EXPECT_LE(fits, c.maxFits);
    // The last fit belongs to the segments written: one row per segment.
    const std::string seg = readFile(dir.file(c.name) + ".seg");
    EXPECT_EQ(static_cast<std::size_t>(std::count(seg.begin(), seg.end(), '\n')),
              af.minorFractions.size() + 1);
  }
}

TEST(TNcnvModellingTest, SameInputsSameFilesAndNeutralMergeOption) {
  TempDir dir("tncnv_modelling_again");
  std::string first[3];
  for (int run = 0; run < 2; ++run) {
    Inputs in;
    cnv::AllelicFraction af;
    cnv::TNcnvModellingOptions o;
    const std::string prefix = dir.file("run" + std::to_string(run));
    cnv::modelTumorSegments(prefix, "T", in.sites, *in.copyRatio, af, o);
    const char* ext[] = {".seg", ".af.param", ".cr.param"};
    for (int k = 0; k < 3; ++k) {
      if (run == 0)
        first[k] = readFile(prefix + ext[k]);
      else
        EXPECT_SAME_TEXT(readFile(prefix + ext[k]), first[k]) << ext[k];
    }
    // The neutral neighbours 0 and 1 were merged in the copy-ratio segments.
    EXPECT_EQ(in.copyRatio->segments.size(), 5u);
  }
  Inputs in;
  cnv::AllelicFraction af;
  EXPECT_THROW(cnv::modelTumorSegments(dir.file("none"), "T", {}, *in.copyRatio, af, {}), std::runtime_error);
}

}  // namespace
