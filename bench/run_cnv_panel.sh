#!/usr/bin/env bash
# Times the panel of normals of a TARGETS x SAMPLES log-ratio matrix (default
# 200000 x 100) on one thread: our decomposition, pseudo-inverse and reduced
# panel (bench/CnvPanelBench) against numpy's svd plus pinv of the same matrix,
# and our save and load of the panel's HDF5 file against h5py writing and
# reading the same datasets. Both sides run on the same BLAS and LAPACK (the
# ones the alternatives system selects), held to one thread. File times are
# the fastest of REPS rounds (default 5) on each side. Prints the times and
# both ratios (ours / peer; at most 1 is the target).
# Run by hand after a build: bench/run_cnv_panel.sh   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
TARGETS=${TARGETS:-200000}
SAMPLES=${SAMPLES:-100}
REPS=${REPS:-5}
BIN=$BUILD_DIR/bench/CnvPanelBench
PY=/usr/bin/python3
[[ -x $BIN ]] || { echo "run_cnv_panel: build $BIN first (scripts/build)" >&2; exit 1; }
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
work=$(mktemp -d "${TMPDIR:-/tmp}/run_cnv_panel.XXXXXX")
trap 'rm -rf "$work"' EXIT

ours=$("$BIN" "$TARGETS" "$SAMPLES" "$work" "$REPS")
peer=$($PY - "$work" "$TARGETS" "$SAMPLES" "$REPS" <<'PYEOF'
import sys, time
import h5py
import numpy as np

work, targets, samples, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
a = np.fromfile(work + "/matrix.f64").reshape(targets, samples)
start = time.perf_counter()
np.linalg.svd(a, full_matrices=False)
np.linalg.pinv(a, rcond=max(a.shape) * np.finfo(float).eps)
print("svd_pinv %.3f" % (time.perf_counter() - start))

# The datasets of our file, in memory, then written and read back by h5py.
data = {}
with h5py.File(work + "/pon.h5", "r") as f:
    f.visititems(lambda name, obj: data.__setitem__(name, (obj[()], obj.dtype))
                 if isinstance(obj, h5py.Dataset) else None)
save = load = float("inf")
for _ in range(reps):
    start = time.perf_counter()
    with h5py.File(work + "/h5py.h5", "w") as f:
        for name, (values, dtype) in data.items():
            f.create_dataset(name, data=values, dtype=dtype)
    save = min(save, time.perf_counter() - start)
    back = None
    start = time.perf_counter()
    with h5py.File(work + "/h5py.h5", "r") as f:
        back = {name: f[name][()] for name in data}
    load = min(load, time.perf_counter() - start)
print("save %.3f\nload %.3f" % (save, load))
PYEOF
)
get() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
printf 'matrix %d x %d, %s eigen-samples kept, one thread\n' "$TARGETS" "$SAMPLES" "$(get eigen_samples "$ours")"
printf '%-52s %10s %10s\n' "step" "ours (s)" "peer (s)"
printf '%-52s %10.3f %10.3f\n' "decomposition + pinv + reduced panel vs svd + pinv" \
  "$(get decompose "$ours")" "$(get svd_pinv "$peer")"
printf '%-52s %10.3f %10.3f\n' "save vs h5py write" "$(get save "$ours")" "$(get save "$peer")"
printf '%-52s %10.3f %10.3f\n' "load vs h5py read" "$(get load "$ours")" "$(get load "$peer")"
awk -v a="$(get decompose "$ours")" -v b="$(get svd_pinv "$peer")" \
  'BEGIN { printf "ratio decomposition ours/numpy: %.3f (target 1 or below)\n", a / b }'
awk -v a="$(get save "$ours")" -v b="$(get load "$ours")" -v c="$(get save "$peer")" -v d="$(get load "$peer")" \
  'BEGIN { printf "ratio save+load ours/h5py: %.3f (target 1 or below)\n", (a + b) / (c + d) }'
