// LongCigar.cpp: the placeholder CIGAR and CG tag of BAM records with more
// than 65,535 operations, taken apart on reading and made on writing.
#include "readdata/record/LongCigar.h"

#include "readdata/record/BamRecord.h"
#include "readdata/stream/LittleEndian.h"

#include <cstring>

namespace {

// The CG field's bytes before its values: tag, 'B', element type, count.
constexpr int64_t kCgHead = 8;
// The largest length one CIGAR operation holds (28 bits).
constexpr int64_t kMaxOpLength = (int64_t{1} << 28) - 1;

int64_t refLength(const bam1_t* b) {
  int64_t ref = 0;
  const uint32_t* c = bamCigar(b);
  for (uint32_t i = 0; i < b->n_cigar; ++i) {
    const uint32_t w = cigarOpAt(c, static_cast<int>(i));
    if (cigarConsumesRef(w & 15)) ref += w >> 4;
  }
  return ref;
}

}  // namespace

bool restoreLongCigar(bam1_t* b) {
  // htslib's test, so that a record reads here as every htslib tool reads it:
  // a placed record whose first operation soft-clips the whole read (0S for a
  // read stored without bases), with a CG tag of no fewer operations than the
  // CIGAR it would replace. A CG that holds fewer is no long CIGAR.
  if (b->n_cigar == 0 || b->tid < 0 || b->pos < 0 || b->seq_len < 0) return false;
  const uint32_t first = cigarOpAt(bamCigar(b), 0);
  if ((first & 15) != kCigarSoftClip || (first >> 4) != static_cast<uint32_t>(b->seq_len)) return false;
  uint8_t* type = findAuxTag(b, "CG");
  if (!type || type[0] != 'B' || (type[1] != 'I' && type[1] != 'i')) return false;
  const uint32_t n = loadLE32(type + 2);
  if (n == 0 || n < b->n_cigar) return false;
  // Checked aux fields hold all n values. The record only shrinks: the aux
  // fields lose the whole field (8 + 4n bytes), the CIGAR grows by 4n less
  // what it held.
  std::vector<uint8_t> ops(type + 6, type + 6 + 4 * static_cast<std::size_t>(n));
  deleteAuxTag(b, type);
  uint8_t* cigar = b->data + b->name_len;
  const std::size_t held = 4 * static_cast<std::size_t>(b->n_cigar);
  const std::size_t tail = static_cast<std::size_t>(b->data_len - b->name_len) - held;
  std::memmove(cigar + ops.size(), cigar + held, tail);
  std::memcpy(cigar, ops.data(), ops.size());
  b->n_cigar = n;
  b->data_len = static_cast<int32_t>(b->name_len + ops.size() + tail);
  return true;
}

int64_t bamStoredDataLength(const bam1_t* b) {
  // Two operations instead of n_cigar, and the CG field of kCgHead + 4 n_cigar bytes.
  return b->n_cigar <= kMaxBamCigarOps ? b->data_len : int64_t{b->data_len} + 8 + kCgHead;
}

bool storeLongCigar(const bam1_t* b, bam1_t& core, std::vector<uint8_t>& data) {
  const int64_t ref = refLength(b);
  if (ref > kMaxOpLength || b->seq_len > kMaxOpLength) return false;
  core = *b;
  core.data = nullptr;
  core.n_cigar = 2;
  // An index and a region query place the record by its real alignment.
  core.bin = bamReg2Bin(static_cast<uint32_t>(b->pos), static_cast<uint32_t>(bamSpanEnd(b)));
  const std::size_t cigarBytes = 4 * static_cast<std::size_t>(b->n_cigar);
  const uint8_t* cigar = b->data + b->name_len;
  const uint8_t* afterCigar = cigar + cigarBytes;
  const uint8_t* end = b->data + b->data_len;
  data.clear();
  data.reserve(static_cast<std::size_t>(bamStoredDataLength(b)));
  data.insert(data.end(), static_cast<const uint8_t*>(b->data), cigar);
  uint8_t word[4];
  storeLE32(word, static_cast<uint32_t>(b->seq_len) << 4 | kCigarSoftClip);
  data.insert(data.end(), word, word + 4);
  storeLE32(word, static_cast<uint32_t>(ref) << 4 | kCigarRefSkip);
  data.insert(data.end(), word, word + 4);
  data.insert(data.end(), afterCigar, end);
  const uint8_t head[4] = {'C', 'G', 'B', 'I'};
  data.insert(data.end(), head, head + 4);
  storeLE32(word, b->n_cigar);
  data.insert(data.end(), word, word + 4);
  data.insert(data.end(), cigar, afterCigar);
  return true;
}
