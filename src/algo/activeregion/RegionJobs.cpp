// RegionJobs.cpp: a region's pair-HMM scoring and read realignment, cut into
// pool jobs.
#include "algo/activeregion/RegionJobs.h"

#include <algorithm>
#include <future>

#include "algo/activeregion/ReadRealigner.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/pairhmm/ReadLikelihoods.h"
#include "base/ProfileTimer.h"
#include "base/ThreadCoop.h"
#include "base/TimerScope.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/Allele.h"

namespace activeregion {
namespace {

constexpr std::uint32_t kRealignChunk = 200;

}  // namespace

std::size_t scoreReadsInJobs(const pairhmm::PairHMM& hmm, const std::vector<ReadClip>& clips,
                             const std::vector<Allele>& haplotypes, double* matrix, std::int64_t chunkSize,
                             thread_coop* pool, std::int32_t trace) {
  static ProfileTimer* const hmmTimer = ProfileTimer::get("pairhmm");
  const std::size_t nR = clips.size(), nH = haplotypes.size();
  if (chunkSize < 1 || static_cast<std::uint64_t>(chunkSize) >= nR * nH || pool == nullptr || nH == 0) {
    TimerScope timed(hmmTimer);
    pairhmm::computeReadLikelihoods(hmm, clips, haplotypes, matrix, 0, static_cast<std::uint32_t>(nR), trace);
    return 0;
  }
  const std::size_t m =
      static_cast<std::size_t>((chunkSize + static_cast<std::int64_t>(nH) - 1) / static_cast<std::int64_t>(nH));
  std::vector<std::future<void>> futures;
  for (std::size_t from = 0; from < nR; from += m) {
    const std::size_t to = std::min(nR, from + m);
    futures.push_back(pool->submit([&hmm, &clips, &haplotypes, matrix, from, to, trace]() {
      TimerScope timed(hmmTimer);
      pairhmm::computeReadLikelihoods(hmm, clips, haplotypes, matrix, static_cast<std::uint32_t>(from),
                             static_cast<std::uint32_t>(to), trace);
    }));
  }
  waitFutures(pool, futures);
  return futures.size();
}

void realignReadsInJobs(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                        const Haplotype* refHaplotype, std::vector<ReadClip>& clips, int debug, thread_coop* pool,
                        std::vector<std::vector<std::unique_ptr<RealignedRead>>>& owned) {
  const std::size_t nR = clips.size();
  if (nR <= kRealignChunk || pool == nullptr) {
    owned.resize(1);
    realignReadChunk(haplotypes, likelihoods, refHaplotype, clips, 0, static_cast<std::uint32_t>(nR), debug,
                     owned[0]);
    return;
  }
  const std::size_t chunks = (nR + kRealignChunk - 1) / kRealignChunk;
  owned.resize(chunks);
  std::vector<std::future<void>> futures;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::uint32_t from = static_cast<std::uint32_t>(c * kRealignChunk);
    const std::uint32_t to = static_cast<std::uint32_t>(std::min<std::size_t>(nR, from + kRealignChunk));
    futures.push_back(pool->submit([&, c, from, to]() {
      realignReadChunk(haplotypes, likelihoods, refHaplotype, clips, from, to, debug, owned[c]);
    }));
  }
  waitFutures(pool, futures);
}

}  // namespace activeregion
