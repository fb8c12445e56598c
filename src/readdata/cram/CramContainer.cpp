// CramContainer.cpp: reading container headers (with the CRC32 of 3.0 and
// the end-of-file container), compression headers, slice headers and slices.
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramStructs.h"

#include "base/crc/FastCrc32.h"
#include "readdata/stream/IOHandle.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

void cram_free_slice(cram_fd* fd, CramSlice* s) {
  if (!s) return;
  if (s->refFetched) cram_release_ref(fd, s->ref);
  if (!fd->spare_slice) {
    auto* spare = new CramSlice;
    spare->crecs.swap(s->crecs);
    spare->cigar.swap(s->cigar);
    spare->names.swap(s->names);
    spare->seqs.swap(s->seqs);
    spare->quals.swap(s->quals);
    spare->aux.swap(s->aux);
    spare->crecs.clear();
    spare->cigar.clear();
    spare->names.clear();
    spare->seqs.clear();
    spare->quals.clear();
    spare->aux.clear();
    fd->spare_slice = spare;
  }
  delete s;
}

void cram_free_container(cram_fd* fd, CramContainer* c) {
  if (!c) return;
  cram_free_slice(fd, c->slice.release());
  delete c;
}

// The bytes of an ITF8 value, told by its first byte.
static ssize_t itf8Size(uint8_t first) {
  return first < 0x80 ? 1 : first < 0xc0 ? 2 : first < 0xe0 ? 3 : first < 0xf0 ? 4 : 5;
}

CramContainer* cram_container_read(cram_fd* fd) {
  fd->err = 0;
  fd->error_detail.clear();
  fd->eof = 0;
  auto c = std::make_unique<CramContainer>();
  c->file_offset = fd->stream->seek(0, SEEK_CUR);
  uint32_t crc = 0;
  // 1.x stores the length as ITF8, later versions in four bytes.
  const bool v1 = fd->version < 0x200;
  uint8_t len[5];
  ssize_t got = 0;
  ssize_t want = v1 ? 1 : 4;
  while (got < want) {
    ssize_t n = fd->stream->read(len + got, static_cast<std::size_t>(want - got));
    if (n <= 0) break;
    got += n;
    if (v1 && got == 1) want = itf8Size(len[0]);
  }
  if (got < want) {
    // No further container: a clean end only after the end-of-file
    // container (1.x and 2.0 files have none).
    fd->eof = fd->empty_container || fd->version <= 0x200 ? 1 : 2;
    if (got > 0) fd->err |= kCramErrIO;
    return nullptr;
  }
  crc = static_cast<uint32_t>(fastCrc32(0, len, static_cast<std::size_t>(got)));
  if (v1)
    cram_itf8_get(len, len + got, &c->length);
  else
    c->length = static_cast<int32_t>(len[0] | len[1] << 8 | len[2] << 16 | static_cast<uint32_t>(len[3]) << 24);
  int32_t nLandmarks = 0;
  bool ok = c->length >= 0 && cram_itf8_from_stream(fd, &c->ref_seq_id, &crc) > 0 &&
            cram_itf8_from_stream(fd, &c->ref_seq_start, &crc) > 0 &&
            cram_itf8_from_stream(fd, &c->ref_seq_span, &crc) > 0 &&
            cram_itf8_from_stream(fd, &c->num_records, &crc) > 0;
  if (ok && fd->version >= 0x300) {
    ok = cram_ltf8_from_stream(fd, &c->record_counter, &crc) > 0 && cram_ltf8_from_stream(fd, &c->num_bases, &crc) > 0;
  } else if (ok && !v1) {
    int32_t rc;
    ok = cram_itf8_from_stream(fd, &rc, &crc) > 0 && cram_ltf8_from_stream(fd, &c->num_bases, &crc) > 0;
    c->record_counter = rc;
  }
  ok = ok && cram_itf8_from_stream(fd, &c->num_blocks, &crc) > 0 &&
       cram_itf8_from_stream(fd, &nLandmarks, &crc) > 0 && nLandmarks >= 0 && nLandmarks <= c->length &&
       nLandmarks < (1 << 20);
  if (ok) {
    c->landmark.resize(static_cast<std::size_t>(nLandmarks));
    for (int32_t& l : c->landmark) ok = ok && cram_itf8_from_stream(fd, &l, &crc) > 0;
  }
  if (ok && fd->version >= 0x300) {
    int32_t stored;
    ok = cram_int32_from_stream(fd, &stored) > 0;
    if (ok && !fd->ignore_crc32 && static_cast<uint32_t>(stored) != crc) {
      std::fprintf(stderr, "Container header CRC32 failure\n");
      ok = false;
    }
  }
  if (!ok) {
    fd->err |= kCramErrIO;
    fd->eof = 2;
    return nullptr;
  }
  c->offset = static_cast<int32_t>(fd->stream->seek(0, SEEK_CUR) - c->file_offset);
  c->max_slice = nLandmarks;
  // What the walk sizes and seeks by must lie inside the container, and the
  // container inside the file (CRAM 3.0 spec 7): anything else is damage.
  auto refuse = [&](const std::string& what) {
    fd->err |= kCramErrIO;
    fd->eof = 2;
    fd->error_detail = "the container at byte " + std::to_string(c->file_offset) + " " + what;
    return nullptr;
  };
  const int64_t size = fd->stream->size();
  const int64_t end = c->file_offset + c->offset + static_cast<int64_t>(c->length);
  if (size >= 0 && end > size)
    return refuse("runs " + std::to_string(end - size) + " bytes past the end of the file (" + std::to_string(size) +
                  " bytes): the file is truncated");
  if (c->num_records < 0) return refuse("holds " + std::to_string(c->num_records) + " records");
  // Counters of records and bases: a 64-bit field read as negative is damage.
  if (c->record_counter < 0 || c->num_bases < 0)
    return refuse("counts " + std::to_string(c->record_counter) + " records before it and " +
                  std::to_string(c->num_bases) + " bases in it");
  if (c->num_blocks < 0) return refuse("holds " + std::to_string(c->num_blocks) + " blocks");
  for (int32_t l : c->landmark)
    if (l < 0 || l >= c->length)
      return refuse("places a slice at byte " + std::to_string(l) + " of its " + std::to_string(c->length) + " bytes");
  // The references are known once the SAM header is read (this container
  // may be that header's).
  const auto nRefs = static_cast<int64_t>(fd->ref_names.size());
  if (fd->header && c->num_records > 0 && (c->ref_seq_id < -2 || c->ref_seq_id >= nRefs))
    return refuse("names reference id " + std::to_string(c->ref_seq_id) + ", but the file has " +
                  std::to_string(nRefs) + " references");
  // The end-of-file container (CRAM 3.0 spec 9): no records, reference -1,
  // start 4542278 ("EOF").
  fd->empty_container = c->num_records == 0 && c->ref_seq_id == -1 && c->ref_seq_start == 0x454f46;
  cram_stat_add(fd, kStatContainers, 1);
  return c.release();
}

namespace {

struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  int32_t itf8() { return number<int32_t>(cram_itf8_get); }
  int64_t ltf8() { return number<int64_t>(cram_ltf8_get); }
  // One ITF8 or LTF8 value by `get`; 0 once anything was cut short.
  template <typename T>
  T number(int (*get)(const uint8_t*, const uint8_t*, T*)) {
    T v = 0;
    int k = ok ? get(p, end, &v) : -1;
    if (k < 0) {
      ok = false;
      return 0;
    }
    p += k;
    return v;
  }
  uint8_t byte() {
    if (!ok || p >= end) {
      ok = false;
      return 0;
    }
    return *p++;
  }
  bool has(int64_t n) const { return ok && n >= 0 && n <= end - p; }
};

struct SeriesKey {
  const char* key;
  int series;
  int type;
};

const SeriesKey kSeries[] = {
    {"AP", DS_AP, E_INT}, {"BF", DS_BF, E_INT}, {"CF", DS_CF, E_INT}, {"DL", DS_DL, E_INT},
    {"FN", DS_FN, E_INT}, {"FP", DS_FP, E_INT}, {"HC", DS_HC, E_INT}, {"MF", DS_MF, E_INT},
    {"MQ", DS_MQ, E_INT}, {"NF", DS_NF, E_INT}, {"NP", DS_NP, E_INT}, {"NS", DS_NS, E_INT},
    {"PD", DS_PD, E_INT}, {"RG", DS_RG, E_INT}, {"RI", DS_RI, E_INT}, {"RL", DS_RL, E_INT},
    {"RS", DS_RS, E_INT}, {"TL", DS_TL, E_INT}, {"TN", DS_TN, E_INT}, {"TS", DS_TS, E_INT},
    {"BA", DS_BA, E_BYTE}, {"BS", DS_BS, E_BYTE}, {"FC", DS_FC, E_BYTE}, {"QS", DS_QS, E_BYTE},
    {"TC", DS_TC, E_BYTE}, {"BB", DS_BB, E_BYTE_ARRAY}, {"IN", DS_IN, E_BYTE_ARRAY},
    {"QQ", DS_QQ, E_BYTE_ARRAY}, {"SC", DS_SC, E_BYTE_ARRAY}, {"RN", DS_RN, E_BYTE_ARRAY_BLOCK},
};

const char kBases[] = "ACGTN";

}  // namespace

std::unique_ptr<CramCompressionHeader> cram_parse_compression_header(cram_fd* fd, CramBlock* b) {
  if (cram_uncompress_block(b) < 0) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  auto h = std::make_unique<CramCompressionHeader>();
  for (int i = 0; i < 5; ++i)
    for (int k = 0, j = 0; k < 5; ++k)
      if (k != i) h->substitution_matrix[i][j++] = static_cast<uint8_t>(kBases[k]);
  Cursor r{b->data, b->data + b->uncomp_size};
  auto fail = [&]() {
    fd->err |= kCramErrIO;
    return nullptr;
  };
  const bool v1 = fd->version < 0x200;
  if (v1) {
    // 1.x repeats the container's reference, span, record count and
    // landmarks here; the container header already gave them.
    for (int i = 0; i < 4; ++i) r.itf8();
    int32_t nLandmarks = r.itf8();
    if (!r.has(nLandmarks)) return fail();
    for (int32_t i = 0; i < nLandmarks; ++i) r.itf8();
    if (!r.ok) return fail();
  }

  // Preservation map.
  int32_t size = r.itf8();
  const uint8_t* start = r.p;
  if (!r.has(size)) return fail();
  int32_t n = r.itf8();
  if (n < 0) return fail();
  for (int32_t i = 0; i < n && r.ok; ++i) {
    char k0 = static_cast<char>(r.byte()), k1 = static_cast<char>(r.byte());
    if (k0 == 'R' && k1 == 'N') h->read_names_included = r.byte();
    else if (k0 == 'A' && k1 == 'P') h->AP_delta = r.byte();
    else if (k0 == 'R' && k1 == 'R') h->RR = r.byte();
    else if (k0 == 'S' && k1 == 'M') {
      for (int base = 0; base < 5; ++base) {
        uint8_t v = r.byte();
        for (int k = 0, j = 0; k < 5; ++k) {
          if (k == base) continue;
          h->substitution_matrix[base][(v >> (6 - 2 * j)) & 3] = static_cast<uint8_t>(kBases[k]);
          ++j;
        }
      }
    } else if (k0 == 'T' && k1 == 'D') {
      int32_t len = r.itf8();
      if (!r.has(len)) return fail();
      const char* td = reinterpret_cast<const char*>(r.p);
      // Lines end at each NUL; a last line without one still counts.
      for (int32_t j = 0; j < len;) {
        int32_t e = j;
        while (e < len && td[e]) ++e;
        h->tag_lines.emplace_back(td + j, td + e);
        j = e + 1;
      }
      r.p += len;
    } else if ((k0 == 'M' || k0 == 'U' || k0 == 'P') && k1 == 'I') {
      r.byte();
    } else {
      std::fprintf(stderr, "Unrecognised preservation map key %c%c\n", k0, k1);
      r.byte();
    }
  }
  if (!r.ok || r.p - start != size) return fail();

  // Data series encodings.
  size = r.itf8();
  start = r.p;
  if (!r.has(size)) return fail();
  n = r.itf8();
  if (n < 0) return fail();
  for (int32_t i = 0; i < n && r.ok; ++i) {
    char key[2] = {static_cast<char>(r.byte()), static_cast<char>(r.byte())};
    int32_t kind = r.itf8();
    if (kind == E_NULL) continue;
    int32_t psize = r.itf8();
    if (!r.has(psize)) return fail();
    const SeriesKey* sk = nullptr;
    for (const SeriesKey& s : kSeries)
      if (s.key[0] == key[0] && s.key[1] == key[1]) sk = &s;
    if (sk) {
      // 1.x stores the CRAM flags and the mate flags as single bytes.
      int type = v1 && (sk->series == DS_CF || sk->series == DS_MF) ? E_BYTE : sk->type;
      auto codec = cram_codec_from_header(kind, r.p, psize, type, fd->version);
      if (!codec) return fail();
      h->codecs[sk->series] = std::move(codec);
    } else if (!((key[0] == 'T' && key[1] == 'M') || (key[0] == 'T' && key[1] == 'V'))) {
      std::fprintf(stderr, "Unrecognised key: %.2s\n", key);
    }
    r.p += psize;
  }
  if (!r.ok || r.p - start != size) return fail();

  // Tag encodings.
  size = r.itf8();
  start = r.p;
  if (!r.has(size)) return fail();
  n = r.itf8();
  if (n < 0) return fail();
  for (int32_t i = 0; i < n && r.ok; ++i) {
    int32_t key = r.itf8();
    int32_t kind = r.itf8();
    int32_t psize = r.itf8();
    if (!r.has(psize)) return fail();
    auto codec = cram_codec_from_header(kind, r.p, psize, E_BYTE_ARRAY_BLOCK, fd->version);
    if (!codec) return fail();
    h->tag_codecs[key & 0xffffff] = std::move(codec);
    r.p += psize;
  }
  if (!r.ok || r.p - start != size) return fail();
  return h;
}

std::unique_ptr<CramSliceHeader> cram_parse_slice_header(cram_fd* fd, CramBlock* b) {
  if (b->content_type != MAPPED_SLICE && b->content_type != UNMAPPED_SLICE) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  if (cram_uncompress_block(b) < 0) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  auto h = std::make_unique<CramSliceHeader>();
  h->content_type = b->content_type;
  Cursor r{b->data, b->data + b->uncomp_size};
  if (h->content_type == MAPPED_SLICE) {
    h->ref_seq_id = r.itf8();
    h->ref_seq_start = r.itf8();
    h->ref_seq_span = r.itf8();
  }
  h->num_records = r.itf8();
  if (fd->version >= 0x300) h->record_counter = r.ltf8();
  else if (fd->version >= 0x200) h->record_counter = r.itf8();
  h->num_blocks = r.itf8();
  int32_t nIds = r.itf8();
  // Every block and content id takes at least a byte of the file.
  if (!r.ok || h->num_records < 0 || h->num_blocks < 0 || h->num_blocks > (1 << 20) || nIds < 0 ||
      !r.has(nIds)) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  h->block_content_ids.resize(static_cast<std::size_t>(nIds));
  for (int32_t& id : h->block_content_ids) id = r.itf8();
  if (h->content_type == MAPPED_SLICE) h->ref_base_id = r.itf8();
  // 1.x slices carry no reference MD5: it stays all zero, never checked.
  if (fd->version >= 0x200 && r.has(16)) {
    std::memcpy(h->md5, r.p, 16);
    r.p += 16;
  } else if (fd->version >= 0x200) {
    r.ok = false;
  }
  // Optional tags may follow in 3.0; nothing here needs them.
  if (!r.ok) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  // A slice of a reference the file does not have could be decoded against
  // none; -2 holds several, -1 unplaced reads.
  // Reads without names are named by their number in the file, which must
  // be one: a counter past 2^62 (negative when read, or a 64-bit count that
  // no file reaches) is damage.
  if (h->record_counter < 0 || h->record_counter > (int64_t{1} << 62)) {
    fd->err |= kCramErrIO;
    fd->error_detail = "a slice counts " + std::to_string(h->record_counter) + " records before it";
    return nullptr;
  }
  const auto nRefs = static_cast<int64_t>(fd->ref_names.size());
  if (h->content_type == MAPPED_SLICE && (h->ref_seq_id < -2 || h->ref_seq_id >= nRefs || h->ref_seq_span < 0)) {
    fd->err |= kCramErrIO;
    fd->error_detail = "a slice names reference id " + std::to_string(h->ref_seq_id) + " and span " +
                       std::to_string(h->ref_seq_span) + ", but the file has " + std::to_string(nRefs) + " references";
    return nullptr;
  }
  return h;
}

CramSlice* cram_slice_fetch(cram_fd* fd) {
  std::unique_ptr<CramBlock> hb(cram_block_fetch(fd));
  if (!hb) return nullptr;
  if (hb->content_type != MAPPED_SLICE && hb->content_type != UNMAPPED_SLICE) {
    std::fprintf(stderr, "Unexpected block of type %s\n", cram_content_type_name(hb->content_type));
    fd->err |= kCramErrIO;
    return nullptr;
  }
  std::unique_ptr<CramSlice> s(fd->spare_slice ? fd->spare_slice : new CramSlice);
  fd->spare_slice = nullptr;
  s->hdr = cram_parse_slice_header(fd, hb.get());
  if (!s->hdr) return nullptr;
  int minId = 0, maxId = 0;
  for (int32_t i = 0; i < s->hdr->num_blocks; ++i) {
    CramBlock* b = cram_block_fetch(fd);
    if (!b) {
      fd->err |= kCramErrIO;
      return nullptr;
    }
    s->block.emplace_back(b);
    if (b->content_type == EXTERNAL) {
      minId = std::min(minId, b->content_id);
      maxId = std::max(maxId, b->content_id);
    }
  }
  if (minId >= 0 && maxId < 1024) {
    s->blockById.assign(1024, nullptr);
    for (auto& b : s->block)
      if (b->content_type == EXTERNAL) s->blockById[static_cast<std::size_t>(b->content_id)] = b.get();
  }
  s->last_apos = s->hdr->ref_seq_start;
  // The codecs keep the blocks of the slice they last read by this number.
  static std::atomic<uint64_t> serials{0};
  s->serial = ++serials;
  return s.release();
}

int cram_read_compression_header(cram_fd* fd, CramContainer* c) {
  std::unique_ptr<CramBlock> b(cram_block_fetch(fd));
  if (!b || b->content_type != COMPRESSION_HEADER) {
    fd->err |= kCramErrIO;
    return -1;
  }
  c->comp_hdr = cram_parse_compression_header(fd, b.get());
  if (!c->comp_hdr) return -1;
  // A container stored without reference (RR false) decodes without one; the
  // user's own no_ref setting stays as it is for the others.
  c->no_ref = fd->no_ref || !c->comp_hdr->RR;
  return 0;
}
