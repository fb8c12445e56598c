#!/usr/bin/env bash
# K-mer interning of a region's reads by the k-mer store beside an
# unordered_map<std::string, int> baseline, and reads per second of whole
# 300-base regions at 30x and 200x by both k-mer assemblers.
# Run by hand after a build: bench/run_local_assembly.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BIN=$BUILD_DIR/bench/LocalAssemblyBench
[[ -x $BIN ]] || { echo "run_local_assembly: build $BIN first (scripts/build)" >&2; exit 1; }
# name,iterations,real_time,cpu_time,time_unit,...,"<counter>": the counter is the last column.
rates() { "$BIN" --benchmark_format=csv --benchmark_filter="$1" 2>/dev/null | tr -d '"' | awk -F, 'NR > 1 { print $1, $NF }'; }
{ rates 'Intern'; echo; rates 'Assemble'; } | awk '
  NF == 0 { next }
  {
    split($1, part, "/")
    rate[part[1] "/" part[2]] = $2
  }
  END {
    printf "%-36s %14s %14s %8s\n", "k-mer interning (k = 25), k-mers/s", "k-mer store", "unordered_map", "ratio"
    for (d = 30; d <= 200; d += 170)
      printf "  %-34s %14.4g %14.4g %7.1fx\n", d "x", rate["BM_InternKmerStore/" d], rate["BM_InternUnorderedMap/" d],
             rate["BM_InternKmerStore/" d] / rate["BM_InternUnorderedMap/" d]
    printf "%-36s %14s %14s\n", "whole 300-base region, reads/s", "read-threading", "multi-k-mer"
    for (d = 30; d <= 200; d += 170)
      printf "  %-34s %14.0f %14.0f\n", d "x", rate["BM_AssembleReadThreading/" d], rate["BM_AssembleMultiKmer/" d]
  }'
