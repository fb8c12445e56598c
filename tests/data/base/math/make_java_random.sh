#!/usr/bin/env bash
# Writes java_random.tsv: 10,000 mixed draws of java.util.Random for each of a
# few seeds, the reference that JavaUtil::Random is checked against. Run once
# by hand with Debian's JDK (openjdk-17-jdk-headless); the table is committed,
# so the tests need no Java.
#
# Lines: "seed S" opens a block; then one draw per line: "n BITS VALUE",
# "d HEXBITS" (nextDouble), "l VALUE" (nextLong), "b 0|1" (nextBoolean),
# "g HEXBITS" (nextGaussian), "s S" (setSeed, halfway through each block).
# Doubles are the hexadecimal form of their 64-bit pattern.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/Table.java" <<'JAVA'
import java.util.Random;

public class Table {
  static String bits(double v) { return Long.toHexString(Double.doubleToRawLongBits(v)); }

  public static void main(String[] args) {
    long[] seeds = {0L, 1L, 42L, -1L, 47382911L, 1L << 47, Long.MIN_VALUE};
    StringBuilder out = new StringBuilder();
    // The order of operations comes from its own generator, so every seed
    // gets a different mix.
    Random chooser = new Random(20240611L);
    for (long seed : seeds) {
      out.append("seed ").append(seed).append('\n');
      Random r = new Random(seed);
      for (int i = 0; i < 10000; ++i) {
        if (i == 5000) {
          long again = seed * 31 + 17;
          r.setSeed(again);
          out.append("s ").append(again).append('\n');
          continue;
        }
        int op = chooser.nextInt(6);
        switch (op) {
          case 0: {
            int b = 1 + chooser.nextInt(32);
            out.append("n ").append(b).append(' ').append(nextBits(r, b)).append('\n');
            break;
          }
          case 1: out.append("d ").append(bits(r.nextDouble())).append('\n'); break;
          case 2: out.append("l ").append(r.nextLong()).append('\n'); break;
          case 3: out.append("b ").append(r.nextBoolean() ? 1 : 0).append('\n'); break;
          default: out.append("g ").append(bits(r.nextGaussian())).append('\n'); break;
        }
      }
    }
    System.out.print(out);
  }

  // next(bits) is protected: nextInt(2^bits) for bits < 31 is the same draw,
  // and for 31 and 32 bits the public nextInt() gives the top 32 bits, whose
  // upper bits are next(31).
  static int nextBits(Random r, int b) {
    if (b == 32) return r.nextInt();
    if (b == 31) return r.nextInt() >>> 1;
    return r.nextInt(1 << b);
  }
}
JAVA
java "$work/Table.java" > "$here/java_random.tsv"
