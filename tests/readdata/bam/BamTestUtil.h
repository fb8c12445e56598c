// BamTestUtil.h: builds records for the BAM tests from SAM-like pieces.
#pragma once
#include "readdata/bam/BamIndex.h"
#include "readdata/record/BamRecord.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/IOHandle.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/ShellCommand.h"

namespace bamtest {

// Writes `indexed` + ".bai" again without the bins `lost` of contig `tid`
// (an index that lost them; its windows are kept).
inline void dropBins(const std::string& indexed, int32_t tid, const std::vector<uint32_t>& lost) {
  // The kept bins go into a fresh map, and setContig then replaces the contig's entry in one step,
  // so nothing is erased while the index is being walked. With bins 0, 585 and 4681 and `lost`
  // {585}, the rewritten index holds 0 and 4681.
  BamIndex index(indexed);
  index.load(indexed);
  BamIndex::BinMap bins;
  for (const BamIndex::Bin bin : index.bins(tid))
    if (std::find(lost.begin(), lost.end(), bin.number) == lost.end())
      bins[bin.number].assign(bin.chunks.begin(), bin.chunks.end());
  // The linear windows are passed back unchanged because setContig takes bins and windows
  // together; leaving them out would test a different kind of damage.
  const auto windows = index.linear(tid);
  index.setContig(tid, bins, std::vector<uint64_t>(windows.begin(), windows.end()));
  index.writeFile(indexed + ".bai");
}

struct RecordDeleter {
  // Records come from newBamRecord, so unique_ptr has to release them through its counterpart
  // instead of plain delete.
  void operator()(bam1_t* b) const { freeBamRecord(b); }
};
using RecordPtr = std::unique_ptr<bam1_t, RecordDeleter>;

// The decompressed bytes of a BAM file.
inline std::vector<uint8_t> rawBam(const std::string& path) {
  BGZFHandle in(openIOHandle(path.c_str(), "r"), -1);
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  // Signed, so that a negative return ends the loop just as a zero does.
  ssize_t n;
  while ((n = in.read(buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

// The little-endian 32-bit word at `at` of decompressed BAM bytes.
inline uint32_t rawWord(const std::vector<uint8_t>& raw, std::size_t at) {
  // Bytes promote to int, so the top one is cast to unsigned before its shift; a value of 0x80 or
  // more would otherwise reach the sign bit. Bytes 10 01 00 00 (hex) give 272. The caller must
  // make sure that at + 3 lies inside the vector.
  return static_cast<uint32_t>(raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16 |
                               static_cast<uint32_t>(raw[at + 3]) << 24);
}

// Where the first record (its block_size) starts: after the magic, the header
// text and the reference list.
inline std::size_t firstRecordOffset(const std::vector<uint8_t>& raw) {
  // The fixed 8 bytes are the magic and the text length. With 100 bytes of header text the
  // reference count is at 108 and the first reference entry at 112.
  std::size_t at = 8 + rawWord(raw, 4);
  uint32_t nRef = rawWord(raw, at);
  at += 4;
  // Each entry is a name length, the name with its NUL, and the contig length: "chr1" takes 4 + 5
  // + 4 = 13 bytes. The right side reads the length at the old offset before `at` moves.
  for (uint32_t i = 0; i < nRef; ++i) at += 4 + rawWord(raw, at) + 4;
  return at;
}

inline std::vector<uint32_t> parseCigar(const std::string& text) {
  // Packs each operation as BAM does, length in the upper 28 bits and operation code in the low
  // four. With the BAM codes M = 0 and D = 2, "10M2D" becomes 160 and 34. Empty text gives no
  // operations.
  std::vector<uint32_t> ops;
  uint32_t n = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      n = n * 10 + static_cast<uint32_t>(c - '0');
      continue;
    }
    const char* p = std::strchr(kCigarOpLetters, c);
    if (!p) throw std::invalid_argument("bad cigar " + text);
    ops.push_back(n << 4 | static_cast<uint32_t>(p - kCigarOpLetters));
    // Without this reset the digits of the next length would be appended to the previous one.
    n = 0;
  }
  return ops;
}

// A record at `pos` with the CIGAR text and bases; qualities 30 unless given.
inline RecordPtr makeRecord(const std::string& name, int pos, const std::string& cigarText,
                            const std::string& seq, uint16_t flag = 0, std::vector<uint8_t> aux = {},
                            std::vector<uint8_t> quals = {}) {
  // Owned from the start, so the throw below does not leak the record.
  RecordPtr b(newBamRecord());
  auto cig = parseCigar(cigarText);
  // No length is passed along with the qualities, so a caller who supplies them must give one per
  // base of `seq`.
  if (quals.empty()) quals.assign(seq.size(), 30);
  if (setBamRecord(b.get(), name.c_str(), static_cast<int>(name.size()), flag, 0, pos, pos + 1, 60,
                   static_cast<int>(cig.size()), cig.data(), -1, -1, 0, static_cast<int>(seq.size()),
                   seq.c_str(), quals.data(), static_cast<int>(aux.size()), aux.data()) != 0)
    throw std::runtime_error("setBamRecord failed");
  // Recompute the bin from the real end now that the CIGAR is in place.
  b->bin = bamReg2Bin(static_cast<uint32_t>(pos), static_cast<uint32_t>(bamRefEnd(b.get())));
  return b;
}

// Aux bytes for one field: tag, type and raw little-endian value bytes.
inline std::vector<uint8_t> auxField(const char* tag, char type, const std::vector<uint8_t>& value) {
  // The value is copied without a check against the type, so its size must fit: ("NM", 'C', {5})
  // gives the four bytes N, M, C, 5.
  std::vector<uint8_t> v{static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), static_cast<uint8_t>(type)};
  v.insert(v.end(), value.begin(), value.end());
  return v;
}
inline std::vector<uint8_t> auxZ(const char* tag, const std::string& text) {
  std::vector<uint8_t> v(text.begin(), text.end());
  // A Z value has no length field; readers find its end by this NUL, so the text must not contain
  // one itself.
  v.push_back(0);
  return auxField(tag, 'Z', v);
}
inline std::vector<uint8_t> le32(uint32_t x) {
  // Shifts fix the byte order whatever the host's: 0x12345678 becomes 78 56 34 12.
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
          static_cast<uint8_t>(x >> 24)};
}
inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  // Fields are joined in argument order, which is the order an aux walk then meets them in.
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace bamtest

#include "readdata/reads/BAMRead.h"

#include <cinttypes>
#include <cstdio>

namespace bamtest {

// One aux field's value as samtools prints it ("i:5", "B:s,1,2", "f:0.5").
inline std::string samAuxValue(const uint8_t* type) {
  // `type` points at the type byte, two past the start of the field. The buffer is shared with the
  // lambda, whose results are copied into strings before they leave it.
  char buf[64];
  std::string s;
  auto num = [&](char t, const uint8_t* p) -> std::string {
    switch (t) {
      case 'c': return std::to_string(static_cast<int8_t>(p[0]));
      case 'C': return std::to_string(p[0]);
      // The cast to 16 bits restores the sign: bytes FE FF combine to 65534 and print as -2.
      case 's': return std::to_string(static_cast<int16_t>(p[0] | p[1] << 8));
      case 'S': return std::to_string(static_cast<uint16_t>(p[0] | p[1] << 8));
      // Aux values have no alignment, hence memcpy instead of a pointer cast.
      case 'i': { int32_t v; std::memcpy(&v, p, 4); return std::to_string(v); }
      case 'I': { uint32_t v; std::memcpy(&v, p, 4); return std::to_string(v); }
      case 'f': { float v; std::memcpy(&v, p, 4); std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v)); return buf; }
      default: return "?";
    }
  };
  char t = static_cast<char>(*type);
  switch (t) {
    case 'A': return std::string("A:") + static_cast<char>(type[1]);
    case 'Z': case 'H': return std::string(1, t) + ":" + reinterpret_cast<const char*>(type + 1);
    case 'f': return "f:" + num('f', type + 1);
    case 'B': {
      char sub = static_cast<char>(type[1]);
      int32_t n;
      std::memcpy(&n, type + 2, 4);
      s = std::string("B:") + sub;
      // Elements start six bytes in, after the type, the subtype and the four-byte count. For
      // subtype s with two elements they sit at offsets 6 and 8.
      int size = (sub == 's' || sub == 'S') ? 2 : (sub == 'c' || sub == 'C') ? 1 : 4;
      for (int32_t i = 0; i < n; ++i) s += "," + num(sub, type + 6 + static_cast<std::ptrdiff_t>(i) * size);
      return s;
    }
    // SAM text has a single integer type, so every width is labelled i: a C field holding 5 prints
    // as "i:5".
    default: return "i:" + num(t, type + 1);
  }
}

// The record as `samtools view` prints it.
inline std::string samLine(const bam1_t* b, const BamHeader* h) {
  auto contig = [&](int32_t tid) { return tid < 0 ? std::string("*") : std::string(h->target_names[tid]); };
  std::string s = bamName(b);
  // Stored positions count from 0 and SAM counts from 1, so an unset position of -1 prints as 0.
  s += "\t" + std::to_string(b->flag) + "\t" + contig(b->tid) + "\t" + std::to_string(b->pos + 1) + "\t" +
       std::to_string(b->mapq) + "\t";
  std::string cig;
  for (int i = 0; i < static_cast<int>(b->n_cigar); ++i)
    cig += std::to_string(cigarOpAt(bamCigar(b), i) >> 4) + kCigarOpLetters[cigarOpAt(bamCigar(b), i) & 15];
  s += (cig.empty() ? "*" : cig) + "\t";
  // The negative test must come first: a read and mate that are both unplaced have equal ids of -1
  // and would otherwise print "=" instead of "*".
  s += (b->mate_tid < 0 ? "*" : b->mate_tid == b->tid ? "=" : contig(b->mate_tid)) + "\t";
  s += std::to_string(b->mate_pos + 1) + "\t" + std::to_string(b->tlen) + "\t";
  if (b->seq_len == 0) {
    s += "*\t*";
  } else {
    std::string seq(static_cast<std::size_t>(b->seq_len), ' ');
    decodeBamBases(b, seq.data(), false);
    s += seq + "\t";
    // In BAM a first quality of 0xff means that none were stored. Otherwise 33 is added for the
    // printable form, so 40 becomes 'I'.
    if (bamQual(b)[0] == 0xff) {
      s += "*";
    } else {
      for (int i = 0; i < b->seq_len; ++i) s += static_cast<char>(bamQual(b)[i] + 33);
    }
  }
  std::vector<uint8_t*> fields;
  listAuxTags(b, fields);
  for (uint8_t* f : fields) s += "\t" + std::string(reinterpret_cast<char*>(f), 2) + ":" + samAuxValue(f + 2);
  return s;
}

// Aligned blocks ("s-e,...") and aligned pairs ("q:r,...", "-" for none) from the
// CIGAR walk over the whole read.
inline void blocksAndPairs(const bam1_t* b, std::string& blocks, std::string& pairs) {
  BAMRead r(b, nullptr, false, 0);
  blocks.clear();
  pairs.clear();
  // Both strings are already cleared, so a read without a CIGAR yields two empty results and not
  // those of an earlier call.
  if (r.cigarLen == 0) return;
  CigarBlockIter it;
  r.beginBlocks(it, r.pos, r.end, Read::SNP);
  while (r.nextBlock(it))
    blocks += (blocks.empty() ? "" : ",") + std::to_string(it.refStart) + "-" + std::to_string(it.refEnd);
  // The same iterator is started over with a wider mask, since pairs also need the insertions,
  // deletions and clips that the block list leaves out.
  r.beginBlocks(it, r.pos, r.end, Read::SNP | Read::INS | Read::DEL | Read::SOFTCLIP | Read::OTHER);
  auto add = [&](const std::string& q, const std::string& p) { pairs += (pairs.empty() ? "" : ",") + q + ":" + p; };
  while (r.nextBlock(it)) {
    int qn = it.queryEnd - it.queryStart;
    int rn = static_cast<int>(it.refEnd - it.refStart);
    // Aligned blocks advance on both sides together; other types list query bases and reference
    // positions separately. Ends are exclusive: query 0-2 aligned at 100 gives "0:100,1:101", an
    // insertion at query 2 adds "2:-", and a deletion at 102 adds "-:102".
    if (it.type == Read::SNP) {
      for (int i = 0; i < qn; ++i) add(std::to_string(it.queryStart + i), std::to_string(it.refStart + static_cast<Locus>(i)));
    } else {
      for (int i = 0; i < qn; ++i) add(std::to_string(it.queryStart + i), "-");
      for (int i = 0; i < rn; ++i) add("-", std::to_string(it.refStart + static_cast<Locus>(i)));
    }
  }
}

// Lines of a command's standard output.
inline std::vector<std::string> commandLines(const std::string& cmd) {
  std::vector<std::string> lines;
  std::istringstream text(runCommand(cmd).out);
  // A last line without a newline is still returned, and a final newline adds no empty line. The
  // exit status is not looked at here.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace bamtest
