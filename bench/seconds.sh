# seconds.sh: sourced by the bench scripts.

# Wall-clock seconds of a command, printed with three decimals.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
