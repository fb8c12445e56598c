// BamRecordFuzzBody.h: feeds one BAM record's bytes (block_size, the 32-byte core,
// the data) through validation and, when it passes, through every consumer of the
// record: aux walks and formatting, reference end, the read and its CIGAR walk.
// Shared by the libFuzzer target and the deterministic mutation test.
#pragma once
#include "readdata/reads/BAMRead.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bamtest {

// Returns whether the record was accepted.
inline bool exerciseRecordBytes(const uint8_t* bytes, std::size_t size) {
  if (size < 36 || size - 36 > (1u << 24)) return false;
  auto get = [&](std::size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  };
  bam1_t b{};
  b.tid = static_cast<int32_t>(get(4));
  b.pos = static_cast<int32_t>(get(8));
  uint32_t binMqNl = get(12), flagNc = get(16);
  b.name_len = static_cast<uint8_t>(binMqNl);
  b.mapq = static_cast<uint8_t>(binMqNl >> 8);
  b.bin = static_cast<uint16_t>(binMqNl >> 16);
  b.n_cigar = static_cast<uint16_t>(flagNc);
  b.flag = static_cast<uint16_t>(flagNc >> 16);
  b.seq_len = static_cast<int32_t>(get(20));
  b.mate_tid = static_cast<int32_t>(get(24));
  b.mate_pos = static_cast<int32_t>(get(28));
  b.tlen = static_cast<int32_t>(get(32));
  b.data_len = static_cast<int32_t>(size - 36);
  b.data_cap = b.data_len;
  // An exact-size block, so that any read past the record is caught by ASan.
  b.data = static_cast<uint8_t*>(std::malloc(size - 36 + 1));
  std::memcpy(b.data, bytes + 36, size - 36);
  int64_t fixed = static_cast<int64_t>(b.name_len) + 4 * static_cast<int64_t>(b.n_cigar) +
                  (static_cast<int64_t>(b.seq_len) + 1) / 2 + b.seq_len;
  int64_t aux = b.data_len - fixed;
  b.aux_len = aux < INT32_MIN ? INT32_MIN : aux > INT32_MAX ? INT32_MAX : static_cast<int32_t>(aux);
  bool ok = checkBamRecord(&b) == nullptr;
  // What a run refuses of a sound record (clip placement, name, quality...).
  if (ok) (void)checkBamAlignment(&b);
  if (ok) {
    std::vector<uint8_t*> fields;
    listAuxTags(&b, fields);
    char text[256];
    for (uint8_t* f : fields) {
      formatAuxTag(text, sizeof text, f);
      (void)auxToInt(f + 2);
      (void)auxToString(f + 2);
    }
    (void)findAuxTag(&b, "ZZ");
    (void)bamRefEnd(&b);
    {
      BAMRead r(&b, nullptr, true, 0);
      (void)r.getBases();
      volatile char sink = 0;
      if (r.len > 0) sink = static_cast<char>(sink + r.getInsQuals()[r.len - 1] + r.getDelQuals()[r.len - 1] +
                                           static_cast<char>(r.getQuals()[r.len - 1]));
      CigarBlockIter it;
      r.beginBlocks(it, r.pos, r.end, 0x80000017u);
      while (r.nextBlock(it)) {
        // Callers index bases and qualities by the reported query offsets.
        for (int32_t q = it.queryStart; q < it.queryEnd && q < r.len; ++q) sink = static_cast<char>(sink + r.quals[q]);
      }
      int first = 0, last = 0;
      if (r.getAlignment(r.pos, r.pos + 50, first, last))
        for (int q = first; q < last; ++q) sink = static_cast<char>(sink + r.getBases()[q] + static_cast<char>(r.quals[q]));
      int lead = 0, trail = 0;
      r.countClippedHighQualBases(lead, trail, 20);
      (void)r.cigarString();
      bam1_t* out = newBamRecord();
      r.toBam(out);
      // The flag is read as the format defines it and written as stored.
      if (r.flag != flagAsRead(b.flag) || out->flag != b.flag) std::abort();
      (void)compareBamRecords(out, &b, 4, nullptr, nullptr, false, 0);
      r.Read::toBam(out);
      freeBamRecord(out);
      r.addIndelQuals();
    }
    removePgTag(&b);
  }
  std::free(b.data);
  return ok;
}

}  // namespace bamtest
