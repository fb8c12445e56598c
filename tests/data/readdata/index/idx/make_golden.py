#!/usr/bin/env python3
"""Writes golden.vcf and the .idx files an index over it must produce.

The .idx bytes are assembled field by field from the file layout (little-endian;
strings end in one NUL). The values were worked out by hand from the records:

  offset  line
       0  ##fileformat=VCFv4.2           (21 bytes)
      21  #CHROM ... INFO                (39 bytes)
      60  chr1 101 A>G                   (21 bytes) [100, 101)
      81  chr1 16101 ACGT>A              (26 bytes) [16100, 16104)
     107  chr1 16200 C>T                 (23 bytes) [16199, 16200)
     130  chr2 41000 GA>G                (24 bytes) [40999, 41001)
     154  end of file

Contigs: chr1 (50000), chr2 (60000), chr3 (1000, no records).
The data file's modification time is set to 1500000000 s by the test.

Linear records, bins of 8000 as built:
  chr1: bins 0, 1, 2 -> 60, 81, 81; end 130; longest 4; 3 records.
  chr2: first bin 5 -> 130 (bins 0-4 repeat it); end 154; longest 2; 1 record.
Coarsened at save with threshold 100 (linear.idx):
  chr1: span 70, largest step 49, factor floor(100*70/(49*3)) = 47:
        1 bin of 376000 -> 60; end 130.
  chr2: span 24, largest step 24, factor floor(100*24/(24*1)) = 100:
        1 bin of 800000 -> 130; end 154.
Interval trees (tree.idx), one interval per contig (fewer than 600 records):
  chr1: start 101 (1-based), end 16200 (last record's end), at 60, 70 bytes.
  chr2: start 41000, end 41001, at 130, 24 bytes.
"""
import struct

LINES = [
    "##fileformat=VCFv4.2\n",
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n",
    "chr1\t101\t.\tA\tG\t.\t.\t.\n",
    "chr1\t16101\t.\tACGT\tA\t.\t.\t.\n",
    "chr1\t16200\t.\tC\tT\t.\t.\t.\n",
    "chr2\t41000\t.\tGA\tG\t.\t.\t.\n",
]


def i32(v):
    return struct.pack("<i", v)


def i64(v):
    return struct.pack("<q", v)


def cstr(s):
    return s.encode() + b"\0"


def header(index_type):
    out = i32(0x58444954) + i32(index_type) + i32(3)
    out += cstr("golden.vcf") + i64(154) + i64(1500000000000) + cstr("") + i32(0)
    props = [("DICT:chr1", "50000"), ("DICT:chr2", "60000"), ("DICT:chr3", "1000")]
    out += i32(len(props))
    for k, v in props:
        out += cstr(k) + cstr(v)
    return out


def linear(name, width, offsets, longest, count):
    out = cstr(name) + i32(width) + i32(len(offsets) - 1) + i32(longest) + i32(0) + i32(count)
    return out + b"".join(i64(o) for o in offsets)


def tree(name, intervals):
    out = cstr(name) + i32(len(intervals))
    for start1, end, pos, size in intervals:
        out += i32(start1) + i32(end) + i64(pos) + i32(size)
    return out


def main():
    data = "".join(LINES).encode()
    assert len(data) == 154
    with open("golden.vcf", "wb") as f:
        f.write(data)
    with open("linear.idx", "wb") as f:
        f.write(header(1) + i32(2) +
                linear("chr1", 376000, [60, 130], 4, 3) +
                linear("chr2", 800000, [130, 154], 2, 1))
    with open("linear_full.idx", "wb") as f:
        f.write(header(1) + i32(2) +
                linear("chr1", 8000, [60, 81, 81, 130], 4, 3) +
                linear("chr2", 8000, [130] * 6 + [154], 2, 1))
    with open("tree.idx", "wb") as f:
        f.write(header(2) + i32(2) +
                tree("chr1", [(101, 16200, 60, 70)]) +
                tree("chr2", [(41000, 41001, 130, 24)]))


if __name__ == "__main__":
    main()
