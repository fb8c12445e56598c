# seconds.sh: sourced by the bench scripts.

# Wall-clock seconds of a command, printed with three decimals.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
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
