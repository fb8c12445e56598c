// StrErrorClipperTest.cpp: homopolymer runs, and read clips cut at the
// high-quality mismatches that follow a run in the read's direction, with the
// error count, the quality threshold, protected candidate positions, reverse
// reads and soft-clipped bases.
#include "algo/activeregion/StrErrorClipper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadClip.h"

namespace {

constexpr std::uint32_t kStart = 1000;

// 40 random bases, a run of 12 A at [1040, 1052), then 60 random bases.
std::vector<char> reference() {
  std::string s;
  std::uint32_t x = 11;
  auto base = [&]() {
    x = x * 1103515245u + 12345u;
    return "CGT"[(x >> 16) % 3];  // no A, so the run stays 12 long
  };
  for (int i = 0; i < 40; ++i) s.push_back(base());
  s += std::string(12, 'A');
  for (int i = 0; i < 60; ++i) s.push_back(base());
  return std::vector<char>(s.begin(), s.end());
}

// A read copying the reference from `pos` with mismatches at the given
// positions (quality `q` there, 30 elsewhere).
std::unique_ptr<BAMRead> readOf(const std::vector<char>& ref, std::uint32_t pos, const std::string& cigar, int length,
                                const std::vector<std::uint32_t>& mismatches, std::uint8_t q, std::uint16_t flag = 0,
                                int leadingClip = 0) {
  std::string seq;
  std::vector<std::uint8_t> quals;
  for (int i = 0; i < length; ++i) {
    const std::uint32_t r = pos - static_cast<std::uint32_t>(leadingClip) + static_cast<std::uint32_t>(i);
    char c = ref[r - kStart];
    std::uint8_t qual = 30;
    for (std::uint32_t m : mismatches)
      if (m == r) {
        c = c == 'C' ? 'G' : 'C';
        qual = q;
      }
    seq.push_back(c);
    quals.push_back(qual);
  }
  auto b = bamtest::makeRecord("r" + std::to_string(pos), static_cast<int>(pos), cigar, seq, flag, {}, quals);
  return std::make_unique<BAMRead>(b.get(), nullptr, false, 0);
}

ReadClip clipOf(BAMRead& r) {
  ReadClip c;
  c.read = &r;
  c.soff = 0;
  c.eoff = r.len;
  c.sloc = r.pos;
  c.eloc = r.end;
  return c;
}

const std::vector<std::uint32_t> kFive{1060, 1065, 1070, 1075, 1080};

}  // namespace

TEST(StrErrorClipperTest, RunsOfTenOrMoreEqualBytes) {
  using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  auto runs = [](const std::string& s) { return activeregion::homopolymerRuns(std::vector<char>(s.begin(), s.end()), 100); };
  EXPECT_EQ(runs("C" + std::string(9, 'A') + "C"), Runs{});
  EXPECT_EQ(runs("C" + std::string(10, 'A') + "C"), (Runs{{101, 111}}));
  EXPECT_EQ(runs(std::string(10, 'A') + std::string(10, 'G')), (Runs{{100, 110}, {110, 120}}));
  EXPECT_EQ(runs(std::string(10, 'N')), (Runs{{100, 110}}));
}

TEST(StrErrorClipperTest, ForwardReadsLoseWhatFollowsTheirFirstErrorPastTheRun) {
  const std::vector<char> ref = reference();
  struct Case {
    std::vector<std::uint32_t> mismatches;
    std::uint8_t quality;
    int minErrors;
    std::vector<std::uint32_t> candidates;  // variant map keys; none: no map
    bool cut;
  };
  const std::vector<std::uint32_t> four(kFive.begin(), kFive.end() - 1);
  const Case cases[] = {
      {kFive, 30, 5, {}, true},
      {four, 30, 5, {}, false},   // genotyping needs five ...
      {four, 30, 3, {}, true},    // ... the assembly three
      {kFive, 10, 5, {}, false},  // the quality must pass the threshold (10) ...
      {kFive, 11, 5, {}, true},   // ... not just reach it
      {kFive, 30, 5, {1059}, false},  // a candidate one base before the cut keeps the read
      {kFive, 30, 5, {1100}, false},  // ... as does one at the clip's end
      {kFive, 30, 5, {1058}, true},
      {kFive, 30, 5, {1101}, true},
      {{1020, 1025, 1030, 1035, 1038}, 30, 3, {}, false},  // before the run: not this read's side
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.mismatches) + " q" + std::to_string(c.quality) + " " +
                 testing::PrintToString(c.candidates));
    auto read = readOf(ref, 1010, "90M", 90, c.mismatches, c.quality);
    std::vector<ReadClip> clips{clipOf(*read)};
    activeregion::VarMap map;
    for (std::uint32_t k : c.candidates) map[k];
    activeregion::clipStrErrors(clips, c.minErrors, 10, ref, kStart, c.candidates.empty() ? nullptr : &map);
    EXPECT_EQ(clips[0].eloc, c.cut ? 1060u : 1100u);
    EXPECT_EQ(clips[0].eoff, c.cut ? 50 : 90);
    EXPECT_EQ(clips[0].sloc, 1010u);
  }
}

TEST(StrErrorClipperTest, ReverseReadsLoseWhatPrecedesTheirLastErrorAndAreSortedAgain) {
  const std::vector<char> ref = reference();
  // Reverse, over [1005, 1065): errors before the run at 1010 .. 1030.
  auto reverse = readOf(ref, 1005, "60M", 60, {1010, 1015, 1020, 1025, 1030}, 30, 16);
  auto forward = readOf(ref, 1020, "30M", 30, {}, 30);
  std::vector<ReadClip> clips{clipOf(*reverse), clipOf(*forward)};
  activeregion::clipStrErrors(clips, 5, 10, ref, kStart, nullptr);
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].read, forward.get());
  EXPECT_EQ(clips[1].read, reverse.get());
  EXPECT_EQ(clips[1].sloc, 1030u);  // the last error stays in the clip
  EXPECT_EQ(clips[1].soff, 25);
  EXPECT_EQ(clips[1].eloc, 1065u);

  // A reverse read that starts inside the run has nothing before it to examine.
  auto inside = readOf(ref, 1045, "60M", 60, {1060, 1065, 1070, 1075, 1080}, 30, 16);
  std::vector<ReadClip> one{clipOf(*inside)};
  activeregion::clipStrErrors(one, 3, 10, ref, kStart, nullptr);
  EXPECT_EQ(one[0].sloc, 1045u);
  EXPECT_EQ(one[0].soff, 0);
}

TEST(StrErrorClipperTest, SoftClippedBasesCountAsErrors) {
  const std::vector<char> ref = reference();
  // 50 aligned bases over [1010, 1060) and 20 soft-clipped ones that differ
  // from the reference after it at 1062, 1066, 1070: the first is cut off.
  auto read = readOf(ref, 1010, "50M20S", 70, {1062, 1066, 1070}, 30);
  std::vector<ReadClip> clips{clipOf(*read)};
  clips[0].eloc = 1060;
  activeregion::clipStrErrors(clips, 3, 10, ref, kStart, nullptr);
  // A clip cut at the aligned end has nothing past the run to examine ...
  EXPECT_EQ(clips[0].eoff, 70);
  // ... one that keeps the soft-clipped bases (no trim_soft_clip) reaches on.
  clips[0].eloc = 1080;
  activeregion::clipStrErrors(clips, 3, 10, ref, kStart, nullptr);
  EXPECT_EQ(clips[0].eloc, 1062u);
  EXPECT_EQ(clips[0].eoff, 52);
}
