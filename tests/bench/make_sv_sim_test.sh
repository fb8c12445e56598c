#!/usr/bin/env bash
# make_sv_sim.sh refuses an MB of 2 or less (a reference of one contig leaves
# the translocations nowhere to go) with a message, before it makes anything.
#   make_sv_sim_test.sh PATH_TO_make_sv_sim.sh
set -u
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for mb in 2 0.5 abc; do
  if err=$(MB=$mb "$script" "$dir/out" 2>&1); then
    echo "MB=$mb: exit status 0"
    exit 1
  fi
  [[ $err == "make_sv_sim: MB=$mb makes a reference of one contig; the translocations need two (MB above 2)" ]] ||
    { echo "MB=$mb: $err"; exit 1; }
  [[ ! -e $dir/out ]] || { echo "MB=$mb: $dir/out was made"; exit 1; }
done
