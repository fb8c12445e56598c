// RegionJobs.h: the two per-region steps a caller spreads over the task pool:
// scoring every read clip against every haplotype with the pair-HMM, and
// realigning the scored clips to their best haplotypes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "algo/activeregion/ReadRealigner.h"

class Haplotype;
namespace pairhmm {
class PairHMM;
}
class RealignedRead;
class thread_coop;
struct Allele;
struct ReadClip;

namespace activeregion {

// `pool` when some thread of it waits for work, else null. While every
// thread has work of its own, cutting a region into jobs only adds overhead.
thread_coop* poolIfIdle(thread_coop* pool);

// The pool a region's pair-HMM chunks go to: poolIfIdle's, except that a
// traced region keeps its chunks so that its listing does not depend on the load.
thread_coop* scoringPool(thread_coop* pool, bool traced);

// Runs `body`(first, end) over the reads [0, nR) of a region whose table has
// nR x nH cells: inline in one call when there is no pool, `chunkSize` is 0 or
// below or the table holds at most `chunkSize` cells; otherwise in chunks of
// ceil(chunkSize / nH) reads submitted to the pool in order, the calling
// thread helping until all are done. The first failure in submission order
// is rethrown once every chunk ended. Returns the number of chunks (0 inline).
std::size_t forEachReadChunk(std::size_t nR, std::size_t nH, std::int64_t chunkSize, thread_coop* pool,
                             const std::function<void(std::uint32_t first, std::uint32_t end)>& body);

// Fills the likelihood rows of every clip (haplotypes.size() values each,
// in `matrix`) that is not already marked unusable (computeReadLikelihoods).
// With a pool and more than `chunkSize` read-haplotype pairs, the rows go to
// the pool in jobs of about `chunkSize` pairs and the calling thread helps
// until all are done; the first failure is rethrown once every job ended.
// Returns the number of jobs (0 when scored inline). The inputs must stay in
// place until it returns.
std::size_t scoreReadsInJobs(const pairhmm::PairHMM& hmm, const std::vector<ReadClip>& clips,
                             const std::vector<Allele>& haplotypes, double* matrix, std::int64_t chunkSize,
                             thread_coop* pool, std::int32_t trace);

// realignReadChunk over every clip, in jobs of 200 clips on the pool when
// there are more; `owned` receives the new reads of every job.
void realignReadsInJobs(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                        const Haplotype* refHaplotype, std::vector<ReadClip>& clips, int debug, thread_coop* pool,
                        std::vector<std::vector<std::unique_ptr<RealignedRead>>>& owned,
                        const RealignRules& rules = RealignRules{});

}  // namespace activeregion
