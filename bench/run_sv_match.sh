#!/usr/bin/env bash
# Times the packed comparisons of the SV detection beside byte-string versions
# of the same comparisons and prints each ratio (byte time / packed time),
# and the time to pack one million evidence lines.
# Usage: bench/run_sv_match.sh [BUILD_DIR]
set -euo pipefail
BUILD_DIR=${1:-build}
"$BUILD_DIR/bench/SvMatchBench" --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_/ { gsub(/"/, "", $1); t[$1] = $3 }
    END {
      n = split("CommonPrefix CheckPartialMatch2 PartialMatchPair RevComp", names, " ")
      for (i = 1; i <= n; i++) {
        p = t["BM_" names[i] "Packed"]; b = t["BM_" names[i] "Bytes"]
        printf "%-20s packed %9.1f ns  bytes %9.1f ns  ratio %6.2fx\n", names[i], p, b, b / p
      }
      for (k in t) if (k ~ /^BM_PackMillionLines/) printf "%-20s %9.1f ms\n", "pack 1M lines", t[k]
    }'
