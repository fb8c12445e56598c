// RegionJobs.cpp: a region's pair-HMM scoring and read realignment, cut into
// pool jobs.
#include "algo/activeregion/RegionJobs.h"

#include <algorithm>
#include <future>

#include "algo/activeregion/ReadRealigner.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/pairhmm/ReadLikelihoods.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/Allele.h"

namespace activeregion {
namespace {

// Both the size of a realignment job and the limit up to which no jobs are made: 200 clips stay on
// the calling thread, 201 become jobs of 200 and 1.
constexpr std::uint32_t kRealignChunk = 200;

}  // namespace

// The idle count is a snapshot. Threads may turn busy before the chunks are submitted, which
// changes where the work runs but not which reads it covers.
thread_coop* poolIfIdle(thread_coop* pool) { return pool != nullptr && pool->idleCount() > 0 ? pool : nullptr; }

thread_coop* scoringPool(thread_coop* pool, bool traced) { return traced ? pool : poolIfIdle(pool); }

std::size_t forEachReadChunk(std::size_t nR, std::size_t nH, std::int64_t chunkSize, thread_coop* pool,
                             const std::function<void(std::uint32_t first, std::uint32_t end)>& body) {
  // A table without haplotypes has 0 cells and runs inline, so the division below never sees an nH
  // of 0. Without reads, `body` is still called once, with the empty range (0, 0).
  if (chunkSize < 1 || static_cast<std::uint64_t>(chunkSize) >= nR * nH || pool == nullptr || nH == 0) {
    body(0, static_cast<std::uint32_t>(nR));
    return 0;
  }
  // Rounded up, so m is at least 1 and the loop below advances: a chunkSize of 1000 with 30
  // haplotypes gives 1029 / 30 = 34 reads, or 1020 cells.
  const std::size_t m =
      static_cast<std::size_t>((chunkSize + static_cast<std::int64_t>(nH) - 1) / static_cast<std::int64_t>(nH));
  std::vector<std::future<void>> futures;
  for (std::size_t from = 0; from < nR; from += m) {
    const std::uint32_t first = static_cast<std::uint32_t>(from);
    const std::uint32_t to = static_cast<std::uint32_t>(std::min(nR, from + m));
    // The bounds are copied because they end with each iteration. `body` is held by reference,
    // which is why the wait below must come before the return.
    futures.push_back(pool->submit([&body, first, to]() { body(first, to); }));
  }
  waitFutures(pool, futures);
  return futures.size();
}

std::size_t scoreReadsInJobs(const pairhmm::PairHMM& hmm, const std::vector<ReadClip>& clips,
                             const std::vector<Allele>& haplotypes, double* matrix, std::int64_t chunkSize,
                             thread_coop* pool, std::int32_t trace) {
  static ProfileTimer* const hmmTimer = ProfileTimer::get("pairhmm");
  return forEachReadChunk(clips.size(), haplotypes.size(), chunkSize, pool,
                          [&hmm, &clips, &haplotypes, matrix, trace](std::uint32_t first, std::uint32_t end) {
                            // Started inside the chunk, so the time a job spends queued in the
                            // pool is not counted as scoring.
                            TimerScope timed(hmmTimer);
                            pairhmm::computeReadLikelihoods(hmm, clips, haplotypes, matrix, first, end, trace);
                          });
}

void realignReadsInJobs(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                        const Haplotype* refHaplotype, std::vector<ReadClip>& clips, int debug, thread_coop* pool,
                        std::vector<std::vector<std::unique_ptr<RealignedRead>>>& owned,
                        const RealignRules& rules) {
  const std::size_t nR = clips.size();
  if (nR <= kRealignChunk || pool == nullptr) {
    owned.resize(1);
    realignReadChunk(haplotypes, likelihoods, refHaplotype, clips, 0, static_cast<std::uint32_t>(nR), debug,
                     owned[0], rules);
    return;
  }
  const std::size_t chunks = (nR + kRealignChunk - 1) / kRealignChunk;
  // Sized before the first submit: growing the vector later could move the slots that running jobs
  // write to. Each job fills only its own slot, so `owned` needs no lock.
  owned.resize(chunks);
  std::vector<std::future<void>> futures;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::uint32_t from = static_cast<std::uint32_t>(c * kRealignChunk);
    const std::uint32_t to = static_cast<std::uint32_t>(std::min<std::size_t>(nR, from + kRealignChunk));
    // 450 clips give three jobs: [0, 200), [200, 400) and [400, 450). The index and bounds are
    // copied per job, while everything else is shared by reference until the wait ends.
    futures.push_back(pool->submit([&, c, from, to]() {
      realignReadChunk(haplotypes, likelihoods, refHaplotype, clips, from, to, debug, owned[c], rules);
    }));
  }
  waitFutures(pool, futures);
}

}  // namespace activeregion
