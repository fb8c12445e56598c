# seconds.sh: sourced by the bench scripts.

# Wall-clock seconds of a command, printed with three decimals. The clock is
# bash's own: reading it through `date` timed that process's start as well
# (~17 ms on a small VM, a tenth of a short run).
seconds() {
  local start end
  start=${EPOCHREALTIME/,/.}
  "$@"
  end=${EPOCHREALTIME/,/.}
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# The fewest wall-clock seconds of RUNS runs of a command.
best_of() {
  local best="" t i
  for ((i = 0; i < RUNS; i++)); do
    t=$(seconds "$@")
    best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  echo "$best"
}

# The fastest of REPS runs of a shell command line: "wall cpu" in seconds,
# the CPU time of every process of the line counted. Arguments: the command
# line, REPS, a scratch file for /usr/bin/time.
best_wall_cpu() {
  local best="" line i
  for ((i = 0; i < $2; ++i)); do
    /usr/bin/time -f "%e %U %S" -o "$3" bash -c "$1" || { echo "$(basename "$0"): failed: $1" >&2; exit 1; }
    line=$(awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$3")
    if [[ -z $best ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}
