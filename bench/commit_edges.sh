#!/usr/bin/env bash
# Prints what one kestrova binary does at the edges of putting its outputs in
# place, one line per case, so that two binaries can be compared line by line:
# the case, the run's exit status ("sigN" when a signal ended it) and what the
# case measures:
#   1  old indexes swept with the output they described: a folder out.csi/,
#      the input's own .csi, another output of the same run;
#   2  an old index the run cannot remove (a sticky folder, a folder it may not
#      write that holds a link to the output, a bind mount): the old output
#      holds chr1 only, so a region query on chr2 tells a stale index;
#   3  syncs seen by strace (ReadWriter, Haplotyper), then a power cut: an ext4
#      image on a loop device copied 8 s after a run over old outputs, as it
#      was mounted by default and with noauto_da_alloc;
#   4  ends: signals while the run writes and while it commits (a preloaded
#      rename that sleeps), an aligner outliving a killed run, what is left by
#      a script's deep temporary tree, by too few descriptors and by the output
#      folder renamed under the run, and a refused rename of a 251-byte name;
#   5  two runs, each process 1 of its own pid namespace, sharing --temp_dir;
#   6  (--timing only) best-of-3 wall-clock seconds: ReadWriter -t 8 on the
#      25 MB generated BAM (bench/run_readwriter.sh's) and the Haplotyper -t 8
#      on the 1 Mb hard set (bench/make_hard_sim.sh), both made once and reused.
# Needs root (setpriv, unshare, mount, loop devices), strace, samtools,
# bcftools and tabix. A case whose tool is missing prints "skipped", one whose
# old files cannot be made prints "setup failed".
#
# usage: bench/commit_edges.sh [--timing] [KESTROVA_BINARY]   (default build/kestrova)
#   TESTDRIVER   kestrova_testdriver (default: beside the binary, or in tests/ there)
#   SLOW_RENAME  the rename-slowing preload (default: libslow_rename.so, found the same way)
#   SV_FIXTURE   the SV fixture folder (default build/tests/fixtures/sv)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
timing=no
[[ ${1:-} == --timing ]] && { timing=yes; shift; }
K=${1:-build/kestrova}
[[ -x $K ]] || { echo "commit_edges: no binary $K" >&2; exit 1; }
K=$(realpath "$K")
beside() { local f; for f in "$(dirname "$K")/$1" "$(dirname "$K")/tests/$1"; do [[ -e $f ]] && { echo "$f"; break; }; done; true; }
TESTDRIVER=${TESTDRIVER:-$(beside kestrova_testdriver)}
SLOW_RENAME=${SLOW_RENAME:-$(beside libslow_rename.so)}
SV_FIXTURE=$(realpath -m "${SV_FIXTURE:-build/tests/fixtures/sv}")
REF=$root/tests/data/readdata/bam/ref.fa BAM=$root/tests/data/readdata/bam/short.bam
work=$(mktemp -d "${TMPDIR:-/tmp}/commit_edges.XXXXXX")
chmod 755 "$work"  # user nobody runs inside it
trap 'umount -q "$work/c/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
ulimit -c 0  # a core file would count as a file left

row() { printf '%s\t%s\t%s\n' "$@"; }
skip() { row "$1" - "skipped: $2"; }
run() { "$K" -r "$REF" -i "$BAM" "$@"; }
status() { "$@" >/dev/null 2>&1 && echo 0 || echo $?; }  # a command's exit status, never fatal
said() { "$@" 2>/dev/null || echo "failed($?)"; }         # a query's output, or that it failed
fresh() { rm -rf "$work/c"; mkdir -p "$work/c"; cd "$work/c"; }
oldnew() { [[ ! -e $1 ]] && echo gone || { [[ $(md5sum < "$1") == "$2" ]] && echo old || echo new; }; }
left() { find . -mindepth 1 "$@" 2>/dev/null | wc -l; }   # files and folders, hidden ones too, but those excepted
old_chr1() { run --interval chr1 --algo ReadWriter "$1" 2>/dev/null; }  # chr2 counts 0 through a stale index
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
preload=(env LD_PRELOAD="$SLOW_RENAME" SLOW_RENAME_MARK="$work/mark")
renamed() { echo "[ \"\$(cat '$work/mark' 2>/dev/null | wc -l)\" -ge $1 ]"; }  # the Nth slowed rename has begun
# The run writes out.bam's parts in a folder under $1.
writing() { echo "[ -n \"\$(find $1 -mindepth 2 -name 'out.bam*' -print -quit)\" ] && grep -q '^progress ' '$work/err'"; }
# The test driver, and a second algorithm that slows its merge.
driver=("$TESTDRIVER" -r "$REF" -i "$BAM" --traverse_param 2000)
slow=(--algo _Record --merge_delay_us 20000)
need() { [[ -e $2 ]] || { skip "$1" "no $3"; return 1; }; }

# Runs a case in a subshell that stops at its first failing step, so that a
# binary that cannot even make a case's old files costs that case only (a step
# joined to the next by && would not stop it: the cases take one a line).
each() {
  local name=$1 rc; shift
  set +e; ( set -e; "$@" "$name" ); rc=$?; set -e
  [[ $rc == 0 ]] || row "$name" - "setup failed ($rc)"
}

# act.py ACTION CONDITION ERR -- COMMAND...: starts COMMAND (standard error to
# ERR), and once the shell CONDITION holds does ACTION: a signal name (TERM)
# or a shell command. Prints how COMMAND ended: N, or sigN.
cat > "$work/act.py" <<'EOF'
import signal, subprocess, sys, time
act, cond, err, argv = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[5:]
try:
    with open(err, "w") as e:  # a child left running must not hold our output open
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=e)
except OSError as e:
    sys.exit(print("cannot-start(%s)" % e.strerror))
deadline, acted = time.time() + 60, False
while p.poll() is None and time.time() < deadline:
    if subprocess.run(["sh", "-c", cond]).returncode == 0:
        if act.isupper(): p.send_signal(getattr(signal, "SIG" + act))
        else: subprocess.run(["sh", "-c", act])
        acted = True
        break
    time.sleep(0.005)
r = p.wait()
print(("" if acted else "ended-first,") + ("sig%d" % -r if r < 0 else "%d" % r))
EOF
act() { python3 "$work/act.py" "$@"; }

# syncs.py LOG FOLDER: from strace -y -f, the fsync and fdatasync calls, the
# renames, and for the renames into FOLDER (outputs) whether their source was
# synced before and FOLDER itself after.
cat > "$work/syncs.py" <<'EOF'
import os, re, sys
log, folder = sys.argv[1], sys.argv[2]
syncs, renames, synced, before, last_output, folder_synced = 0, 0, set(), [], -1, -1
named = re.compile(r'(AT_FDCWD|\d+<[^>]*>),\s*"([^"]*)"')
def path(dirfd, name):
    base = folder if dirfd == "AT_FDCWD" else dirfd[dirfd.index("<") + 1:-1]
    return os.path.join(base, name)
for i, line in enumerate(open(log)):
    m = re.match(r"\d+\s+(\w+)\((.*)", line)
    if not m or "resumed>" in line or re.search(r"= -1 [A-Z]", line): continue
    call, args = m.groups()
    if call in ("fsync", "fdatasync"):
        syncs += 1
        fd = re.match(r"\d+<([^>]*)>", args)
        if fd:
            synced.add(fd.group(1))
            if fd.group(1) == folder: folder_synced = i
    elif call.startswith("rename"):
        renames += 1
        if call == "rename": src, dst = (path("AT_FDCWD", n) for n in re.findall(r'"([^"]*)"', args)[:2])
        else: src, dst = (path(d, n) for d, n in named.findall(args)[:2])
        if os.path.dirname(dst) == folder and not os.path.basename(dst).startswith("."):
            before.append(src in synced)
            last_output = i
print("fsync+fdatasync=%d renames=%d output-renames=%d synced-before-rename=%d/%d folder-synced-after=%s"
      % (syncs, renames, len(before), sum(before), len(before), "yes" if 0 <= last_output < folder_synced else "no"))
EOF

# 1. Old indexes swept.
folder_named_like_an_index() {
  fresh
  run --algo ReadWriter out.bam 2>/dev/null
  mkdir out.csi && echo mine > out.csi/notes.txt
  row "$1" "$(status run --algo ReadWriter out.bam)" "out.csi/notes.txt=$([[ -f out.csi/notes.txt ]] && echo kept || echo gone)"
}
input_index_as_stem_index() {  # in.bam.csi is what a reader would open for in.bam.bam
  fresh
  cp "$BAM" in.bam
  samtools index -c in.bam
  samtools index in.bam  # for a binary that reads no .csi
  row "$1" "$(status "$K" -r "$REF" -i in.bam --algo ReadWriter in.bam.bam)" "in.bam.csi=$([[ -f in.bam.csi ]] && echo kept || echo gone)"
}
output_named_like_an_index() {
  fresh
  cat > s.py <<'EOF'
class Algo:
    def __init__(self, c, out): self.out = c.output(out)
    def open(self): pass
    def engine(self, c): return E()
    def accumulate(self, *v): pass
    def close(self): open(self.out, 'w').write('the script\n')
class E:
    def start(self): pass
    def step(self, a, b): pass
    def stop(self): return None
EOF
  local s c=missing
  s=$(status run --algo Python s.py Algo x.bam.csi --algo ReadWriter x.bam)
  [[ -f x.bam.csi ]] && { grep -qx 'the script' x.bam.csi && c="the-script's" || c=other; }
  row "$1" "$s" "x.bam.csi=$c"
}

# 2. An old index the run cannot remove, the run as nobody but in 2c.
sticky_folder() {
  fresh
  mkdir st
  old_chr1 st/out.bam
  rm st/out.bam.bai
  samtools index -c st/out.bam
  chmod 1777 st
  chown nobody st/out.bam
  cd st
  row "$1" "$(status as_nobody "$K" -r "$REF" -i "$BAM" --algo ReadWriter out.bam)" \
    "chr2-reads=$(said samtools view -c out.bam chr2) (1610 when right)"
}
link_in_readonly_folder() {
  fresh
  mkdir real view
  old_chr1 real/out.bam
  cp real/out.bam.bai view/out.bam.bai
  ln -s ../real/out.bam view/out.bam
  chown -R nobody real
  chmod 555 view
  row "$1" "$(status as_nobody "$K" -r "$REF" -i "$BAM" --algo ReadWriter view/out.bam)" \
    "chr2-reads-through-link=$(said samtools view -c view/out.bam chr2) view/out.bam.bai=$([[ -e view/out.bam.bai ]] && echo there || echo none)"
}
bind_mounted_index() {
  fresh
  old_chr1 out.bam
  samtools index -c out.bam
  unshare -m sh -c 'mount --bind out.bam.csi out.bam.csi || exit 9
    "$0" -r "$1" -i "$2" --algo ReadWriter out.bam 2>/dev/null; s=$?
    printf "%s\tchr2-reads=%s\n" "$s" "$(samtools view -c out.bam chr2 2>/dev/null || echo failed)"' \
    "$K" "$REF" "$BAM" | sed "s/^/$1\t/"
}

# 3. Syncs.
traced() {  # ALGO OUTPUT NAME
  command -v strace >/dev/null || { skip "$3" "no strace"; return; }
  fresh
  local s
  s=$(status strace -f -qq -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o "$work/strace.log" \
    "$K" -r "$REF" -i "$BAM" --algo "$1" "$work/c/$2")
  row "$3" "$s" "$(python3 "$work/syncs.py" "$work/strace.log" "$work/c")"
}
# What reached the loop device's backing file 8 s after the run (past ext4's
# 5 s journal commit, short of the 30 s before dirty data is written back),
# replayed by e2fsck.
power_cut() {  # MOUNT_OPTIONS NAME
  fresh
  truncate -s 64M img && mkfs.ext4 -q -F img
  local s f size sizes="" fsck=0
  loop=""  # not local: the trap reads it when the case's subshell ends
  trap 'umount -q mnt 2>/dev/null || true; [[ -z $loop ]] || losetup -d "$loop"' EXIT
  loop=$(losetup -f --show img 2>/dev/null) || { loop=""; skip "$2" "no loop device"; return; }
  mkdir mnt && mount ${1:+-o "$1"} "$loop" mnt
  local outputs=(--algo ReadWriter mnt/out.bam --algo Haplotyper mnt/out.vcf.gz)
  run --interval chr1 "${outputs[@]}" 2>/dev/null
  sync
  declare -A old
  for f in out.bam out.bam.bai out.vcf.gz out.vcf.gz.tbi; do old[$f]=$(md5sum < "mnt/$f"); done
  s=$(status run "${outputs[@]}")
  sleep 8
  cp img copy
  umount mnt && losetup -d "$loop" && loop=""
  e2fsck -fy copy >/dev/null 2>&1 || fsck=$?
  loop=$(losetup -f --show copy) && mount -o ro "$loop" mnt
  for f in out.bam out.bam.bai out.vcf.gz out.vcf.gz.tbi; do
    size=$(stat -c %s "mnt/$f" 2>/dev/null) || { sizes+=" $f=missing"; continue; }
    sizes+=" $f=$size($([[ $size == 0 ]] && echo empty || oldnew "mnt/$f" "${old[$f]}"))"
  done
  row "$2" "$s" "fsck=$fsck$sizes"
}

# 4. Ends.
signal_while_writing() {  # SIGNAL NAME
  need "$2" "$TESTDRIVER" "test driver (TESTDRIVER)" || return 0
  fresh
  echo "old output" > out.bam
  local s
  s=$(act "$1" "$(writing .)" "$work/err" -- "${driver[@]}" -t 4 --algo ReadWriter out.bam "${slow[@]}")
  row "$2" "$s" "left=$(left ! -path ./out.bam) out.bam=$(grep -qx 'old output' out.bam && echo old || echo new)"
}
signal_in_commit() {  # SIGNAL N NAME: once the Nth rename of the commit has begun
  need "$3" "$SLOW_RENAME" "rename-slowing preload (SLOW_RENAME)" || return 0
  fresh
  old_chr1 out.bam
  local s ob oi
  ob=$(md5sum < out.bam) oi=$(md5sum < out.bam.bai)
  rm -f "$work/mark"
  s=$(act "$1" "$(renamed "$2")" "$work/err" -- "${preload[@]}" "$K" -r "$REF" -i "$BAM" --algo ReadWriter out.bam)
  row "$3" "$s" "out.bam=$(oldnew out.bam "$ob") out.bam.bai=$(oldnew out.bam.bai "$oi")"
}
# ContaminationAssessment with no site deep enough: its own status 3, alone,
# then with SIGTERM during the commit.
status_3() {  # STOP NAME
  fresh
  python3 - "$REF" <<'EOF'
import subprocess, sys
head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n"
pop, calls = open("pop.vcf", "w"), open("calls.vcf", "w")
pop.write(head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
calls.write(head + '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tind0\n")
fasta = subprocess.run(["samtools", "faidx", sys.argv[1], "chr1:1-50000"], capture_output=True, text=True, check=True)
seq = "".join(fasta.stdout.split("\n")[1:]).upper()
for p in range(1000, 50001, 500):
    r = seq[p - 1]
    a = {"A": "G", "C": "T", "G": "A"}.get(r, "C")
    pop.write("chr1\t%d\t.\t%s\t%s\t.\tPASS\tAF=0.1;CEU={%s=0.30,%s}\n" % (p, r, a, a, r))
    calls.write("chr1\t%d\t.\t%s\t%s\t50\tPASS\t.\tGT\t1/1\n" % (p, r, a))
EOF
  local f
  for f in pop calls; do
    bgzip $f.vcf
    tabix -p vcf $f.vcf.gz
  done
  local s ca=("$K" -r "$REF" -i "$BAM" --algo ContaminationAssessment --pop_vcf pop.vcf.gz --genotype_vcf calls.vcf.gz
              --min_depth 1000 report.txt)
  if [[ $1 == none ]]; then
    s=$(status "${ca[@]}")
  else
    need "$2" "$SLOW_RENAME" "rename-slowing preload (SLOW_RENAME)" || return 0
    rm -f "$work/mark"
    s=$(act "$1" "$(renamed 1)" "$work/err" -- "${preload[@]}" "${ca[@]}")
  fi
  row "$2" "$s" "report=$([[ -f report.txt ]] && echo yes || echo no)"
}
killed_during_aligner() {  # is the aligner gone a second after SIGKILL?
  need "$1" "$SV_FIXTURE/tumor.bam" "SV fixture in $SV_FIXTURE" || return 0
  fresh
  local s p st aligner=none-started
  s=$(act KILL "test -s pid" "$work/err" -- "$K" -r "$SV_FIXTURE/ref.fa" -i "$SV_FIXTURE/tumor.bam" \
    -i "$SV_FIXTURE/normal.bam" --algo Somalyx --disable_detector snv_indel \
    --sv_map_cmd "echo \$\$ > $work/c/pid; exec sleep 30 #" --tumor_sample TUMOR --normal_sample NORMAL out.vcf.gz)
  sleep 1
  if [[ -s pid ]]; then
    p=$(head -1 pid)
    st=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -d' ' -f1 || true)
    [[ -z $st || $st == Z ]] && aligner=gone || aligner="alive(state $st)"
    kill "$p" 2>/dev/null || true
  fi
  row "$1" "$s" "aligner-1s-later=$aligner"
}
deep_temp_tree() {  # nine folders deep beside a script's temporary file
  fresh
  mkdir cwd
  cat > s.py <<'EOF'
import os
class Algo:
    def __init__(self, c, out): self.out, self.c = c.output(out), c
    def open(self):
        scratch = self.c.tempfile('scratch.txt', 4)
        open(scratch, 'w').write('scratch')
        deep = os.path.join(os.path.dirname(scratch), *['d%d' % i for i in range(9)])
        os.makedirs(deep)
        open(os.path.join(deep, 'leaf.txt'), 'w').write('leaf')
    def engine(self, c): return E()
    def accumulate(self, *v): pass
    def close(self): open(self.out, 'w').write('done\n')
class E:
    def start(self): pass
    def step(self, a, b): pass
    def stop(self): return None
EOF
  row "$1" "$(cd cwd && status run --algo Python ../s.py Algo ../out.txt)" "left=$(left ! -path ./s.py ! -path ./out.txt ! -path ./cwd)"
}
few_descriptors() {  # N NAME
  fresh
  row "$2" "$( (ulimit -n "$1"; status run -t 8 --traverse_param 1000 --algo ReadWriter out.bam) )" "left=$(left)"
}
folder_renamed() {  # out/ becomes out2/ while the run writes out/out.bam
  need "$1" "$TESTDRIVER" "test driver (TESTDRIVER)" || return 0
  fresh
  mkdir out
  local s
  s=$(act "mv out out2" "$(writing out)" "$work/err" -- "${driver[@]}" -t 4 --algo ReadWriter out/out.bam "${slow[@]}")
  [[ -d out2 ]] || { row "$1" "$s" "the run ended before the folder was renamed"; return; }
  row "$1" "$s" "unfinished-folders-in-out2=$(cd out2 && left -maxdepth 1 -name '.kestrova-unfinished-*') entries-in-out2=$(cd out2 && left) out/=$([[ -e out ]] && echo remade || echo none)"
}
# A 251-byte name (its .bai is 255 bytes) whose rename is refused (a bind
# mount) on a tmpfs with room for the old output, the result and its index but
# not the result twice, its old index beside it.
refused_long_name() {
  fresh
  mkdir small
  local name size
  name=$(printf 'n%.0s' $(seq 247)).bam
  size=$((($(stat -c %s "$BAM") + 256 * 1024) / 1024))k
  unshare -m bash -c 'mount -t tmpfs -o size="$5" tmpfs small && cd small || exit 9
    printf %20000s "" > "$4" && echo old index > "$4.bai" && mount --bind "$4" "$4" || exit 9
    "$0" -r "$1" -i "$2" --temp_dir "$3" --algo ReadWriter "$4" 2>"$3/err"; s=$?
    kept=$(grep -o "kept as [^ ;,]*" "$3/err" | head -1 | cut -c9-)
    printf "%s\toutput=%s old-index=%s kept-as=%s\n" "$s" \
      "$([[ $(stat -c %s "$4") == 20000 && -z $(tr -d " " < "$4") ]] && echo old || echo changed)" \
      "$(grep -qx "old index" "$4.bai" 2>/dev/null && echo kept || echo gone)" \
      "$([[ -z $kept ]] && echo not-named || { [[ -e $kept ]] && echo exists || echo missing; })"' \
    "$K" "$REF" "$BAM" "$work/c" "$name" "$size" | sed "s/^/$1\t/"
}

# 5. Two runs, each process 1 of its own pid namespace, in one --temp_dir: the
# shorter starts first, the longer once the shorter has made its folder there.
shared_temp_dir() {
  need "$1" "$TESTDRIVER" "test driver (TESTDRIVER)" || return 0
  fresh
  mkdir tmp
  local short long s1=0 s2=0 i
  unshare -p -f --mount-proc "${driver[@]}" -t 2 --interval chr1 --temp_dir tmp --algo ReadWriter short.bam "${slow[@]}" 2>/dev/null &
  short=$!
  for ((i = 0; i < 500; i++)); do [[ -n $(ls -A tmp) ]] && break; sleep 0.01; done
  unshare -p -f --mount-proc "${driver[@]}" -t 2 --temp_dir tmp --algo ReadWriter long.bam "${slow[@]}" 2>/dev/null &
  long=$!
  wait $short || s1=$?
  wait $long || s2=$?
  row "$1" "short=$s1,long=$s2" "long.bam-chr2-reads=$(said samtools view -c long.bam chr2)"
}

# 6. Timing.
best_of_3() {  # NAME COMMAND...: the run's status (a first, warming run), then its best time
  local name=$1 s; shift
  s=$(status "$@")
  row "$name" "$s" "best-of-3-seconds=$(RUNS=3 best_of "$@" 2>/dev/null) load-average=$(cut -d' ' -f1 /proc/loadavg)"
}
timings() {
  cd "$root"
  source bench/seconds.sh
  local BENCH_DIR=${TMPDIR:-/tmp}/kestrova-readwriter-bench
  mkdir -p "$BENCH_DIR"
  source bench/generated_bam.sh
  THREADS=8 make_generated_bam 180000
  best_of_3 6a-ReadWriter-t8-25MB "$K" -t 8 -r "$BENCH_DIR/ref.fa" -i "$BENCH_DIR/in_180000.bam" --temp_dir "$work" \
    --algo ReadWriter "$work/rw.bam"
  local hard=${TMPDIR:-/tmp}/kestrova-haplotyper-bench-1mb
  MB=1 bench/make_hard_sim.sh "$hard" >&2
  best_of_3 6b-Haplotyper-t8-1Mb-hard "$K" -t 8 -r "$hard/ref.fa" -i "$hard/sim.bam" --algo Haplotyper "$work/hc.vcf.gz"
}

printf 'case\tstatus\tmeasured\n'
each 1a-folder-out.csi folder_named_like_an_index
each 1b-input-csi-as-stem-index input_index_as_stem_index
each 1c-output-named-like-an-index output_named_like_an_index
each 2a-sticky-folder-root-csi sticky_folder
each 2b-link-in-readonly-folder link_in_readonly_folder
each 2c-bind-mounted-csi bind_mounted_index
each 3a-strace-ReadWriter traced ReadWriter out.bam
each 3b-strace-Haplotyper traced Haplotyper out.vcf.gz
each 3c-power-cut-ext4-default power_cut ""
each 3d-power-cut-ext4-noauto_da_alloc power_cut noauto_da_alloc
for sig in TRAP SYS; do each "4a-SIG$sig-while-writing" signal_while_writing $sig; done
for sig in ABRT SEGV; do
  for n in 1 2 3; do each "4b-SIG$sig-at-rename-$n" signal_in_commit $sig $n; done
done
each 4c-status-3-alone status_3 none
each 4c-status-3-SIGTERM-in-commit status_3 TERM
each 4d-SIGKILL-during-aligner killed_during_aligner
each 4e-i-script-deep-temp-tree deep_temp_tree
for n in 6 7; do each "4e-ii-ulimit-n-$n" few_descriptors $n; done
each 4e-iii-output-folder-renamed folder_renamed
each 4f-251-byte-name-refused-rename refused_long_name
each 5-shared-temp-dir-pid-1 shared_temp_dir
[[ $timing == no ]] || each 6-timing timings
