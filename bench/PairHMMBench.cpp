// PairHMMBench.cpp: pair-HMM engine throughput in cells (read bases times
// haplotype bases) per second, for every engine kind the processor runs:
// 150-base reads against haplotypes of 300 to 600 bases, each a different
// window of one genome with a few SNPs, so the reads fit every haplotype and
// consecutive haplotypes share no prefix to reuse.
//   PairHMMBench [--benchmark_filter=avx]
#include "algo/pairhmm/PairHMM.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One fixed workload of reads, qualities and haplotypes is built on first use and shared by the
// engines. An engine is created by name and sized once for the longest haplotype; then each
// iteration loads a read's qualities and computes that read against the haplotypes in turn.
// Engines are registered from a static initialiser, so they are known before main starts the run.
constexpr int kReadLen = 150;
constexpr int kReads = 32;
constexpr int kHaps = 16;

struct Workload {
  std::vector<std::string> reads;
  std::vector<std::vector<uint8_t>> quals, ins, del, gcp;
  std::vector<std::string> haps;
  int maxHapLen = 0;
  // Sum over haplotypes of 150 * length * 32 reads; a 300-base haplotype adds 1440000 cells.
  double cellsPerPass = 0;

  Workload() {
    std::mt19937 gen(7);
    const char* acgt = "ACGT";
    std::string genome(800, 'A');
    for (char& c : genome) c = acgt[gen() % 4];
    // Every haplotype covers [250, 500); the reads lie inside it.
    for (int h = 0; h < kHaps; ++h) {
      int len = 300 + static_cast<int>(gen() % 301);
      // Bounds for a start that keeps [250, 500) covered and the end within the 800-base genome.
      // Length 300 allows 200 to 250, and length 600 allows 0 to 200, so the range is never empty.
      int lo = std::max(0, 500 - len), hi = std::min(250, 800 - len);
      int start = lo + static_cast<int>(gen() % static_cast<unsigned>(hi - lo + 1));
      std::string hap = genome.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(len));
      // A draw may return the base already there or hit the same position again, so a haplotype
      // has at most three SNPs.
      for (int k = 0; k < 3; ++k) hap[gen() % hap.size()] = acgt[gen() % 4];
      haps.push_back(hap);
      maxHapLen = std::max(maxHapLen, len);
    }
    for (int r = 0; r < kReads; ++r) {
      // Starts run from 260 to 339, so the last possible end is 339 + 150 = 489, still inside the
      // stretch common to the haplotypes.
      int start = 260 + static_cast<int>(gen() % 80);
      std::string read = genome.substr(static_cast<std::size_t>(start), kReadLen);
      read[gen() % kReadLen] = acgt[gen() % 4];
      reads.push_back(read);
      std::vector<uint8_t> q(kReadLen), i(kReadLen), d(kReadLen), g(kReadLen, 10);
      for (int k = 0; k < kReadLen; ++k) {
        q[k] = static_cast<uint8_t>(20 + gen() % 21);
        i[k] = static_cast<uint8_t>(40 + gen() % 6);
        d[k] = static_cast<uint8_t>(40 + gen() % 6);
      }
      quals.push_back(q);
      ins.push_back(i);
      del.push_back(d);
      gcp.push_back(g);
    }
    for (const std::string& h : haps) cellsPerPass += static_cast<double>(kReadLen) * h.size() * kReads;
  }
};

const Workload& workload() {
  static const Workload w;
  return w;
}

void runEngine(benchmark::State& state, const std::string& name) {
  std::unique_ptr<pairhmm::PairHMM::Engine> engine;
  try {
    engine = pairhmm::createPairHMMEngine(name);
  } catch (const std::exception& e) {
    // An engine that cannot be created is marked as skipped, and the remaining ones still run.
    state.SkipWithError(e.what());
    return;
  }
  const Workload& w = workload();
  // Must cover the largest read and haplotype passed to compute below, hence the maximum length.
  engine->init(kReadLen, w.maxHapLen, 0);
  double sink = 0;
  for (auto _ : state) {
    for (int r = 0; r < kReads; ++r) {
      // The qualities belong to the read, so they are loaded once and serve its 16 haplotypes.
      // This loading is part of the measured time.
      for (int i = 0; i < kReadLen; ++i)
        engine->setReadBase(kReadLen, i, w.quals[r][i], w.ins[r][i], w.del[r][i], w.gcp[r][i]);
      for (const std::string& h : w.haps)
        sink += engine->compute(kReadLen, w.reads[r].data(), static_cast<int>(h.size()), h.data(), false);
    }
  }
  // Uses the summed results, so the compiler cannot drop the computation.
  benchmark::DoNotOptimize(sink);
  state.counters["cells/s"] =
      benchmark::Counter(w.cellsPerPass * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The constant exists only for its initialiser, which registers the names. The lambda keeps just
// the pointer, which stays valid because it points to a string literal.
const bool kRegistered = [] {
  for (const char* name : {"drh", "frh", "dhr", "fhr", "drhsse", "frhsse", "dhrsse", "fhrsse", "drhavx", "frhavx",
                           "dhravx", "fhravx"})
    benchmark::RegisterBenchmark(name, [name](benchmark::State& s) { runEngine(s, name); })
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
