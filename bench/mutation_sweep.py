#!/usr/bin/env python3
"""mutation_sweep.py: damages the inputs of a small slice one way at a time and
tells, per kind of input, how a kestrova binary takes each damaged copy.

usage: bench/mutation_sweep.py [-n PER_KIND] [-s SEED] [-j JOBS] [--kinds k,k] KESTROVA [FIXTURE_DIR]

The slice is the Genotyper fixture (reference, reads, dbSNP) and the joint
fixture's gVCFs, made with the tests' own scripts into FIXTURE_DIR (a scratch
folder by default; reused when it holds them). Kinds: bam, bai, fasta, fai,
vcf (the dbSNP known sites of a Haplotyper -d run) and gvcf (one input of a
DARAreded run). BAM and .bai damage runs both ReadWriter and the Haplotyper.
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

    return [("bit", flip), ("random_word", word), ("truncated", truncate), ("of_cut_file", other_file)]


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
    def flip(rng, data, ctx):
        out = bytearray(data)
        at = rng.randrange(len(out))
        out[at] ^= 1 << rng.randrange(8)
        return bytes(out)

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
             "cref.fa": f"{cnv}/ref.fa", "cref.fa.fai": f"{cnv}/ref.fa.fai", "targets.bed": f"{cnv}/targets.bed",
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
    make(["-r", "cref.fa"] + normals + ["--algo", "CNV", "--target", "targets.bed", "--create_pon", "pon.h5"])
    os.remove(os.path.join(folder, "pon.h5.targetWeights"))
    make(["-r", "cref.fa", "-i", "n1.bam", "--algo", "CNV", "--target", "targets.bed", "--create_coverage", "case.tsv"])
    make(["-i", "sim.bam", "--algo", "LocusCollector", "score.gz"])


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
    qcal = (["-t", "2", "-r", "bref.fa", "-i", "rg.bam", "-q", "recal.table", "--algo", "ReadWriter", "out.bam"],
            ["out.bam"])
    tn = (["-t", "2", "-r", "tnref.fa", "--algo", "TNModelApply", "-m", "tn.model", "-v", "tncalls.vcf.gz",
           "out.vcf.gz"], ["out.vcf.gz"])
    dna = (["-t", "2", "-r", "dnaref.fa", "--algo", "DNAModelApply", "-m", "dna.model", "-v", "dnacalls.vcf.gz",
            "out.vcf.gz"], ["out.vcf.gz"])
    normals = [w for i in range(1, 7) for w in ("-i", f"n{i}.bam")]
    coverage = (["-t", "2", "-r", "cref.fa"] + normals + ["--algo", "CNV", "--target", "targets.bed",
                                                          "--create_coverage", "cov.tsv"], ["cov.tsv"])
    call = (["-t", "2", "-r", "cref.fa", "--algo", "CNV", "--pon", "pon.h5", "--coverage", "case.tsv", "call.out"],
            ["call.out", "call.out.tn.tsv"])
    dedup = (["-t", "2", "-i", "sim.bam", "--algo", "Dedup", "--score_info", "score.gz", "out.bam"], ["out.bam"])
    return {"bam": [rw, hap], "bai": [rw, hap], "fasta": [hap], "fai": [hap], "vcf": [hap_d], "gvcf": [dara],
            "qcal_table": [qcal], "model": [tn], "model_dna": [dna], "cnv_targets": [coverage],
            "cnv_coverage": [call], "pon": [call], "score": [dedup]}[kind]


def target_of(kind, gvcfs):
    return {"bam": "reads.bam", "bai": "reads.bam.bai", "fasta": "ref.fa", "fai": "ref.fa.fai",
            "vcf": "dbsnp.vcf.gz", "gvcf": gvcfs[0], "qcal_table": "recal.table", "model": "tn.model",
            "model_dna": "dna.model", "cnv_targets": "targets.bed", "cnv_coverage": "case.tsv", "pon": "pon.h5",
            "score": "score.gz"}[kind]


# Kinds whose files need the further fixtures; "model" damages a TNModelApply
# model and a DNAModelApply bundle in turn (its odd runs are "model_dna").
MORE_KINDS = ("qcal_table", "model", "cnv_targets", "cnv_coverage", "pon", "score")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary")
    ap.add_argument("fixtures", nargs="?")
    ap.add_argument("-n", type=int, default=40, help="damaged copies per kind (default 40)")
    ap.add_argument("-s", type=int, default=97, help="seed")
    ap.add_argument("-j", type=int, default=2, help="runs at once")
    ap.add_argument("--kinds", default="bam,bai,fasta,fai,vcf,gvcf")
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
                     "qcal_table": qcal_mutations(), "model": model_mutations(), "model_dna": model_mutations(),
                     "cnv_targets": cnv_target_mutations(), "cnv_coverage": cnv_coverage_mutations(),
                     "pon": binary_mutations(), "score": score_mutations()}
        kinds = args.kinds.split(",")
        if any(k in MORE_KINDS for k in kinds):
            prepare_more_inputs(binary, clean_dir, make_more_fixtures(args.fixtures or os.path.join(scratch, "fixtures")))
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
            write(target, op(random.Random(seed), read(target), ctx))
            if kind in ("vcf", "gvcf", "score"):
                # Indexed again where tabix takes the damage; else the old index stays.
                if subprocess.run(["tabix", "-f", "-p", "vcf", target], capture_output=True).returncode != 0:
                    shutil.copy(os.path.join(clean_dir, target_of(kind, gvcfs) + ".tbi"), target + ".tbi")
            results = []
            for r_args, outs in runs_for(actual, gvcfs):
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
