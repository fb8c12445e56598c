#!/usr/bin/env bash
# Pair-HMM engine throughput on one core, in cells per second, for every
# engine kind the processor runs (scalar double and float, SSE4.1, AVX; read-
# and haplotype-major), with each kind's speed-up over the scalar float
# engine of its orientation. There is no peer pair-HMM among the installed
# tools, so the scalar kinds are the baseline. Rates are per second of CPU
# time of the one benchmark thread; REPS repetitions (default 5), medians.
# Run by hand after a build: bench/run_pairhmm.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
REPS=${REPS:-5}
BIN=$BUILD_DIR/bench/PairHMMBench
[[ -x $BIN ]] || { echo "run_pairhmm: build $BIN first (scripts/build)" >&2; exit 1; }

"$BIN" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '
    $1 ~ /_median"?$/ {
      name = $1; gsub(/"|_median/, "", name)
      rates[name] = $NF + 0; order[++n] = name
    }
    END {
      printf "%-8s %14s %10s\n", "engine", "Mcells/s", "vs scalar"
      for (k = 1; k <= n; ++k) {
        e = order[k]; base = "f" substr(e, 2, 2)
        printf "%-8s %14.1f %10.2f\n", e, rates[e] / 1e6, rates[e] / rates[base]
      }
    }'
