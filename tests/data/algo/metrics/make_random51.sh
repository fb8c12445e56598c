#!/usr/bin/env bash
# Prints the bits of the first eight nextDouble() draws of java.util.Random
# seeded with 51, the values CountHistogramTest pins the het-sensitivity
# sampler's generator to. Run by hand with a JDK (jshell); the tests need none.
set -euo pipefail
script=$(mktemp --suffix=.jsh)
trap 'rm -f "$script"' EXIT
cat >"$script" <<'JSH'
var r = new java.util.Random(51);
for (int i = 0; i < 8; i++) System.out.println(Long.toHexString(Double.doubleToLongBits(r.nextDouble())));
/exit
JSH
jshell -q "$script"
