#!/usr/bin/env python3
"""mutation_sweep.py: damages the inputs of a small slice one way at a time and
tells, per kind of input, how a kestrova binary takes each damaged copy.

usage: bench/mutation_sweep.py [-n PER_KIND] [-s SEED] [-j JOBS] [--kinds k,k] KESTROVA [FIXTURE_DIR]

The slice is the Genotyper fixture (reference, reads, dbSNP) and the joint
fixture's gVCFs, made with the tests' own scripts into FIXTURE_DIR (a scratch
folder by default; reused when it holds them). Kinds: bam, bai, fasta, fai,
vcf (the dbSNP known sites of a Haplotyper -d run), gvcf (one input of a
DARAreded run), tbi (the dbSNP sites' tabix index) and idx (a linear .idx of
the dbSNP sites as plain text, read by a Haplotyper -d run). BAM and .bai
damage runs both ReadWriter and the Haplotyper.

Each run ends as one of:
  clean   a non-zero exit that is no signal, with a message on stderr
  crash   killed by a signal, or a non-zero exit without a message
  hang    still running after the time limit
  same    exit 0, output equal to the run on the undamaged inputs
  other   exit 0 with other output: damage taken as a good input
The table goes to stdout; each "other" run is listed on stderr with its
mutation, so that it can be made again by hand (-s and the mutation's name).
"""
import argparse
import gzip
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
TIMEOUT = 120
EOF_BLOCK = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


# --- BGZF -------------------------------------------------------------------

def bgzf_blocks(data):
    """The compressed blocks of a BGZF file, as byte strings."""
    blocks, at = [], 0
    while at < len(data):
        xlen = struct.unpack_from("<H", data, at + 10)[0]
        bsize = None
        p = at + 12
        while p < at + 12 + xlen:
            si1, si2, slen = data[p], data[p + 1], struct.unpack_from("<H", data, p + 2)[0]
            if si1 == 66 and si2 == 67:
                bsize = struct.unpack_from("<H", data, p + 4)[0]
            p += 4 + slen
        blocks.append(data[at:at + bsize + 1])
        at += bsize + 1
    return blocks


def bgzf_block(payload):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(payload) + c.flush()
    header = bytes.fromhex("1f8b08040000000000ff0600") + b"BC" + struct.pack("<HH", 2, len(body) + 25)
    return header + body + struct.pack("<II", zlib.crc32(payload) & 0xffffffff, len(payload))


def inflate(block):
    return zlib.decompress(block[18:-8], -15)


def bgzf(payloads):
    return b"".join(bgzf_block(p) for p in payloads) + EOF_BLOCK


# --- the slice --------------------------------------------------------------

def make_fixtures(folder):
    gen, joint = os.path.join(folder, "genotyper"), os.path.join(folder, "joint")
    if not os.path.exists(os.path.join(gen, "given.vcf.gz.tbi")):
        subprocess.run([sys.executable, os.path.join(SRC, "tests/data/algo/vcall/make_genotyper_fixture.py"), gen],
                       check=True, stdout=subprocess.DEVNULL)
    if not os.path.exists(os.path.join(joint, "truth.vcf")):
        subprocess.run([sys.executable, os.path.join(SRC, "tests/data/algo/vcall/joint/make_joint_fixture.py"), joint],
                       check=True, stdout=subprocess.DEVNULL)
    return gen, joint


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# --- mutations: each takes (rng, original bytes, context) -> damaged bytes ---

def bam_records(payload):
    """(start, end) of each record in the decompressed BAM, after the header."""
    l_text = struct.unpack_from("<i", payload, 4)[0]
    at = 8 + l_text
    n_ref = struct.unpack_from("<i", payload, at)[0]
    at += 4
    for _ in range(n_ref):
        l_name = struct.unpack_from("<i", payload, at)[0]
        at += 4 + l_name + 4
    records = []
    while at + 4 <= len(payload):
        size = struct.unpack_from("<i", payload, at)[0]
        records.append((at, at + 4 + size))
        at += 4 + size
    return records, n_ref, at


def bam_mutations():
    """Damage to the decompressed records, written back in blocks of the same
    uncompressed sizes so that the index's offsets still point where they did,
    and damage to the blocks themselves."""
    def in_blocks(fn):
        def mutate(rng, data, ctx):
            blocks = bgzf_blocks(data)
            payloads = [inflate(b) for b in blocks]
            sizes = [len(p) for p in payloads]
            flat = bytearray(b"".join(payloads))
            records, n_ref, _ = bam_records(bytes(flat))
            fn(rng, flat, records, n_ref)
            out, at = [], 0
            for s in sizes:
                out.append(bgzf_block(bytes(flat[at:at + s])) if s else EOF_BLOCK)
                at += s
            return b"".join(out)
        return mutate

    def set_ref(value):
        def fn(rng, flat, records, n_ref):
            start, _ = records[rng.randrange(len(records) // 4, 3 * len(records) // 4)]
            v = n_ref if value == "n_ref" else value
            struct.pack_into("<i", flat, start + 4, v)
        return fn

    def flip_record_bit(rng, flat, records, n_ref):
        start, end = records[rng.randrange(len(records))]
        at = rng.randrange(start, end)
        flat[at] ^= 1 << rng.randrange(8)

    def swap_records(rng, flat, records, n_ref):
        i = rng.randrange(1, len(records) - 1)
        j = min(len(records) - 1, i + rng.randrange(5, 200))
        (a0, a1), (b0, _) = records[i], records[j]
        if a1 - a0 == records[j][1] - b0:  # same size: positions swap in place
            rec = bytes(flat[a0:a1])
            flat[a0:a1] = flat[b0:b0 + (a1 - a0)]
            flat[b0:b0 + (a1 - a0)] = rec
        else:  # else move a later record's position before an earlier one
            pos = struct.unpack_from("<i", flat, a0 + 8)[0]
            struct.pack_into("<i", flat, b0 + 8, max(0, pos - rng.randrange(100, 2000)))

    def n_ref(value):
        def mutate(rng, data, ctx):
            blocks = bgzf_blocks(data)
            first = bytearray(inflate(blocks[0]))
            l_text = struct.unpack_from("<i", first, 4)[0]
            struct.pack_into("<i", first, 8 + l_text, value)
            return bgzf_block(bytes(first)) + b"".join(blocks[1:])
        return mutate

    def cut(keep_eof):
        def mutate(rng, data, ctx):
            blocks = bgzf_blocks(data)[:-1]
            keep = rng.randrange(1, len(blocks))
            return b"".join(blocks[:keep]) + (EOF_BLOCK if keep_eof else b"")
        return mutate

    def drop_block(rng, data, ctx):
        blocks = bgzf_blocks(data)
        i = rng.randrange(1, len(blocks) - 1)
        return b"".join(blocks[:i] + blocks[i + 1:])

    def flip_compressed(rng, data, ctx):
        out = bytearray(data)
        at = rng.randrange(len(out))
        out[at] ^= 1 << rng.randrange(8)
        return bytes(out)

    return [("refid_minus1", in_blocks(set_ref(-1))), ("refid_n_ref", in_blocks(set_ref("n_ref"))),
            ("refid_max", in_blocks(set_ref(0x7fffffff))), ("refid_minus5", in_blocks(set_ref(-5))),
            ("n_ref_0", n_ref(0)), ("n_ref_negative", n_ref(-3)),
            ("record_bit", in_blocks(flip_record_bit)), ("records_swapped", in_blocks(swap_records)),
            ("cut_at_block", cut(False)), ("cut_at_block_eof_added", cut(True)), ("block_dropped", drop_block),
            ("compressed_bit", flip_compressed)]


def bai_mutations():
    def flip(rng, data, ctx):
        out = bytearray(data)
        at = rng.randrange(4, len(out))
        out[at] ^= 1 << rng.randrange(8)
        return bytes(out)

    def word(rng, data, ctx):
        out = bytearray(data)
        at = rng.randrange(8, len(out) - 8)
        struct.pack_into("<Q", out, at, rng.getrandbits(rng.choice([16, 24, 40, 64])))
        return bytes(out)

    def truncate(rng, data, ctx):
        return data[:rng.randrange(8, len(data))]

    def other_file(rng, data, ctx):  # the index of a shorter file of the same contigs
        return read(ctx["short_bai"])

    def field_bit(pick):  # one bit of one field of the layout
        def mutate(rng, data, ctx):
            out = bytearray(data)
            at, size, bits = pick(rng, binning_fields(data, 8))
            v = int.from_bytes(out[at:at + size], "little") ^ (1 << rng.randrange(bits))
            out[at:at + size] = v.to_bytes(size, "little")
            return bytes(out)
        return mutate

    def n_ref(delta):
        def mutate(rng, data, ctx):
            out = bytearray(data)
            struct.pack_into("<i", out, 4, struct.unpack_from("<i", out, 4)[0] + delta)
            return bytes(out)
        return mutate

    return [("bit", flip), ("random_word", word), ("truncated", truncate), ("of_cut_file", other_file),
            ("bin_bit", field_bit(lambda r, f: (r.choice(f["bins"]), 4, 32))),
            ("chunk_offset_bit", field_bit(lambda r, f: (r.choice(f["chunks"]), 8, 48))),
            ("window_bit", field_bit(lambda r, f: (r.choice(f["windows"]), 8, 48))),
            ("pseudo_span_bit", field_bit(lambda r, f: (r.choice(f["spans"]), 8, 48))),
            ("n_ref_plus_1", n_ref(1)), ("n_ref_minus_1", n_ref(-1))]


# --- the binning index shared by .bai and .tbi --------------------------------

def binning_fields(data, at):
    """Offsets of the fields of a .bai (sections from byte 8) or of the content
    of a .tbi (sections after the names): bin numbers, chunk offsets (pseudo-bin
    pairs apart), linear windows, the pseudo-bin's span pairs."""
    n_ref = struct.unpack_from("<i", data, 4)[0]
    fields = {"bins": [], "chunks": [], "windows": [], "spans": []}
    for _ in range(n_ref):
        (n_bin,) = struct.unpack_from("<i", data, at)
        at += 4
        for _ in range(n_bin):
            bin_, n_chunk = struct.unpack_from("<Ii", data, at)
            fields["bins"].append(at)
            at += 8
            for c in range(n_chunk):
                if bin_ == 37450:
                    if c == 0:
                        fields["spans"] += [at, at + 8]
                else:
                    fields["chunks"] += [at, at + 8]
                at += 16
        (n_intv,) = struct.unpack_from("<i", data, at)
        at += 4
        fields["windows"] += [at + 8 * i for i in range(n_intv)]
        at += 8 * n_intv
    for k in ("spans", "windows"):  # the fixtures' smallest contigs may lack them
        if not fields[k]:
            fields[k] = fields["chunks"]
    return fields


def tbi_mutations():
    """Damage to the content of a .tbi, compressed again; and to its blocks."""
    def content(fn):
        def mutate(rng, data, ctx):
            raw = bytearray(gzip.decompress(data))
            fn(rng, raw)
            return bgzf([bytes(raw)])
        return mutate

    def sections_at(raw):
        return 36 + struct.unpack_from("<i", raw, 32)[0]

    def field_bit(kind, size, bits):
        def fn(rng, raw):
            at = rng.choice(binning_fields(bytes(raw), sections_at(raw))[kind])
            v = int.from_bytes(raw[at:at + size], "little") ^ (1 << rng.randrange(bits))
            raw[at:at + size] = v.to_bytes(size, "little")
        return fn

    def header_field(rng, raw):  # format, col_seq, col_beg, col_end, meta, skip
        at = 8 + 4 * rng.randrange(6)
        struct.pack_into("<i", raw, at, struct.unpack_from("<i", raw, at)[0] ^ (1 << rng.randrange(31)))

    def name_byte(rng, raw):
        at = 36 + rng.randrange(struct.unpack_from("<i", raw, 32)[0] - 1)
        if raw[at]:
            raw[at] ^= 1 << rng.randrange(7)

    def flip(rng, raw):
        at = rng.randrange(4, len(raw))
        raw[at] ^= 1 << rng.randrange(8)

    def cut(rng, raw):
        del raw[rng.randrange(36, len(raw)):]

    def flip_compressed(rng, data, ctx):
        out = bytearray(data)
        at = rng.randrange(len(out))
        out[at] ^= 1 << rng.randrange(8)
        return bytes(out)

    return [("bin_bit", content(field_bit("bins", 4, 32))), ("chunk_offset_bit", content(field_bit("chunks", 8, 48))),
            ("window_bit", content(field_bit("windows", 8, 48))), ("pseudo_span_bit", content(field_bit("spans", 8, 48))),
            ("header_field_bit", content(header_field)), ("name_byte", content(name_byte)), ("bit", content(flip)),
            ("truncated", content(cut)), ("compressed_bit", flip_compressed)]


# --- the linear .idx ----------------------------------------------------------

def linear_idx(vcf_text, data_path):
    """A version 3 linear .idx of a plain VCF (bins of 8000 positions), laid
    out as htsjdk writes one: header, DICT properties of the ##contig lines,
    then per contig the bin offsets and the end of its data."""
    def cstr(s):
        return s.encode() + b"\0"
    dictionary, records, at = [], {}, 0
    for line in vcf_text.split(b"\n")[:-1]:
        end = at + len(line) + 1
        if line.startswith(b"##contig=<"):
            fields = dict(kv.split(b"=", 1) for kv in line[10:-1].split(b","))
            dictionary.append((fields[b"ID"].decode(), fields.get(b"length", b"0").decode()))
        elif line and not line.startswith(b"#"):
            cols = line.split(b"\t")
            contig, pos = cols[0].decode(), int(cols[1]) - 1
            r = records.setdefault(contig, {"bins": [], "count": 0, "longest": 0})
            while len(r["bins"]) <= pos // 8000:
                r["bins"].append(at)
            r["end"], r["count"] = end, r["count"] + 1
            r["longest"] = max(r["longest"], len(cols[3]))
        at = end
    out = struct.pack("<iii", 0x58444954, 1, 3) + cstr(data_path) + struct.pack("<qq", len(vcf_text), 4294967295)
    out += cstr("") + struct.pack("<ii", 0, len(dictionary))
    for name, length in dictionary:
        out += cstr("DICT:" + name) + cstr(length)
    out += struct.pack("<i", len(records))
    for name, r in records.items():
        out += cstr(name) + struct.pack("<iiiii", 8000, len(r["bins"]), r["longest"], 0, r["count"])
        out += b"".join(struct.pack("<q", o) for o in r["bins"] + [r["end"]])
    return out


def idx_fields(data):
    """Offsets of an .idx's flags, property values and, per contig record,
    its name, counts, bin offsets and end offset."""
    def cstr_end(at):
        return data.index(b"\0", at) + 1
    at = cstr_end(12) + 16
    at = cstr_end(at)
    fields = {"flags": at, "values": [], "names": [], "counts": [], "offsets": [], "firsts": [], "ends": []}
    at += 4
    (n,) = struct.unpack_from("<i", data, at)
    at += 4
    for _ in range(n):
        at = cstr_end(at)
        fields["values"].append(at)
        at = cstr_end(at)
    (n,) = struct.unpack_from("<i", data, at)
    at += 4
    for _ in range(n):
        fields["names"].append(at)
        at = cstr_end(at)
        fields["counts"] += [at, at + 4, at + 8, at + 16]  # bin width, bins, longest, features
        (n_bins,) = struct.unpack_from("<i", data, at + 4)
        at += 20
        fields["firsts"].append(at)
        fields["offsets"] += [at + 8 * i for i in range(n_bins)]
        fields["ends"].append(at + 8 * n_bins)
        at += 8 * (n_bins + 1)
    return fields


def idx_mutations():
    def edit(fn):
        def mutate(rng, data, ctx):
            out = bytearray(data)
            fn(rng, out, idx_fields(data))
            return bytes(out)
        return mutate

    def offset_bit(kind):
        def fn(rng, out, f):
            at = rng.choice(f[kind])
            struct.pack_into("<q", out, at, struct.unpack_from("<q", out, at)[0] ^ (1 << rng.randrange(12)))
        return fn

    def end_below_start(rng, out, f):  # a contig's end offset below its first bin's
        i = rng.randrange(len(f["ends"]))
        start = struct.unpack_from("<q", out, f["firsts"][i])[0]
        struct.pack_into("<q", out, f["ends"][i], max(0, start - rng.randrange(1, 100)))

    def count_bit(rng, out, f):
        at = rng.choice(f["counts"])
        struct.pack_into("<i", out, at, struct.unpack_from("<i", out, at)[0] ^ (1 << rng.randrange(31)))

    def value_text(rng, out, f):  # a digit of a DICT length becomes no digit
        at = rng.choice(f["values"])
        out[at] = ord(rng.choice("abcx-"))

    def name_byte(rng, out, f):
        at = rng.choice(f["names"])
        out[at] ^= 1 << rng.randrange(7)

    def flags(rng, out, f):
        struct.pack_into("<i", out, f["flags"], 1 << rng.randrange(31))

    def flip(rng, data, ctx):
        out = bytearray(data)
        at = rng.randrange(4, len(out))
        out[at] ^= 1 << rng.randrange(8)
        return bytes(out)

    def truncate(rng, data, ctx):
        return data[:rng.randrange(12, len(data))]

    return [("offset_bit", edit(offset_bit("offsets"))), ("end_offset_bit", edit(offset_bit("ends"))),
            ("end_below_start", edit(end_below_start)), ("count_bit", edit(count_bit)),
            ("dict_value_no_number", edit(value_text)), ("name_byte", edit(name_byte)), ("flags", edit(flags)),
            ("bit", flip), ("truncated", truncate)]


def text_lines(data):
    return data.decode("latin-1").split("\n")


def fasta_mutations():
    def seq_line(lines, rng):
        candidates = [i for i, l in enumerate(lines) if l and not l.startswith(">")]
        return rng.choice(candidates)

    def edit(fn):
        def mutate(rng, data, ctx):
            lines = text_lines(data)
            fn(rng, lines)
            return "\n".join(lines).encode("latin-1")
        return mutate

    def crlf(rng, data, ctx):
        return data.replace(b"\n", b"\r\n")

    def drop_base(rng, lines):
        i = seq_line(lines, rng)
        j = rng.randrange(len(lines[i]))
        lines[i] = lines[i][:j] + lines[i][j + 1:]

    def join(rng, lines):
        i = seq_line(lines, rng)
        if i + 1 < len(lines):
            lines[i:i + 2] = [lines[i] + lines[i + 1]]

    def split(rng, lines):
        i = seq_line(lines, rng)
        j = rng.randrange(1, len(lines[i]))
        lines[i:i + 1] = [lines[i][:j], lines[i][j:]]

    def blank(rng, lines):
        lines.insert(seq_line(lines, rng), "")

    def longer_header(rng, lines):
        i = rng.choice([i for i, l in enumerate(lines) if l.startswith(">")])
        lines[i] += " description"

    def byte(ch):
        def fn(rng, lines):
            i = seq_line(lines, rng)
            j = rng.randrange(len(lines[i]))
            lines[i] = lines[i][:j] + ch + lines[i][j + 1:]
        return fn

    return [("crlf", crlf), ("base_removed", edit(drop_base)), ("lines_joined", edit(join)),
            ("line_split", edit(split)), ("blank_line", edit(blank)), ("longer_header", edit(longer_header)),
            ("tab", edit(byte("\t"))), ("space", edit(byte(" "))), ("nul", edit(byte("\0"))),
            ("byte_ff", edit(byte("\xff")))]


def fai_mutations():
    def field(col, how):
        def mutate(rng, data, ctx):
            lines = [l.split("\t") for l in data.decode().strip("\n").split("\n")]
            row = rng.choice(lines)
            row[col] = str(max(0, how(rng, int(row[col]))))
            return ("\n".join("\t".join(r) for r in lines) + "\n").encode()
        return mutate

    return [("offset", field(2, lambda r, v: v + r.choice([-3, -1, 1, 2, 7]))),
            ("bases_per_line", field(3, lambda r, v: v + r.choice([-1, 1, 10]))),
            ("bytes_per_line", field(4, lambda r, v: v + r.choice([-1, 1, 2]))),
            ("length_longer", field(1, lambda r, v: v + r.choice([1, 60, 5000]))),
            ("length_shorter", field(1, lambda r, v: v - r.choice([1, 60, 500])))]


def vcf_text_mutations(header_too=False):
    """Text damage to a bgzipped VCF; the file is bgzipped again."""
    def body(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith("#")]

    def edit(fn):
        def mutate(rng, data, ctx):
            lines = text_lines(gzip.decompress(data))
            fn(rng, lines)
            return bgzf_text("\n".join(lines).encode("latin-1"))
        return mutate

    def move_back(rng, lines):  # one record moved before an earlier one (same contig or past a contig's end)
        b = body(lines)
        i = rng.choice(b[len(b) // 3:])
        rec = lines.pop(i)
        lines.insert(rng.choice([j for j in b if j < i]), rec)

    def move_forward(rng, lines):
        b = body(lines)
        i = rng.choice(b[:2 * len(b) // 3])
        rec = lines.pop(i)
        lines.insert(min(len(lines) - 1, rng.choice([j for j in b if j > i]) + 1), rec)

    def join(rng, lines):
        i = rng.choice(body(lines)[:-1])
        lines[i:i + 2] = [lines[i] + lines[i + 1]]

    def delete(rng, lines):
        del lines[rng.choice(body(lines))]

    def flip(rng, lines):
        i = rng.choice(body(lines))
        j = rng.randrange(len(lines[i]))
        lines[i] = lines[i][:j] + chr(ord(lines[i][j]) ^ (1 << rng.randrange(7))) + lines[i][j + 1:]

    def extra_column(rng, lines):
        i = rng.choice(body(lines))
        lines[i] += "\t" + lines[i].split("\t")[-1]

    def drop_block(rng, data, ctx):
        blocks = bgzf_blocks(data)
        i = rng.randrange(1, len(blocks) - 1)
        return b"".join(blocks[:i] + blocks[i + 1:])

    return [("record_moved_back", edit(move_back)), ("record_moved_forward", edit(move_forward)),
            ("lines_joined", edit(join)), ("line_deleted", edit(delete)), ("byte_flipped", edit(flip)),
            ("extra_column", edit(extra_column)), ("block_dropped", drop_block)]


def bgzf_text(text):
    chunk = max(64, len(text) // 8)  # small blocks: a dropped block takes a few lines
    return bgzf([text[i:i + chunk] for i in range(0, len(text), chunk)])


# --- runs ---------------------------------------------------------------------

def normalise(path):
    """An output as comparable text: VCF records without the header, BAM records."""
    if not os.path.exists(path):
        return None
    if path.endswith(".bam"):
        r = subprocess.run(["samtools", "view", path], capture_output=True)
        return r.stdout if r.returncode == 0 else b"<unreadable>"
    data = read(path)
    if path.endswith(".gz"):
        try:
            data = gzip.decompress(data)
        except Exception:
            return b"<unreadable>"
    return b"\n".join(l for l in data.split(b"\n") if not l.startswith(b"##"))


def run(binary, args, outputs, folder):
    try:
        r = subprocess.run([binary] + args, cwd=folder, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return "hang", None, b""
    if r.returncode < 0:  # killed by a signal (kestrova's own errors exit with 1 or 255)
        return "crash", None, r.stderr
    if r.returncode != 0:
        return "clean" if r.stderr.strip() else "crash", None, r.stderr
    return "ok", [normalise(o) for o in outputs], r.stderr


def prepare_inputs(folder, gen, joint):
    """The undamaged inputs, copied so that each run can replace one."""
    files = {
        "ref.fa": os.path.join(gen, "ref.fa"), "ref.fa.fai": os.path.join(gen, "ref.fa.fai"),
        "reads.bam": os.path.join(gen, "S1.bam"), "reads.bam.bai": os.path.join(gen, "S1.bam.bai"),
        "dbsnp.vcf.gz": os.path.join(gen, "dbsnp.vcf.gz"), "dbsnp.vcf.gz.tbi": os.path.join(gen, "dbsnp.vcf.gz.tbi"),
        "jref.fa": os.path.join(joint, "ref.fa"), "jref.fa.fai": os.path.join(joint, "ref.fa.fai"),
    }
    gvcfs = [f"S{i}.g.vcf.gz" for i in range(1, 5)]  # the fixture's others are damaged on purpose
    for g in gvcfs:
        files[g] = os.path.join(joint, g)
        files[g + ".tbi"] = os.path.join(joint, g + ".tbi")
    os.makedirs(folder, exist_ok=True)
    for name, path in files.items():
        shutil.copy(path, os.path.join(folder, name))
    # VCFs in several blocks, so that one can go missing.
    for name in ["dbsnp.vcf.gz"] + gvcfs:
        path = os.path.join(folder, name)
        write(path, bgzf_text(gzip.decompress(read(path))))
        subprocess.run(["tabix", "-f", "-p", "vcf", path], check=True)
    # The dbSNP sites as plain text with a linear .idx.
    text = gzip.decompress(read(os.path.join(folder, "dbsnp.vcf.gz")))
    write(os.path.join(folder, "dbsnp.vcf"), text)
    write(os.path.join(folder, "dbsnp.vcf.idx"), linear_idx(text, "dbsnp.vcf"))
    return gvcfs


def runs_for(kind, gvcfs):
    """(arguments, outputs) of the runs that read an input of this kind."""
    rw = (["-t", "2", "-r", "ref.fa", "-i", "reads.bam", "--algo", "ReadWriter", "out.bam"], ["out.bam"])
    hap = (["-t", "2", "-r", "ref.fa", "-i", "reads.bam", "--algo", "Haplotyper", "out.vcf.gz"], ["out.vcf.gz"])
    hap_d = (["-t", "2", "-r", "ref.fa", "-i", "reads.bam", "--algo", "Haplotyper", "-d", "dbsnp.vcf.gz",
              "out.vcf.gz"], ["out.vcf.gz"])
    joint_args = ["-t", "2", "-r", "jref.fa", "--algo", "DARAreded"]
    for g in gvcfs:
        joint_args += ["-v", g]
    dara = (joint_args + ["out.vcf.gz"], ["out.vcf.gz"])
    hap_plain = (["-t", "2", "-r", "ref.fa", "-i", "reads.bam", "--algo", "Haplotyper", "-d", "dbsnp.vcf",
                  "out.vcf.gz"], ["out.vcf.gz"])
    return {"bam": [rw, hap], "bai": [rw, hap], "fasta": [hap], "fai": [hap], "vcf": [hap_d], "gvcf": [dara],
            "tbi": [hap_d], "idx": [hap_plain]}[kind]


def target_of(kind, gvcfs):
    return {"bam": "reads.bam", "bai": "reads.bam.bai", "fasta": "ref.fa", "fai": "ref.fa.fai",
            "vcf": "dbsnp.vcf.gz", "gvcf": gvcfs[0], "tbi": "dbsnp.vcf.gz.tbi", "idx": "dbsnp.vcf.idx"}[kind]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary")
    ap.add_argument("fixtures", nargs="?")
    ap.add_argument("-n", type=int, default=40, help="damaged copies per kind (default 40)")
    ap.add_argument("-s", type=int, default=97, help="seed")
    ap.add_argument("-j", type=int, default=2, help="runs at once")
    ap.add_argument("--kinds", default="bam,bai,fasta,fai,vcf,gvcf,tbi,idx")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    scratch = tempfile.mkdtemp(prefix="mutation_sweep.")
    try:
        gen, joint = make_fixtures(args.fixtures or os.path.join(scratch, "fixtures"))
        clean_dir = os.path.join(scratch, "clean")
        gvcfs = prepare_inputs(clean_dir, gen, joint)
        # A shorter file's index (the first half of the reads), for the index of another file.
        half = os.path.join(scratch, "half.bam")
        subprocess.run(f"samtools view -h {clean_dir}/reads.bam | head -n 600 | samtools view -b -o {half} - && "
                       f"samtools index {half}", shell=True, check=True)
        ctx = {"short_bai": half + ".bai"}
        mutations = {"bam": bam_mutations(), "bai": bai_mutations(), "fasta": fasta_mutations(),
                     "fai": fai_mutations(), "vcf": vcf_text_mutations(), "gvcf": vcf_text_mutations(),
                     "tbi": tbi_mutations(), "idx": idx_mutations()}
        kinds = args.kinds.split(",")
        baselines = {}
        for kind in kinds:
            for r_args, outs in runs_for(kind, gvcfs):
                key = tuple(r_args)
                if key not in baselines:
                    status, got, err = run(binary, r_args, [os.path.join(clean_dir, o) for o in outs], clean_dir)
                    if status != "ok":
                        sys.exit(f"mutation_sweep: the undamaged run failed: {' '.join(r_args)}\n{err.decode()}")
                    baselines[key] = got

        jobs = []
        for kind in kinds:
            rng = random.Random(f"{args.s}-{kind}")
            ops = mutations[kind]
            for i in range(args.n):
                name, op = ops[i % len(ops)]
                jobs.append((kind, i, name, rng.randrange(1 << 30), op))

        def one(job):
            kind, i, name, seed, op = job
            folder = os.path.join(scratch, f"{kind}_{i}")
            shutil.copytree(clean_dir, folder)
            target = os.path.join(folder, target_of(kind, gvcfs))
            write(target, op(random.Random(seed), read(target), ctx))
            if kind in ("vcf", "gvcf"):
                # Indexed again where tabix takes the damage; else the old index stays.
                if subprocess.run(["tabix", "-f", "-p", "vcf", target], capture_output=True).returncode != 0:
                    shutil.copy(os.path.join(clean_dir, target_of(kind, gvcfs) + ".tbi"), target + ".tbi")
            results = []
            for r_args, outs in runs_for(kind, gvcfs):
                for o in outs:
                    if os.path.exists(os.path.join(folder, o)):
                        os.remove(os.path.join(folder, o))
                status, got, err = run(binary, r_args, [os.path.join(folder, o) for o in outs], folder)
                if status == "ok":
                    status = "same" if got == baselines[tuple(r_args)] else "other"
                results.append((kind, name, seed, r_args[r_args.index("--algo") + 1], status, err))
            shutil.rmtree(folder)
            return results

        with ThreadPoolExecutor(args.j) as pool:
            results = [r for rs in pool.map(one, jobs) for r in rs]
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    classes = ["clean", "crash", "hang", "same", "other"]
    print("| kind | runs | " + " | ".join(classes) + " |")
    print("|---|---|" + "---|" * len(classes))
    for kind in kinds:
        mine = [r for r in results if r[0] == kind]
        counts = [sum(1 for r in mine if r[4] == c) for c in classes]
        print(f"| {kind} | {len(mine)} | " + " | ".join(map(str, counts)) + " |")
    for kind, name, seed, algo, status, err in results:
        if status in ("other", "crash", "hang"):
            print(f"{status}: {kind} {name} (seed {seed}) {algo}", file=sys.stderr)


if __name__ == "__main__":
    main()
