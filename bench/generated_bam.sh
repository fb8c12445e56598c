# generated_bam.sh: sourced by the bench scripts that time runs on the
# generated reads of bench/make_read_bam.py. Needs BENCH_DIR and THREADS.

# Makes $BENCH_DIR/in_<pairs>.bam with its index, and $BENCH_DIR/ref.fa with
# its .fai, unless they are there already. Every input of one BENCH_DIR shares
# ref.fa: the generator draws it first, from a fixed seed.
make_generated_bam() {
  local in=$BENCH_DIR/in_$1.bam
  if [[ ! -s $in.bai ]]; then
    echo "generating $in ..." >&2
    /usr/bin/python3 bench/make_read_bam.py "$BENCH_DIR" "$1" | samtools view -@"$THREADS" -b -o "$in" -
    samtools faidx "$BENCH_DIR/ref.fa"
    samtools index "$in"
  fi
}
