// BaseAlignmentQualityTest.cpp: BAQ states and qualities against htslib's
// probaln_glocal (gap open 1e-4, extension 0.1, band 7) through the test-only
// oracle program, on the real reads of the NA12878 chr17 BAM in the reference
// windows that counting uses, and on random reads with indels, Ns and
// qualities up to 255. Our emission floors qualities at 4, so the oracle is
// given max(quality, 4). Windows are longer than the band (15 bases): where
// the band holds the whole reference, htslib's results depart from the model
// (checked against an unbanded evaluation of it), while ours stay with it;
// counting windows are the aligned span plus 6 bases.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QualCalTestData.h"
#include "algo/qcal/BaseAlignmentQuality.h"
#include "algo/qcal/ClippedRead.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/record/BamRecord.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

struct Case {
  std::string ref;
  std::string query;
  std::vector<std::uint8_t> quals;
};

std::string ours(BaseAlignmentQuality& baq, const Case& c) {
  std::vector<std::int32_t> state(c.query.size());
  std::vector<std::uint8_t> q(c.query.size());
  EXPECT_TRUE(baq.compute(c.ref.data(), static_cast<int>(c.ref.size()), c.query.data(), c.quals.data(),
                          static_cast<int>(c.query.size()), state.data(), q.data()));
  std::string line;
  for (std::size_t i = 0; i < c.query.size(); ++i)
    line += (i ? " " : "") + std::to_string(state[i]) + ":" + std::to_string(q[i]);
  return line;
}

// Runs the oracle on every case; one output line per case.
std::vector<std::string> oracle(const std::vector<Case>& cases) {
  TempDir dir("baq_oracle");
  std::string input;
  for (const Case& c : cases) {
    input += c.ref + "\t" + c.query + "\t";
    for (std::size_t i = 0; i < c.quals.size(); ++i)
      input += (i ? "," : "") + std::to_string(std::max<int>(c.quals[i], 4));
    input += "\n";
  }
  std::string path = dir.write("cases.txt", input);
  std::istringstream out(commandOutput(std::string(BAQ_ORACLE) + " < " + path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

// A certain state (posterior exactly 1) has an infinite Phred value, which
// htslib turns into an integer without a check and reports as 0; ours caps it
// at 99 like every value above 100. Such a base reads as 99 in both lines.
std::string capCertain(const std::string& line) {
  std::istringstream in(line);
  std::string out, pair;
  while (in >> pair) {
    if (pair.size() > 2 && pair.compare(pair.size() - 2, 2, ":0") == 0) pair.replace(pair.size() - 1, 1, "99");
    out += (out.empty() ? "" : " ") + pair;
  }
  return out;
}

void expectSameAsOracle(const std::vector<Case>& cases, bool highQualities) {
  std::vector<std::string> expected = oracle(cases);
  if (highQualities)
    for (std::string& line : expected) line = capCertain(line);
  ASSERT_EQ(expected.size(), cases.size());
  BaseAlignmentQuality baq;
  int differ = 0;
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (ours(baq, cases[i]) != expected[i] && ++differ <= 3)
      ADD_FAILURE() << "case " << i << ": " << cases[i].ref << " " << cases[i].query << "\nours   "
                    << ours(baq, cases[i]) << "\nhtslib " << expected[i];
  EXPECT_EQ(differ, 0);
}

}  // namespace

TEST(BaseAlignmentQualityTest, RealReadsInTheirCountingWindowsMatchHtslib) {
  NEED_SHARED_TESTDATA();
  using namespace qcal_test;
  FAHandle reference(gatkResource(kChr17Reference));
  std::unique_ptr<BAMHandle> in = BAMHandle::open(gatkResource(kChr17Bam), nullptr, false);
  in->readHeader();
  const std::uint32_t contigLength = 1000000;
  std::vector<Case> cases;
  ClippedRead clip;
  bam1_t* b = nullptr;
  while (in->readRecord(b) > 0) {
    if ((b->flag & 0x4) || b->n_cigar == 0) continue;
    BAMRead read(b, nullptr, false, 0);
    clipRead(read, contigLength, clip);
    if (clip.empty || clip.hasGap) continue;
    int lead = !clip.ops.empty() && clip.ops.front() == kOpSoftClip ? clip.lengths.front() : 0;
    int trail = clip.ops.size() > 1 && clip.ops.back() == kOpSoftClip ? clip.lengths.back() : 0;
    int offset = clip.leftCut + lead, length = clip.length - lead - trail;
    Case c;
    c.ref.resize(clip.referenceEnd - clip.referenceStart);
    ASSERT_EQ(reference.fetch("17", clip.referenceStart, clip.referenceEnd, c.ref.data()),
              static_cast<std::int32_t>(c.ref.size()));
    c.query.assign(read.getBases() + offset, static_cast<std::size_t>(length));
    c.quals.assign(read.getQuals() + offset, read.getQuals() + offset + length);
    cases.push_back(std::move(c));
  }
  freeBamRecord(b);
  ASSERT_GT(cases.size(), 400u);
  expectSameAsOracle(cases, false);
}

TEST(BaseAlignmentQualityTest, RandomReadsWithIndelsNsAndHighQualitiesMatchHtslib) {
  std::mt19937 random(7919);
  auto base = [&] { return "ACGTN"[random() % 21 < 20 ? random() % 4 : 4]; };
  std::vector<Case> cases;
  for (int n = 0; n < 300; ++n) {
    Case c;
    int refLength = 16 + static_cast<int>(random() % 120);
    for (int i = 0; i < refLength; ++i) c.ref += base();
    // A read copied from inside the reference with substitutions, inserted
    // and deleted bases; some reads are longer than their reference.
    int from = static_cast<int>(random() % std::max(1, refLength / 4));
    for (int i = from; i < refLength - static_cast<int>(random() % 4); ++i) {
      int r = static_cast<int>(random() % 100);
      if (r < 3) continue;
      if (r < 6) c.query += base();
      c.query += r < 10 ? base() : c.ref[static_cast<std::size_t>(i)];
    }
    // Some reads far longer than their window: the band widens.
    if (c.query.empty() || n % 17 == 0)
      for (int i = 0; i < 1 + n % 60; ++i) c.query += base();
    for (std::size_t i = 0; i < c.query.size(); ++i)
      c.quals.push_back(static_cast<std::uint8_t>(n % 5 == 0 ? random() % 256 : random() % 42));
    cases.push_back(std::move(c));
  }
  std::vector<Case> ordinary, high;
  for (std::size_t i = 0; i < cases.size(); ++i) (i % 5 == 0 ? high : ordinary).push_back(cases[i]);
  expectSameAsOracle(ordinary, false);
  // Qualities up to 255 make some states certain; the emission table covers them all.
  expectSameAsOracle(high, true);
}

TEST(BaseAlignmentQualityTest, EmptySequencesAreRefused) {
  BaseAlignmentQuality baq;
  std::int32_t state[1] = {-7};
  std::uint8_t q[1] = {7};
  std::uint8_t qual[1] = {30};
  EXPECT_FALSE(baq.compute("ACGT", 4, "", qual, 0, state, q));
  EXPECT_FALSE(baq.compute("", 0, "A", qual, 1, state, q));
  EXPECT_EQ(state[0], -7);
}
