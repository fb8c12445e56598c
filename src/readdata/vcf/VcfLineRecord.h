// VcfLineRecord.h: one VCF text line held for merging or sorting, and the
// order that every merge and sort of VCF lines follows.
#pragma once
#include <cstdint>
#include <cstring>

// 24 bytes; the text is not owned: it belongs to the block, buffer or line
// that holds it, NUL-terminated, newline included.
struct VcfLineRecord {
  std::int32_t contig;    // index of CHROM in the caller's contig list
  std::int32_t position;  // POS as written (1-based)
  std::int32_t length;    // bytes of the line with its newline
  std::int32_t span;      // reference bases its index entry covers
  char* text;
};

// Contig index, then position, then the whole text as unsigned bytes (a
// text that ends first is the smaller). Equal records are identical lines.
inline bool vcfLineLess(const VcfLineRecord& a, const VcfLineRecord& b) {
  if (a.contig != b.contig) return a.contig < b.contig;
  if (a.position != b.position) return a.position < b.position;
  return std::strcmp(a.text, b.text) < 0;
}

// VCF_MAX_LEN, read once per process: the size of the blocks that hold
// lines for sorting. A leading decimal with an optional K, M or G (either
// case); unset, not positive or followed by anything else: 1 MiB.
std::int32_t vcfMaxLen();
