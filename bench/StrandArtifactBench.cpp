// StrandArtifactBench.cpp: the cost of the strand-artifact model per record
// by the tumor's informative depth (the rules grow to 100 points at about
// 200 reads); the rules themselves are built once per thread, outside the
// timed loop.
#include <benchmark/benchmark.h>

#include "algo/onco/annotators/StrandArtifactAnnotator.h"

namespace {

void BM_StrandArtifactEstimate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  onco_annotation::StrandArtifactAnnotator::StrandCounts counts;
  counts.nFwd = n / 2;
  counts.nRev = n - n / 2;
  counts.altFwd = n / 10;
  counts.altRev = n / 12;
  benchmark::DoNotOptimize(onco_annotation::StrandArtifactAnnotator::estimate(counts));
  for (auto _ : state) benchmark::DoNotOptimize(onco_annotation::StrandArtifactAnnotator::estimate(counts));
}

}  // namespace

BENCHMARK(BM_StrandArtifactEstimate)->ArgName("depth")->Arg(0)->Arg(20)->Arg(60)->Arg(200)->Arg(1000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
