// CramContainerEncode.cpp: a filled container into its encoded form (records
// converted and counted, encodings chosen from the histograms, slices
// encoded and compressed, compression and slice headers built), writing it
// whole or in two steps, and renumbering appended containers.
#include "readdata/cram/CramEncode.h"

#include "base/crc/FastCrc32.h"
#include "readdata/cram/CramEncodeSlice.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/record/BamRecord.h"
#include "readdata/stream/IOHandle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// ITF8 takes one to five bytes, so buf has room for the longest form and only the bytes used are
// appended: 127 takes one byte, 128 takes two, and a negative value such as -1 or -2 takes all
// five.
void putItf8(std::vector<uint8_t>& v, int32_t x) {
  uint8_t buf[5];
  v.insert(v.end(), buf, buf + cram_itf8_to_buffer(buf, x));
}

// LTF8 is the 64-bit counterpart and takes up to nine bytes, hence the larger buffer.
void putLtf8(std::vector<uint8_t>& v, int64_t x) {
  uint8_t buf[9];
  v.insert(v.end(), buf, buf + cram_ltf8_to_buffer(buf, x));
}

// The data series in the order their encodings are written, with their
// content ids and value types.
struct Series {
  const char* key;
  int id;
};
// buildCompressionHeader walks this table and skips a series without a codec. encodeContainer
// makes none for TC, TN, QQ, TM and TV, so these entries write nothing.
const Series kSeriesOrder[] = {
    {"BF", ID_BF}, {"CF", ID_CF}, {"RL", ID_RL}, {"AP", ID_AP}, {"RG", ID_RG}, {"MF", ID_MF}, {"NS", ID_NS},
    {"NP", ID_NP}, {"TS", ID_TS}, {"NF", ID_NF}, {"TC", ID_TC}, {"TN", ID_TN}, {"TL", ID_TL}, {"FN", ID_FN},
    {"FC", ID_FC}, {"FP", ID_FP}, {"BS", ID_BS}, {"IN", ID_IN}, {"DL", ID_DL}, {"BA", ID_BA}, {"BB", ID_BB},
    {"MQ", ID_MQ}, {"RN", ID_RN}, {"QS", ID_QS}, {"QQ", ID_QQ}, {"RI", ID_RI}, {"SC", ID_SC}, {"RS", ID_RS},
    {"PD", ID_PD}, {"HC", ID_HC}, {"TM", ID_TM}, {"TV", ID_TV},
};

// These are the series encodeContainer gives an E_BYTE codec and encodeSliceRecords writes value
// by value. The two places must agree, because a byte codec is handed a pointer to one byte and
// the others a pointer to an int32_t.
bool isByteSeries(int id) { return id == ID_FC || id == ID_BA || id == ID_BS; }

// The fixed description of a tag's values by its type (all in external blocks).
bool describeTag(int32_t key, int version, const CramEncodeState* e, std::vector<uint8_t>& out) {
  // A key packs the two name characters and the type into its low three bytes: tag NM of type C is
  // 0x4E4D43, which splits into 'N', 'M' and 'C'.
  char type = static_cast<char>(key & 0xff);
  uint8_t name[2] = {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8)};
  // Fixed-size values find their block through tag_ids, with ID_AUX for a key that has no entry
  // there. Types B, Z and H take theirs from cram_tag_block instead, by name and type.
  auto fixed = [&](uint8_t size) {
    auto it = e->tag_ids.find(key);
    const uint8_t id = static_cast<uint8_t>(it != e->tag_ids.end() ? it->second : ID_AUX);
    const uint8_t d[] = {4, 9, 3, 4, 1, size, 1, 0, 1, 1, id};
    out.insert(out.end(), d, d + sizeof d);
  };
  switch (type) {
    case 'A': case 'c': case 'C': fixed(1); return true;
    case 's': case 'S': fixed(2); return true;
    case 'i': case 'I': case 'f': fixed(4); return true;
    case 'B': {
      const uint8_t id = static_cast<uint8_t>(cram_tag_block(name, type));
      const uint8_t d[] = {4, 6, 1, 1, id, 1, 1, id};
      out.insert(out.end(), d, d + sizeof d);
      return true;
    }
    case 'Z': case 'H': {
      const uint8_t id = static_cast<uint8_t>(cram_tag_block(name, type));
      // Below version 2.0 the block id takes four bytes, low byte first; from 2.0 on it takes one.
      if (version < 0x200) {
        const uint8_t d[] = {5, 5, 9, id, 0, 0, 0};
        out.insert(out.end(), d, d + sizeof d);
      } else {
        const uint8_t d[] = {5, 2, 9, id};
        out.insert(out.end(), d, d + sizeof d);
      }
      return true;
    }
    // An unknown type makes buildCompressionHeader return null, which fails the whole container.
    default:
      std::fprintf(stderr, "Unsupported SAM aux type '%c'\n", type);
      return false;
  }
}

// Appends three maps in a fixed order: preservation, data series, tags. Each is a byte size, an
// entry count and then the entries. The caller owns the returned block; null means an unsupported
// tag type or a block that could not take the bytes.
CramBlock* buildCompressionHeader(cram_fd* fd, CramEncodeState* e, const TagDictionary& td,
                                  std::unique_ptr<CramCodec>* codecs) {
  std::vector<uint8_t> out;
  // Preservation map: TD, RR (only when the reference is not required), SM, RN, AP.
  std::vector<uint8_t> entries;
  int count = 0;
  entries.push_back('T');
  entries.push_back('D');
  putItf8(entries, static_cast<int32_t>(td.td.size()));
  entries.insert(entries.end(), td.td.begin(), td.td.end());
  ++count;
  if (fd->embed_ref || fd->no_ref) {
    entries.insert(entries.end(), {'R', 'R', 0});
    ++count;
  }
  entries.insert(entries.end(), {'S', 'M', 0x1b, 0x1b, 0x1b, 0x1b, 0x1b});
  entries.insert(entries.end(), {'R', 'N', 1});
  // This flag has to match what encodeSliceRecords puts for AP: 1 means differences from the
  // previous start, 0 means absolute positions. A mismatch would shift the reads when they are
  // decoded.
  entries.insert(entries.end(), {'A', 'P', static_cast<uint8_t>(e->in_order)});
  count += 3;
  std::vector<uint8_t> n;
  putItf8(n, count);
  // The size covers the count's own bytes too, so the count is encoded first, into n. With a
  // 3-byte tag dictionary and no RR, the entries take 6 + 7 + 3 + 3 = 19 bytes and the size
  // written is 20.
  putItf8(out, static_cast<int32_t>(entries.size() + n.size()));
  out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), entries.begin(), entries.end());

  // Data-series encodings.
  entries.clear();
  count = 0;
  for (const Series& s : kSeriesOrder) {
    if (!codecs[s.id]) continue;
    // Below 2.0 these four series are left out of the map even when they have a codec, as SC
    // always does.
    if (fd->version < 0x200 && (s.id == ID_SC || s.id == ID_RS || s.id == ID_PD || s.id == ID_HC)) continue;
    cram_codec_store(codecs[s.id].get(), entries, s.key, fd->version);
    ++count;
  }
  // The extra 1 is the count itself: the table has 32 entries, so the count stays below 128 and
  // fits one ITF8 byte.
  putItf8(out, static_cast<int32_t>(entries.size() + 1));
  putItf8(out, count);
  out.insert(out.end(), entries.begin(), entries.end());

  // Tag encodings.
  entries.clear();
  count = 0;
  for (const auto& kv : e->tag_keys) {
    putItf8(entries, kv.first);
    if (!describeTag(kv.first, fd->version, e, entries)) return nullptr;
    ++count;
  }
  n.clear();
  putItf8(n, count);
  putItf8(out, static_cast<int32_t>(entries.size() + n.size()));
  out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), entries.begin(), entries.end());

  CramBlock* b = cram_block_create(COMPRESSION_HEADER, 0);
  // Held until the container is written (a shard's until the merge): no
  // more room than it takes.
  if (cram_block_reserve(b, out.size() + 1) < 0 || cram_block_append(b, out.data(), out.size()) < 0) {
    delete b;
    return nullptr;
  }
  b->uncomp_size = b->comp_size = static_cast<int32_t>(b->byte);
  if (fd->verbose) std::fprintf(stderr, "Wrote compression block header in %d bytes\n", b->uncomp_size);
  return b;
}

}  // namespace

// The slice header block (CRAM 3.0 spec 8.5).
static CramBlock* encodeSliceHeader(cram_fd* fd, const CramSliceHeader* h) {
  std::vector<uint8_t> v;
  // Only an estimate to avoid regrowth: eight values and the content ids at five bytes each, plus
  // 16 for the MD5. The vector still grows if a long record counter needs more.
  v.reserve(16 + 5 * (8 + static_cast<std::size_t>(h->num_blocks)));
  putItf8(v, h->ref_seq_id);
  putItf8(v, h->ref_seq_start);
  putItf8(v, h->ref_seq_span);
  putItf8(v, h->num_records);
  // Below 2.0 the header has no record counter, 2.x stores it in 32 bits, and 3.0 on stores the
  // full 64 bits.
  if (fd->version >= 0x300) putLtf8(v, h->record_counter);
  else if (fd->version >= 0x200) putItf8(v, static_cast<int32_t>(h->record_counter));
  putItf8(v, h->num_blocks);
  putItf8(v, static_cast<int32_t>(h->block_content_ids.size()));
  for (int32_t id : h->block_content_ids) putItf8(v, id);
  putItf8(v, h->ref_base_id);
  if (fd->version >= 0x200) v.insert(v.end(), h->md5, h->md5 + 16);
  CramBlock* b = cram_block_create(MAPPED_SLICE, 0);
  if (cram_block_reserve(b, v.size() + 1) < 0 || cram_block_append(b, v.data(), v.size()) < 0) {
    delete b;
    return nullptr;
  }
  b->uncomp_size = b->comp_size = static_cast<int32_t>(b->byte);
  return b;
}

namespace {

// Writes one slice's records through the chosen codecs.
int encodeSliceRecords(cram_fd* fd, CramEncodeState* e, SliceWork& w, const CramSliceHeader& h,
                       std::unique_ptr<CramCodec>* codecs) {
  auto put = [&](int id, int32_t v) {
    CramCodec* c = codecs[id].get();
    if (!c) return -1;
    if (isByteSeries(id)) {
      uint8_t byte = static_cast<uint8_t>(v);
      return c->encode_values(c, &byte, 1);
    }
    return c->encode_values(c, &v, 1);
  };
  // The first difference is taken from the slice's own start. For a slice at 1000 with reads at
  // 1000, 1004 and 1010, AP gets 0, 4 and 6. In a multi-reference slice the start is 0, so the
  // first read's difference is its full position.
  int32_t prevStart = h.ref_seq_start;
  for (const EncRecord& r : w.recs) {
    if (put(ID_BF, r.bam_flags & 0xfff) < 0 || put(ID_CF, r.cf_bits) < 0) return -1;
    // The record carries its own reference id only in a multi-reference slice (-2); otherwise the
    // slice header gives it for all records.
    if (h.ref_seq_id == -2 && put(ID_RI, r.ref_id) < 0) return -1;
    if (put(ID_RL, r.len) < 0) return -1;
    if (put(ID_AP, e->in_order ? r.start_pos - prevStart : r.start_pos) < 0) return -1;
    prevStart = r.start_pos;
    if (put(ID_RG, r.read_group) < 0) return -1;
    // A detached record stores its mate's fields in full. One whose mate follows in the slice
    // stores only the gap to it, and a record with neither flag stores nothing about a mate.
    if (r.cf_bits & CRAM_FLAG_DETACHED) {
      if (put(ID_MF, r.mate_bits) < 0 || put(ID_NS, r.mate_ref) < 0 || put(ID_NP, r.mate_start) < 0 ||
          put(ID_TS, r.template_len) < 0)
        return -1;
    } else if (r.cf_bits & CRAM_FLAG_MATE_DOWNSTREAM) {
      if (put(ID_NF, r.mate_gap) < 0) return -1;
    }
    if (put(ID_TL, r.tag_line) < 0) return -1;
    // Flag 4 marks an unmapped read. It has no features and no mapping quality, so its bases go
    // out one by one, unless it has no sequence, and the rest of the loop body is skipped.
    if (r.bam_flags & 4) {
      if (!(r.cf_bits & CRAM_FLAG_NO_SEQ))
        for (int32_t i = 0; i < r.len; ++i)
          if (put(ID_BA, static_cast<uint8_t>(w.bases[static_cast<std::size_t>(r.bases_offset + i)])) < 0) return -1;
      continue;
    }
    if (put(ID_FN, r.feature_count) < 0) return -1;
    // Feature positions are differences within one record, so prev restarts at 0 for each read:
    // features at 5, 9 and 9 are written as 5, 4 and 0.
    int32_t prev = 0;
    for (int32_t k = 0; k < r.feature_count; ++k) {
      const EncFeature& f = w.feats[static_cast<std::size_t>(r.first_feature + k)];
      if (put(ID_FC, static_cast<uint8_t>(f.code)) < 0 || put(ID_FP, f.pos - prev) < 0) return -1;
      prev = f.pos;
      int rc = 0;
      switch (f.code) {
        case 'B': rc = put(ID_BA, f.a); break;
        case 'i': rc = put(ID_BA, f.a); break;
        case 'X': rc = put(ID_BS, f.a); break;
        case 'D': rc = put(ID_DL, f.a); break;
        case 'N': rc = put(ID_RS, f.a); break;
        case 'H': rc = put(ID_HC, f.a); break;
        case 'P': rc = put(ID_PD, f.a); break;
        // Here f.a is an offset into w.bases and f.b a length, while the cases above use f.a as
        // the value itself. The BB codec exists only from 3.0 on, so this code fails the slice in
        // earlier versions.
        case 'b': {
          CramCodec* c = codecs[ID_BB].get();
          rc = c ? c->encode_values(c, w.bases.data() + f.a, f.b) : -1;
          break;
        }
        // Nothing more is put for these three codes; FC and FP are all this pass writes for them.
        case 'I': case 'Q': case 'S': break;
        default:
          std::fprintf(stderr, "unhandled feature code %c\n", f.code);
          return -1;
      }
      if (rc < 0) return -1;
    }
    if (put(ID_MQ, r.map_qual) < 0) return -1;
  }
  return 0;
}

int encodeContainer(cram_fd* fd, CramContainer* c);

}  // namespace

// On success the slices, compression header, landmarks and length are ready to be written. Call it
// once per filled container: the record pass gives the record storage away, so a second call would
// find no records.
int cram_encode_container(cram_fd* fd, CramContainer* c) {
  int rc = encodeContainer(fd, c);
  // A failed container still holds its reference window: give it back, or
  // the segment stays held for the rest of the run.
  if (rc < 0 && c->enc && c->enc->window_bases) {
    cram_release_ref(fd, c->enc->window_bases);
    c->enc->window_bases = nullptr;
  }
  return rc;
}

namespace {

int encodeContainer(cram_fd* fd, CramContainer* c) {
  CramEncodeState* e = c->enc.get();
  if (!e) return -1;
  if (cram_prepare_slice_ref(fd, c, 0, 0) < 0) return -1;
  TagDictionary td;
  // Both vectors run parallel to e->slices. The work is split in two passes because the codecs and
  // the tag dictionary serve the whole container: every record must be counted before the first
  // slice can be encoded.
  std::vector<SliceWork> works(e->slices.size());
  std::vector<CramSliceHeader> headers(e->slices.size());
  const bool mixed = e->mixed_refs != 0;

  // Record pass: convert and count every record.
  int index = 0;
  for (std::size_t si = 0; si < e->slices.size(); ++si) {
    SliceWork& w = works[si];
    w.delta_base = e->slices[si].delta_base;
    const int n = e->slices[si].record_count;
    w.recs.reserve(static_cast<std::size_t>(n));
    // The bulky buffers get their final size at once: grown by doubling they
    // end up to half empty and leave their smaller steps behind as holes.
    std::size_t bases = 0, kept = 0, longest = 0, names = 0;
    for (int k = 0; k < n; ++k) {
      const bam1_t* b = e->records[static_cast<std::size_t>(index + k)];
      const std::size_t len = static_cast<std::size_t>(std::max(b->seq_len, 0));
      bases += len;
      if (cram_keeps_bases(fd, b)) kept += len;
      longest = std::max(longest, len);
      names += b->name_len;
    }
    // (An append that fills a block exactly still grows it: one byte spare,
    // and a little for the qualities of read features.)
    w.bases.reserve(kept + longest);
    if (bases && cram_block_reserve(w.block(ID_QS), bases + bases / 32 + 1) < 0) return -1;
    if (names && cram_block_reserve(w.block(ID_RN), names + 1) < 0) return -1;
    // A lastRef of -3 means no run is open yet, since -1 and -2 are already in use as reference
    // ids. Runs are stored as triples of reference, start and length: reads at 100-150 and 120-180
    // on reference 0, then 5-55 on reference 1, give {0, 100, 81} and {1, 5, 51}.
    int32_t lastRef = -3, runStart = 0, runEnd = 0;
    std::vector<int32_t>& runs = headers[si].block_content_ids;  // scratch for the runs below
    runs.clear();
    for (int k = 0; k < n; ++k, ++index) {
      const bam1_t* b = e->records[static_cast<std::size_t>(index)];
      // In a mixed container the window follows the reads from one reference to the next; reads
      // without a reference leave it as it is. The pointer is cleared before the new window is
      // requested, so that a failure there does not make cram_encode_container release the old one
      // again.
      if (mixed && !fd->no_ref && b->tid >= 0 && b->tid != e->window_ref) {
        cram_release_ref(fd, e->window_bases);
        e->window_bases = nullptr;
        if (cram_prepare_slice_ref(fd, c, index, 1) < 0) return -1;
      }
      if (cram_encode_record(fd, c, e, w, td, b, k) < 0) return -1;
      // The slice's runs of one reference, for its index lines.
      const EncRecord& r = w.recs.back();
      // An end before the start is raised to the start, so a run covers at least one base.
      int32_t end = std::max(r.end_pos, r.start_pos);
      if (r.ref_id != lastRef) {
        if (lastRef != -3) runs.insert(runs.end(), {lastRef, runStart, runEnd - runStart + 1});
        lastRef = r.ref_id;
        runStart = r.start_pos;
        runEnd = end;
      } else {
        runStart = std::min(runStart, r.start_pos);
        runEnd = std::max(runEnd, end);
      }
    }
    if (lastRef != -3) runs.insert(runs.end(), {lastRef, runStart, runEnd - runStart + 1});
    CramSliceHeader& h = headers[si];
    h.num_records = n;
    if (mixed) {
      h.ref_seq_id = -2;
      h.ref_seq_start = 0;
      h.ref_seq_span = 0;
    } else {
      // index has already moved past this slice, so index - n is its first record. The span counts
      // both ends: 101 to 200 gives 100. An empty slice gets reference -1 with start and span 0.
      h.ref_seq_id = n ? e->records[static_cast<std::size_t>(index - n)]->tid : -1;
      h.ref_seq_start = n ? w.min_start : 0;
      h.ref_seq_span = n ? w.max_end - w.min_start + 1 : 0;
    }
  }
  // The record storage goes back to the stream for the next container.
  {
    std::lock_guard<std::mutex> lock(fd->spare_mutex);
    fd->spare_records.push_back(std::move(e->records));
  }
  // A moved-from vector may hold anything, so it is emptied explicitly.
  e->records.clear();

  CramStats& ri = e->st(ID_RI);
  cram_stats_encoding(fd, &ri);
  if (ri.nvals > 1 && fd->verbose) std::fprintf(stderr, "Multi-ref container\n");

  // Encodings from the histograms.
  std::unique_ptr<CramCodec> codecs[ID_COUNT];
  // Each codec is chosen from the counts of the whole container and shared by its slices, which is
  // why only the targets change from slice to slice below.
  auto choose = [&](int id, int type) {
    CramStats& st = e->st(id);
    int kind = cram_stats_encoding(fd, &st);
    codecs[id] = cram_codec_for_encoding(kind, &st, type, nullptr, fd->version);
  };
  for (int id : {ID_BF, ID_CF, ID_RG, ID_MQ, ID_NS, ID_MF, ID_TS, ID_NP, ID_NF, ID_RL, ID_FN, ID_FP, ID_DL, ID_TL,
                 ID_RI, ID_RS, ID_PD, ID_HC})
    choose(id, E_INT);
  for (int id : {ID_FC, ID_BA, ID_BS}) choose(id, E_BYTE);
  // In sorted order AP holds small differences and the histogram picks the code. Otherwise it
  // holds absolute positions, and a fixed-width code over 0 to max_start is used without looking
  // at the histogram.
  if (e->in_order) {
    choose(ID_AP, E_INT);
  } else {
    int32_t range[2] = {0, e->max_start};
    codecs[ID_AP] = cram_codec_for_encoding(E_BETA, nullptr, E_INT, range, fd->version);
  }
  if (fd->version >= 0x300) {
    int32_t p[] = {E_EXTERNAL, ID_BB_LEN, E_EXTERNAL, ID_BB};
    codecs[ID_BB] = cram_codec_for_encoding(E_BYTE_ARRAY_LEN, nullptr, E_BYTE_ARRAY, p, fd->version);
  }
  {
    // encodeSliceRecords never puts values through these four codecs. They are needed so that the
    // compression header describes the blocks the record pass filled.
    int32_t sc[] = {0, ID_SC}, in[] = {0, ID_IN}, rn[] = {0, ID_RN}, qs[] = {ID_QS};
    codecs[ID_SC] = cram_codec_for_encoding(E_BYTE_ARRAY_STOP, nullptr, E_BYTE_ARRAY, sc, fd->version);
    codecs[ID_IN] = cram_codec_for_encoding(E_BYTE_ARRAY_STOP, nullptr, E_BYTE_ARRAY, in, fd->version);
    codecs[ID_RN] = cram_codec_for_encoding(E_BYTE_ARRAY_STOP, nullptr, E_BYTE_ARRAY, rn, fd->version);
    codecs[ID_QS] = cram_codec_for_encoding(E_EXTERNAL, nullptr, E_BYTE, qs, fd->version);
  }

  // Slice pass.
  const int L = fd->level;
  int full = kMethodGzip | kMethodGzipRle;
  if (fd->use_bzip2) full |= kMethodBzip2;
  if (fd->use_rans) full |= kMethodRans0 | kMethodRans1;
  if (fd->use_lzma) full |= kMethodLzma;
  // Up to level 5 the fast set drops plain gzip, bzip2 and LZMA, leaving run-length gzip and, if
  // enabled, rANS. Above level 5 both sets are the same.
  const int fast = L > 5 ? full : full & ~(kMethodGzip | kMethodBzip2 | kMethodLzma);
  c->num_records = 0;
  c->slices.clear();
  for (std::size_t si = 0; si < works.size(); ++si) {
    SliceWork& w = works[si];
    if (fd->verbose) std::fprintf(stderr, "Encode slice %d\n", static_cast<int>(si));
    auto slice = std::make_unique<CramSlice>();
    slice->hdr = std::make_unique<CramSliceHeader>(headers[si]);
    CramSliceHeader* h = slice->hdr.get();
    // The record pass parked the runs in block_content_ids. They must be moved out and the list
    // cleared before the real content ids are added, or the header would list run values as
    // blocks.
    slice->runs = h->block_content_ids;
    h->block_content_ids.clear();
    h->content_type = MAPPED_SLICE;
    // Each slice starts where the one before it ended: with a container counter of 20000 and
    // slices of 5000 records, the counters are 20000, 25000 and so on.
    h->record_counter = c->record_counter + c->num_records;
    c->num_records += h->num_records;

    std::unique_ptr<CramBlock> slots[ID_COUNT];
    // window_bases starts at ref_start, so a slice at 1101 in a window from 1001 copies from
    // offset 100. Only a slice on a single reference can embed it.
    if (fd->embed_ref && h->ref_seq_id >= 0 && e->window_bases && h->ref_seq_span > 0) {
      slots[ID_EMBED_REF].reset(cram_block_create(EXTERNAL, ID_EMBED_REF));
      if (cram_block_append(slots[ID_EMBED_REF].get(), e->window_bases + (h->ref_seq_start - e->ref_start),
                            static_cast<std::size_t>(h->ref_seq_span)) < 0)
        return -1;
      h->ref_base_id = ID_EMBED_REF;
    } else {
      h->ref_base_id = -1;
    }
    slots[ID_CORE].reset(cram_block_create(CORE, 0));
    // The codecs outlive the slice but its blocks do not, so every target is set again before
    // records are encoded. External and stop codecs get their own block, a length-and-values codec
    // gets two, and all others share the core block.
    for (int id = ID_BF; id <= ID_QQ; ++id) {
      CramCodec* codec = codecs[id].get();
      if (!codec) continue;
      if (codec->kind == E_EXTERNAL || codec->kind == E_BYTE_ARRAY_STOP) {
        slots[id].reset(cram_block_create(EXTERNAL, id));
        codec->block_id = id;
        codec->target = slots[id].get();
      } else if (codec->kind == E_BYTE_ARRAY_LEN) {
        int second = -1;
        int first = cram_codec_block_id(codec, &second);
        slots[first].reset(cram_block_create(EXTERNAL, first));
        slots[second].reset(cram_block_create(EXTERNAL, second));
        codec->length_codec->target = slots[first].get();
        codec->value_codec->target = slots[second].get();
      } else {
        codec->target = slots[ID_CORE].get();
      }
    }
    if (encodeSliceRecords(fd, e, w, *h, codecs) < 0) return -1;
    // Blocks filled in the record pass replace the empty ones created above. This has to come
    // after encodeSliceRecords, since replacing a block frees the one its codec still points at;
    // the next slice sets the target anew.
    for (int id = ID_AUX; id < ID_COUNT; ++id)
      if (id != ID_EMBED_REF && (id <= ID_SC || id >= ID_TAG) && w.blocks[id]) slots[id] = std::move(w.blocks[id]);
    for (auto& b : slots)
      if (b) b->uncomp_size = static_cast<int32_t>(b->byte);

    // A missing block or one that is no longer RAW is left alone, so the calls below run from
    // specific to general and the last sweep handles only what is left. The statistics in
    // e->methods are kept per id and carry over between slices.
    auto pack = [&](int id, int methods, int level, bool stats) {
      if (!slots[id] || slots[id]->method != RAW) return 0;
      return cram_block_pack(fd, slots[id].get(), stats ? &e->methods[id] : nullptr, methods, level);
    };
    CramBlock* core = slots[ID_CORE].get();
    core->uncomp_size = static_cast<int32_t>(core->byte);
    if (L > 5 && core->uncomp_size > 500 && cram_block_pack(fd, core, nullptr, kMethodGzip, 1) < 0) return -1;
    if (pack(ID_IN, full, L, true) < 0) return -1;
    if (L == 1) {
      if (pack(ID_QS, fast, 1, true) < 0) return -1;
      for (int id = ID_AUX; id < ID_TAG_END; ++id)
        if ((id <= ID_OTHER_STR || id >= ID_TAG) && pack(id, full, 1, true) < 0) return -1;
    } else if (L >= 2) {
      // Level 2 keeps the bulky qualities and bases at level 1.
      for (int id : {ID_QS, ID_BA, ID_BB})
        if (pack(id, full, L == 2 ? 1 : L, true) < 0) return -1;
      for (int id = ID_AUX; id < ID_TAG_END; ++id)
        if ((id <= ID_OTHER_STR || id >= ID_TAG) && pack(id, full, L, true) < 0) return -1;
    }
    // Names gain most from a deeper search: two libdeflate levels up cost
    // little and pack them 2.5% smaller.
    if (pack(ID_RN, full & ~(kMethodRans0 | kMethodGzipRle), std::min(L + 2, 12), true) < 0) return -1;
    if (pack(ID_NS, full, L, true) < 0) return -1;
    // The result is dropped on purpose: a failed attempt in this sweep does not fail the
    // container.
    for (int id = 1; id < ID_COUNT; ++id) (void)pack(id, fast, L, true);
    for (auto& b : slots)
      if (b && b->method == RAW) b->comp_size = b->uncomp_size = static_cast<int32_t>(b->byte);

    // The core block goes first and is kept even when empty, while empty external blocks are
    // dropped. So num_blocks is one more than the number of content ids.
    slice->block.push_back(std::move(slots[ID_CORE]));
    for (int id = 1; id < ID_COUNT; ++id) {
      if (!slots[id] || slots[id]->uncomp_size == 0) continue;
      h->block_content_ids.push_back(id);
      slice->block.push_back(std::move(slots[id]));
    }
    h->num_blocks = static_cast<int32_t>(slice->block.size());

    // The MD5 of the slice's reference span (zeros when there is none).
    std::memset(h->md5, 0, 16);
    if (fd->version >= 0x200 && h->ref_seq_id >= 0 && !mixed && !fd->no_ref && e->window_bases &&
        h->ref_seq_span > 0) {
      // The digest covers only bases the window really holds. With ref_start 1001, window_got 5000
      // and a slice at 5901 spanning 200, from is 4900 and len is cut to 100.
      int64_t from = h->ref_seq_start - e->ref_start;
      int64_t len = std::min<int64_t>(h->ref_seq_span, e->window_got - from);
      if (from >= 0 && len > 0)
        EVP_Digest(e->window_bases + from, static_cast<std::size_t>(len), h->md5, nullptr, EVP_md5(), nullptr);
    }
    // Built last, because it contains the block count, content ids, reference block id and MD5
    // settled above.
    slice->hdr_block.reset(encodeSliceHeader(fd, h));
    if (!slice->hdr_block) return -1;
    c->slices.push_back(std::move(slice));
  }

  // Compression header, landmarks and totals.
  c->comp_hdr_block.reset(buildCompressionHeader(fd, e, td, codecs));
  if (!c->comp_hdr_block) return -1;
  c->landmark.clear();
  // Offsets count from the end of the container header. With a compression header of 300 bytes and
  // two slices of 40 + 5000 bytes each, the landmarks are 300 and 5340 and the length is 10380.
  int32_t offset = cram_block_stored_size(c->comp_hdr_block.get(), fd->version);
  c->num_blocks = 1;
  for (auto& s : c->slices) {
    c->landmark.push_back(offset);
    offset += cram_block_stored_size(s->hdr_block.get(), fd->version);
    for (auto& b : s->block) offset += cram_block_stored_size(b.get(), fd->version);
    c->num_blocks += 1 + s->hdr->num_blocks;
  }
  c->length = offset;
  if (mixed || ri.nvals > 1) {
    c->ref_seq_id = -2;
    c->ref_seq_start = 0;
    c->ref_seq_span = 0;
  } else if (!c->slices.empty()) {
    // The start comes from the first slice, the end from whichever slice reaches furthest: 1000 +
    // 500 and 1400 + 300 give an end of 1700 and a span of 700. The sums are 64-bit so that they
    // cannot overflow.
    const CramSliceHeader* first = c->slices.front()->hdr.get();
    c->ref_seq_id = first->ref_seq_id;
    c->ref_seq_start = first->ref_seq_start;
    int64_t end = static_cast<int64_t>(first->ref_seq_start) + first->ref_seq_span;
    for (auto& s : c->slices) end = std::max<int64_t>(end, static_cast<int64_t>(s->hdr->ref_seq_start) + s->hdr->ref_seq_span);
    c->ref_seq_span = static_cast<int32_t>(end - c->ref_seq_start);
  }
  cram_release_ref(fd, e->window_bases);
  e->window_bases = nullptr;
  return 0;
}

}  // namespace

// The container header (CRAM 3.0 spec 7), with its CRC32 from 3.0 on.
static int writeContainerHeader(cram_fd* fd, CramContainer* c) {
  std::vector<uint8_t> v;
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(c->length) >> (8 * i)));
  putItf8(v, c->ref_seq_id);
  putItf8(v, c->ref_seq_start);
  putItf8(v, c->ref_seq_span);
  putItf8(v, c->num_records);
  if (fd->version >= 0x300) {
    putLtf8(v, c->record_counter);
  } else {
    putItf8(v, static_cast<int32_t>(c->record_counter));
  }
  putLtf8(v, c->num_bases);
  putItf8(v, c->num_blocks);
  putItf8(v, static_cast<int32_t>(c->landmark.size()));
  for (int32_t l : c->landmark) putItf8(v, l);
  if (fd->version >= 0x300) {
    uint32_t crc = static_cast<uint32_t>(fastCrc32(0, v.data(), static_cast<uint32_t>(v.size())));
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  }
  return cram_write_bytes(fd, v.data(), v.size());
}

// The write order must stay the one encodeContainer summed the landmarks in: compression header,
// then each slice's header followed by its blocks.
int cram_emit_container(cram_fd* fd, CramContainer* c) {
  if (writeContainerHeader(fd, c) < 0 || cram_write_block(fd, c->comp_hdr_block.get()) < 0) return -1;
  for (auto& s : c->slices) {
    if (cram_write_block(fd, s->hdr_block.get()) < 0) return -1;
    for (auto& b : s->block)
      if (cram_write_block(fd, b.get()) < 0) return -1;
  }
  return fd->stream->flush() < 0 ? cram_write_failed(fd) : 0;
}

// First of the two steps: writes only the slices' data blocks and notes their byte count in
// data_size, measured from the stream position. The blocks and the encode state are then freed
// while the headers stay in memory, so the container must be finished with cram_emit_container_to,
// not cram_emit_container.
int cram_emit_slices(cram_fd* fd, CramContainer* c) {
  for (auto& s : c->slices) {
    int64_t before = fd->stream->seek(0, SEEK_CUR);
    for (auto& b : s->block)
      if (cram_write_block(fd, b.get()) < 0) return -1;
    s->data_size = static_cast<int32_t>(fd->stream->seek(0, SEEK_CUR) - before);
    s->block.clear();
  }
  c->enc.reset();
  return fd->stream->flush() < 0 ? cram_write_failed(fd) : 0;
}

// Second step: writes the headers from memory and copies each slice's data from src. src must
// stand at the first slice's data, with the slices in the order cram_emit_slices wrote them, since
// it is read straight through. Returns -1 when the output fails and -2 when src does.
int cram_emit_container_to(cram_fd* fd, CramContainer* c, IOHandle* src) {
  if (writeContainerHeader(fd, c) < 0 || cram_write_block(fd, c->comp_hdr_block.get()) < 0) return -1;
  std::vector<uint8_t> buf(16384);
  for (auto& s : c->slices) {
    if (cram_write_block(fd, s->hdr_block.get()) < 0) return -1;
    for (int64_t left = s->data_size; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      // A read gives fewer bytes only at the end: the part is cut short, or
      // failed (its stream says why), not the output.
      if (src->read(buf.data(), n) != static_cast<ssize_t>(n)) return -2;
      if (cram_write_bytes(fd, buf.data(), n) < 0) return -1;
      left -= static_cast<int64_t>(n);
    }
  }
  return fd->stream->flush() < 0 ? cram_write_failed(fd) : 0;
}

// Gives the container and its slices the next record numbers of fd and advances fd's counter, so
// containers must be renumbered in the order they are written, and before their headers go out.
int cram_renumber_container(cram_fd* fd, CramContainer* c) {
  c->record_counter = fd->record_counter;
  int32_t change = 0;
  for (std::size_t i = 0; i < c->slices.size(); ++i) {
    CramSlice* s = c->slices[i].get();
    // The counter has a variable length, so a rebuilt header may change size. A landmark moves
    // only by the changes of earlier slices, which is why it is adjusted before change is updated:
    // if two headers each grow by one byte, the landmarks move by 0 and 1 and the length by 2.
    c->landmark[i] += change;
    s->hdr->record_counter = fd->record_counter;
    fd->record_counter += s->hdr->num_records;
    int32_t old = cram_block_stored_size(s->hdr_block.get(), fd->version);
    std::unique_ptr<CramBlock> b(encodeSliceHeader(fd, s->hdr.get()));
    if (!b) return -1;
    s->hdr_block = std::move(b);
    change += cram_block_stored_size(s->hdr_block.get(), fd->version) - old;
  }
  c->length += change;
  return 0;
}

int cram_container_slice_count(const CramContainer* c) { return static_cast<int>(c->slices.size()); }

// Gives the index data for slice i: one entry per run of a reference, with the slice's byte offset
// and size. The offsets come from the landmarks, so ask after any renumbering. A bad index returns
// -1 and leaves out untouched.
int cram_slice_runs(const CramContainer* c, int i, std::vector<CramSliceRun>& out) {
  if (i < 0 || i >= static_cast<int>(c->slices.size())) return -1;
  const CramSlice* s = c->slices[static_cast<std::size_t>(i)].get();
  int32_t offset = c->landmark[static_cast<std::size_t>(i)];
  // A slice ends where the next one starts, and the last ends at the container's length: with
  // landmarks 300 and 5340 and length 10380, both sizes are 5040.
  int32_t size = i + 1 < static_cast<int>(c->landmark.size()) ? c->landmark[static_cast<std::size_t>(i) + 1] - offset
                                                                 : c->length - offset;
  out.clear();
  if (s->hdr->ref_seq_id != -2) {
    out.push_back({s->hdr->ref_seq_id, s->hdr->ref_seq_start, s->hdr->ref_seq_span, offset, size});
    return 0;
  }
  // A multi-reference slice gives one entry per stored triple, all with the same offset and size,
  // because the slice can only be read as a whole.
  for (std::size_t k = 0; k + 2 < s->runs.size(); k += 3)
    out.push_back({s->runs[k], s->runs[k + 1], s->runs[k + 2], offset, size});
  return 0;
}
