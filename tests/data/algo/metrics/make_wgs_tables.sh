#!/usr/bin/env bash
# Writes picard/wgs_<bam>_<setting>.txt: Picard 2.27's CollectWgsMetrics on
# metrics.bam and deep.bam (from make_fixture.sh) with the settings that
# WgsMetricsAlgo mirrors (quality floors 20, the base-quality histogram, the
# exact algorithm), for the default cap 250, caps 1 and 50, and unpaired reads
# counted; the lines naming the run and its date are left out.
# Needs picard-tools (scripts/setup).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p picard
for bam in metrics deep; do
  for setting in default unpaired cap1 cap50; do
    cap=250 unpaired=false
    case $setting in
      unpaired) unpaired=true ;;
      cap1) cap=1 ;;
      cap50) cap=50 ;;
    esac
    PicardCommandLine CollectWgsMetrics I=$bam.bam R=metrics.fa O="$work/out" VALIDATION_STRINGENCY=SILENT \
      MINIMUM_MAPPING_QUALITY=20 MINIMUM_BASE_QUALITY=20 COVERAGE_CAP=$cap COUNT_UNPAIRED=$unpaired \
      INCLUDE_BQ_HISTOGRAM=true SAMPLE_SIZE=10000 USE_FAST_ALGORITHM=false >/dev/null 2>"$work/log" ||
      { cat "$work/log"; exit 1; }
    grep -v -e '^# ' -e '^## htsjdk' "$work/out" > "picard/wgs_${bam}_${setting}.txt"
  done
done
