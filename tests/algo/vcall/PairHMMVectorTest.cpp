// Vector engines against the scalar kinds on fuzzed reads and haplotypes, the
// processor checks, and flush-to-zero.
#include "algo/vcall/CpuFeatures.h"
#include "algo/vcall/PairHMMEngines.h"

#include "algo/vcall/PairHMMTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <xmmintrin.h>

using namespace phmmtest;

namespace {

struct FuzzRead {
  std::string bases;
  std::vector<uint8_t> qual, ins, del, gcp;
  std::vector<std::string> haps;  // in the order they are computed
};

char randomBase(std::mt19937& gen) {
  // Mostly ACGT, some N (matches anything) and a lower-case base (matches
  // nothing upper-case).
  unsigned k = gen() % 40;
  return k < 36 ? "ACGT"[k % 4] : k < 39 ? 'N' : 'a';
}

std::string randomBases(std::mt19937& gen, int len) {
  std::string s(static_cast<std::size_t>(len), 'A');
  for (char& c : s) c = randomBase(gen);
  return s;
}

// Haplotypes that share prefixes and suffixes with each other (edits near
// either end, in the middle, repeats of the previous one), so the engines'
// reuse of columns is exercised in every shape.
std::vector<std::string> haplotypeFamily(std::mt19937& gen, const std::string& read, int maxLen, int count) {
  int len = 1 + static_cast<int>(gen() % static_cast<unsigned>(maxLen));
  std::string base = randomBases(gen, len);
  if (gen() % 2 && len >= static_cast<int>(read.size())) {
    std::size_t at = gen() % (base.size() - read.size() + 1);
    base.replace(at, read.size(), read);
  }
  std::vector<std::string> haps;
  std::string h = base;
  for (int k = 0; k < count; ++k) {
    switch (gen() % 6) {
      case 0: h = base; break;
      case 1: break;  // the same haplotype again
      case 2:
        if (!h.empty()) h[gen() % h.size()] = randomBase(gen);
        break;
      case 3:
        if (!h.empty()) h[h.size() - 1 - gen() % std::min<std::size_t>(3, h.size())] = randomBase(gen);
        break;
      case 4:
        if (static_cast<int>(h.size()) < maxLen) h.insert(gen() % (h.size() + 1), 1, randomBase(gen));
        break;
      default:
        if (h.size() > 1) h.erase(gen() % h.size(), 1);
    }
    haps.push_back(h);
  }
  if (gen() % 2) std::sort(haps.begin(), haps.end());
  return haps;
}

std::vector<FuzzRead> fuzzReads(int count, uint32_t seed, int maxRead, int maxHap, int hapsPerRead) {
  std::mt19937 gen(seed);
  std::vector<FuzzRead> reads(static_cast<std::size_t>(count));
  for (FuzzRead& r : reads) {
    int len = 1 + static_cast<int>(gen() % static_cast<unsigned>(maxRead));
    r.bases = randomBases(gen, len);
    for (int i = 0; i < len; ++i) {
      r.qual.push_back(static_cast<uint8_t>(gen() % 45));
      r.ins.push_back(static_cast<uint8_t>(5 + gen() % 60));
      r.del.push_back(static_cast<uint8_t>(5 + gen() % 60));
      r.gcp.push_back(static_cast<uint8_t>(3 + gen() % 40));
    }
    r.haps = haplotypeFamily(gen, r.bases, maxHap, hapsPerRead);
  }
  return reads;
}

// The results of one engine kind over every read and its haplotypes, each read
// prepared once and its haplotypes computed in turn, with reuse.
std::vector<double> runAll(const std::string& name, const std::vector<FuzzRead>& reads, int maxRead, int maxHap) {
  auto engine = createPairHMMEngine(name);
  engine->init(maxRead, maxHap, 0);
  std::vector<double> out;
  for (const FuzzRead& r : reads) {
    const int len = static_cast<int>(r.bases.size());
    setRead(*engine, len, r.qual.data(), r.ins.data(), r.del.data(), r.gcp.data());
    for (const std::string& h : r.haps)
      out.push_back(engine->compute(len, r.bases.data(), static_cast<int>(h.size()), h.data(), false));
  }
  return out;
}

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
      setFlushToZero();
      expected = runAll(scalar, reads, kMaxRead, kMaxHap);
    });
    for (const char* suffix : {"sse", "avx"}) {
      const std::string name = std::string(scalar) + suffix;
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
