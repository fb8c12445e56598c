#!/usr/bin/env bash
# Makes the small planted somatic set of the tumor-normal caller tests in OUT_DIR
# (a folder of the build tree): a 200 kb reference, 20 SNVs and 5 indels in each
# of the 20 % and 40 % VAF bands, tumor about 90x and normal about 30x, and the
# known-site files, all as bench/make_somatic_sim.sh writes them, without its
# quality recalibration (the build makes this set before the binary). Made once per
# OUT_DIR. Needs bwa, samtools, htslib tools and seqan-apps (scripts/setup).
#   make_somatic_fixture.sh OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
MB=0.2 SEED=5 SNVS=20 INDELS=5 BANDS="20 40" PON_SOMATIC=4 THREADS=${THREADS:-4} RECALIBRATE=0 \
  "$here/../../../../bench/make_somatic_sim.sh" "$1"
