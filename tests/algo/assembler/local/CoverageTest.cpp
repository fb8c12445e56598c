// CoverageTest.cpp: k-mer coverage parameters, down-sampling of deep regions
// (seeded: the same clips out for any thread count) and the read-coverage
// ranking of haplotypes.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "algo/assembler/local/AssemblerBase.h"
#include "algo/assembler/local/KmerCoverageParam.h"
#include "algo/assembler/local/LocalAssemblyTestUtil.h"
#include "algo/assembler/local/ReadSequenceList.h"
#include "algo/assembler/local/ResampleReads.h"

namespace {

// log10 of P(fewer than r of n reads carry an allele of probability p), from lgamma.
double missed(int n, int r, double p) {
  double sum = 0;
  for (int i = 0; i < r; ++i)
    sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) + i * std::log(p) +
                    (n - i) * std::log1p(-p));
  return std::log10(sum);
}

}  // namespace

TEST(KmerCoverageParamTest, Estimate) {
  KmerCoverageParam p;
  EXPECT_EQ(p.af, 0.2);
  EXPECT_EQ(p.depth, 200);
  EXPECT_EQ(p.zScore, 3.0);
  for (int minReads : {1, 2, 4}) {
    SCOPED_TRACE(minReads);
    p.estimate(10, minReads, 0.25, 1e-9, 80.0);
    EXPECT_EQ(p.log10MissProb, -9.0);
    const double share = 0.25 * 70 / 80;
    EXPECT_LT(missed(p.depth, minReads, share), -9.0);  // the first depth in steps of 5 that reaches it
    EXPECT_GE(missed(p.depth - 5, minReads, share), -9.0 - 1e-6);
    EXPECT_EQ(p.depth % 5, 0);
    // Fifteen steps of 0.2, summed in double precision.
    double z = 3.0;
    for (int i = 0; i < 15; ++i) z += 0.2;
    EXPECT_EQ(p.zScore, z);
  }
  // A miss probability below double precision ends at the quantile where the
  // normal probability rounds to 1, rather than searching for ever.
  p.estimate(10, 2, 0.25, 1e-20, 80.0);
  EXPECT_LT(p.zScore, 10);
  // An allele never seen through k-mers as long as the reads: refused.
  EXPECT_THROW(p.estimate(80, 2, 0.25, 1e-9, 80.0), std::invalid_argument);
  EXPECT_THROW(p.estimate(10, 2, 0.25, 0.0, 80.0), std::invalid_argument);
  // The quantiles of the estimate.
  EXPECT_EQ(coverageQuantile(10, 0.5, 1e-9, 3.0), 0);   // e^-5 * 1e-9 below 1
  EXPECT_EQ(coverageQuantile(50, 0.5, 1e-9, 3.0), 2);   // limit e^25 * 1e-9 = 72: 1 + 25 + 312.5 reaches it
  EXPECT_EQ(coverageQuantile(400, 0.5, 1e-9, 6.0), static_cast<int32_t>(200 - 6.0 * std::sqrt(0.5 * 200)));
  EXPECT_EQ(binomialCount(10, std::log10(0.5), std::log10(0.5)), 5);  // P(X <= 4) = 0.377, P(X <= 5) = 0.623
}

TEST(ResampleReadsTest, KeepsOrReduces) {
  asmtest::Reads reads;
  for (int i = 0; i < 30; ++i) reads.add(1000 + (i % 10), "100M", std::string(100, 'A'));
  std::vector<ReadClip> out;
  resampleReads(reads.clips, out, 300, 100);  // target 100 * 400 / 100 = 400: all kept, in order
  ASSERT_EQ(out.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i].read, reads.clips[i].read);
  resampleReads({}, out, 300, 10);
  EXPECT_TRUE(out.empty());
  // Target 2 * 400 / 100 = 8 clips over 10 start bins of 400: the share of a
  // bin rounds to 0, which would keep no clip at all; each start keeps one.
  resampleReads(reads.clips, out, 300, 2);
  ASSERT_EQ(out.size(), 10u);
  // A full bin keeps the first clip of its shuffle: from [a, b, c] the minimal
  // standard generator seeded with 1 swaps 1 with 0, then 2 with 0: c.
  EXPECT_EQ(out[0].read, reads.clips[20].read);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i].read->pos, static_cast<Locus>(1000 + i));
  // Reads of length 0 give nothing.
  asmtest::Reads empty;
  for (int i = 0; i < 3; ++i) {
    empty.add(1000, "1M", "A");
    empty.owned.back()->len = 0;
  }
  resampleReads(empty.clips, out, 300, 1);
  EXPECT_TRUE(out.empty());
}

// Deep, uneven coverage: no start bin holds more than the others' share, the
// same input always gives the same output, on any thread.
TEST(ResampleReadsTest, SameReadsOnAnyThread) {
  std::mt19937_64 rng(8);
  asmtest::Reads reads;
  for (int i = 0; i < 3000; ++i) {
    const int pos = 5000 + static_cast<int>(i < 1000 ? rng() % 20 : rng() % 300);
    reads.add(pos, "150M", std::string(150, 'C'));
  }
  std::vector<ReadClip> first;
  resampleReads(reads.clips, first, 300, 200);
  EXPECT_LE(first.size(), 200u * 450 / 150);
  EXPECT_GT(first.size(), 200u * 450 / 150 - 60);
  std::map<Locus, int> perStart;
  for (const ReadClip& c : first) ++perStart[c.read->pos];
  int most = 0;
  for (const auto& [pos, n] : perStart) most = std::max(most, n);
  EXPECT_LE(most, 8);  // 1000 reads at 20 starts kept at about the same cap as the rest
  std::vector<std::vector<ReadClip>> outs(8);
  std::vector<std::thread> threads;
  for (auto& o : outs) threads.emplace_back([&reads, &o] { resampleReads(reads.clips, o, 300, 200); });
  for (auto& t : threads) t.join();
  for (const auto& o : outs) {
    ASSERT_EQ(o.size(), first.size());
    for (std::size_t i = 0; i < o.size(); ++i) EXPECT_EQ(o[i].read, first[i].read);
  }
}

TEST(EvaluateHapsTest, RanksByReadsExplained) {
  const std::string h0 = "AAAACCCCGGGG", h1 = "AAAACCCCTTTT", h2 = "AAAACCCCGGGG";
  GRAPH::ReadSequenceList list(1, 0);
  const char* texts[] = {"AACC", "CCGG", "CCTT", "GGGA", "ACGT"};
  for (const char* t : texts) list.addSequence("r", "S", t, 0, 4, 1, false);
  list.addSequence("empty", "S", "ACGT", 2, 2, 1, false);  // an empty stretch is in every haplotype
  std::vector<AssemblerBase::HapCoverInfo> out;
  AssemblerBase::evaluateHaps(list, {h0.c_str()}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].hapIndex, 0);
  EXPECT_EQ(out[0].o_cover, 3);  // AACC, CCGG and the empty one
  EXPECT_EQ(out[0].p_distinct, out[0].o_distinct);
  EXPECT_EQ(out[0].p_cover, out[0].p_distinct);
  // Two identical haplotypes: nothing is unique to either; ties keep the lowest
  // index worst, so the first goes first and the second then holds every
  // shared read alone.
  AssemblerBase::evaluateHaps(list, {h0.c_str(), h2.c_str()}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].hapIndex, 1);
  EXPECT_EQ(out[0].o_distinct, 0);
  EXPECT_EQ(out[0].p_distinct, 3);
  EXPECT_EQ(out[1].p_distinct, 0);
  // With a third haplotype that alone explains CCTT: the first twin goes, then
  // (tied with the second twin) the third, whose AACC and empty stretch then
  // fall to the second twin alone.
  AssemblerBase::evaluateHaps(list, {h0.c_str(), h1.c_str(), h2.c_str()}, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].hapIndex, 2);
  EXPECT_EQ(out[1].hapIndex, 1);
  EXPECT_EQ(out[2].hapIndex, 0);
  EXPECT_EQ(out[1].o_distinct, 1);
  EXPECT_EQ(out[0].p_distinct, 3);
  EXPECT_EQ(out[1].p_distinct, 1);
  EXPECT_EQ(out[2].p_distinct, 0);
  // The last running sum counts every read sequence some haplotype explains
  // (GGGA and ACGT none).
  EXPECT_EQ(out[2].p_cover, 4);
  AssemblerBase::evaluateHaps(list, {}, out);
  EXPECT_TRUE(out.empty());
}
