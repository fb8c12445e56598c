// CrcBench.cpp: CRC-32 throughput of fastCrc32 (both engines) against zlib's
// crc32 on 64 KiB buffers, the size of a BGZF block.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/crc/FastCrc32.h"

namespace {

// Each benchmark checksums the same random buffer once per iteration and reports bytes per second.
// The fastCrc32 runs differ by the global folding switch and by the starting CRC, which is 0 or 1.
constexpr std::size_t kSize = 64 * 1024;

const std::vector<unsigned char>& buffer() {
  // Filled once, on first use; the benchmarks fetch it before their timed loops, so the filling is
  // not measured.
  static const std::vector<unsigned char> data = [] {
    std::mt19937 gen(42);
    std::vector<unsigned char> v(kSize);
    for (auto& b : v) b = static_cast<unsigned char>(gen());
    return v;
  }();
  return data;
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), kSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_FastCrc32(benchmark::State& state) {
  const auto& data = buffer();
  const int saved = crcFoldingEnabled;
  // Can only turn folding off, never on: argument 0 forces the other engine, argument 1 keeps the
  // setting found.
  crcFoldingEnabled = saved && state.range(0) != 0;
  // Without this, the table engine would be timed under the folding label.
  if (state.range(0) != 0 && !saved) state.SkipWithError("no carry-less multiply");
  for (auto _ : state) benchmark::DoNotOptimize(fastCrc32(0, data.data(), kSize));
  // The switch is global, so later benchmarks would inherit the change.
  crcFoldingEnabled = saved;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Continued CRCs take the multi-word table engine whatever the processor.
void BM_FastCrc32Continued(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(fastCrc32(1, data.data(), kSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(BM_ZlibCrc32);
BENCHMARK(BM_FastCrc32)->ArgName("folding")->Arg(1)->Arg(0);
BENCHMARK(BM_FastCrc32Continued);
BENCHMARK_MAIN();
