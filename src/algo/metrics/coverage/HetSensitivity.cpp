// HetSensitivity.cpp: rejection sampling of summed base qualities, the
// fraction of sums of k qualities that reach the threshold at n reads, and
// the binomial weights of k alternative reads among n.
#include "algo/metrics/coverage/HetSensitivity.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/math/JavaUtilRandom.h"
#include "base/threads/ThreadCoop.h"

namespace {

// Seed of the sampler's generator; the sampled values match those of
// java.util.Random seeded alike.
constexpr std::int64_t kSamplerSeed = 51;
constexpr std::size_t kMaxDepths = 1001;
constexpr int kMaxAttempts = 600;
constexpr double kLog10Of2 = 0.3010299956639812;
// A quality is drawn by rejection: an attempt takes two uniform numbers (four
// generator steps), an index from the first and acceptance from the second,
// and depends on nothing else. So the attempts are evaluated far ahead in
// independent chunks, and only the accepted ones are walked in order.
constexpr std::uint64_t kStepsPerAttempt = 4;
// Attempts evaluated from one state at a time (jumps make them independent).
constexpr std::size_t kGroup = 8;
// Attempts per wave bound the accepted list (8 bytes each) to 32 MB; a
// chunk is the unit of work a task takes.
constexpr std::uint64_t kWaveAttempts = std::uint64_t{1} << 22;
constexpr std::uint64_t kMinChunk = std::uint64_t{1} << 16;

struct Accepted {
  std::uint32_t offset;  // attempt within its chunk
  std::int32_t quality;
};

// What every chunk reads: the weights, padded with a 0 for an index of
// `size`, and which indices the first 26 bits of the first uniform can lead
// to with a non-zero weight, so that most rejections need one step, not four.
struct Sampler {
  std::vector<double> weights;
  std::vector<char> maybe;
  double size = 0;
  std::uint64_t count = 0;
  JavaUtil::Random::Jump step[kGroup * kStepsPerAttempt + 1];

  explicit Sampler(const std::vector<double>& w) : weights(w), size(static_cast<double>(w.size())), count(w.size()) {
    weights.push_back(0.0);
    // The 26 high bits a put the exact first uniform in [a, a + 1) / 2^26, so
    // its rounded product with the size floors to i = (a * size) >> 26 or i + 1.
    maybe.resize(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) maybe[i] = weights[i] > 0 || weights[i + 1] > 0;
    for (std::size_t k = 0; k < std::size(step); ++k) step[k] = JavaUtil::Random::jump(k);
  }

  // The accepted attempts of `n` attempts from `state` (before the first).
  // Blocks of attempts go through two passes without data-dependent branches:
  // the first keeps the attempts whose first step allows a non-zero weight,
  // the second finishes those.
  void evaluate(std::uint64_t state, std::uint64_t n, std::vector<Accepted>& out) const {
    out.clear();
    constexpr std::size_t kBlock = kGroup * 8;
    std::uint32_t offset[kBlock];
    std::uint64_t first[kBlock];  // the state after an attempt's first step
    Accepted accepted[kBlock];
    const JavaUtil::Random::Jump& nextGroup = step[kGroup * kStepsPerAttempt];
    for (std::uint64_t t = 0; t < n; t += kBlock) {
      const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, n - t));
      std::size_t kept = 0;
      for (std::size_t g = 0; g < m; g += kGroup) {
        for (std::size_t j = 0; j < kGroup; ++j) {
          const std::uint64_t s1 = step[j * kStepsPerAttempt + 1].apply(state);
          offset[kept] = static_cast<std::uint32_t>(t + g + j);
          first[kept] = s1;
          kept += static_cast<std::size_t>(maybe[((s1 >> 22) * count) >> 26]) & (g + j < m);
        }
        state = nextGroup.apply(state);
      }
      std::size_t taken = 0;
      for (std::size_t c = 0; c < kept; ++c) {
        const std::uint64_t s1 = first[c];
        const double u1 = JavaUtil::Random::doubleOf(s1, step[1].apply(s1));
        const auto i = static_cast<std::int32_t>(u1 * size);
        const double u2 = JavaUtil::Random::doubleOf(step[2].apply(s1), step[3].apply(s1));
        accepted[taken] = {offset[c], i};
        taken += weights[static_cast<std::size_t>(i)] > u2;
      }
      out.insert(out.end(), accepted, accepted + taken);
    }
  }
};

// The draws of the sequential sampler, in order: each the first accepted of
// its next kMaxAttempts attempts, or 0 when none is.
class Draws {
 public:
  Draws(const std::vector<double>& weights, thread_coop* pool)
      : sampler_(weights), pool_(pool), state_(static_cast<std::uint64_t>(JavaUtil::Random(kSamplerSeed).state())) {
    double total = 0;
    for (double w : weights) total += w > 0 ? w : 0;
    const double p = total / sampler_.size;
    perDraw_ = p > 0 ? (1 - std::pow(1 - p, kMaxAttempts)) / p : kMaxAttempts;
  }

  // Calls `out(quality)` for each of the first n draws, in order.
  template <class Out>
  void run(std::uint64_t n, Out&& out) {
    std::uint64_t start = 0;  // the attempt the current draw begins with
    for (std::uint64_t k = 0; k < n;) {
      if (chunk_ == chunks_.size()) {
        if (start + kMaxAttempts <= end_) {  // no acceptance left before the cap
          out(0);
          ++k;
          start += kMaxAttempts;
          continue;
        }
        evaluate(start, n - k);
        continue;
      }
      const std::vector<Accepted>& list = chunks_[chunk_];
      if (index_ == list.size()) {
        ++chunk_;
        index_ = 0;
        continue;
      }
      const std::uint64_t attempt = bases_[chunk_] + list[index_].offset;
      if (attempt < start + kMaxAttempts) {
        out(list[index_++].quality);
        ++k;
        start = attempt + 1;
      } else {
        out(0);
        ++k;
        start += kMaxAttempts;
      }
    }
  }

 private:
  // The next wave of attempts from `from` on, enough for about `left` draws.
  void evaluate(std::uint64_t from, std::uint64_t left) {
    const double want = static_cast<double>(left) * perDraw_ * 1.02 + kMaxAttempts;
    const std::uint64_t first = end_ > from ? end_ : from;
    const std::uint64_t total = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(want), kMinChunk, kWaveAttempts);
    const int workers = pool_ ? pool_->workerCount() : 0;
    const std::uint64_t pieces = workers > 1 ? static_cast<std::uint64_t>(workers) * 4 : 1;
    const std::uint64_t size = std::max(kMinChunk, (total + pieces - 1) / pieces);
    const std::size_t count = static_cast<std::size_t>((total + size - 1) / size);
    chunks_.resize(count);
    bases_.resize(count);
    std::vector<std::uint64_t> states(count);
    for (std::size_t c = 0; c < count; ++c) {
      bases_[c] = first + c * size;
      states[c] = JavaUtil::Random::jump(bases_[c] * kStepsPerAttempt).apply(state_);
    }
    end_ = first + count * size;
    auto work = [this, size, &states](std::size_t c) { sampler_.evaluate(states[c], size, chunks_[c]); };
    runTasks(workers > 1 ? pool_ : nullptr, count, work);
    chunk_ = 0;
    index_ = 0;
  }

  const Sampler sampler_;
  thread_coop* pool_;
  const std::uint64_t state_;  // the generator's state before the first attempt
  double perDraw_ = 0;         // attempts one draw takes on average
  std::vector<std::vector<Accepted>> chunks_;
  std::vector<std::uint64_t> bases_;  // the first attempt of each chunk
  std::uint64_t end_ = 0;             // attempts evaluated so far
  std::size_t chunk_ = 0, index_ = 0;
};

}  // namespace

double theoreticalHetSensitivity(const std::vector<double>& qualityFractions,
                                 const std::vector<double>& depthFractions, std::int32_t sampleSize,
                                 double logOddsThreshold, thread_coop* pool) {
  const std::size_t n = std::min(depthFractions.size(), kMaxDepths);
  double top = 0.0;
  for (double q : qualityFractions) top = std::max(top, q);
  std::vector<double> weights(qualityFractions.size());
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = qualityFractions[i] / top;
  if (sampleSize <= 0 || n == 0 || weights.empty()) return 0.0;

  const auto s = static_cast<std::size_t>(sampleSize);
  // samples[d * s + pass]: the sum of d drawn qualities of that pass, whose
  // n draws follow one another in the stream.
  std::vector<std::int32_t> samples(n * s);
  std::int32_t sum = 0;
  std::size_t pass = 0, d = 0;
  Draws(weights, pool).run(n * s, [&](std::int32_t quality) {
    samples[d * s + pass] = sum;
    sum += quality;
    if (++d == n) {
      d = 0;
      sum = 0;
      ++pass;
    }
  });

  std::vector<double> thresholds(n);
  for (std::size_t i = 0; i < n; ++i)
    thresholds[i] = (static_cast<double>(i) * kLog10Of2 + logOddsThreshold) * 10;

  // detect[k * n + i]: fraction of the sums of k qualities reaching threshold
  // i; each k sorts its own sums, so ranges of k run as separate tasks.
  std::vector<double> detect(n * n, 0.0);
  auto detectRange = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      auto first = samples.begin() + static_cast<std::ptrdiff_t>(k * s);
      std::sort(first, first + static_cast<std::ptrdiff_t>(s));
      std::size_t i = 0, j = 0;
      while (i < n && j < s) {
        if (thresholds[i] <= static_cast<double>(first[static_cast<std::ptrdiff_t>(j)])) {
          detect[k * n + i] = static_cast<double>(s - j) / static_cast<double>(s);
          ++i;
        } else {
          ++j;
        }
      }
    }
  };
  const int workers = pool ? pool->workerCount() : 0;
  if (workers <= 1 || n * s < (1u << 16)) {
    detectRange(0, n);
  } else {
    const std::size_t step = (n + static_cast<std::size_t>(workers) * 2 - 1) / (static_cast<std::size_t>(workers) * 2);
    runTasks(pool, (n + step - 1) / step,
             [&detectRange, n, step](std::size_t k) { detectRange(k * step, std::min(n, (k + 1) * step)); });
  }

  double sensitivity = 0.0;
  std::vector<double> row{1.0}, next;
  for (std::size_t depth = 0; depth < n; ++depth) {
    if (depth > 0) {
      next.assign(depth + 1, 0.0);
      next[0] = std::pow(0.5, static_cast<double>(depth));
      for (std::size_t j = 1; j < depth; ++j)
        next[j] = row[j - 1] * ((0.5 * static_cast<double>(depth)) / static_cast<double>(j));
      next[depth] = next[0];
      row.swap(next);
    }
    for (std::size_t k = 0; k <= depth; ++k)
      sensitivity += (row[k] * depthFractions[depth]) * detect[k * n + depth];
  }
  return sensitivity;
}
