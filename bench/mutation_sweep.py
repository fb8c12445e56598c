#!/usr/bin/env python3
"""mutation_sweep.py: damages the inputs of a small slice one way at a time and
tells, per kind of input, how a kestrova binary takes each damaged copy.

usage: bench/mutation_sweep.py [-n PER_KIND] [-s SEED] [-j JOBS] [--kinds k,k] KESTROVA [FIXTURE_DIR]

The slice is the Genotyper fixture (reference, reads, dbSNP) and the joint
fixture's gVCFs, made with the tests' own scripts into FIXTURE_DIR (a scratch
folder by default; reused when it holds them). Kinds: bam, bam_header (its SAM
header text), bam_fields (record fields SAM constrains: CIGAR clips, quality,
name, contig of a mapped read), bai, fasta, fai, vcf (the dbSNP known sites of a
Haplotyper -d run), gvcf (one input of a DARAreded run), tbi (the dbSNP sites'
tabix index), idx (a linear .idx of the dbSNP sites as plain text, read by a
Haplotyper -d run), cram and crai (the
reads as a samtools CRAM of several containers and its index) and url (the
reads served from a loopback server that damages its answers: status lines,
headers, lengths, ranges, chunks, bytes, refusals, a stall; a ReadWriter run on
the URL, with a stall bound of 2 s through KESTROVA_HTTP_STALL_SECONDS), recal
and tranches (the recalibration VCF and the tranche file VarCal writes over the
recalibration fixture, as one ApplyVarCal run at --sensitivity 99 reads them).
BAM, .bai, CRAM and .crai damage runs both ReadWriter and the Haplotyper. The
VCF kinds also make a number field text or another number ("abc", "-1", "nan",
one past 32 bits...): POS, QUAL, GT, and the INFO and FORMAT values the header
types as numbers.
Interval kinds, on small files written here for the fixture's contigs: bed
and regions (a file of region strings), each an --interval of a ReadWriter
run; interval_list, an --interval of a ReadWriter run and the targets and
baits of HsMetricAlgo; refgene, the --gene_list of CoverageMetrics. Their
"line_deleted" and "end_shifted" damage cannot be seen in the format: "other"
is its due. By the readers' rules a BED line joined to the next reads as its
first four fields (the fields after the fourth are not read), and a gene's
exonCount one more when its lists end in a comma reads the empty piece after
the comma as a last exon [0, 0).
The table, model, copy-number and score kinds read further fixtures of the
tests (the tumor-normal and germline model sets, the copy-number normals, the
duplicate-marking reads) and inputs the binary under test makes from them on
the undamaged slice: qcal_table (the table of a -q ReadWriter run), model (a
TNModelApply model, or a DNAModelApply bundle, alternately), cnv_targets (the
target file of a CNV coverage run), cnv_coverage (the coverage file of a CNV
call against a panel), pon (that panel) and score (the score file of a Dedup
run). Their damage is all visible in the format, so that an "other" run is a
fault; model damage inside the sealed payload is sealed again with the key of
the source tree (python3-cryptography).
name_list is a list of read names of the slice's reads, the --dup_read_name
of a Dedup run; a line deleted, two joined or a name cut short are other
names, invisible.
vcf_part is the second of two partial outputs of a Haplotyper run in shards
(one contig each), the input of a --merge run.
sv_data and sv_mate are the data and mate evidence files that the binary
under test's Somalyx run in one shard writes on the SV fixture of the tests, each the partial
of a Somalyx --merge_sv_data or --merge_sv_mate run; "line_deleted" is
invisible, and a flipped byte may make another base or digit.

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
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib
from concurrent.futures import ThreadPoolExecutor
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
TIMEOUT = 120
EOF_BLOCK = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


# --- BGZF -------------------------------------------------------------------

def bit_flip(first=0):
    """The mutation that flips one bit of a byte at or after `first`."""
    def flip(rng, data, ctx):
        out = bytearray(data)
        at = rng.randrange(first, len(out))
        out[at] ^= 1 << rng.randrange(8)
        return bytes(out)
    return flip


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


def make_varcal_fixture(folder):
    if not os.path.exists(os.path.join(folder, "calls.vcf.gz.tbi")):
        subprocess.run([sys.executable, os.path.join(SRC, "tests/data/algo/varcal/make_varcal_fixture.py"), folder],
                       check=True, stdout=subprocess.DEVNULL)
    return folder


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

    flip_compressed = bit_flip()

    return [("refid_minus1", in_blocks(set_ref(-1))), ("refid_n_ref", in_blocks(set_ref("n_ref"))),
            ("refid_max", in_blocks(set_ref(0x7fffffff))), ("refid_minus5", in_blocks(set_ref(-5))),
            ("n_ref_0", n_ref(0)), ("n_ref_negative", n_ref(-3)),
            ("record_bit", in_blocks(flip_record_bit)), ("records_swapped", in_blocks(swap_records)),
            ("cut_at_block", cut(False)), ("cut_at_block_eof_added", cut(True)), ("block_dropped", drop_block),
            ("compressed_bit", flip_compressed)]


def bam_header_mutations():
    """Damage to the SAM header text inside the BAM, byte for byte in place (its
    length stays, so the records and the index's offsets stay where they were):
    a number field that is no number or another one, a NUL or control byte
    inside, a field without its colon, a record type of one letter."""
    def in_text(fn):
        def mutate(rng, data, ctx):
            blocks = bgzf_blocks(data)
            first = bytearray(inflate(blocks[0]))
            l_text = struct.unpack_from("<i", first, 4)[0]
            text = first[8:8 + l_text]
            fn(rng, text)
            first[8:8 + l_text] = text
            return bgzf_block(bytes(first)) + b"".join(blocks[1:])
        return mutate

    def at_field(tag, rng, text):
        """The offset of the value of a `tag` field on a random line holding one."""
        spots = [i + 4 for i in range(len(text) - 4) if text[i:i + 4] == b"\t" + tag + b":"]
        return rng.choice(spots) if spots else None

    def ln_letter(rng, text):
        at = at_field(b"LN", rng, text)
        if at is not None:
            text[at] = ord("x")

    def ln_sign(rng, text):
        at = at_field(b"LN", rng, text)
        if at is not None:
            text[at] = ord("-")

    def ln_other(rng, text):
        at = at_field(b"LN", rng, text)
        if at is not None:
            text[at] = ord("1") + (text[at] - ord("0")) % 9  # another first digit: another length

    def nul_inside(rng, text):
        text[rng.randrange(len(text) // 2)] = 0

    def control_byte(rng, text):
        text[rng.randrange(len(text) - 1)] = rng.choice([1, 7, 27])

    def no_colon(rng, text):
        spots = [i for i in range(len(text) - 3) if text[i] == 9 and text[i + 3] == ord(":")]
        if spots:
            text[rng.choice(spots) + 3] = ord("_")

    def short_type(rng, text):
        spots = [i for i in range(len(text) - 3) if text[i] == ord("@") and text[i + 3] == 9]
        if spots:
            text[rng.choice(spots) + 2] = 9

    return [("ln_letter", in_text(ln_letter)), ("ln_sign", in_text(ln_sign)), ("ln_other", in_text(ln_other)),
            ("nul_inside", in_text(nul_inside)), ("control_byte", in_text(control_byte)),
            ("field_without_colon", in_text(no_colon)), ("type_of_one_letter", in_text(short_type))]


def bam_field_mutations():
    """Records whose fixed fields break SAM's rules while the record stays
    sound (same size): a clip moved inside the CIGAR, a quality past 93, a name
    byte that is no printable character, a mapped read placed on no contig."""
    def in_record(fn):
        def mutate(rng, data, ctx):
            blocks = bgzf_blocks(data)
            payloads = [inflate(b) for b in blocks]
            sizes = [len(p) for p in payloads]
            flat = bytearray(b"".join(payloads))
            records, _, _ = bam_records(bytes(flat))
            for _ in range(100):
                start, end = records[rng.randrange(len(records) // 4, 3 * len(records) // 4)]
                if fn(rng, flat, start):
                    break
            out, at = [], 0
            for sz in sizes:
                out.append(bgzf_block(bytes(flat[at:at + sz])) if sz else EOF_BLOCK)
                at += sz
            return b"".join(out)
        return mutate

    def layout(flat, start):
        l_name = flat[start + 12]
        n_cigar = struct.unpack_from("<H", flat, start + 16)[0]
        l_seq = struct.unpack_from("<i", flat, start + 20)[0]
        cigar = start + 36 + l_name
        qual = cigar + 4 * n_cigar + (l_seq + 1) // 2
        return l_name, n_cigar, l_seq, cigar, qual

    def only_clips(rng, flat, start):
        """A mapped read's one M becomes S: a read of clips alone."""
        _, n_cigar, _, cigar, _ = layout(flat, start)
        word = struct.unpack_from("<I", flat, cigar)[0] if n_cigar else 0
        if n_cigar != 1 or flat[start + 18] & 4 or word & 15 != 0:
            return False
        struct.pack_into("<I", flat, cigar, (word >> 4) << 4 | 4)
        return True

    def clip_inside(rng, flat, start):
        """An M or I between two other elements becomes S (the query length stays)."""
        _, n_cigar, _, cigar, _ = layout(flat, start)
        if n_cigar < 3 or flat[start + 18] & 4:
            return False
        k = rng.randrange(1, n_cigar - 1)
        word = struct.unpack_from("<I", flat, cigar + 4 * k)[0]
        if word & 15 not in (0, 1):
            return False
        struct.pack_into("<I", flat, cigar + 4 * k, (word >> 4) << 4 | 4)
        return True

    def quality(rng, flat, start):
        _, _, l_seq, _, qual = layout(flat, start)
        if l_seq <= 0 or flat[qual] == 0xff:
            return False
        flat[qual + rng.randrange(l_seq)] = rng.randrange(94, 255)
        return True

    def name_byte(rng, flat, start):
        l_name = flat[start + 12]
        if l_name < 2:
            return False
        flat[start + 36 + rng.randrange(l_name - 1)] = rng.choice([1, 9, 10, 0x7f, 0xc3])
        return True

    def mapped_nowhere(rng, flat, start):
        # The last record, so that it stands among the reads without a contig.
        start = bam_records(bytes(flat))[0][-1][0]
        if flat[start + 18] & 4:
            return False
        struct.pack_into("<i", flat, start + 4, -1)
        struct.pack_into("<i", flat, start + 24, -1)
        return True

    return [("cigar_clips_only", in_record(only_clips)), ("cigar_clip_inside", in_record(clip_inside)),
            ("quality_past_93", in_record(quality)), ("name_unprintable", in_record(name_byte)),
            ("mapped_without_contig", in_record(mapped_nowhere))]


def bai_mutations():
    flip = bit_flip(4)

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

    def dropped(whole_bin):
        return lambda rng, data, ctx: binning_dropped(data, 8, rng, whole_bin)

    return [("bit", flip), ("random_word", word), ("truncated", truncate), ("of_cut_file", other_file),
            ("bin_dropped", dropped(True)), ("chunk_dropped", dropped(False)),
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


def binning_dropped(data, at, rng, whole_bin):
    """The binning sections of a .bai (from byte 8) or of a .tbi's content
    (after the names) with one bin, or one chunk of a bin, left out (never the
    pseudo-bin's), as an index that lost it: the counts say so, so that only
    the data can show it."""
    n_ref = struct.unpack_from("<i", data, 4)[0]
    sections, p = [], at
    for _ in range(n_ref):
        (n_bin,) = struct.unpack_from("<i", data, p)
        p += 4
        bins = []
        for _ in range(n_bin):
            bin_, n_chunk = struct.unpack_from("<Ii", data, p)
            p += 8
            bins.append([bin_, [data[p + 16 * c:p + 16 * c + 16] for c in range(n_chunk)]])
            p += 16 * n_chunk
        (n_intv,) = struct.unpack_from("<i", data, p)
        sections.append([bins, data[p:p + 4 + 8 * n_intv]])
        p += 4 + 8 * n_intv
    picks = [(t, b) for t, (bins, _) in enumerate(sections) for b, (bin_, chunks) in enumerate(bins)
             if bin_ != 37450 and chunks]
    t, b = rng.choice(picks)
    bins = sections[t][0]
    if whole_bin:
        del bins[b]
    else:
        del bins[b][1][rng.randrange(len(bins[b][1]))]
    out = bytearray(data[:at])
    for bins, linear in sections:
        out += struct.pack("<i", len(bins))
        for bin_, chunks in bins:
            out += struct.pack("<Ii", bin_, len(chunks)) + b"".join(chunks)
        out += linear
    return bytes(out + data[p:])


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

    flip_compressed = bit_flip()

    def dropped(whole_bin):
        def mutate(rng, data, ctx):
            raw = gzip.decompress(data)
            return bgzf([binning_dropped(raw, sections_at(raw), rng, whole_bin)])
        return mutate

    return [("bin_dropped", dropped(True)), ("chunk_dropped", dropped(False)),
            ("bin_bit", content(field_bit("bins", 4, 32))), ("chunk_offset_bit", content(field_bit("chunks", 8, 48))),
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

    flip = bit_flip(4)

    def truncate(rng, data, ctx):
        return data[:rng.randrange(12, len(data))]

    def entry_dropped(rng, data, ctx):  # a contig's record lost one of its offsets (the counts say so)
        f = idx_fields(data)
        i = rng.randrange(len(f["firsts"]))
        first, end = f["firsts"][i], f["ends"][i]
        at = rng.choice(range(first, end + 8, 8))
        out = bytearray(data[:at] + data[at + 8:])
        n_bins_at = first - 16
        struct.pack_into("<i", out, n_bins_at, struct.unpack_from("<i", out, n_bins_at)[0] - 1)
        return bytes(out)

    return [("entry_dropped", entry_dropped),
            ("offset_bit", edit(offset_bit("offsets"))), ("end_offset_bit", edit(offset_bit("ends"))),
            ("end_below_start", edit(end_below_start)), ("count_bit", edit(count_bit)),
            ("dict_value_no_number", edit(value_text)), ("name_byte", edit(name_byte)), ("flags", edit(flags)),
            ("bit", flip), ("truncated", truncate)]


# --- a server that damages its answers ---------------------------------------
#
# Each url mutation is a function (rng, count, path, body, first, last, size)
# -> the raw bytes of one answer, or None to answer as a sound server does;
# `count` numbers the answers to the path (HEAD and GETs) from 0. Sound
# answers are 206 with the range asked for (HEAD: 200 with the size).

def sound_answer(method, body, first, last, size):
    if method == "HEAD":
        return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size
    part = body[first:last + 1]
    return (b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n" % (first, first + len(part) - 1, size, len(part))) + part


def url_mutations():
    def gets(fn):  # damage every GET of the reads, none of the HEADs
        return lambda rng, count, method, path, body, first, last, size: (
            fn(rng, sound_answer(method, body, first, last, size), body, first, last, size)
            if method == "GET" and path.endswith(".bam") else None)

    def status_garbled(rng, answer, *rest):
        line, _, tail = answer.partition(b"\r\n")
        line = bytearray(line)
        line[rng.randrange(len(line))] = rng.choice(b"x/ 9\t")
        return bytes(line) + b"\r\n" + tail

    def header_without_colon(rng, answer, *rest):
        return answer.replace(b"\r\nContent-Range:", b"\r\nX-Broken header\r\nContent-Range:", 1)

    def length(delta):
        def fn(rng, answer, body, first, last, size):
            n = len(body[first:last + 1])
            return re.sub(rb"Content-Length: \d+", b"Content-Length: %d" % max(0, n + delta(rng)), answer, count=1)
        return fn

    def range_shifted(rng, answer, body, first, last, size):  # honest about the bytes it sends
        k = rng.randrange(1, 64)
        return sound_answer("GET", body, min(first + k, size - 1), last, size)

    def range_lies(rng, answer, body, first, last, size):  # other bytes under the header of the range asked
        k = rng.randrange(1, 64)
        part = (body[first + k:last + 1] + body[:k])[:last + 1 - first]
        head = answer[:answer.index(b"\r\n\r\n") + 4]
        return head + part

    def whole_file(rng, answer, body, first, last, size):
        return (b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size) + body

    def chunked_bad(rng, answer, body, first, last, size):
        part = body[first:last + 1]
        cut = rng.randrange(1, max(2, len(part)))
        return (b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\nTransfer-Encoding: chunked\r\n"
                b"Connection: close\r\n\r\n%x\r\n" % (first, last, size, cut + rng.randrange(1, 99))) + part[:cut]

    def byte_flipped(rng, answer, body, first, last, size):
        head_end = answer.index(b"\r\n\r\n") + 4
        out = bytearray(answer)
        if len(out) > head_end:
            out[rng.randrange(head_end, len(out))] ^= 1 << rng.randrange(8)
        return bytes(out)

    def dropped(rng, answer, *rest):
        return b""

    def head_size(delta):
        def fn(rng, count, method, path, body, first, last, size):
            if method != "HEAD" or not path.endswith(".bam"):
                return None
            return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % max(0, size + delta(rng))
        return fn

    def refused_index(rng, count, method, path, body, first, last, size):
        if not path.endswith(".bai"):
            return None
        status = rng.choice([b"403 Forbidden", b"404 Not Found", b"500 Internal Server Error"])
        return b"HTTP/1.1 " + status + b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"

    def transient(rng, count, method, path, body, first, last, size):  # the first answer of each fails, once
        if count != 0 or method != "GET":
            return None
        status = rng.choice([b"429 Too Many Requests", b"500 Internal Server Error", b"503 Slow Down"])
        return b"HTTP/1.1 " + status + b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"

    def stall(rng, count, method, path, body, first, last, size):
        if method != "GET" or not path.endswith(".bam"):
            return None
        answer = sound_answer(method, body, first, last, size)
        return ("stall", answer[:rng.randrange(1, len(answer))])

    return [("status_garbled", gets(status_garbled)), ("header_without_colon", gets(header_without_colon)),
            ("length_short", gets(length(lambda rng: -rng.randrange(1, 100)))),
            ("length_long", gets(length(lambda rng: rng.randrange(1, 100)))),
            ("range_shifted", gets(range_shifted)), ("range_lies", gets(range_lies)),
            ("whole_file", gets(whole_file)), ("chunked_bad", gets(chunked_bad)),
            ("byte_flipped", gets(byte_flipped)), ("dropped", gets(dropped)),
            ("head_size_small", head_size(lambda rng: -rng.randrange(1, 5000))),
            ("head_size_large", head_size(lambda rng: rng.randrange(1, 5000))),
            ("refused_index", refused_index), ("transient", transient), ("stall", stall)]


class DamagingServer:
    """Serves a folder's files on 127.0.0.1, each answer passed through `damage`."""

    def __init__(self, folder, damage, seed):
        rng, counts, lock = random.Random(seed), {}, threading.Lock()

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self):
                path = self.path.split("?")[0]
                local = os.path.join(folder, path.lstrip("/"))
                if not os.path.isfile(local):
                    self.wfile.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                body = read(local)
                m = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
                first, last = (int(m.group(1)), min(int(m.group(2)), len(body) - 1)) if m else (0, len(body) - 1)
                with lock:
                    count = counts.get(path, 0)
                    counts[path] = count + 1
                    raw = damage(rng, count, self.command, path, body, first, last, len(body))
                if raw is None:
                    raw = sound_answer(self.command, body, first, last, len(body))
                if isinstance(raw, tuple):  # ("stall", what is sent before going silent)
                    self.wfile.write(raw[1])
                    self.wfile.flush()
                    self.connection.recv(1)  # until the client gives up
                    return
                self.wfile.write(raw)

            def do_GET(self):
                self.answer()
                self.close_connection = True

            do_HEAD = do_GET

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.server.server_address[1], name)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# --- CRAM 3.0 ---------------------------------------------------------------

CRAM_EOF = bytes.fromhex("0f000000ffffffff0fe0454f4600000000010005bdd94f00010006060100"
                         "01000100ee63014b")


def itf8_at(data, at):
    """(value, bytes) of the ITF8 integer at `at` (CRAM 3.0 section 2.3)."""
    b0 = data[at]
    n = 1 if b0 < 0x80 else 2 if b0 < 0xc0 else 3 if b0 < 0xe0 else 4 if b0 < 0xf0 else 5
    v = b0 & (0xff >> n) if n < 5 else b0 & 0x0f
    for k in range(1, n):
        v = (v << (4 if n == 5 and k == 4 else 8)) | (data[at + k] & (0x0f if n == 5 and k == 4 else 0xff))
    return v, n


def ltf8_size(b0):
    n = 1
    while n < 9 and b0 & (0x80 >> (n - 1)):
        n += 1
    return n


def cram_containers(data):
    """(start, end of its header, end) of each container after the file
    definition: the SAM header container first, the end-of-file one last."""
    out, at = [], 26
    while at + 4 <= len(data):
        length = struct.unpack_from("<i", data, at)[0]
        p = at + 4
        for _ in range(4):
            p += itf8_at(data, p)[1]
        p += ltf8_size(data[p])
        p += ltf8_size(data[p])
        p += itf8_at(data, p)[1]
        n_landmarks, k = itf8_at(data, p)
        p += k
        for _ in range(n_landmarks):
            p += itf8_at(data, p)[1]
        p += 4
        out.append((at, p, p + length))
        at = p + length
    return out


def cram_blocks(data, start, end):
    """(start, start of its data, CRC offset) of each block in [start, end)."""
    out, at = [], start
    while at < end:
        p = at + 2
        p += itf8_at(data, p)[1]
        comp, k = itf8_at(data, p)
        p += k
        raw, k = itf8_at(data, p)
        p += k
        size = raw if data[at] == 0 else comp
        out.append((at, p, p + size))
        at = p + size + 4
    return out


def cram_mutations():
    """Damage to a CRAM 3.0 file with its old index: cuts, lost containers,
    flipped bytes, and flipped bytes whose CRC32 is made right again, so that
    the damage reaches the decoders behind the checksums."""
    def data_containers(data):
        return cram_containers(data)[1:-1]

    def cut(at_container):
        def mutate(rng, data, ctx):
            cs = data_containers(data)
            if at_container:
                return data[:cs[rng.randrange(1, len(cs))][0]]
            return data[:rng.randrange(cs[0][0] + 1, len(data) - len(CRAM_EOF))]
        return mutate

    def drop_container(rng, data, ctx):
        cs = data_containers(data)
        c = cs[rng.randrange(len(cs))]
        return data[:c[0]] + data[c[2]:]

    def no_eof(rng, data, ctx):
        return data[:-len(CRAM_EOF)]

    flip = bit_flip()

    def flip_container_header(rng, data, ctx):
        out = bytearray(data)
        start, header_end, _ = rng.choice(data_containers(data))
        out[rng.randrange(start, header_end - 4)] ^= 1 << rng.randrange(8)
        struct.pack_into("<I", out, header_end - 4, zlib.crc32(bytes(out[start:header_end - 4])) & 0xffffffff)
        return bytes(out)

    def flip_block(rng, data, ctx):
        out = bytearray(data)
        _, header_end, end = rng.choice(data_containers(data))
        start, data_at, crc_at = rng.choice(cram_blocks(data, header_end, end))
        out[rng.randrange(start, crc_at)] ^= 1 << rng.randrange(8)
        struct.pack_into("<I", out, crc_at, zlib.crc32(bytes(out[start:crc_at])) & 0xffffffff)
        return bytes(out)

    return [("cut_at_container", cut(True)), ("cut_inside", cut(False)), ("container_dropped", drop_container),
            ("no_eof_container", no_eof), ("bit", flip), ("container_header_bit_crc_fixed", flip_container_header),
            ("block_bit_crc_fixed", flip_block)]


def crai_mutations():
    """Damage to the lines of a .crai (gzip text, six numbers a line)."""
    def lines_of(data):
        return gzip.decompress(data).decode().rstrip("\n").split("\n")

    def pack(lines):
        return gzip.compress(("\n".join(lines) + "\n").encode() if lines else b"")

    def edit(fn):
        def mutate(rng, data, ctx):
            lines = [l.split("\t") for l in lines_of(data)]
            fn(rng, lines, ctx)
            return pack(["\t".join(f) for f in lines])
        return mutate

    def digit(rng, lines, ctx):
        f = rng.choice(lines)
        col = rng.randrange(6)
        at = rng.randrange(len(f[col]))
        f[col] = f[col][:at] + str(rng.randrange(10)) + f[col][at + 1:]

    def ref_id(value):
        def fn(rng, lines, ctx):
            rng.choice(lines)[0] = str(ctx["cram_refs"] if value == "n_ref" else value)
        return fn

    def text(rng, lines, ctx):
        f = rng.choice(lines)
        f[rng.randrange(6)] += rng.choice(["x", "abc", " ", ".5", "\0"])

    def field_dropped(rng, lines, ctx):
        f = rng.choice(lines)
        del f[rng.randrange(6)]

    def line_dropped(rng, lines, ctx):  # the CRAM's data show it: a read starts after the slice before
        del lines[rng.randrange(len(lines))]

    def empty(rng, data, ctx):
        return gzip.compress(b"")

    def truncated(rng, data, ctx):
        return data[:rng.randrange(10, len(data) - 1)]

    def plain(rng, data, ctx):  # uncompressed text: the same index
        return gzip.decompress(data)

    def other_file(rng, data, ctx):  # the index of a shorter file of the same contigs
        return read(ctx["short_crai"])

    return [("digit", edit(digit)), ("refid_max", edit(ref_id(0x7fffffff))), ("refid_n_ref", edit(ref_id("n_ref"))),
            ("refid_40M", edit(ref_id(40000000))), ("refid_minus2", edit(ref_id(-2))), ("text", edit(text)),
            ("field_dropped", edit(field_dropped)), ("line_dropped", edit(line_dropped)), ("empty", empty),
            ("truncated", truncated), ("plain_text", plain), ("of_cut_file", other_file)]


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

    def renamed_header(rng, lines):  # the same length, another name: the index's offsets still fit
        i = rng.choice([i for i, l in enumerate(lines) if l.startswith(">")])
        lines[i] = ">" + lines[i][1:].translate(str.maketrans("0123456789g", "9876543210h"))

    def swapped_contigs(rng, lines):  # two sequences of one length, headers and bases kept: their names swap
        heads = [i for i, l in enumerate(lines) if l.startswith(">")]
        if len(heads) >= 2:
            a, b = heads[0], heads[1]
            lines[a], lines[b] = ">" + lines[b][1:], ">" + lines[a][1:]

    return [("crlf", crlf), ("base_removed", edit(drop_base)), ("lines_joined", edit(join)),
            ("line_split", edit(split)), ("blank_line", edit(blank)), ("longer_header", edit(longer_header)),
            ("tab", edit(byte("\t"))), ("space", edit(byte(" "))), ("nul", edit(byte("\0"))),
            ("byte_ff", edit(byte("\xff"))), ("renamed_header", edit(renamed_header)),
            ("headers_swapped", edit(swapped_contigs)), ("gt_in_bases", edit(byte(">")))]


def fai_mutations():
    def field(col, how):
        def mutate(rng, data, ctx):
            lines = [l.split("\t") for l in data.decode().strip("\n").split("\n")]
            row = rng.choice(lines)
            row[col] = str(max(0, how(rng, int(row[col]))))
            return ("\n".join("\t".join(r) for r in lines) + "\n").encode()
        return mutate

    def text(col, how):  # a field's text replaced
        def mutate(rng, data, ctx):
            lines = [l.split("\t") for l in data.decode().strip("\n").split("\n")]
            row = rng.choice(lines)
            row[col] = how(rng, row[col])
            return ("\n".join("\t".join(r) for r in lines) + "\n").encode("latin-1")
        return mutate

    def lines(how):
        def mutate(rng, data, ctx):
            rows = data.decode().strip("\n").split("\n")
            how(rng, rows)
            return ("\n".join(rows) + "\n").encode("latin-1")
        return mutate

    def swap(rng, rows):
        rows[0], rows[-1] = rows[-1], rows[0]

    def drop(rng, rows):
        del rows[rng.randrange(len(rows))]

    return [("offset", field(2, lambda r, v: v + r.choice([-3, -1, 1, 2, 7]))),
            ("bases_per_line", field(3, lambda r, v: v + r.choice([-1, 1, 10]))),
            ("bytes_per_line", field(4, lambda r, v: v + r.choice([-1, 1, 2]))),
            ("length_longer", field(1, lambda r, v: v + r.choice([1, 60, 5000]))),
            ("length_shorter", field(1, lambda r, v: v - r.choice([1, 60, 500]))),
            ("number_junk", text(4, lambda r, v: v + r.choice(["x", "0x", ".5"]))),
            ("offset_junk", text(2, lambda r, v: v + r.choice(["abc", "9x"]))),
            ("negative", text(3, lambda r, v: "-" + v)),
            ("nul_in_line", text(4, lambda r, v: v + "\0" + "7")),
            ("sixth_field", text(4, lambda r, v: v + "\t" + str(r.randrange(100)))),
            ("name_changed", text(0, lambda r, v: v + "x")),
            ("name_empty", text(0, lambda r, v: "")),
            ("lines_swapped", lines(swap)), ("line_dropped", lines(drop))]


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

    def numeric_keys(lines, section):
        keys = set()
        for l in lines:
            if l.startswith("##" + section + "=<") and ("Type=Integer" in l or "Type=Float" in l):
                keys.add(l.split("ID=", 1)[1].split(",", 1)[0])
        return keys

    def number_made_text(rng, lines):
        # A number field the format types, damaged into text or another number.
        info_keys, format_keys = numeric_keys(lines, "INFO"), numeric_keys(lines, "FORMAT")
        token = rng.choice(["abc", "-1", "nan", "1e999", "2147483648", "12abc", "", "1.5x", " 3"])
        b = body(lines)
        for _ in range(50):
            i = rng.choice(b)
            cols = lines[i].split("\t")
            places = [("col", 1)] + ([("col", 5)] if len(cols) > 5 and cols[5] != "." else [])
            if len(cols) > 7:
                for k, item in enumerate(cols[7].split(";")):
                    if "=" in item and item.split("=", 1)[0] in info_keys:
                        places.append(("info", k))
            if len(cols) > 9:
                keys = cols[8].split(":")
                for c in range(9, len(cols)):
                    for k, v in enumerate(cols[c].split(":")):
                        if k < len(keys) and (keys[k] in format_keys or keys[k] == "GT") and v not in ("", "."):
                            places.append((c, k))
            kind, k = rng.choice(places)
            if kind == "col":
                cols[k] = token
            elif kind == "info":
                items = cols[7].split(";")
                key, values = items[k].split("=", 1)
                parts = values.split(",")
                parts[rng.randrange(len(parts))] = token
                items[k] = key + "=" + ",".join(parts)
                cols[7] = ";".join(items)
            else:
                values = cols[kind].split(":")
                parts = values[k].split(",")
                parts[rng.randrange(len(parts))] = token if keys[k] != "GT" else rng.choice(["0/7", "a/1", "0/"])
                values[k] = ",".join(parts)
                cols[kind] = ":".join(values)
            lines[i] = "\t".join(cols)
            return

    def drop_block(rng, data, ctx):
        blocks = bgzf_blocks(data)
        i = rng.randrange(1, len(blocks) - 1)
        return b"".join(blocks[:i] + blocks[i + 1:])

    return [("record_moved_back", edit(move_back)), ("record_moved_forward", edit(move_forward)),
            ("lines_joined", edit(join)), ("line_deleted", edit(delete)), ("byte_flipped", edit(flip)),
            ("extra_column", edit(extra_column)), ("block_dropped", drop_block),
            ("number_made_text", edit(number_made_text))]


def tranche_mutations():
    """Text damage to a tranche file."""
    def edit(fn):
        def mutate(rng, data, ctx):
            lines = data.decode("latin-1").split("\n")
            body = [i for i, l in enumerate(lines) if l and not l.startswith("#") and not l.startswith("target")]
            fn(rng, lines, body)
            return "\n".join(lines).encode("latin-1")
        return mutate

    def field_made_text(rng, lines, body):
        i = rng.choice(body)
        fields = lines[i].split(",")
        k = rng.choice([0, 1, 2, 3, 4, 5, 8, 9, 10])
        fields[k] = rng.choice(["abc", "-1", "nan", "1e999", "4294967297", "12abc", "", " 3", "0x10"])
        lines[i] = ",".join(fields)

    def name_damaged(rng, lines, body):  # the filterName column, which becomes FILTER values and ##FILTER IDs
        i = rng.choice(body)
        fields = lines[i].split(",")
        name = fields[6]
        at = rng.randrange(len(name) + 1)
        fields[6] = name[:at] + rng.choice(["\t", " ", ";", "\"", "<", ">"]) + name[at:] if rng.random() < 0.8 else "0"
        lines[i] = ",".join(fields)

    def flip(rng, lines, body):
        i = rng.choice(body)
        j = rng.randrange(len(lines[i]))
        lines[i] = lines[i][:j] + chr(ord(lines[i][j]) ^ (1 << rng.randrange(7))) + lines[i][j + 1:]

    def delete(rng, lines, body):
        del lines[rng.choice(body)]

    def blank(rng, lines, body):
        lines.insert(rng.choice(body), "")

    def join(rng, lines, body):
        i = rng.choice(body[:-1])
        lines[i:i + 2] = [lines[i] + lines[i + 1]]

    def cut(rng, lines, body):
        i = rng.choice(body)
        lines[i] = lines[i][:rng.randrange(len(lines[i]))]

    return [("field_made_text", edit(field_made_text)), ("filter_name_damaged", edit(name_damaged)),
            ("byte_flipped", edit(flip)), ("line_deleted", edit(delete)), ("blank_line", edit(blank)),
            ("lines_joined", edit(join)), ("line_cut", edit(cut))]


def line_mutations(body_lines, edits):
    """Damage to one line of a text input (or the file as a whole): `edits` maps
    a name to fn(rng, fields) -> new line (fields: the line cut at tabs), or
    (name, fn(rng, lines)) for whole-file damage, with "*" before its name."""
    def on_line(fn):
        def mutate(rng, data, ctx):
            lines = text_lines(data)
            i = rng.choice(body_lines(lines))
            lines[i] = fn(rng, lines[i].split("\t"))
            return "\n".join(lines).encode("latin-1")
        return mutate

    def on_file(fn):
        def mutate(rng, data, ctx):
            lines = text_lines(data)
            fn(rng, lines, body_lines(lines))
            return "\n".join(lines).encode("latin-1")
        return mutate

    return [(name[1:], on_file(fn)) if name.startswith("*") else (name, on_line(fn)) for name, fn in edits]


def common_file_edits():
    def nul(rng, lines, body):
        i = rng.choice(body)
        j = rng.randrange(1, len(lines[i]))
        lines[i] = lines[i][:j] + "\0" + lines[i][j:]

    def control(rng, lines, body):
        i = rng.choice(body)
        j = rng.randrange(1, len(lines[i]))
        lines[i] = lines[i][:j] + rng.choice(["\x01", "\x1b", "\x0b"]) + lines[i][j:]

    def joined(rng, lines, body):
        i = rng.choice(body[:-1])
        lines[i:i + 2] = [lines[i] + lines[i + 1]]

    def deleted(rng, lines, body):
        del lines[rng.choice(body)]

    def crlf(rng, lines, body):
        lines[:] = [l + "\r" if l else l for l in lines]

    return [("*nul", nul), ("*control_byte", control), ("*lines_joined", joined), ("*line_deleted", deleted),
            ("*crlf", crlf)]


# Numbers a field may be damaged into: each no whole number in its field's range.
NUMBERS = ["-1", "-100", "4294967296", "99999999999999999999", "0x10", "abc", "100abc", "1e3", "1,000", " 7", ""]


def number(rng):
    return rng.choice(NUMBERS)


def bed_mutations():
    def body(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith(("#", "track", "browser"))]

    def bad_number(col):
        def fn(rng, f):
            f[col] = number(rng)
            return "\t".join(f)
        return fn

    def inverted(rng, f):
        f[1], f[2] = f[2], f[1]
        return "\t".join(f)

    def contig(rng, f):
        f[0] += "_x"
        return "\t".join(f)

    def two_fields(rng, f):
        return "\t".join(f[:2])

    def spaces(rng, f):  # BED allows runs of spaces: the same intervals
        return " ".join(f)

    def shifted(rng, f):  # a coordinate off by some bases: invisible in the format
        f[2] = str(int(f[2]) + rng.choice([-7, 13]))
        return "\t".join(f)

    return line_mutations(body, [("start_damaged", bad_number(1)), ("end_damaged", bad_number(2)),
                                 ("inverted", inverted), ("contig_unknown", contig), ("two_fields", two_fields),
                                 ("spaces_for_tabs", spaces), ("end_shifted", shifted)] + common_file_edits())


def interval_list_mutations():
    def body(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith(("@", "#"))]

    def bad_number(col):
        def fn(rng, f):
            f[col] = rng.choice([number(rng), "0"])
            return "\t".join(f)
        return fn

    def inverted(rng, f):  # start past end + 1: Picard refuses the row
        f[1], f[2] = str(int(f[2]) + 2), f[1]
        return "\t".join(f)

    def strand(rng, f):
        f[3] = rng.choice([".", "", "++", "*"])
        return "\t".join(f)

    def columns(rng, f):
        return "\t".join(f[:4] if rng.random() < 0.5 else f + ["extra"])

    def contig(rng, f):
        f[0] += "_x"
        return "\t".join(f)

    def header(how):
        def fn(rng, lines, body):
            i = rng.choice([i for i, l in enumerate(lines) if l.startswith("@SQ")])
            lines[i] = how(rng, lines[i])
        return fn

    def ln(rng, line):
        return line.replace("LN:", "LN:" + rng.choice(["1", "-", "x", "9"]), 1)

    def sn(rng, line):
        return line.replace("SN:", "SN:x", 1)

    return line_mutations(body, [("start_damaged", bad_number(1)), ("end_damaged", bad_number(2)),
                                 ("inverted", inverted), ("strand", strand), ("columns", columns),
                                 ("contig_unknown", contig), ("*header_length", header(ln)),
                                 ("*header_name", header(sn))] + common_file_edits())


def region_mutations():
    def body(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith("#")]

    def edit(how):
        def fn(rng, f):
            return how(rng, "\t".join(f))
        return fn

    def start(rng, line):  # a blank before a number is allowed: " 7" reads as 7
        name, _, pos = line.rpartition(":")
        return name + ":" + rng.choice([n for n in NUMBERS if n.strip() == n]) + pos[pos.find("-"):]

    def end(rng, line):
        return line[:line.rfind("-") + 1] + rng.choice(["x", "10x", "-5", "4294967296", "1e9", "5 "])

    def inverted(rng, line):
        name, _, pos = line.rpartition(":")
        a, _, b = pos.partition("-")
        return name + ":" + str(int(b) + 10) + "-" + a

    def commas(rng, line):  # "1,000": commas cut region strings, not a file's lines
        name, _, pos = line.rpartition(":")
        a, _, b = pos.partition("-")
        return name + ":" + a[:-3] + "," + a[-3:] + "-" + b if len(a) > 3 else line + ",5"

    def contig(rng, line):
        return "x" + line

    def zero(rng, line):
        name, _, pos = line.rpartition(":")
        return name + ":0" + pos[pos.find("-"):]

    return line_mutations(body, [("start_damaged", edit(start)), ("end_damaged", edit(end)),
                                 ("inverted", edit(inverted)), ("commas", edit(commas)),
                                 ("contig_unknown", edit(contig)), ("start_zero", edit(zero))] + common_file_edits())


def refgene_mutations():
    def body(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith("#")]

    def bad_number(col):
        def fn(rng, f):
            f[col] = number(rng) if col not in (9, 10, 15) else f[col].replace(",", "," + rng.choice(
                ["x", "-7", ",", "99999999999"]), 1)
            return "\t".join(f)
        return fn

    def count(rng, f):  # one more reads the empty piece after the lists' last comma as a last exon [0, 0)
        f[8] = str(int(f[8]) + rng.choice([-1, 1]))
        return "\t".join(f)

    def stat(rng, f):
        f[13] = rng.choice(["complete", "", "CMPL"])
        return "\t".join(f)

    def frames(rng, f):
        f[15] = f[15].replace("0", rng.choice(["3", "-2"]), 1) if "0" in f[15] else "7," + f[15]
        return "\t".join(f)

    def inverted_exon(rng, f):
        f[9], f[10] = f[10], f[9]
        return "\t".join(f)

    def short(rng, f):
        return "\t".join(f[:rng.randrange(9, 16)])

    def extra_exon(rng, f):  # one value more than exonCount
        f[9] += "5000,"
        f[10] += "5100,"
        f[15] += "0,"
        return "\t".join(f)

    return line_mutations(body, [("tx_start_damaged", bad_number(4)), ("cds_end_damaged", bad_number(7)),
                                 ("count_damaged", bad_number(8)), ("exon_list_damaged", bad_number(9)),
                                 ("frames_damaged", bad_number(15)), ("count_off_by_one", count),
                                 ("cds_status", stat), ("frame_out_of_range", frames),
                                 ("exons_inverted", inverted_exon), ("columns_missing", short),
                                 ("extra_exon", extra_exon)] + common_file_edits())


INTERVAL_FILES = {
    "targets.bed": "# targets\ng1\t100\t900\tt1\ng1\t2000\t2600\tt2\ng1\t4000\t5500\tt3\ng2\t200\t1500\tt4\n",
    "targets.interval_list": "@HD\tVN:1.5\n@SQ\tSN:g1\tLN:6000\n@SQ\tSN:g2\tLN:2000\n"
                             "g1\t101\t900\t+\tt1\ng1\t2001\t2600\t-\tt2\ng1\t4001\t5500\t+\tt3\ng2\t201\t1500\t+\tt4\n",
    "regions.txt": "# regions\ng1:101-900\ng1:2001-2600\ng1:4001-5500\ng2:201-1500\n",
    "refGene.txt": "585\tNM_1\tg1\t+\t50\t3000\t120\t2700\t2\t100,2050,\t800,2500,\t0\tG1\tcmpl\tcmpl\t0,1,\n"
                   "585\tNM_2\tg2\t-\t100\t1900\t200\t1800\t3\t210,600,1400,\t400,900,1450,\t0\tG2\tcmpl"
                   "\tincmpl\t0,2,1,\n"
                   "585\tNM_3\tg1\t-\t4000\t5500\t4100\t5400\t1\t4100,\t5400,\t0\tG3\tcmpl\tcmpl\t0,\n",
}


def bgzf_text(text):
    chunk = max(64, len(text) // 8)  # small blocks: a dropped block takes a few lines
    return bgzf([text[i:i + chunk] for i in range(0, len(text), chunk)])


# --- tables, models, copy number and scores ------------------------------------

def text_edit(fn, compressed=False):
    """A mutation of a text file (bgzipped again when it was)."""
    def mutate(rng, data, ctx):
        text = gzip.decompress(data) if compressed else data
        lines = text_lines(text)
        fn(rng, lines)
        out = "\n".join(lines).encode("latin-1")
        return bgzf_text(out) if compressed else out
    return mutate


def numbers_in(line, first_field=0):
    """(field index, start, end) of every field of a tab-separated line that is a
    number, from `first_field` on."""
    out, at = [], 0
    for i, f in enumerate(line.split("\t")):
        if i >= first_field and f and f.lstrip("-").replace(".", "", 1).isdigit():
            out.append((i, at, at + len(f)))
        at += len(f) + 1
    return out


def field_damage(rows, first_field=0, counts=None):
    """Visible damage to one number field of a data row (`rows(lines)` lists the
    candidate line indexes). A minus sign goes only where no number may be
    negative: the last `counts` fields of a row (its counts), or every number
    field when None."""
    def pick(rng, lines, signed=False):
        for _ in range(100):
            i = rng.choice(rows(lines))
            nums = numbers_in(lines[i], first_field)
            if signed and counts is not None:
                n = len(lines[i].split("\t"))
                nums = [x for x in nums if x[0] >= n - counts]
            if nums:
                return i, rng.choice(nums)
        raise RuntimeError("no number field to damage")

    def replace(how, signed=False):
        def fn(rng, lines):
            i, (_, a, b) = pick(rng, lines, signed)
            lines[i] = lines[i][:a] + how(rng, lines[i][a:b]) + lines[i][b:]
        return fn

    return [("number_as_text", replace(lambda r, v: r.choice(["abc", "NA", "x", "?"]))),
            ("number_negative", replace(lambda r, v: "-" + v.lstrip("-") + ("1" if float(v) == 0 else ""), True)),
            ("number_trailing_text", replace(lambda r, v: v + r.choice(["x", ";", "e", "abc"]))),
            ("number_with_nul", replace(lambda r, v: v[:1] + "\0" + v[1:])),
            ("number_emptied", replace(lambda r, v: ""))]


def row_damage(rows, separator="\t"):
    def dropped_field(rng, lines):
        i = rng.choice(rows(lines))
        f = lines[i].split(separator)
        del f[rng.randrange(len(f))]
        lines[i] = separator.join(f)

    def joined(rng, lines):
        i = rng.choice([j for j in rows(lines) if j + 1 < len(lines) and lines[j + 1]])
        lines[i:i + 2] = [lines[i] + lines[i + 1]]

    def control(rng, lines):
        i = rng.choice(rows(lines))
        j = rng.randrange(len(lines[i]) + 1)
        lines[i] = lines[i][:j] + rng.choice(["\0", "\x01", "\x7f"]) + lines[i][j:]

    return [("field_dropped", dropped_field), ("lines_joined", joined), ("control_byte", control)]


def qcal_mutations():
    def data_rows(lines):
        out, table = [], None
        for i, l in enumerate(lines):
            if l.startswith("#:KESTROVA_QCAL_TABLE:") and l.count(":") == 3 and not l.split(":")[2][:1].isdigit():
                table = l.split(":")[2]
            elif l and not l.startswith("#") and table in ("Quantized", "RecalTable0", "RecalTable1", "RecalTable2") \
                    and not l.startswith(("QualityScore\t", "ReadGroup\t")):
                out.append(i)
        return out

    def row_count(delta):
        def fn(rng, lines):
            heads = [i for i, l in enumerate(lines) if l.startswith("#:KESTROVA_QCAL_TABLE:") and l.count(":") == 3
                     and l.split(":")[2].isdigit() and int(l.split(":")[3].rstrip(";")) > 1]
            i = rng.choice(heads)
            f = lines[i].split(":")
            f[3] = str(int(f[3].rstrip(";")) + delta)
            lines[i] = ":".join(f)
        return fn

    def line_deleted(rng, lines):
        del lines[rng.choice(data_rows(lines))]

    def line_doubled(rng, lines):
        i = rng.choice(data_rows(lines))
        lines.insert(i, lines[i])

    def context_letter(rng, lines):
        i = rng.choice([j for j in data_rows(lines) if "\tContext\t" in lines[j]])
        f = lines[i].split("\t")
        f[2] = f[2][:-1] + rng.choice("NX.-")
        lines[i] = "\t".join(f)

    ops = field_damage(data_rows, counts=2) + row_damage(data_rows)
    ops += [("row_count_lower", row_count(-1)), ("row_count_higher", row_count(1)), ("row_deleted", line_deleted),
            ("row_doubled", line_doubled), ("context_letter", context_letter)]
    return [(name, text_edit(fn)) for name, fn in ops]


def keys_of(ctx):
    """The built-in key pair of the source tree, as DER."""
    if "keys" not in ctx:
        import re
        src = read(os.path.join(SRC, "src/algo/model/ModelKeys.cpp")).decode()
        der = lambda name: bytes(int(x, 16) for x in re.findall(
            r"0x([0-9a-fA-F]{2})", re.search(name + r"\[\] = \{(.*?)\};", src, re.S).group(1)))
        ctx["keys"] = (der("kOpeningKey"), der("kSealingCertificate"))
    return ctx["keys"]


def open_model(data, ctx):
    """(header lines, JSON text) of a model file, as the model-file format says."""
    import base64
    from cryptography.hazmat.primitives import padding, serialization
    from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key = serialization.load_der_private_key(keys_of(ctx)[0], password=None)
    lines = data.split(b"\n")
    header = [l for l in lines if l.startswith(b"#")]
    env = base64.b64decode(b"".join(l for l in lines if not l.startswith(b"#")))
    (k,) = struct.unpack("<i", env[:4])
    session = key.decrypt(env[4:4 + k], rsa_padding.PKCS1v15())
    dec = Cipher(algorithms.AES(session), modes.CBC(env[4 + k:20 + k])).decryptor()
    unpad = padding.PKCS7(128).unpadder()
    plain = unpad.update(dec.update(env[20 + k:]) + dec.finalize()) + unpad.finalize()
    return b"\n".join(header) + b"\n", zlib.decompress(plain).decode("latin-1")


def seal_model(header, text, ctx):
    import base64
    from cryptography import x509
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    public = x509.load_der_x509_certificate(keys_of(ctx)[1]).public_key()
    session, iv = os.urandom(16), os.urandom(16)
    pad = padding.PKCS7(128).padder()
    padded = pad.update(zlib.compress(text.encode("latin-1"))) + pad.finalize()
    enc = Cipher(algorithms.AES(session), modes.CBC(iv)).encryptor()
    env = struct.pack("<i", 256) + public.encrypt(session, rsa_padding.PKCS1v15()) + iv + enc.update(padded) + enc.finalize()
    b64 = base64.b64encode(env)
    return header + b"".join(b64[i:i + 64] + b"\n" for i in range(0, len(b64), 64))


def model_mutations():
    """Damage to the text of a model file, and inside its payload: the forest
    documents of a tumor-normal model, the LightGBM texts and feature lists of
    a germline bundle."""
    def payload_lines(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith("#")]

    def base64_byte(rng, lines):
        i = rng.choice(payload_lines(lines))
        j = rng.randrange(len(lines[i]))
        lines[i] = lines[i][:j] + rng.choice("*!- .\0") + lines[i][j + 1:]

    def line_cut(rng, lines):
        i = rng.choice(payload_lines(lines)[:-1])
        lines[i] = lines[i][:rng.randrange(1, len(lines[i]) - 1)]

    def hash_line(rng, lines):
        lines.insert(rng.choice(payload_lines(lines)[1:]), "#late header line")

    def truncated(rng, data, ctx):
        return data[:rng.randrange(len(data) // 8, len(data) - 10)]

    def inside(fn):
        def mutate(rng, data, ctx):
            header, text = open_model(data, ctx)
            import json
            j = json.loads(text)
            fn(rng, j)
            return seal_model(header, json.dumps(j), ctx)
        return mutate

    def forests(j):
        return [(k, m) for k, m in j.get("Models", {}).items() for t in [m.get("ModelType", "RF")] if t in m]

    def forest_cut(rng, j):  # the forest document cut inside its text
        if "Models" in j:
            k, m = rng.choice(forests(j))
            t = m.get("ModelType", "RF")
            m[t] = m[t][:rng.randrange(len(m[t]) // 4, len(m[t]) - 2)]
        else:
            t = rng.choice(["SNP_model", "INDEL_model"])
            j[t] = j[t][:rng.randrange(len(j[t]) // 4, len(j[t]) - 2)]

    def forest_quote(rng, j):  # an unclosed quote, as damage from outside leaves one
        if "Models" in j:
            k, m = rng.choice(forests(j))
            t = m.get("ModelType", "RF")
            at = m[t].find("quality:", rng.randrange(len(m[t]) // 2))
            m[t] = m[t][:at] + 'quality:"' + m[t][at + 8:]
        else:
            t = rng.choice(["SNP_model", "INDEL_model"])
            at = j[t].find("threshold=", rng.randrange(len(j[t]) // 2))
            j[t] = j[t][:at] + "threshold=nan " + j[t][at + 10:]

    def forest_number(rng, j):  # a number of a node spelled as no number
        import re
        if "Models" in j:
            k, m = rng.choice(forests(j))
            t = m.get("ModelType", "RF")
            spots = [x.start() for x in re.finditer(r"(le|gt|value): ?[-0-9]", m[t])]
            at = m[t].index(":", rng.choice(spots)) + 1
            m[t] = m[t][:at] + rng.choice([".Nan", "1.2.3", "x"]) + m[t][at:]
        else:
            t = rng.choice(["SNP_model", "INDEL_model"])
            spots = [x.end() for x in re.finditer(r"\n(leaf_value|threshold|split_feature)=", j[t])]
            at = rng.choice(spots)
            j[t] = j[t][:at] + rng.choice(["nan ", "inf ", "x", "99999 "]) + j[t][at:]

    def forest_node_dropped(rng, j):
        if "Models" in j:
            k, m = rng.choice(forests(j))
            t = m.get("ModelType", "RF")
            doc = m[t].split("\n")
            starts = [i for i, l in enumerate(doc) if l.strip() == "-" and i + 1 < len(doc) and "depth" in doc[i + 1]]
            i = rng.choice(starts)
            m[t] = "\n".join(doc[:i] + doc[i + 3:])
        else:
            t = rng.choice(["SNP_model", "INDEL_model"])
            doc = j[t].split("\n")
            i = rng.choice([i for i, l in enumerate(doc) if l.startswith(("left_child=", "right_child=", "leaf_value="))])
            del doc[i]
            j[t] = "\n".join(doc)

    def feature_name(rng, j):
        if "Models" in j:
            k, m = rng.choice(forests(j))
            f = m.get("Features", j.get("Features", ""))
            m["Features"] = f + ",DP"  # one feature more than the forest knows
        else:
            key = rng.choice(["SNP_features", "INDEL_features"])
            if key in j:
                j[key][rng.randrange(len(j[key]))] += "_x"
            else:
                j[key] = ["no_such_feature"]

    def cutoff(rng, j):
        if "Models" in j:
            k, m = rng.choice(forests(j))
            m["cutoff"] = rng.choice(["0.5", None, 1e300])
        else:
            j["model_ID"] = j.get("model_ID", "") + "\n##INFO=<ID=X>"

    text_ops = [("base64_byte", text_edit(base64_byte)), ("base64_line_cut", text_edit(line_cut)),
                ("hash_line_in_payload", text_edit(hash_line)), ("truncated", truncated)]
    payload_ops = [("forest_cut", forest_cut), ("forest_unclosed_quote", forest_quote),
                   ("forest_number", forest_number), ("forest_node_dropped", forest_node_dropped),
                   ("feature_list", feature_name), ("cutoff_or_id", cutoff)]
    return text_ops + [(name, inside(fn)) for name, fn in payload_ops]


def cnv_target_mutations():
    def rows(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith(("#", "@", "track", "browser"))]

    def end_past_contig(rng, lines):  # case 11: far past the contig's end
        i = rng.choice(rows(lines))
        f = lines[i].split("\t")
        f[2] = str(int(f[2]) + rng.choice([10 ** 6, 2 * 10 ** 8]))
        lines[i] = "\t".join(f)

    def inverted(rng, lines):
        i = rng.choice(rows(lines))
        f = lines[i].split("\t")
        f[1], f[2] = str(int(f[2]) + 10), f[1]
        lines[i] = "\t".join(f)

    ops = field_damage(rows) + row_damage(rows) + [("end_past_contig", end_past_contig), ("start_after_end", inverted)]
    return [(name, text_edit(fn)) for name, fn in ops]


def cnv_coverage_mutations():
    def rows(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith(("#", "contig\t"))]

    def end_past_contig(rng, lines):
        i = rng.choice(rows(lines))
        f = lines[i].split("\t")
        f[2] = str(int(f[2]) + 10 ** 7)
        lines[i] = "\t".join(f)

    def count_negative(rng, lines):  # case 10
        i = rng.choice(rows(lines))
        f = lines[i].split("\t")
        f[-1] = "-478"
        lines[i] = "\t".join(f)

    ops = field_damage(rows, counts=1) + row_damage(rows) + [("end_past_contig", end_past_contig),
                                                             ("count_minus_478", count_negative)]
    return [(name, text_edit(fn)) for name, fn in ops]


def binary_mutations():
    flip = bit_flip()

    def word(rng, data, ctx):
        out = bytearray(data)
        at = rng.randrange(8, len(out) - 8) & ~7
        struct.pack_into("<Q", out, at, rng.getrandbits(rng.choice([16, 32, 64])))
        return bytes(out)

    def truncate(rng, data, ctx):
        return data[:rng.randrange(8, len(data))]

    def zeroed(rng, data, ctx):
        out = bytearray(data)
        at = rng.randrange(len(out) - 64)
        out[at:at + 64] = bytes(64)
        return bytes(out)

    return [("bit", flip), ("random_word", word), ("truncated", truncate), ("zeroed_64_bytes", zeroed)]


def score_mutations():
    def rows(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith("#")]

    def info_field(how):
        def fn(rng, lines):
            i = rng.choice(rows(lines))
            f = lines[i].split("\t")
            items = f[7].split(";")
            k = rng.randrange(5)
            items[k] = how(rng, items[k])
            f[7] = ";".join(items)
            lines[i] = "\t".join(f)
        return fn

    def info_items_lost(rng, lines):
        i = rng.choice(rows(lines))
        f = lines[i].split("\t")
        f[7] = ";".join(f[7].split(";")[:rng.randrange(1, 5)])
        lines[i] = "\t".join(f)

    ops = [("info_number_as_text", info_field(lambda r, v: r.choice(["abc", "x", "1e3"]))),
           ("info_number_trailing", info_field(lambda r, v: v + r.choice(["x", " ", "."]))),
           ("info_number_huge", info_field(lambda r, v: v + "99999999999")),
           ("info_items_lost", info_items_lost)]
    ops += [(n, f) for n, f in row_damage(rows) if n != "field_dropped"]
    return [(name, text_edit(fn, compressed=True)) for name, fn in ops]


def name_list_mutations():
    """Damage to a read-name list: a name a read cannot have is visible; a line
    lost, two joined or a name cut short are other names, invisible."""
    def body(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith("#")]

    def edit(how):
        def fn(rng, f):
            return how(rng, "\t".join(f))
        return fn

    def high_byte(rng, line):
        j = rng.randrange(len(line) + 1)
        return line[:j] + rng.choice(["\xe9", "\xff", "\x80"]) + line[j:]

    def too_long(rng, line):  # SAM allows 254 characters
        return line + "x" * (255 - len(line) + rng.randrange(40))

    def cut(rng, line):
        return line[:rng.randrange(1, len(line))]

    return line_mutations(body, [("byte_past_ascii", edit(high_byte)), ("name_too_long", edit(too_long)),
                                 ("name_cut", edit(cut))] + common_file_edits())


def sv_evidence_mutations():
    """Damage to a partial SV evidence file (the data lines of TNsv, or its mate
    lines): every key, number, letter and contig of a line is checked; a line
    lost, or a byte flipped into another base or digit, is invisible."""
    def body(lines):
        return [i for i, l in enumerate(lines) if l and not l.startswith("#")]

    def info(rng, f, numeric=None):
        items = f[7].split(";")
        k = rng.choice([k for k, it in enumerate(items) if "=" in it and
                        (numeric is None or it.split("=", 1)[1].lstrip("-").isdigit() == numeric)])
        return items, k

    def bad_number(rng, f):
        items, k = info(rng, f, True)
        key, v = items[k].split("=", 1)
        items[k] = key + "=" + rng.choice([number(rng), v + "x", v + "99999999999"])
        f[7] = ";".join(items)
        return "\t".join(f)

    def key_lost(rng, f):
        items, k = info(rng, f)
        del items[k]
        f[7] = ";".join(items)
        return "\t".join(f)

    def key_twice(rng, f):
        items, k = info(rng, f)
        f[7] = ";".join(items + [items[k]])
        return "\t".join(f)

    def letters(rng, f):  # the sequences of a data line, the kinds and contig of a mate line
        items, k = info(rng, f, False)
        key, v = items[k].split("=", 1)
        j = rng.randrange(len(v) + 1)
        items[k] = key + "=" + v[:j] + rng.choice(["1", "*", " ", "=", "Q"]) + v[j:]
        f[7] = ";".join(items)
        return "\t".join(f)

    def contig(rng, f):
        f[0] += "_x"
        return "\t".join(f)

    def pos(rng, f):
        f[1] = rng.choice(["0", "-5", "999999999", "12x", ""])
        return "\t".join(f)

    def lined(fn):
        def mutate(rng, data, ctx):
            lines = text_lines(gzip.decompress(data))
            i = rng.choice(body(lines))
            lines[i] = fn(rng, lines[i].split("\t"))
            return bgzf_text("\n".join(lines).encode("latin-1"))
        return mutate

    ops = [("info_number", bad_number), ("info_key_lost", key_lost), ("info_key_twice", key_twice),
           ("info_letters", letters), ("contig_unknown", contig), ("pos_damaged", pos)]
    return [(n, lined(fn)) for n, fn in ops] + vcf_text_mutations()


def make_more_fixtures(folder):
    """The fixtures of the table, model, copy-number and score kinds."""
    tn, dna, cnv = (os.path.join(os.path.abspath(folder), d) for d in ("tnmodel", "modeltraining", "cnv_normals"))
    if not os.path.exists(os.path.join(tn, "calls.vcf.gz.tbi")):
        subprocess.run([sys.executable, os.path.join(SRC, "tests/data/algo/model/tn/make_tn_fixture.py"), tn],
                       check=True, stdout=subprocess.DEVNULL)
    if not os.path.exists(os.path.join(dna, "done")):
        subprocess.run([sys.executable, os.path.join(SRC, "tests/data/algo/make_model_training_fixture.py"), dna],
                       check=True, stdout=subprocess.DEVNULL)
    if not os.path.exists(os.path.join(cnv, "truth.tsv")):
        subprocess.run([sys.executable, os.path.join(SRC, "tests/data/algo/cnv/make_exome_normals.py"), cnv,
                        "--contigs", "2", "--contig_len", "100000", "--targets", "200", "--samples", "6", "--depth",
                        "30", "--direct", "--gain_sample", "5", "--threads", "2"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return tn, dna, cnv


def prepare_more_inputs(binary, folder, fixtures):
    """Copies the further fixtures in and makes, with the binary under test, the
    inputs that runs write: the recalibration table, the models, the coverage
    and panel, the score file."""
    tn, dna, cnv = fixtures
    bam = os.path.join(SRC, "tests/data/readdata/bam")
    dedup = os.path.join(SRC, "tests/data/algo/dedup")
    files = {"bref.fa": f"{bam}/ref.fa", "bref.fa.fai": f"{bam}/ref.fa.fai", "rg.bam": f"{bam}/short.bam",
             "rg.bam.bai": f"{bam}/short.bam.bai", "tnref.fa": f"{tn}/ref.fa", "tnref.fa.fai": f"{tn}/ref.fa.fai",
             "tncalls.vcf.gz": f"{tn}/calls.vcf.gz", "tncalls.vcf.gz.tbi": f"{tn}/calls.vcf.gz.tbi",
             "dnaref.fa": f"{dna}/ref.fa", "dnaref.fa.fai": f"{dna}/ref.fa.fai",
             "dnacalls.vcf.gz": f"{dna}/calls.vcf.gz", "dnacalls.vcf.gz.tbi": f"{dna}/calls.vcf.gz.tbi",
             "cref.fa": f"{cnv}/ref.fa", "cref.fa.fai": f"{cnv}/ref.fa.fai", "cnv_targets.bed": f"{cnv}/targets.bed",
             "sim.bam": f"{dedup}/sim.bam", "sim.bam.bai": f"{dedup}/sim.bam.bai"}
    for i in range(1, 7):
        files[f"n{i}.bam"] = f"{cnv}/s0{i}.bam"
        files[f"n{i}.bam.bai"] = f"{cnv}/s0{i}.bam.bai"
    for name, path in files.items():
        shutil.copy(path, os.path.join(folder, name))

    def make(args):
        r = subprocess.run([binary] + args, cwd=folder, capture_output=True)
        if r.returncode != 0:
            sys.exit(f"mutation_sweep: making an input failed: {' '.join(args)}\n{r.stderr.decode()}")

    make(["-r", "bref.fa", "-i", "rg.bam", "--algo", "QualCal", "recal.table"])
    write(os.path.join(folder, "tn.json"), (
        '{"TruthVCF": "%s", "InputVCF": "%s", "Model_Params_File": "tn.model", "FeaturesSNP": "QUAL,DP,AD<1>[1]/DP", '
        '"FeaturesINDEL": "QD,DP", "Preset_Params": {"max_num_of_tree_in_the_forest": 5, "max_depth": 6}}'
        % (f"{tn}/truth.vcf.gz", f"{tn}/calls.vcf.gz")).encode())
    make(["-r", "tnref.fa", "--algo", "TNModelTrain", "-p", "tn.json"])
    make(["-r", "dnaref.fa", "--passthru", "--algo", "DNAModelTrain", "--param", f"{dna}/stencil.json", "stencil.model"])
    make(["-t", "2", "-r", "dnaref.fa", "--algo", "DNAModelTrain", "--vcf", "dnacalls.vcf.gz", "--truth",
          f"{dna}/compare.vcf.gz", "--model", "stencil.model", "--hyper_param", f"{dna}/hyper.json", "dna.model"])
    normals = [w for i in range(1, 7) for w in ("-i", f"n{i}.bam")]
    make(["-r", "cref.fa"] + normals + ["--algo", "CNV", "--target", "cnv_targets.bed", "--create_pon", "pon.h5"])
    os.remove(os.path.join(folder, "pon.h5.targetWeights"))
    make(["-r", "cref.fa", "-i", "n1.bam", "--algo", "CNV", "--target", "cnv_targets.bed", "--create_coverage", "case.tsv"])
    make(["-i", "sim.bam", "--algo", "LocusCollector", "score.gz"])


def prepare_sv_inputs(binary, folder, fixtures):
    """The SV fixture's reference, and the evidence files a Somalyx run in one
    shard writes with the binary under test: the partials a merge reads."""
    sv = os.path.join(os.path.abspath(fixtures), "sv")
    if not os.path.exists(os.path.join(sv, "done")):
        subprocess.run([sys.executable, os.path.join(SRC, "tests/data/algo/sv/make_sv_fixture.py"), sv],
                       check=True, stdout=subprocess.DEVNULL)
    # One shard over every contig: the whole set of one split run's parts,
    # as the merges take them.
    contigs = ",".join(line.split("\t")[0] for line in open(f"{sv}/ref.fa.fai"))
    r = subprocess.run([binary, "-t", "2", "-r", f"{sv}/ref.fa", "-i", f"{sv}/tumor.bam", "-i", f"{sv}/normal.bam",
                        "--shard", contigs, "--algo", "Somalyx", "--tumor_sample", "TUMOR", "--normal_sample",
                        "NORMAL", "--sv_data_tmp_output", "ev.data.vcf.gz", "--sv_mate_tmp_output", "ev.mat.vcf.gz",
                        "ev.vcf.gz"],
                       cwd=folder, capture_output=True)
    if r.returncode != 0:
        sys.exit(f"mutation_sweep: making the SV evidence failed\n{r.stderr.decode()}")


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


def run(binary, args, outputs, folder, env=None):
    try:
        r = subprocess.run([binary] + args, cwd=folder, capture_output=True, timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        return "hang", None, b""
    if r.returncode < 0:  # killed by a signal (kestrova's own errors exit with 1 or 255)
        return "crash", None, r.stderr
    if r.returncode != 0:
        return "clean" if r.stderr.strip() else "crash", None, r.stderr
    return "ok", [normalise(o) for o in outputs], r.stderr


def prepare_inputs(folder, gen, joint, varcal, binary):
    """The undamaged inputs, copied so that each run can replace one; VarCal's
    outputs made by `binary` on the recalibration fixture."""
    files = {
        "ref.fa": os.path.join(gen, "ref.fa"), "ref.fa.fai": os.path.join(gen, "ref.fa.fai"),
        "reads.bam": os.path.join(gen, "S1.bam"), "reads.bam.bai": os.path.join(gen, "S1.bam.bai"),
        "dbsnp.vcf.gz": os.path.join(gen, "dbsnp.vcf.gz"), "dbsnp.vcf.gz.tbi": os.path.join(gen, "dbsnp.vcf.gz.tbi"),
        "jref.fa": os.path.join(joint, "ref.fa"), "jref.fa.fai": os.path.join(joint, "ref.fa.fai"),
        "vref.fa": os.path.join(varcal, "ref.fa"), "vref.fa.fai": os.path.join(varcal, "ref.fa.fai"),
        "calls.vcf.gz": os.path.join(varcal, "calls.vcf.gz"), "calls.vcf.gz.tbi": os.path.join(varcal, "calls.vcf.gz.tbi"),
        "truth.vcf.gz": os.path.join(varcal, "truth.vcf.gz"), "truth.vcf.gz.tbi": os.path.join(varcal, "truth.vcf.gz.tbi"),
    }
    gvcfs = [f"S{i}.g.vcf.gz" for i in range(1, 5)]  # the fixture's others are damaged on purpose
    for g in gvcfs:
        files[g] = os.path.join(joint, g)
        files[g + ".tbi"] = os.path.join(joint, g + ".tbi")
    os.makedirs(folder, exist_ok=True)
    for name, path in files.items():
        shutil.copy(path, os.path.join(folder, name))
    for name, text in INTERVAL_FILES.items():
        write(os.path.join(folder, name), text.encode())
    # Every third read name, as reads to mark duplicate.
    names = subprocess.run(f"samtools view {folder}/reads.bam | cut -f1 | sort -u", shell=True, check=True,
                           capture_output=True, text=True).stdout.split()
    write(os.path.join(folder, "names.txt"), ("# names\n" + "\n".join(names[::3]) + "\n").encode())
    # The reads as a CRAM of several containers, indexed.
    subprocess.run(f"REF_PATH=: samtools view --no-PG -C -T {folder}/ref.fa --output-fmt-option seqs_per_slice=200 "
                   f"-o {folder}/reads.cram {folder}/reads.bam && samtools index {folder}/reads.cram",
                   shell=True, check=True)
    varcal_args = ["-t", "2", "-r", "vref.fa", "--algo", "VarCal", "-v", "calls.vcf.gz", "--resource", "truth.vcf.gz",
                   "--resource_param", "truth,known=true,training=true,truth=true,prior=15", "--tranches_file",
                   "snp.tranches"]
    for a in ("QD", "MQ", "FS", "SOR"):
        varcal_args += ["--annotation", a]
    subprocess.run([binary] + varcal_args + ["recal.vcf.gz"], cwd=folder, check=True, capture_output=True)
    # The partial outputs of a Haplotyper run in two shards, one per contig,
    # for a --merge.
    contigs = [l.split("\t")[:2] for l in read(os.path.join(folder, "ref.fa.fai")).decode().splitlines()][:2]
    for k, (contig, length) in enumerate(contigs, 1):
        subprocess.run([binary, "-t", "2", "-r", "ref.fa", "-i", "reads.bam", "--shard", f"{contig}:1-{length}",
                        "--algo", "Haplotyper", f"part{k}.vcf.gz"], cwd=folder, check=True, capture_output=True)
    # VCFs in several blocks, so that one can go missing.
    for name in ["dbsnp.vcf.gz", "recal.vcf.gz", "part2.vcf.gz"] + gvcfs:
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
    rw_c = (["-t", "2", "-r", "ref.fa", "-i", "reads.cram", "--algo", "ReadWriter", "out.bam"], ["out.bam"])
    hap_c = (["-t", "2", "-r", "ref.fa", "-i", "reads.cram", "--algo", "Haplotyper", "out.vcf.gz"], ["out.vcf.gz"])
    reads = ["-t", "2", "-r", "ref.fa", "-i", "reads.bam"]
    def rw_over(path):
        return (reads + ["--interval", path, "--algo", "ReadWriter", "out.bam"], ["out.bam"])
    hs = (reads + ["--algo", "HsMetricAlgo", "--targets_list", "targets.interval_list", "--baits_list",
                   "targets.interval_list", "hs.txt"], ["hs.txt"])
    cov = (reads + ["--interval", "targets.bed", "--algo", "CoverageMetrics", "--gene_list", "refGene.txt",
                    "--omit_base_output", "cov"], ["cov.sample_gene_summary", "cov.sample_interval_summary"])
    qcal = (["-t", "2", "-r", "bref.fa", "-i", "rg.bam", "-q", "recal.table", "--algo", "ReadWriter", "out.bam"],
            ["out.bam"])
    tn = (["-t", "2", "-r", "tnref.fa", "--algo", "TNModelApply", "-m", "tn.model", "-v", "tncalls.vcf.gz",
           "out.vcf.gz"], ["out.vcf.gz"])
    dna = (["-t", "2", "-r", "dnaref.fa", "--algo", "DNAModelApply", "-m", "dna.model", "-v", "dnacalls.vcf.gz",
            "out.vcf.gz"], ["out.vcf.gz"])
    normals = [w for i in range(1, 7) for w in ("-i", f"n{i}.bam")]
    coverage = (["-t", "2", "-r", "cref.fa"] + normals + ["--algo", "CNV", "--target", "cnv_targets.bed",
                                                          "--create_coverage", "cov.tsv"], ["cov.tsv"])
    call = (["-t", "2", "-r", "cref.fa", "--algo", "CNV", "--pon", "pon.h5", "--coverage", "case.tsv", "call.out"],
            ["call.out", "call.out.tn.tsv"])
    dedup = (["-t", "2", "-i", "sim.bam", "--algo", "Dedup", "--score_info", "score.gz", "out.bam"], ["out.bam"])
    dedup_names = (reads + ["--algo", "Dedup", "--dup_read_name", "names.txt", "out.bam"], ["out.bam"])
    merge_data = (["--algo", "Somalyx", "--merge_sv_data", "out.vcf.gz", "ev.data.vcf.gz"], ["out.vcf.gz"])
    merge_mate = (["--algo", "Somalyx", "--merge_sv_mate", "out.vcf.gz", "ev.mat.vcf.gz"], ["out.vcf.gz"])
    merge_parts = (["--passthru", "--algo", "Haplotyper", "--merge", "out.vcf.gz", "part1.vcf.gz", "part2.vcf.gz"],
                   ["out.vcf.gz"])
    apply = (["-t", "2", "-r", "vref.fa", "--algo", "ApplyVarCal", "-v", "calls.vcf.gz", "--recal", "recal.vcf.gz",
              "--tranches_file", "snp.tranches", "--sensitivity", "99", "out.vcf.gz"], ["out.vcf.gz"])
    return {"bam": [rw, hap], "bam_header": [rw, hap], "bam_fields": [rw, hap], "bai": [rw, hap], "fasta": [hap],
            "fai": [hap], "vcf": [hap_d], "gvcf": [dara], "tbi": [hap_d], "idx": [hap_plain], "cram": [rw_c, hap_c],
            "crai": [rw_c, hap_c], "url": [rw],
            "bed": [rw_over("targets.bed")], "interval_list": [rw_over("targets.interval_list"), hs],
            "regions": [rw_over("regions.txt")], "refgene": [cov],
            "qcal_table": [qcal], "model": [tn], "model_dna": [dna], "cnv_targets": [coverage],
            "cnv_coverage": [call], "pon": [call], "score": [dedup], "recal": [apply], "tranches": [apply],
            "name_list": [dedup_names], "sv_data": [merge_data], "sv_mate": [merge_mate],
            "vcf_part": [merge_parts]}[kind]


def target_of(kind, gvcfs):
    return {"bam": "reads.bam", "bam_header": "reads.bam", "bam_fields": "reads.bam", "bai": "reads.bam.bai",
            "fasta": "ref.fa", "fai": "ref.fa.fai", "vcf": "dbsnp.vcf.gz", "gvcf": gvcfs[0], "tbi": "dbsnp.vcf.gz.tbi",
            "idx": "dbsnp.vcf.idx", "cram": "reads.cram",
            "crai": "reads.cram.crai", "url": "reads.bam", "bed": "targets.bed", "interval_list": "targets.interval_list", "regions": "regions.txt",
            "refgene": "refGene.txt", "qcal_table": "recal.table", "model": "tn.model",
            "model_dna": "dna.model", "cnv_targets": "cnv_targets.bed", "cnv_coverage": "case.tsv", "pon": "pon.h5",
            "score": "score.gz", "recal": "recal.vcf.gz",
            "tranches": "snp.tranches", "name_list": "names.txt", "sv_data": "ev.data.vcf.gz",
            "sv_mate": "ev.mat.vcf.gz", "vcf_part": "part2.vcf.gz"}[kind]


# Kinds whose files need the further fixtures; "model" damages a TNModelApply
# model and a DNAModelApply bundle in turn (its odd runs are "model_dna").
MORE_KINDS = ("qcal_table", "model", "cnv_targets", "cnv_coverage", "pon", "score")
# Kinds whose files the SV fixture's Somalyx run writes.
SV_KINDS = ("sv_data", "sv_mate")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary")
    ap.add_argument("fixtures", nargs="?")
    ap.add_argument("-n", type=int, default=40, help="damaged copies per kind (default 40)")
    ap.add_argument("-s", type=int, default=97, help="seed")
    ap.add_argument("-j", type=int, default=2, help="runs at once")
    ap.add_argument("--kinds", default="bam,bai,fasta,fai,vcf,gvcf,tbi,idx,cram,crai,url,bed,interval_list,regions,refgene,recal,tranches,name_list,vcf_part")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    scratch = tempfile.mkdtemp(prefix="mutation_sweep.")
    try:
        gen, joint = make_fixtures(args.fixtures or os.path.join(scratch, "fixtures"))
        varcal = make_varcal_fixture(os.path.join(args.fixtures or os.path.join(scratch, "fixtures"), "varcal"))
        clean_dir = os.path.join(scratch, "clean")
        gvcfs = prepare_inputs(clean_dir, gen, joint, varcal, binary)
        # A shorter file's index (the first half of the reads), for the index of another file.
        half = os.path.join(scratch, "half.bam")
        subprocess.run(f"samtools view -h {clean_dir}/reads.bam | head -n 600 | samtools view -b -o {half} - && "
                       f"samtools index {half}", shell=True, check=True)
        half_cram = os.path.join(scratch, "half.cram")
        subprocess.run(f"REF_PATH=: samtools view --no-PG -C -T {clean_dir}/ref.fa --output-fmt-option "
                       f"seqs_per_slice=200 -o {half_cram} {half} && samtools index {half_cram}", shell=True, check=True)
        n_refs = subprocess.run(["samtools", "view", "-H", os.path.join(clean_dir, "reads.bam")],
                                capture_output=True, text=True).stdout.count("@SQ\t")
        ctx = {"short_bai": half + ".bai", "short_crai": half_cram + ".crai", "cram_refs": n_refs}
        mutations = {"bam": bam_mutations(), "bam_header": bam_header_mutations(), "bam_fields": bam_field_mutations(),
                     "bai": bai_mutations(), "fasta": fasta_mutations(),
                     "fai": fai_mutations(), "vcf": vcf_text_mutations(), "gvcf": vcf_text_mutations(),
                     "tbi": tbi_mutations(), "idx": idx_mutations(),
                     "cram": cram_mutations(), "crai": crai_mutations(),
                     "url": url_mutations(), "bed": bed_mutations(), "interval_list": interval_list_mutations(),
                     "regions": region_mutations(), "refgene": refgene_mutations(),
                     "qcal_table": qcal_mutations(), "model": model_mutations(), "model_dna": model_mutations(),
                     "cnv_targets": cnv_target_mutations(), "cnv_coverage": cnv_coverage_mutations(),
                     "pon": binary_mutations(), "score": score_mutations(),
                     "recal": vcf_text_mutations(), "tranches": tranche_mutations(),
                     "name_list": name_list_mutations(), "sv_data": sv_evidence_mutations(),
                     "sv_mate": sv_evidence_mutations(), "vcf_part": vcf_text_mutations()}
        kinds = args.kinds.split(",")
        if any(k in MORE_KINDS for k in kinds):
            prepare_more_inputs(binary, clean_dir, make_more_fixtures(args.fixtures or os.path.join(scratch, "fixtures")))
        if any(k in SV_KINDS for k in kinds):
            prepare_sv_inputs(binary, clean_dir, args.fixtures or os.path.join(scratch, "fixtures"))
        run_kind = lambda kind, i: "model_dna" if kind == "model" and i % 2 else kind
        baselines = {}
        for kind in kinds + (["model_dna"] if "model" in kinds else []):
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
                name, op = ops[(i // 2 if kind == "model" else i) % len(ops)]
                jobs.append((kind, i, name, rng.randrange(1 << 30), op))

        def one(job):
            kind, i, name, seed, op = job
            actual = run_kind(kind, i)
            folder = os.path.join(scratch, f"{kind}_{i}")
            shutil.copytree(clean_dir, folder)
            target = os.path.join(folder, target_of(actual, gvcfs))
            server, env = None, None
            if kind == "url":  # the file stays sound; the server's answers are damaged
                server = DamagingServer(folder, op, seed)
                env = dict(os.environ, KESTROVA_HTTP_STALL_SECONDS="2")
                for var in ("http_proxy", "HTTP_PROXY"):
                    env.pop(var, None)
            else:
                write(target, op(random.Random(seed), read(target), ctx))
            if kind in ("bam_header", "bam_fields"):
                # Blocks compressed again move the records: indexed again where
                # samtools takes the damage, so that only the damage shows.
                subprocess.run(["samtools", "index", target], capture_output=True)
            if kind in ("vcf", "gvcf", "score", "recal", "sv_data", "sv_mate", "vcf_part"):
                # Indexed again where tabix takes the damage; else the old index stays.
                if subprocess.run(["tabix", "-f", "-p", "vcf", target], capture_output=True).returncode != 0:
                    shutil.copy(os.path.join(clean_dir, target_of(kind, gvcfs) + ".tbi"), target + ".tbi")
            results = []
            for r_args, outs in runs_for(actual, gvcfs):
                for o in outs:
                    if os.path.exists(os.path.join(folder, o)):
                        os.remove(os.path.join(folder, o))
                key = tuple(r_args)
                if server:
                    r_args = [server.url(a) if a == target_of(kind, gvcfs) else a for a in r_args]
                status, got, err = run(binary, r_args, [os.path.join(folder, o) for o in outs], folder, env)
                if status == "ok":
                    status = "same" if got == baselines[key] else "other"
                results.append((kind, name, seed, r_args[r_args.index("--algo") + 1], status, err))
            if server:
                server.close()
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
