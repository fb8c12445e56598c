// PartJobs.h: how the mixture's parallel steps cut their data into parts of
// `partSize` and run one job per part (or per chunk of a part), shared by
// training and scoring, and how they grow their large buffers.
#pragma once
#include "base/threads/ThreadCoop.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace varcal {

// Resizes every vector of `buffers` to `n` values as resize(n, 0.0) does.
// Fresh memory costs a page fault at the first touch of each page, tens of
// microseconds on a virtual machine: a hundred megabytes of training buffers
// stalled the calling thread for most of a second. A buffer that grows is
// asked for 2 MiB pages where Linux allows them, and its pages are faulted in
// by the parts' jobs on `pool` (inline when null), so the faults are spread
// over the threads rather than all taken by the caller.
void resizeLargeBuffers(const std::vector<std::vector<double>*>& buffers, std::size_t n, thread_coop* pool);

// The values of 8 bytes to leave per part for `count` running sums, so that
// the sums of neighbouring parts, written by different threads at once, sit on
// cache lines of their own.
inline std::size_t cacheLineStride(std::size_t count) { return (count + 7) / 8 * 8 + 8; }

// The number of parts of `n` data (one empty part when n is 0).
inline int partCount(int n, int partSize) { return (n - 1) / partSize + 1; }
inline int partBegin(int partSize, int p) { return static_cast<int>(static_cast<long long>(p) * partSize); }
inline int partEnd(int n, int partSize, int p) {
  const long long end = static_cast<long long>(p + 1) * partSize;
  return end < n ? static_cast<int>(end) : n;
}

// Runs job(from, to, p) for every part through runTasks (on `pool` when
// there is one and more than one part; the first failure in part order is
// rethrown once all ended). Every job must write only memory of its own part.
template <class Job>
void runParts(thread_coop* pool, int n, int partSize, const Job& job) {
  runTasks(pool, static_cast<std::size_t>(partCount(n, partSize)), [&job, n, partSize](std::size_t k) {
    const int p = static_cast<int>(k);
    job(partBegin(partSize, p), partEnd(n, partSize, p), p);
  });
}

// For steps that sum over each part in data order: compute(from, to) runs
// for chunks of about a sixteenth of a part on any thread, and once a
// chunk and every chunk before it in its part have been computed,
// sum(p, from, to) runs for it, the chunks of part p strictly in order and
// one at a time; after the part's last chunk, finish(p). So the sums see the
// same values in the same order as one job per part would, while the threads
// share the work in chunks small enough to even out. Chunks go out chunk
// index first, part next: a chunk's predecessor was handed out a round of
// parts earlier and is normally summed, so the thread that computed a chunk
// sums it while its data are still in cache. Failures as in runParts.
void runChunkedParts(thread_coop* pool, int n, int partSize, const std::function<void(int, int)>& compute,
                     const std::function<void(int, int, int)>& sum, const std::function<void(int)>& finish);

}  // namespace varcal
