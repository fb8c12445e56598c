// PairHMMVectorTest.cpp: vector engines against the scalar kinds on fuzzed reads and haplotypes, the
// processor checks, and flush-to-zero.
#include "algo/pairhmm/CpuFeatures.h"
#include "algo/pairhmm/PairHMMEngines.h"

#include "algo/pairhmm/PairHMMTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <xmmintrin.h>

using namespace phmmtest;

namespace {

int laneWidth(const std::string& name) {
  int w = name.ends_with("avx") ? 256 : 128;
  return w / (name[0] == 'd' ? 64 : 32);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// 12,500 reads of 1..40 bases with 8 haplotypes of up to 64 bases each:
// 100,000 pairs per engine kind.
TEST(PairHMMVectorTest, VectorKindsAgreeWithTheScalarKindsOnFuzzedPairs) {
  constexpr int kReads = 12500, kMaxRead = 40, kMaxHap = 64, kHaps = 8;
  const auto reads = fuzzReads(kReads, 20240611, kMaxRead, kMaxHap, kHaps);
  for (const char* scalar : {"drh", "frh", "dhr", "fhr"}) {
    // The vector kinds flush denormals to zero; so does the scalar reference
    // here, or the far tails (results below -64) would differ.
    std::vector<double> expected;
    onFreshThread([&] {
      pairhmm::setFlushToZero();
      expected = runAll(scalar, reads, kMaxRead, kMaxHap);
    });
    for (const char* suffix : {"sse", "avx"}) {
      const std::string name = std::string(scalar) + suffix;
      const auto& runnable = runnableEngineNames();
      if (std::find(runnable.begin(), runnable.end(), name) == runnable.end()) continue;
      SCOPED_TRACE(name);
      const bool rh = name[1] == 'r';
      const int w = laneWidth(name);
      std::vector<double> got;
      onFreshThread([&] { got = runAll(name, reads, kMaxRead, kMaxHap); });
      ASSERT_EQ(got.size(), expected.size());
      std::size_t at = 0, bitwise = 0, failures = 0;
      for (const FuzzRead& r : reads) {
        // No backward vector step can occur: RH when every haplotype's
        // backward half is under W columns, HR when the clip is at most W.
        bool singleCells = !rh && static_cast<int>(r.bases.size()) - 1 < w;
        if (rh) {
          singleCells = true;
          for (const std::string& h : r.haps) singleCells &= static_cast<int>(h.size()) / 2 < w;
        }
        for (std::size_t k = 0; k < r.haps.size(); ++k, ++at) {
          const double a = got[at], b = expected[at];
          bool ok;
          if (singleCells || std::isinf(b)) {
            ok = sameBits(a, b);
            ++bitwise;
          } else {
            ok = std::fabs(a - b) <= (name[0] == 'd' ? 1e-12 : 1e-5 * std::max(1.0, std::fabs(b) / 10));
          }
          if (!ok && ++failures <= 5)
            ADD_FAILURE() << r.bases << " vs " << r.haps[k] << ": " << a << " against " << b
                          << (singleCells ? " (should be bit-identical)" : "");
        }
      }
      EXPECT_EQ(failures, 0u);
      EXPECT_GT(bitwise, 1000u);
    }
  }
}

namespace {

int xgetbvCalls = 0;
uint64_t xcr0Value = 0;
uint64_t fakeXgetbv() {
  ++xgetbvCalls;
  return xcr0Value;
}

}  // namespace

TEST(PairHMMVectorTest, ProcessorFeaturesAreReadInTheirOrder) {
  constexpr uint32_t kSse41 = 1u << 19, kOsxsave = 1u << 27, kAvx = 1u << 28;
  struct Case {
    uint32_t maxLeaf, ecx;
    uint64_t xcr0;
    bool sse, avx, readsXcr0;
  };
  const Case cases[] = {
      {0, kSse41 | kOsxsave | kAvx, 6, false, false, false},  // no leaf 1
      {1, kSse41, 6, true, false, false},                     // XGETBV faults without OSXSAVE
      {1, kSse41 | kAvx, 6, true, false, false},
      {1, kSse41 | kOsxsave | kAvx, 2, true, false, true},    // the OS does not save AVX state
      {1, kSse41 | kOsxsave | kAvx, 4, true, false, true},
      {1, kSse41 | kOsxsave, 6, true, false, true},           // no AVX
      {13, kSse41 | kOsxsave | kAvx, 7, true, true, true},
      {1, kOsxsave | kAvx, 6, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxLeaf << " " << std::hex << c.ecx << " " << c.xcr0);
    pairhmm::CpuIdReport cpu{c.maxLeaf, c.ecx, fakeXgetbv};
    xcr0Value = c.xcr0;
    xgetbvCalls = 0;
    EXPECT_EQ(pairhmm::sse41Usable(cpu), c.sse);
    EXPECT_EQ(pairhmm::avxUsable(cpu), c.avx);
    EXPECT_EQ(xgetbvCalls > 0, c.readsXcr0);
  }
  // This processor: whatever it reports, a kind it lacks cannot be made.
  pairhmm::CpuIdReport here = pairhmm::readCpuId();
  for (const std::string& name : engineNames()) {
    bool usable = name.ends_with("avx") ? pairhmm::avxUsable(here) : name.ends_with("sse") ? pairhmm::sse41Usable(here) : true;
    if (usable) continue;
    try {
      pairhmm::createPairHMMEngine(name);
      ADD_FAILURE() << name << " was made";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), name.ends_with("avx") ? "AVX instructions are not supported"
                                                   : "SSE4.1 instructions are not supported");
    }
  }
}

TEST(PairHMMVectorTest, AVectorEngineSetsFlushToZeroOnItsThreadOnly) {
  const pairhmm::CpuIdReport cpu = pairhmm::readCpuId();
  if (!pairhmm::sse41Usable(cpu)) GTEST_SKIP() << "no SSE4.1 on this processor";
  const char* name = pairhmm::avxUsable(cpu) ? "fhravx" : "frhsse";
  unsigned before = 0, after = 0;
  volatile float tiny = 1e-30f, factor = 1e-10f;
  float product = 0;
  onFreshThread([&] {
    before = _mm_getcsr();
    auto engine = pairhmm::createPairHMMEngine(name);
    after = _mm_getcsr();
    product = tiny * factor;  // 1e-40 is denormal in float
  });
  EXPECT_EQ(before & 0x8000u, 0u);
  EXPECT_EQ(after, before | 0x8000u);  // every other bit, denormals-are-zero included, kept
  EXPECT_EQ(product, 0.0f);
  float here = tiny * factor;
  EXPECT_GT(here, 0.0f);  // this thread made no vector engine
}
