// RegionJobsTest.cpp: a region's reads cut into pool chunks: their sizes,
// likelihoods that do not depend on the chunking, and a failure that reaches
// the caller only once every chunk has ended.
#include "algo/activeregion/RegionJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algo/pairhmm/PairHMM.h"
#include "algo/pairhmm/PairHMMTestUtil.h"
#include "readdata/vcf/Allele.h"
#include "testutil/RunningPool.h"

using namespace phmmtest;

TEST(RegionJobsTest, ChunksOfReads) {
  RunningPool pool(3);
  struct Case {
    std::size_t nR, nH;
    std::int64_t chunkSize;
    bool withPool;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;  // empty: one inline call
  };
  const Case cases[] = {
      {1000, 3, 1000, true, {{0, 334}, {334, 668}, {668, 1000}}},
      {10, 3, 0, true, {}},        // chunking off
      {10, 3, -5, true, {}},
      {10, 3, 30, true, {}},       // a table of at most chunkSize cells
      {10, 3, 29, true, {{0, 10}}},
      {1000, 3, 1000, false, {}},  // no pool
      {0, 3, 1, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nR) + "x" + std::to_string(c.nH) + " by " + std::to_string(c.chunkSize));
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    const std::size_t n = activeregion::forEachReadChunk(
        c.nR, c.nH, c.chunkSize, c.withPool ? pool.get() : nullptr, [&](std::uint32_t first, std::uint32_t end) {
          std::lock_guard<std::mutex> held(lock);
          seen.emplace_back(first, end);
        });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(n, c.chunks.size());
    if (c.chunks.empty())
      EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, static_cast<std::uint32_t>(c.nR)}}));
    else
      EXPECT_EQ(seen, c.chunks);
  }
}

// The chunk that fails first is slow: the others must all have ended when its
// failure reaches the caller.
TEST(RegionJobsTest, AFailureArrivesAfterEveryChunkEnded) {
  RunningPool pool(4);
  std::atomic<int> ended{0};
  try {
    activeregion::forEachReadChunk(100, 1, 10, pool.get(), [&](std::uint32_t first, std::uint32_t) {
      if (first == 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++ended;
        throw std::runtime_error("chunk 10");
      }
      if (first == 50) {
        ++ended;
        throw std::runtime_error("chunk 50");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++ended;
    });
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "chunk 10");  // the first in submission order
    EXPECT_EQ(ended.load(), 10);
  }
}

TEST(RegionJobsTest, LikelihoodsDoNotDependOnTheChunks) {
  std::vector<std::unique_ptr<TestRead>> reads;
  std::vector<ReadClip> clips;
  std::mt19937 gen(11);
  std::string hap0;
  for (int i = 0; i < 160; ++i) hap0 += randomBase(gen);
  std::string hap1 = hap0, hap2 = hap0;
  hap1[80] = hap1[80] == 'A' ? 'C' : 'A';
  hap2.erase(60, 3);
  for (int r = 0; r < 200; ++r) {
    const int at = r % 40;
    std::string bases = (r % 3 == 0 ? hap1 : hap0).substr(static_cast<std::size_t>(at), 100);
    if (r % 7 == 0) bases[50] = randomBase(gen);
    reads.push_back(std::make_unique<TestRead>(bases, std::vector<std::uint8_t>(100, 30), "", "", 60,
                                               "r" + std::to_string(r)));
    clips.push_back(clipOf(*reads.back(), r % 11 == 0 ? 5 : 0, r % 13 == 0 ? 90 : -1));
  }
  const std::vector<std::string> texts{hap0, hap1, hap2};
  std::vector<Allele> haps;
  for (const std::string& t : texts) {
    Allele a;
    a.bases = t.data();
    a.length = static_cast<std::int32_t>(t.size());
    haps.push_back(a);
  }
  pairhmm::PairHMM hmm(3);
  RunningPool pool(3);
  std::vector<double> first;
  for (std::int64_t chunk : {0, 50, 1000}) {
    SCOPED_TRACE(chunk);
    std::vector<double> m(clips.size() * haps.size(), 0.0);
    const std::size_t jobs = activeregion::scoreReadsInJobs(hmm, clips, haps, m.data(), chunk, pool.get(), 0);
    // 200 reads x 3 haplotypes: 12 chunks of 17 reads for 50 cells; 600 cells
    // fit in one call of 1000.
    EXPECT_EQ(jobs, chunk == 50 ? 12u : 0u);
    if (first.empty())
      first = m;
    else
      EXPECT_EQ(std::memcmp(first.data(), m.data(), m.size() * sizeof(double)), 0);
  }
}
