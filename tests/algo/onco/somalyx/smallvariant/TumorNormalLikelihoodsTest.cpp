// TumorNormalLikelihoodsTest.cpp: the normal's genotype, the tumor's allele
// fractions and the likelihood sums of a site, against a numpy recomputation
// and on the cases that decide calls.
#include "algo/onco/somalyx/smallvariant/TumorNormalLikelihoods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace onco::somalyx {
namespace {

constexpr std::uint32_t kPass = 0x40;

// The reads of one site: tumor (sample 0) or normal (sample 1).
struct Site {
  std::size_t n;
  std::vector<std::unique_ptr<Read>> owned;
  std::vector<ReadClip> clips;
  std::vector<std::uint32_t> status;
  std::vector<double> rows;
  ReadGroup tumor, normal;
  TNInfoInputs in;

  explicit Site(std::size_t alts) : n(alts) {
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
  }
  void add(bool isTumor, std::vector<double> row, std::uint8_t mapq = 60, bool selected = true) {
    owned.push_back(std::make_unique<Read>());
    owned.back()->name = "r";
    owned.back()->mapq = mapq;
    owned.back()->readGroup = isTumor ? &tumor : &normal;
    ReadClip c;
    c.read = owned.back().get();
    clips.push_back(c);
    status.push_back(selected ? kPass | 0xf : 0xf);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  TNInfo run(double tumorFloor = 0, double normalFloor = 0.2) {
    in.reads = &clips;
    in.clipStatus = &status;
    in.altCount = n;
    in.likelihoods = rows.data();
    in.tumorSample = 0;
    in.tumorAfFloor = tumorFloor;
    in.normalAfFloor = normalFloor;
    TNInfo info(n);
    calcTNInfo(in, kPass, info, 0);
    return info;
  }
};

}  // namespace

// Random sites, the sums recomputed with numpy.logaddexp from the dumped rows.
TEST(TumorNormalLikelihoodsTest, AgreesWithNumpy) {
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) FAIL() << "python3-numpy is missing: scripts/setup installs it";
  TempDir dir;
  const std::string path = dir.path() + "/sites.tsv";
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::mt19937 gen(2024);
  std::uniform_real_distribution<double> unit(0, 1);
  const double floors[][2] = {{0, 0.2}, {0.01, 0.1}, {0, 0}};
  for (int s = 0; s < 60; ++s) {
    const std::size_t n = 1 + static_cast<std::size_t>(s % 3);
    Site site(n);
    // Each read carries one allele (likelihood near 0), the others far below;
    // some reads are ambiguous. The normal is heterozygous at some sites.
    const std::size_t normalHet = s % 4 == 0 ? 1 + static_cast<std::size_t>(s) % n : 0;
    const int reads = 5 + static_cast<int>(unit(gen) * 60);
    for (int r = 0; r < reads; ++r) {
      const bool isTumor = unit(gen) < 0.6;
      std::size_t carried = 0;
      if (isTumor && unit(gen) < 0.3) carried = 1 + static_cast<std::size_t>(unit(gen) * static_cast<double>(n)) % n;
      if (!isTumor && normalHet != 0 && unit(gen) < 0.5) carried = normalHet;
      std::vector<double> row(n + 1);
      for (std::size_t a = 0; a <= n; ++a) row[a] = a == carried ? -unit(gen) * 0.3 : -0.05 - unit(gen) * 6;
      if (unit(gen) < 0.1) row[1] = row[0] + (unit(gen) - 0.5) * 0.15;  // within the no-count margin
      const std::uint8_t mapq = unit(gen) < 0.1 ? 0 : 60;
      site.add(isTumor, row, mapq, unit(gen) < 0.9);
    }
    const double* f = floors[s % 3];
    const TNInfo info = site.run(f[0], f[1]);
    std::fprintf(out, "site %zu %.17g %.17g\n", n, f[0], f[1]);
    for (std::size_t r = 0; r < site.clips.size(); ++r) {
      std::fprintf(out, "read %d %d %d", site.clips[r].read->readGroup == &site.tumor ? 1 : 0,
                   static_cast<int>(site.clips[r].read->mapq), (site.status[r] & kPass) != 0 ? 1 : 0);
      for (std::size_t a = 0; a <= n; ++a) std::fprintf(out, " %.17g", site.rows[r * (n + 1) + a]);
      std::fprintf(out, "\n");
    }
    std::fprintf(out, "result %d %d\n", info.besti, info.bestj);
    for (std::size_t k = 0; k < n; ++k)
      std::fprintf(out, "lod %zu %.17g %.17g %.17g\n", k, info.tumorLod(k), info.normalLod(k),
                   info.normalGLFs[0] - info.normalGLFs[k + 1]);
    std::fprintf(out, "end\n");
  }
  std::fclose(out);
  const CommandResult r = runCommand(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                     "/algo/onco/tninfo_oracle.py " + path + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(TumorNormalLikelihoodsTest, NoSelectedNormalRead) {
  Site s(1);
  s.add(true, {0, -3});
  s.add(true, {-3, -0.5});
  s.add(false, {-4, 0}, 60, false);  // a normal ALT read that does not pass
  const TNInfo info = s.run();
  EXPECT_EQ(info.besti, 0);
  EXPECT_EQ(info.bestj, 0);
  EXPECT_EQ(info.normalGLs, (std::vector<double>{0, 0}));
  EXPECT_EQ(info.normalGLFs, (std::vector<double>{0, 0}));
  EXPECT_EQ(info.tumorGLs[0], -3);  // the REF likelihoods
  EXPECT_EQ(info.refCounts[0], 1);
  EXPECT_EQ(info.altCounts[0], 1);
  EXPECT_EQ(info.allelicFractions[0], 0.5);
}

TEST(TumorNormalLikelihoodsTest, MapQualZeroNormalReadCountsInTheFractionSumsOnly) {
  Site s(1);
  s.add(false, {0, -2}, 0);
  const TNInfo info = s.run();
  EXPECT_EQ(info.normalGLs, (std::vector<double>{0, 0}));
  EXPECT_EQ(info.normalGLFs[0], 0);
  // No tumor fraction: the normal floor 0.2 mixes in the ALT.
  EXPECT_NEAR(info.normalGLFs[1], std::log10(0.2 * 0.01 + 0.8), 1e-12);
}

TEST(TumorNormalLikelihoodsTest, ReadsWithinTheMarginAreNotCounted) {
  Site s(1);
  s.add(true, {-1, -1.05});
  s.add(true, {-1, -0.95});
  s.add(true, {-2, -1.9000001});
  const TNInfo info = s.run();
  EXPECT_EQ(info.refCounts[0] + info.altCounts[0], 0);
  EXPECT_EQ(info.allelicFractions[0], 0);
  EXPECT_EQ(info.tumorLod(0), 0);  // fraction 0 and floor 0: the baseline itself
  // A floor mixes the ALT in even then.
  EXPECT_NE(s.run(0.05).tumorLod(0), 0);
}

TEST(TumorNormalLikelihoodsTest, HeterozygousNormalMovesTheTumorBaselines) {
  Site s(2);
  for (int i = 0; i < 4; ++i) {
    s.add(false, {0, -5, -5});
    s.add(false, {-5, -5, 0});  // ALT 1
  }
  s.add(true, {0, -5, -5});
  s.add(true, {-5, -5, 0});
  s.add(true, {-5, 0, -5});  // ALT 0
  const TNInfo info = s.run();
  EXPECT_EQ(info.besti, 0);
  EXPECT_EQ(info.bestj, 2);
  const double mix = log10SumOfTwo(-0.3010299956639812, -5 - 0.3010299956639812);
  // The ALT 0 read's baseline is the mixture of its two -5 values.
  EXPECT_NEAR(info.tumorGLs[0], 2 * mix - 5, 1e-12);
  // For ALT 1, the REF and ALT 1 reads lie 0.3 on either side of the mixture
  // and the ALT 0 read on it (not counted); for ALT 0 only its own read is ALT.
  EXPECT_EQ(info.altCounts[1], 1);
  EXPECT_EQ(info.refCounts[1], 1);
  EXPECT_EQ(info.altCounts[0], 1);
  EXPECT_EQ(info.refCounts[0], 2);
}

TEST(TumorNormalLikelihoodsTest, EqualGenotypesKeepRefRef) {
  Site s(1);
  s.add(false, {-1, -1});
  s.add(false, {-2, -2});
  const TNInfo info = s.run();
  EXPECT_EQ(info.besti, 0);
  EXPECT_EQ(info.bestj, 0);
}

TEST(TumorNormalLikelihoodsTest, ExactLogSum) {
  const double inf = INFINITY;
  EXPECT_EQ(log10SumOfTwo(-inf, -2), -2);
  EXPECT_EQ(log10SumOfTwo(-inf, -inf), -inf);
  EXPECT_NEAR(log10SumOfTwo(-1, -1), -1 + std::log10(2.0), 1e-15);
  EXPECT_NEAR(log10SumOfTwo(-3, -3.00001), std::log10(1e-3 + std::pow(10, -3.00001)), 1e-15);
}

}  // namespace onco::somalyx
