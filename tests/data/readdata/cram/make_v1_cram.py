#!/usr/bin/env python3
"""Writes v1.cram, a CRAM 1.0 file built byte by byte from the public CRAM 1.0
layout, beside v1.sam (the records it holds), v1.fa and v1.fa.fai; and
v1mapped.cram and v1mapped.sam, the same without the unmapped record. The build
runs it into its own tree; nothing it writes is kept in the sources.

The file has its 26-byte file definition, the SAM header as a 32-bit length and
text, and one data container of one slice. What differs from 2.x and 3.0 is
exercised on purpose: the container length as ITF8 with no record counter, base
count or CRC32; the compression header that repeats the container fields; the
MI, UI and PI preservation keys and no tag dictionary; BYTE_ARRAY_STOP with a
4-byte block id; flags in the 1.x bit layout; CF and MF as single bytes; tags
as a count (TC) and per-tag names (TN); soft-clipped bases read through IN; a
slice header without record counter and MD5; no end-of-file container.

Usage: make_v1_cram.py DIR
"""
import os
import random
import struct
import sys

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)

rng = random.Random(1)
REF = "".join(rng.choice("ACGT") for _ in range(100))


def itf8(v):
    v &= 0xFFFFFFFF
    if v < 0x80:
        return bytes([v])
    if v < 0x4000:
        return bytes([0x80 | v >> 8, v & 0xFF])
    if v < 0x200000:
        return bytes([0xC0 | v >> 16, v >> 8 & 0xFF, v & 0xFF])
    if v < 0x10000000:
        return bytes([0xE0 | v >> 24, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF])
    return bytes([0xF0 | v >> 28, v >> 20 & 0xFF, v >> 12 & 0xFF, v >> 4 & 0xFF, v & 0x0F])


def block(content_type, content_id, data):
    # Raw method; 1.x blocks carry no CRC32.
    return bytes([0, content_type]) + itf8(content_id) + itf8(len(data)) + itf8(len(data)) + data


FILE_HEADER, COMPRESSION_HEADER, MAPPED_SLICE, EXTERNAL, CORE = 0, 1, 2, 4, 5


# Encodings with their parameters.
def external(block_id):
    p = itf8(block_id)
    return itf8(1) + itf8(len(p)) + p


def huffman_one(symbol):
    p = itf8(1) + itf8(symbol) + itf8(1) + itf8(0)
    return itf8(3) + itf8(len(p)) + p


def beta(offset, bits):
    p = itf8(offset) + itf8(bits)
    return itf8(6) + itf8(len(p)) + p


def byte_array_stop(stop, block_id):
    p = bytes([stop]) + struct.pack("<i", block_id)  # 4-byte block id in 1.0
    return itf8(5) + itf8(len(p)) + p


def byte_array_len(length_enc, value_enc):
    p = length_enc + value_enc
    return itf8(4) + itf8(len(p)) + p


def sized_map(entries):
    body = itf8(len(entries)) + b"".join(entries)
    return itf8(len(body)) + body


# BAM flag bits in the order of their 1.x bits 256, 128, ..., 1.
BAM_OF_CRAM1 = [(256, 0x1), (128, 0x2), (64, 0x4), (32, 0x10), (16, 0x40), (8, 0x80), (4, 0x100), (2, 0x200),
                (1, 0x400)]


def cram1_flags(bam):
    out = 0
    for cram, b in BAM_OF_CRAM1:
        if bam & b:
            out |= cram
    return out


def tag_key(name, bam_type):
    return ord(name[0]) << 16 | ord(name[1]) << 8 | ord(bam_type)


def ref(pos, n):  # 1-based
    return REF[pos - 1:pos - 1 + n]


# Content ids of the external blocks.
ID = dict(BF=1, CF=2, RL=3, AP=4, RG=5, RN=6, MF=7, NS=8, NP=9, TS=10, NF=11, TC=12, TN=13, FN=14, FC=15, FP=16,
          BS=17, IN=18, DL=19, BA=20, QS=21, XIc=22, XSlen=23, XSval=24, XTval=25)

SUB = {"A": "CGTN", "C": "AGTN", "G": "ACTN", "T": "ACGN", "N": "ACGT"}  # the default substitution matrix

# The records, each with its SAM fields and the data series that store it.
a1_seq = ref(5, 12)
a1_seq = a1_seq[:3] + SUB[a1_seq[3]][2] + a1_seq[4:]
b_seq = "GTA" + ref(20, 8) + ref(30, 5)
c_seq = ref(40, 5) + "TT" + ref(45, 5)
d_seq = "ACGTTGCA"
e_seq = ref(60, 10)


def quals(n, first):
    return "".join(chr(33 + (first + 3 * i) % 41) for i in range(n))


# name, flag, pos, mapq, cigar, rnext, pnext, tlen, seq, qual, tags (SAM text), rg index
# (1 is the header's last group, UNKNOWN, which stands for none).
records = [
    dict(name="pairA", flag=99, pos=5, mapq=60, cigar="12M", rnext="=", pnext=40, tlen=45, seq=a1_seq,
         qual=quals(12, 5), tags=["XI:i:7", "XS:Z:ab", "XT:Z:tab"], rg=1, cf=1 | 4, nf=1,
         features=[("X", 4, 2)], taglist=[("XI", "c", bytes([7])), ("XS", "Z", b"ab\0"), ("XT", "Z", b"tab\0\t")]),
    dict(name="solo", flag=73, pos=20, mapq=30, cigar="3S8M2D5M", rnext="=", pnext=20, tlen=0, seq=b_seq,
         qual=quals(16, 9), tags=["RG:Z:grp1"], rg=0, cf=1 | 2, mate=(2, 0, 20, 0),
         features=[("S", 1, b"GTA"), ("D", 12, 2)], taglist=[]),
    dict(name="pairA", flag=147, pos=40, mapq=60, cigar="5M2I5M", rnext="=", pnext=5, tlen=-45, seq=c_seq,
         qual=quals(12, 20), tags=[], rg=1, cf=1, features=[("I", 6, b"TT")], taglist=[]),
    dict(name="unplaced", flag=4, pos=50, mapq=0, cigar="*", rnext="*", pnext=0, tlen=0, seq=d_seq,
         qual=quals(8, 1), tags=[], rg=1, cf=1, features=None, taglist=[]),
    dict(name="dupqc", flag=1792, pos=60, mapq=12, cigar="10M", rnext="*", pnext=0, tlen=0, seq=e_seq,
         qual="*", tags=["XS:Z:z"], rg=-1, cf=0, features=[], taglist=[("XS", "Z", b"z\0")]),
]


def write(stem, records):
    ext = {k: bytearray() for k in ID}
    core_bits = []
    slice_start = 5
    last = slice_start
    for r in records:
        ext["BF"] += itf8(cram1_flags(r["flag"]))
        ext["CF"] += bytes([r["cf"]])  # a byte in 1.x
        ext["RL"] += itf8(len(r["seq"]))
        ext["AP"] += itf8(r["pos"] - last)
        last = r["pos"]
        ext["RG"] += itf8(r["rg"])
        ext["RN"] += r["name"].encode() + b"\t"
        if r["cf"] & 2:
            mf, ns, np_, ts = r["mate"]
            ext["MF"] += bytes([mf])  # a byte in 1.x
            ext["NS"] += itf8(ns)
            ext["NP"] += itf8(np_)
            ext["TS"] += itf8(ts)
        elif r["cf"] & 4:
            ext["NF"] += itf8(r["nf"])
        ext["TC"] += bytes([len(r["taglist"])])
        for name, t, value in r["taglist"]:
            ext["TN"] += itf8(tag_key(name, t))
            if t == "c":
                ext["XIc"] += value
            elif name == "XT":
                ext["XTval"] += value
            else:
                ext["XSlen"] += itf8(len(value))
                ext["XSval"] += value
        if r["features"] is None:  # unmapped
            ext["BA"] += r["seq"].encode()
            ext["QS"] += bytes(ord(q) - 33 for q in r["qual"])
            continue
        ext["FN"] += itf8(len(r["features"]))
        prev = 0
        for code, fpos, data in r["features"]:
            ext["FC"] += code.encode()
            ext["FP"] += itf8(fpos - prev)
            prev = fpos
            if code == "X":
                ext["BS"] += bytes([data])
            elif code in "SI":
                ext["IN"] += data + b"\t"
            elif code == "D":
                ext["DL"] += itf8(data)
        core_bits.append(format(r["mapq"], "08b"))  # MQ: BETA, 8 bits in CORE
        if r["cf"] & 1:
            ext["QS"] += bytes(ord(q) - 33 for q in r["qual"])

    bits = "".join(core_bits)
    bits += "0" * (-len(bits) % 8)
    core = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

    series = [
        ("BF", external(ID["BF"])), ("CF", external(ID["CF"])), ("RL", external(ID["RL"])), ("AP", external(ID["AP"])),
        ("RG", external(ID["RG"])), ("RN", byte_array_stop(ord("\t"), ID["RN"])), ("MF", external(ID["MF"])),
        ("NS", external(ID["NS"])), ("NP", external(ID["NP"])), ("TS", external(ID["TS"])), ("NF", external(ID["NF"])),
        ("TC", external(ID["TC"])), ("TN", external(ID["TN"])), ("FN", external(ID["FN"])), ("FC", external(ID["FC"])),
        ("FP", external(ID["FP"])), ("BS", external(ID["BS"])), ("IN", byte_array_stop(ord("\t"), ID["IN"])),
        ("DL", external(ID["DL"])), ("BA", external(ID["BA"])), ("QS", external(ID["QS"])), ("MQ", beta(0, 8)),
        # Never read: a constant series costs no bits.
        ("RS", huffman_one(0)),
    ]
    tags = [
        itf8(tag_key("XI", "c")) + external(ID["XIc"]),
        itf8(tag_key("XS", "Z")) + byte_array_len(external(ID["XSlen"]), external(ID["XSval"])),
        # A string with its NUL, then the stop byte (tab); the block id in the
        # 1.0 form.
        itf8(tag_key("XT", "Z")) + byte_array_stop(ord("\t"), ID["XTval"]),
    ]
    span = 69 - slice_start + 1
    preservation = [b"MI" + bytes([1]), b"UI" + bytes([1]), b"PI" + bytes([1]), b"RN" + bytes([1]), b"AP" + bytes([1])]

    data_blocks = [block(CORE, 0, core)] + [block(EXTERNAL, ID[k], bytes(v)) for k, v in ext.items()]
    slice_header = (itf8(0) + itf8(slice_start) + itf8(span) + itf8(len(records)) + itf8(len(data_blocks)) +
                    itf8(len(ID)) + b"".join(itf8(ID[k]) for k in ID) + itf8(-1))
    slice_part = block(MAPPED_SLICE, 0, slice_header) + b"".join(data_blocks)


    def compression_header(landmark):
        body = (itf8(0) + itf8(slice_start) + itf8(span) + itf8(len(records)) + itf8(1) + itf8(landmark) +
                sized_map(preservation) + sized_map([k.encode() + e for k, e in series]) + sized_map(tags))
        return block(COMPRESSION_HEADER, 0, body)


    # The landmark is the compression header's own size, which holds the landmark.
    landmark = 0
    while len(compression_header(landmark)) != landmark:
        landmark = len(compression_header(landmark))
    comp = compression_header(landmark)
    blocks = comp + slice_part
    container = (itf8(len(blocks)) + itf8(0) + itf8(slice_start) + itf8(span) + itf8(len(records)) +
                 itf8(2 + len(data_blocks)) + itf8(1) + itf8(landmark)) + blocks

    header = ("@HD\tVN:1.4\tSO:coordinate\n@SQ\tSN:chr1\tLN:%d\n@RG\tID:grp1\tSM:s1\n@RG\tID:UNKNOWN\tSM:UNKNOWN\n"
              % len(REF))
    definition = b"CRAM" + bytes([1, 0]) + (stem + ".cram").encode().ljust(20, b"\0")
    with open(os.path.join(OUT, stem + ".cram"), "wb") as f:
        f.write(definition + struct.pack("<i", len(header)) + header.encode() + container)

    with open(os.path.join(OUT, stem + ".sam"), "w") as f:
        f.write(header)
        for r in records:
            fields = [r["name"], str(r["flag"]), "chr1", str(r["pos"]), str(r["mapq"]), r["cigar"], r["rnext"],
                      str(r["pnext"]), str(r["tlen"]), r["seq"], r["qual"]] + r["tags"]
            f.write("\t".join(fields) + "\n")


write("v1", records)
# The same without the unmapped record, for a peer reader that takes 1.x
# unmapped records for mapped ones.
write("v1mapped", [r for r in records if r["features"] is not None])

with open(os.path.join(OUT, "v1.fa"), "w") as f:
    f.write(">chr1\n" + "\n".join(REF[i:i + 60] for i in range(0, len(REF), 60)) + "\n")
with open(os.path.join(OUT, "v1.fa.fai"), "w") as f:
    f.write("chr1\t%d\t6\t60\t61\n" % len(REF))
