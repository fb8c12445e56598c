// ReadLikelihoodsTest.cpp: read likelihood batches: matrix layout, row marks, the double fallback,
// debug tracing, the reference column, and threads over disjoint rows.
#include "algo/pairhmm/ReadLikelihoods.h"

#include "algo/pairhmm/HaploModel.h"
#include "algo/pairhmm/PairHMMEngines.h"
#include "algo/pairhmm/PairHMMTestUtil.h"
#include "algo/pairhmm/ReadMarks.h"
#include "readdata/vcf/Allele.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

using namespace phmmtest;

namespace {

// NaN in the first cell of a row is how a caller marks a read to be skipped.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Engines are chosen once per thread, so a value set here takes effect only on threads that have
// not chosen yet. That is why the tests run their batches through onFreshThread.
struct PhmmVariable {
  explicit PhmmVariable(const char* value) { setenv("phmm", value, 1); }
  ~PhmmVariable() { unsetenv("phmm"); }
};

// The allele points into `text` without copying it, so the string must outlive the allele and stay
// unmoved; a temporary would leave it dangling.
Allele hapOf(const std::string& text, bool reference = false) {
  Allele a;
  a.bases = text.data();
  a.length = static_cast<int32_t>(text.size());
  a.extra = reference ? 1 : 0;
  return a;
}

// Reads and haplotypes of one batch, kept alive together.
struct Batch {
  // Clips hold raw pointers to their reads. Separate allocation keeps those addresses valid while
  // the vector grows and when the batch is returned by value.
  std::vector<std::unique_ptr<TestRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<std::string> hapTexts;
  std::vector<Allele> haps;

  // The clip is the half-open range [soff, eoff), and a negative eoff means the end of the read.
  void addRead(const std::string& bases, int soff = 0, int eoff = -1) {
    std::vector<uint8_t> q(bases.size());
    // Qualities cycle through 25 to 37, so neighbouring positions differ and a read prepared at
    // the wrong offset would tend to score differently.
    for (std::size_t i = 0; i < q.size(); ++i) q[i] = static_cast<uint8_t>(25 + i % 13);
    reads.push_back(std::make_unique<TestRead>(bases, q, "", "", 60, "read" + std::to_string(reads.size())));
    clips.push_back(clipOf(*reads.back(), soff, eoff));
  }
  void setHaps(std::vector<std::string> texts, int reference = -1) {
    // The texts must be in their final place before hapOf takes pointers to them. Short strings
    // keep their characters inside the string object, so moving them later would break the
    // alleles.
    hapTexts = std::move(texts);
    haps.clear();
    for (std::size_t h = 0; h < hapTexts.size(); ++h)
      haps.push_back(hapOf(hapTexts[h], static_cast<int>(h) == reference));
  }
  // One row per clip and one column per haplotype, row after row. The zeros leave every row
  // unmarked.
  std::vector<double> matrix() const { return std::vector<double>(clips.size() * haps.size(), 0.0); }
};

// Each pair alone on a fresh engine of the named kind, the read prepared by the model.
double alone(const std::string& kind, const pairhmm::PairHMM& hmm, const ReadClip& clip, const Allele& hap) {
  auto e = pairhmm::createPairHMMEngine(kind);
  const int len = clip.eoff - clip.soff;
  // init has to come before prepareRead, which feeds the engine's read buffers. A new engine for
  // each pair means no columns can be reused from an earlier haplotype, which makes this an
  // independent reference for the batch.
  e->init(len, hap.length, hmm.model().passThrough(len));
  hmm.model().prepareRead(clip, *e, false);
  return e->compute(len, clip.read->getBases() + clip.soff, hap.length, hap.bases, false);
}

// Compares representations, not values: 0.0 and -0.0 differ here, and a NaN equals an identical
// NaN.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The haplotypes are deliberately out of sorted order, which would be 1, 3, 0, 2. They also vary
// in what they share: 1 differs from 0 at the start, 2 in the middle, and 3 is a prefix of 0. The
// third read is clipped to 11 of its 15 bases.
Batch sampleBatch() {
  Batch b;
  b.addRead("ACGTTGCAAGGT");
  b.addRead("TTGCAAGGTCCA");
  b.addRead("CAAGGTCCATTACGG", 2, 13);
  b.setHaps({"GGACGTTGCAAGGTCCATTACGGA", "AAACGTTGCAAGGTCCATTACGGA", "GGACGTTGCTAGGTCCATTACGGA", "GGACGTTG"}, 0);
  return b;
}

}  // namespace

TEST(ReadLikelihoodsTest, RowsHoldTheCallersHaplotypeOrder) {
  PhmmVariable phmm("drh");
  Batch b = sampleBatch();
  pairhmm::PairHMM hmm(pairhmm::PairHMM::IndelGaps{45, 10});
  onFreshThread([&] {
    std::vector<double> m = b.matrix();
    // The two numbers after the matrix are the first row and the row past the last.
    pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, m.data(), 0, 3, 0);
    for (std::size_t r = 0; r < b.clips.size(); ++r)
      for (std::size_t h = 0; h < b.haps.size(); ++h)
        EXPECT_NEAR(m[r * b.haps.size() + h], alone("drh", hmm, b.clips[r], b.haps[h]), 1e-12) << r << " " << h;
  });
}

TEST(ReadLikelihoodsTest, MarkedRowsEmptyRangesAndEmptyClips) {
  PhmmVariable phmm("frh");
  Batch b = sampleBatch();
  // An eoff of 2 is not negative, so clipOf keeps it and the clip has length zero.
  b.addRead("ACGT", 2, 2);  // no bases
  pairhmm::PairHMM hmm(0);
  onFreshThread([&] {
    std::vector<double> m = b.matrix();
    const std::size_t n = b.haps.size();
    m[1 * n] = kNaN;  // the caller excludes read 1
    // A sentinel: if the marked row were computed or filled, this 7 would be overwritten.
    m[1 * n + 2] = 7;
    std::vector<double> before = m;
    // Ranges with equal ends (2, 2) and reversed ends (3, 1) both count as empty.
    pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, m.data(), 2, 2, 0);
    pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, m.data(), 3, 1, 0);
    // Compared as bytes because the matrix holds a NaN, which is unequal to itself under ==.
    EXPECT_EQ(std::memcmp(m.data(), before.data(), m.size() * sizeof(double)), 0);
    pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, m.data(), 0, 4, 0);
    EXPECT_TRUE(std::isnan(m[n]));
    // A row marked by the caller is left exactly as it was, with NaN in its first cell only. An
    // empty clip instead gets NaN in every cell, as checked below.
    EXPECT_EQ(m[n + 1], 0);
    EXPECT_EQ(m[n + 2], 7);
    for (std::size_t h = 0; h < n; ++h) {
      EXPECT_TRUE(std::isfinite(m[h]));
      EXPECT_TRUE(std::isnan(m[3 * n + h]));  // the empty clip
    }
    EXPECT_TRUE(pairhmm::isUnusableRead(&m[3 * n]));
    // No haplotypes: nothing is read or written.
    std::vector<Allele> none;
    pairhmm::computeReadLikelihoods(hmm, b.clips, none, m.data(), 0, 4, 0);
  });
}

TEST(ReadLikelihoodsTest, FarTailResultsAreRedoneInDouble) {
  PhmmVariable phmm("frh");
  Batch b;
  // 90 bases: even as one long insertion (about -1 a base) the far haplotype scores below -64.
  const std::string read = "ACGTTGCAAGGTACGTTGCAAGGTCCATTACGGACCTGGACTTGACCAGGTCCATGGATTCAGCATGACCTAGGTTCAAGCTTGACCAGT";
  b.addRead(read);
  b.setHaps({"GG" + read + "AA", std::string(100, 'a'), "GG" + read + "AG"});  // 'a' matches no base
  pairhmm::PairHMM hmm(pairhmm::PairHMM::IndelGaps{45, 10});
  onFreshThread([&] {
    std::vector<double> m = b.matrix();
    pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, m.data(), 0, 1, 0);
    const double floatFar = alone("frh", hmm, b.clips[0], b.haps[1]);
    const double doubleFar = alone("drh", hmm, b.clips[0], b.haps[1]);
    // Makes sure the pair really falls under the threshold; otherwise the fallback would go
    // untested.
    ASSERT_LT(floatFar, -64.12);
    // Identical bits need the same algorithm as the batch's fallback, hence "drh", the double
    // partner of "frh".
    EXPECT_TRUE(sameBits(m[1], doubleFar));
    // Above the threshold the float result stands.
    EXPECT_GT(m[0], -64.12);
    // A different bit pattern shows that this cell was not redone in double, while the next check
    // shows that the float result is still close.
    EXPECT_FALSE(sameBits(m[0], alone("drh", hmm, b.clips[0], b.haps[0])));
    EXPECT_NEAR(m[0], alone("drh", hmm, b.clips[0], b.haps[0]), 1e-4);
  });
}

TEST(ReadLikelihoodsTest, DebugIndexChoosesWhatIsTraced) {
  PhmmVariable phmm("drh");
  Batch b;
  b.addRead("ACGTTG");
  b.addRead("GTTGCA");
  b.setHaps({"TACGTTGCA", "TACGATGCA"}, 1);
  pairhmm::PairHMM hmm(0);
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches are counted too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  onFreshThread([&] {
    std::vector<double> m = b.matrix();
    testing::internal::CaptureStderr();
    // With -1 both reads are traced against both haplotypes: each haplotype header appears once
    // per read, and 2 * 2 pairs give four sums.
    pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, m.data(), 0, 2, -1);
    std::string all = testing::internal::GetCapturedStderr();
    // The read starts at 0-based position 100 and has 6 bases, so [100, 106) is printed 1-based
    // with an inclusive end, as 101-106.
    EXPECT_EQ(count(all, "read0\t101-106\tACGTTG\t"), 1u);
    EXPECT_EQ(count(all, "read1\t101-106\tGTTGCA\t"), 1u);
    EXPECT_EQ(count(all, "HAP\tTACGTTGCA\n"), 2u);
    EXPECT_EQ(count(all, "REF\tTACGATGCA\n"), 2u);
    EXPECT_EQ(count(all, "sum = "), 4u);

    // Index 3 with two haplotypes: read 1, and the header of its haplotype 0 only.
    std::fill(m.begin(), m.end(), 0.0);
    testing::internal::CaptureStderr();
    pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, m.data(), 0, 2, 3);
    std::string one = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(one, "read0\t"), 0u);
    EXPECT_EQ(count(one, "read1\t"), 1u);
    EXPECT_EQ(count(one, "HAP\tTACGTTGCA\n"), 1u);
    EXPECT_EQ(count(one, "REF\t"), 0u);
    // Both haplotypes of the chosen read print a sum, though only one of them prints its header.
    EXPECT_EQ(count(one, "sum = "), 2u);
    // Sorted order: haplotype 1 (TACGA...) before haplotype 0 (TACGT...).
    EXPECT_LT(one.find("sum = "), one.find("HAP\t"));
  });
}

TEST(ReadLikelihoodsTest, TheLastReferenceHaplotypeIsLeftOutOfTheFloor) {
  PhmmVariable phmm("drh");
  Batch b;
  b.addRead("ACGTTGCATTGACCAGT");
  // Haplotype 1 matches the read; 0 and 2 do not.
  b.setHaps({"GGGGCCCCAAAATTTTGGGG", "CCACGTTGCATTGACCAGTCC", "TTTTGGGGCCCCAAAATTTT"});
  // setHaps can flag just one reference, so two are flagged by hand. Haplotype 1 is then the last
  // reference and the one left out.
  b.haps[0].extra = 1;
  b.haps[1].extra = 1;
  pairhmm::PairHMM hmm(0);
  ASSERT_TRUE(hmm.setParams({{"filterPoorlyModeledRead", 0}}));
  onFreshThread([&] {
    std::vector<double> raw(3), m = b.matrix();
    for (int h = 0; h < 3; ++h) raw[h] = alone("drh", hmm, b.clips[0], b.haps[h]);
    // The gap of more than 5 makes the test decisive. Were haplotype 1 counted, the floor would be
    // raw[1] - 4.5, at least 0.5 above both other scores, and would lift them.
    ASSERT_GT(raw[1], std::max(raw[0], raw[2]) + 5);
    pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, m.data(), 0, 1, 0);
    // Only haplotypes 0 and 2 set the floor. The better of them keeps its score, and the other is
    // raised only if it lies more than 4.5 below.
    const double floor = std::max(raw[0], raw[2]) - 4.5;
    for (int h = 0; h < 3; ++h) EXPECT_NEAR(m[h], std::max(raw[h], floor), 1e-12) << h;
  });
}

TEST(ReadLikelihoodsTest, ThreadsOverDisjointRowsGiveTheSameMatrix) {
  std::mt19937 gen(5);
  Batch b;
  const std::string genome = randomBases(gen, 400);
  // Starts run from 100 to 249 and lengths from 20 to 99, so a read ends at 348 at the latest,
  // inside the stretch [50, 350) that the haplotypes are cut from.
  for (int r = 0; r < 64; ++r) b.addRead(genome.substr(100 + gen() % 150, 20 + gen() % 80));
  std::vector<std::string> haps;
  for (int h = 0; h < 6; ++h) {
    std::string hap = genome.substr(50, 300);
    // The new base may equal the old one, so some haplotypes can be identical.
    hap[gen() % hap.size()] = "ACGT"[gen() % 4];
    haps.push_back(hap);
  }
  b.setHaps(haps, 0);
  pairhmm::PairHMM hmm(2);
  std::vector<double> one = b.matrix(), four = b.matrix();
  onFreshThread([&] { pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, one.data(), 0, 64, 0); });
  std::vector<std::thread> threads;
  // The threads take rows 0-15, 16-31, 32-47 and 48-63. They share the model, clips and haplotypes
  // but write to separate cells, so no lock is used. `t` is captured by value because the loop
  // changes it.
  for (uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, four.data(), t * 16, t * 16 + 16, 0); });
  for (std::thread& t : threads) t.join();
  // Exact equality means that a row may not depend on which reads its thread's engines handled
  // before.
  EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
}

TEST(ReadLikelihoodsTest, ClipsTooLongForTheBuffersGetANaNRow) {
  PhmmVariable phmm("frh");
  Batch b;
  std::mt19937 gen(3);
  const std::string hap = randomBases(gen, 100000);
  // With this haplotype, 10,000 bases would need about 48 GB of buffers, while the 12-base read
  // below needs about 62 MB.
  b.addRead(hap.substr(5000, 10000));
  b.addRead(hap.substr(50000, 12));
  b.setHaps({hap});
  pairhmm::PairHMM hmm(pairhmm::PairHMM::IndelGaps{45, 10});
  onFreshThread([&] {
    std::vector<double> m = b.matrix();
    pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, m.data(), 0, 2, 0);
    EXPECT_TRUE(pairhmm::isUnusableRead(&m[0]));
    // There is one haplotype, so m[1] is the second read's row: a read that is too long costs only
    // its own row and does not end the batch.
    EXPECT_TRUE(std::isfinite(m[1]));
  });
}

TEST(ReadLikelihoodsTest, AnUnknownPhmmValueEndsTheBatchWithAnError) {
  PhmmVariable phmm("fast");
  Batch b = sampleBatch();
  pairhmm::PairHMM hmm(0);
  onFreshThread([&] {
    std::vector<double> m = b.matrix();
    // A bad setting affects every read, so it is thrown to the caller instead of being recorded as
    // NaN rows.
    EXPECT_THROW(pairhmm::computeReadLikelihoods(hmm, b.clips, b.haps, m.data(), 0, 3, 0), std::runtime_error);
  });
}
