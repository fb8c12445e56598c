#!/usr/bin/env bash
# Builds one libFuzzer target over a reader of reference or interval inputs with
# clang (AddressSanitizer + UBSan) and runs it for a bounded time on a seed corpus
# of small real files (the tests' fixtures and the third-party test data). Needs
# clang and libclang-rt-14-dev (Debian); run by hand, not by the tests (the
# *FuzzTest tests run the same bodies on a fixed set of mutations). The readers
# say why they refuse an input on stderr: the target's stderr is closed, so that
# only libFuzzer's lines and any sanitizer report are shown.
#   tests/readdata/ref/fuzz/run_ref_fuzzer.sh TARGET [seconds]   (default 60)
# TARGET: fai, fasta, bed, interval_list, region, refseq.
set -euo pipefail
cd "$(dirname "$0")/../../../.."
target=${1:?target: fai, fasta, bed, interval_list, region or refseq}
SECONDS_TO_RUN=${2:-60}
case "$target" in
  fai) src=Fai ;; fasta) src=Fasta ;; bed) src=Bed ;; interval_list) src=IntervalList ;;
  region) src=Region ;; refseq) src=RefSeq ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
out=${FUZZ_DIR:-build-fuzz}
corpus="$out/${target}_corpus"
mkdir -p "$corpus"
data=../shared/testdata
/usr/bin/python3 - "$target" "$corpus" tests/readdata/ref/RefInputFuzzBody.h "$data" <<'PY'
import codecs, glob, os, re, sys
target, out, body, data = sys.argv[1:]
text = open(body).read()
def literal(name):  # a C string constant of the body, its pieces joined
    m = re.search(r"%s\[\] =(.*?);" % name, text, re.S)
    return codecs.decode("".join(re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1))), "unicode_escape").encode("latin-1")
fasta, fai = literal("kFasta"), literal("kFastaIndex")
header = b"@HD\tVN:1.5\n" + b"".join(b"@SQ\tSN:%s\tLN:%s\n" % tuple(l.split(b"\t")[:2]) for l in fai.splitlines())
seeds = {
    "fai": [fai, fai.replace(b"\n", b"\r\n"), fai.splitlines()[0] + b"\n"],
    "fasta": [fasta, fasta + b"\n", fasta.replace(b"acgtn", b"ACGTN")],
    "bed": [b"chr1\t0\t10\nchr2\t5\t18\tname\t0\t+\n", b"track name=t\nbrowser x\n#c\nchr1 3 9 a\nlast\t0\t10\n",
            b"crlf\t1\t8\r\nblank\t0\t6\n"],
    "interval_list": [header + b"chr1\t1\t10\t+\ta\nchr2\t5\t18\t-\tb\nlast\t11\t10\t+\tempty\n", header],
    "region": [b"chr1:1-10,chr2:5+3,last", b"chr1\nchr2:3\n#c\nlast:2-\n", b"NO_COOR,chr1:,blank:1-6",
               b"chr1:1,000-2,000", b"crlf:2-4\r\n"],
    "refseq": [b"585\tNM_1\tchr1\t+\t0\t28\t2\t20\t2\t0,15,\t10,28,\t0\tG1\tcmpl\tcmpl\t0,1,\n"
               b"585\tNR_2\tchr2\t-\t0\t18\t18\t18\t1\t0,\t18,\t0\tNC\tnone\tnone\t-1,\n"],
}[target]
files = {"bed": ["tests/data/readdata/ref/intervals/*.bed", data + "/**/*.bed"],
         "interval_list": [data + "/**/*.interval_list"],
         "refseq": ["tests/data/readdata/ref/refseq/*.txt"]}.get(target, [])
for pattern in files:
    for path in sorted(glob.glob(pattern, recursive=True)):
        if os.path.getsize(path) <= 16384:
            seeds.append(open(path, "rb").read())
for i, s in enumerate(seeds):
    open(os.path.join(out, "seed_%d" % i), "wb").write(s)
PY
# The base layer without the pieces that open optional libraries at run time
# (the real OpenSSL is linked instead); the C library's processor header spells
# its boolean as C does.
base=$(ls src/base/*/*.cpp | grep -v -e LapackLibrary -e OpenSslLibrary -e CodecLibraries)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined -D_Bool=bool \
  -Isrc -Itests "tests/readdata/ref/fuzz/${src}Fuzzer.cpp" src/readdata/ref/*.cpp src/readdata/stream/*.cpp \
  $base \
  -lz -lbz2 -llzma -lssl -lcrypto -ldeflate -lpthread -ldl -o "$out/${target}_fuzzer"
# Each run writes its input to files, which a tmpfs makes cheap.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
"$out/${target}_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=8192 -rss_limit_mb=4096 -close_fd_mask=2 \
  -print_final_stats=1 -artifact_prefix="$out/${target}_" "$corpus"
