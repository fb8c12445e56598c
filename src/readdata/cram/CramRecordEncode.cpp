// CramRecordEncode.cpp: one BAM record into its CRAM form inside a slice:
// fields, read features against the reference, variable-length data straight
// into the slice's blocks, auxiliary tags with the tag dictionary, mates
// within the slice, and every value into the container's histograms.
#include "readdata/cram/CramEncodeSlice.h"

#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramHeader.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/record/BamRecord.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kBamBases[] = "=ACMGRSVTWYHKDBN";

char asciiUpper(char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// Appends the record's `len` bases as letters, two from each packed byte.
void unpackBases(const bam1_t* b, int len, std::string& out) {
  static const auto kPairs = [] {
    std::array<std::array<char, 2>, 256> t{};
    for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = {kBamBases[v >> 4], kBamBases[v & 15]};
    return t;
  }();
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(len));
  char* dst = out.data() + at;
  const uint8_t* packed = bamSeq(b);
  for (int i = 0; i + 1 < len; i += 2) std::memcpy(dst + i, kPairs[packed[i >> 1]].data(), 2);
  if (len & 1) dst[len - 1] = kBamBases[packed[len >> 1] >> 4];
}

int baseIndex(char b) {
  switch (b) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    case 'N': return 4;
    default: return -1;
  }
}

// The substitution code of `read` against reference row `row` (A C G T, 4
// for anything else) under the fixed matrix CGTN AGTN ACTN ACGN ACGT: the
// read base's rank among the four bases other than the row's.
int substitutionCode(int row, int read) { return read < row ? read : read - 1; }

struct Encoder {
  cram_fd* fd;
  CramEncodeState* e;
  SliceWork& s;
  EncRecord& r;

  void feature(int32_t pos, char code, int32_t a = 0, int32_t b = 0) {
    int32_t prev = r.feature_count ? s.feats.back().pos : 0;
    s.feats.push_back({pos, code, a, b});
    ++r.feature_count;
    cram_stats_put(&e->st(ID_FC), static_cast<uint8_t>(code));
    cram_stats_put(&e->st(ID_FP), pos - prev);
  }
  int quality(uint8_t q) {
    cram_stats_put(&e->st(ID_QS), q);
    return cram_block_append(s.block(ID_QS), &q, 1);
  }
  // The `len` bases from read position `qp` of an insertion or soft clip
  // into block `id`, N where the read holds fewer bases, then a NUL.
  int stretch(int id, const char* seq, int64_t qp, uint32_t len) {
    CramBlock* block = s.block(id);
    const int64_t held = std::clamp<int64_t>(r.len - qp, 0, len);
    if (held > 0 && cram_block_append(block, seq + qp, static_cast<std::size_t>(held)) < 0) return -1;
    const uint8_t n = 'N', nul = 0;
    for (int64_t i = held; i < len; ++i)
      if (cram_block_append(block, &n, 1) < 0) return -1;
    return cram_block_append(block, &nul, 1);
  }
};

// The MD and NM the decoder will make for `b` from the reference, by its
// rules: a reference N never matches, and a read base past the contig's end,
// which the record below stores as a base of its own (there is nothing to
// compare it with), is left out of both. False when they cannot be worked
// out here.
bool expectedMdNm(cram_fd* fd, const CramEncodeState* e, const bam1_t* b, std::string& md, int64_t& nm) {
  if (fd->no_ref || (b->flag & 4) || b->n_cigar == 0 || b->seq_len == 0 || !e->window_bases ||
      e->window_ref != b->tid || b->tid < 0 || b->tid >= static_cast<int>(fd->ref_lengths.size()))
    return false;
  const int64_t contigLen = fd->ref_lengths[static_cast<std::size_t>(b->tid)];
  // A read that starts past its contig has no reference to be decoded
  // against: a decoder may make no tags for it at all.
  if (b->pos >= contigLen) return false;
  const int64_t winFirst = e->ref_start, winLast = static_cast<int64_t>(e->ref_start) + e->window_got - 1;
  bool ok = true;
  // The reference base at 0-based p; 0 past the contig's end.
  auto refAt = [&](int64_t p) -> char {
    if (p >= contigLen) return 0;
    if (p + 1 < winFirst || p + 1 > winLast) {
      ok = false;
      return 'N';
    }
    return e->window_bases[p + 1 - winFirst];
  };
  md.clear();
  nm = 0;
  int64_t run = 0, rp = b->pos, qp = 0;
  const uint32_t* cigar = bamCigar(b);
  for (int k = 0; k < static_cast<int>(b->n_cigar) && ok; ++k) {
    uint32_t w = cigarOpAt(cigar, k), op = w & 15, len = w >> 4;
    switch (op) {
      case kCigarMatch: case kCigarEqual: case kCigarDiff:
        for (uint32_t i = 0; i < len; ++i, ++rp, ++qp) {
          char rb = refAt(rp);
          if (!rb) continue;
          char up = static_cast<char>(rb & ~0x20);
          char qb = qp < b->seq_len ? kBamBases[bamBaseCode(b, static_cast<int>(qp))] : 'N';
          if (up != 'N' && up == static_cast<char>(qb & ~0x20)) {
            ++run;
            continue;
          }
          md += std::to_string(run);
          md += rb;
          run = 0;
          ++nm;
        }
        break;
      case kCigarIns: nm += len; qp += len; break;
      case kCigarSoftClip: qp += len; break;
      case kCigarDel:
        md += std::to_string(run);
        md += '^';
        for (uint32_t i = 0; i < len; ++i, ++rp) {
          char rb = refAt(rp);
          md += rb ? rb : 'N';
        }
        run = 0;
        nm += len;
        break;
      case kCigarRefSkip: rp += len; break;
      default: break;
    }
  }
  md += std::to_string(run);
  return ok;
}

// The tags of `b` into the slice's blocks and one tag-dictionary line.
// Returns -1 (nothing of the record's tags left behind) on a tag that
// cannot be encoded; *rg receives the value of an RG:Z tag that names a
// read group of the header (such a tag is dropped: the read-group series
// carries it).
int encodeAux(cram_fd* fd, CramEncodeState* e, SliceWork& s, TagDictionary& td, const bam1_t* b, EncRecord& r,
              const char** rg) {
  *rg = nullptr;
  // MD and NM are left to the decoder only where it makes them again exactly.
  // What it would make is worked out at the first MD or NM tag: many records
  // carry neither.
  std::string md;
  int64_t nm = 0;
  int derivable = -1;
  auto mdNmDerivable = [&]() {
    if (derivable < 0) derivable = expectedMdNm(fd, e, b, md, nm) ? 1 : 0;
    return derivable == 1;
  };
  const uint8_t* p = bamAux(b);
  const uint8_t* end = p + b->aux_len;
  std::string line;
  // Undo data: block fills before this record's tags.
  std::size_t before[ID_COUNT];
  auto isTagBlock = [](int id) { return (id >= ID_AUX && id <= ID_OTHER_STR) || (id >= ID_TAG && id < ID_TAG_END); };
  for (int id = 0; id < ID_COUNT; ++id) before[id] = isTagBlock(id) && s.blocks[id] ? s.blocks[id]->byte : 0;
  auto undo = [&]() {
    for (int id = 0; id < ID_COUNT; ++id)
      if (isTagBlock(id) && s.blocks[id]) s.blocks[id]->byte = before[id];
    return -1;
  };
  std::vector<int32_t> keys;
  while (p < end) {
    if (end - p < 3) return undo();
    const uint8_t* tag = p;
    char type = static_cast<char>(p[2]);
    int64_t size = auxValueSize(p + 2, end);
    if (size < 0) return undo();
    const uint8_t* v = p + 3;
    p += 3 + size;
    if (tag[0] == 'R' && tag[1] == 'G' && type == 'Z' && fd->header &&
        cram_header_find_read_group(fd->header, reinterpret_cast<const char*>(v)) >= 0) {
      *rg = reinterpret_cast<const char*>(v);
      continue;
    }
    // Kept verbatim (as any tag) when the decoder would not make the same
    // again, and always without a reference.
    if (tag[0] == 'M' && tag[1] == 'D' && type == 'Z' && mdNmDerivable() && md == reinterpret_cast<const char*>(v))
      continue;
    if (tag[0] == 'N' && tag[1] == 'M' && std::strchr("cCsSiI", type) && mdNmDerivable() && auxToInt(v - 1) == nm)
      continue;
    int rc = 0;
    switch (type) {
      case 'A': case 'c': case 'C': case 's': case 'S': case 'i': case 'I': case 'f': {
        int32_t key = tag[0] << 16 | tag[1] << 8 | static_cast<uint8_t>(type);
        rc = cram_block_append(s.block(cram_fixed_tag_block(e, key)), v, static_cast<std::size_t>(size));
        break;
      }
      case 'Z': case 'H': {
        int id = cram_tag_block(tag, type);
        // The text with its NUL, then the stop byte (a tab).
        uint8_t tab = '\t';
        rc = cram_block_append(s.block(id), v, static_cast<std::size_t>(size));
        if (rc >= 0) rc = cram_block_append(s.block(id), &tab, 1);
        break;
      }
      case 'B': {
        char sub = static_cast<char>(v[0]);
        if (!std::strchr("cCsSiIf", sub)) {
          std::fprintf(stderr, "Unknown sub-type '%c' for aux type 'B'\n", sub);
          return undo();
        }
        int id = cram_tag_block(tag, type);
        rc = cram_block_append_itf8(s.block(id), static_cast<int32_t>(size));
        if (rc >= 0) rc = cram_block_append(s.block(id), v, static_cast<std::size_t>(size));
        break;
      }
      default:
        // 'd' is no SAM type and the tag map has no description for it.
        std::fprintf(stderr, "Unknown aux type '%c'\n", type);
        return undo();
    }
    if (rc < 0) return undo();
    line.append(reinterpret_cast<const char*>(tag), 3);
    keys.push_back(tag[0] << 16 | tag[1] << 8 | static_cast<uint8_t>(type));
  }
  for (int32_t k : keys) e->tag_keys[k] = 1;
  r.tag_line = 0;
  auto it = td.index.find(line);
  if (it != td.index.end()) {
    r.tag_line = it->second;
  } else {
    r.tag_line = td.count++;
    td.index.emplace(line, r.tag_line);
    td.td += line;
    td.td.push_back('\0');
  }
  cram_stats_put(&e->st(ID_TL), r.tag_line);
  return 0;
}

}  // namespace

bool cram_keeps_bases(const cram_fd* fd, const bam1_t* b) {
  return fd->no_ref || (b->flag & 4) || b->n_cigar == 0;
}

int cram_encode_record(cram_fd* fd, CramContainer* c, CramEncodeState* e, SliceWork& s, TagDictionary& td,
                       const bam1_t* b, int index) {
  s.recs.emplace_back();
  EncRecord& r = s.recs.back();
  r.len = b->seq_len;
  cram_stats_put(&e->st(ID_RL), r.len);
  const char* rg = nullptr;
  // A tag that cannot be encoded fails the container rather than losing tags.
  if (encodeAux(fd, e, s, td, b, r, &rg) < 0) return -1;
  r.read_group = rg ? cram_header_find_read_group(fd->header, rg) : -1;
  cram_stats_put(&e->st(ID_RG), r.read_group);
  r.ref_id = b->tid;
  cram_stats_put(&e->st(ID_RI), r.ref_id);
  r.bam_flags = b->flag | (b->n_cigar == 0 ? 4 : 0);
  cram_stats_put(&e->st(ID_BF), r.bam_flags & 0xfff);
  r.cf_bits = fd->no_ref && fd->version < 0x300 ? 0 : CRAM_FLAG_PRESERVE_QUAL_SCORES;
  c->num_bases += r.len;
  r.start_pos = b->pos + 1;
  if (e->in_order) {
    if (r.start_pos < s.delta_base) {
      e->in_order = 0;
    } else {
      cram_stats_put(&e->st(ID_AP), r.start_pos - s.delta_base);
      s.delta_base = r.start_pos;
    }
  }
  e->max_start = std::max(e->max_start, r.start_pos);

  CramBlock* rn = s.block(ID_RN);
  cram_stats_put(&e->st(ID_RN), b->name_len);
  if (cram_block_append(rn, bamName(b), b->name_len) < 0) return -1;
  std::size_t basesOffset = s.bases.size();
  r.bases_offset = static_cast<int32_t>(basesOffset);
  unpackBases(b, r.len, s.bases);
  const char* seq = s.bases.data() + basesOffset;
  const uint8_t* qual = bamQual(b);

  Encoder enc{fd, e, s, r};
  r.first_feature = static_cast<int32_t>(s.feats.size());
  if (r.bam_flags & 4) {
    r.end_pos = r.start_pos;
    r.cf_bits |= CRAM_FLAG_PRESERVE_QUAL_SCORES;
    for (int i = 0; i < r.len; ++i) cram_stats_put(&e->st(ID_BA), static_cast<uint8_t>(seq[i]));
  } else {
    const uint32_t* cigar = bamCigar(b);
    int64_t rp = b->pos, qp = 0;
    const bool haveRef = !fd->no_ref && e->window_bases && e->window_ref == b->tid;
    const int64_t refLast = haveRef ? std::min<int64_t>(e->ref_end, static_cast<int64_t>(e->ref_start) + e->window_got - 1) : 0;
    for (int k = 0; k < static_cast<int>(b->n_cigar); ++k) {
      uint32_t w = cigarOpAt(cigar, k), op = w & 15, len = w >> 4;
      switch (op) {
        case kCigarMatch: case kCigarEqual: case kCigarDiff: {
          int64_t compared = 0;
          if (haveRef && r.len > 0) {
            const int64_t n = std::min<int64_t>({static_cast<int64_t>(len), refLast - rp, r.len - qp});
            const char* refAt = e->window_bases + (rp + 1 - e->ref_start);
            for (int64_t i = 0; i < n; ++i) {
              // Most bases match: step over eight equal ones at a time.
              while (i + 8 <= n && std::memcmp(refAt + i, seq + qp + i, 8) == 0) i += 8;
              if (i >= n) break;
              char rb = asciiUpper(refAt[i]);
              char qb = seq[qp + i];
              if (qb == rb) continue;
              int qi = baseIndex(qb), ri = baseIndex(rb);
              int32_t pos = static_cast<int32_t>(qp + i + 1);
              if ((qi >= 0 && qi < 4) || (qi == 4 && ri >= 0 && ri < 4)) {
                int row = ri < 0 ? 4 : ri;
                int code = substitutionCode(row, qi);
                enc.feature(pos, 'X', code);
                cram_stats_put(&e->st(ID_BS), code);
              } else {
                enc.feature(pos, 'B', static_cast<uint8_t>(qb), qual[qp + i]);
                cram_stats_put(&e->st(ID_BA), static_cast<uint8_t>(qb));
                if (enc.quality(qual[qp + i]) < 0) return -1;
              }
            }
            compared = std::max<int64_t>(n, 0);
          }
          if (r.len > 0 && compared < len && qp + compared < r.len) {
            int64_t from = qp + compared, to = std::min<int64_t>(qp + len, r.len);
            if (fd->version >= 0x300 && fd->no_ref) {
              enc.feature(static_cast<int32_t>(from + 1), 'b', static_cast<int32_t>(basesOffset + from),
                          static_cast<int32_t>(to - from));
            } else {
              for (int64_t i = from; i < to; ++i) {
                enc.feature(static_cast<int32_t>(i + 1), 'B', static_cast<uint8_t>(seq[i]), qual[i]);
                cram_stats_put(&e->st(ID_BA), static_cast<uint8_t>(seq[i]));
                if (enc.quality(qual[i]) < 0) return -1;
              }
            }
          }
          rp += len;
          qp += len;
          break;
        }
        case kCigarIns: {
          int32_t pos = static_cast<int32_t>(qp + 1);
          if (len == 1) {
            uint8_t base = r.len > 0 && qp < r.len ? static_cast<uint8_t>(seq[qp]) : 'N';
            enc.feature(pos, 'i', base);
            cram_stats_put(&e->st(ID_BA), base);
          } else {
            enc.feature(pos, 'I');
            if (enc.stretch(ID_IN, seq, qp, len) < 0) return -1;
          }
          if (fd->no_ref && r.len > 0)
            for (uint32_t i = 0; i < len && qp + i < r.len; ++i) {
              enc.feature(static_cast<int32_t>(qp + i + 1), 'Q', qual[qp + i]);
              if (enc.quality(qual[qp + i]) < 0) return -1;
            }
          qp += len;
          break;
        }
        case kCigarDel: case kCigarRefSkip:
          enc.feature(static_cast<int32_t>(qp + 1), op == kCigarDel ? 'D' : 'N', static_cast<int32_t>(len));
          cram_stats_put(&e->st(op == kCigarDel ? ID_DL : ID_RS), static_cast<int32_t>(len));
          rp += len;
          break;
        case kCigarSoftClip: {
          enc.feature(static_cast<int32_t>(qp + 1), 'S');
          if (enc.stretch(ID_SC, seq, qp, len) < 0) return -1;
          if (fd->no_ref && !(r.cf_bits & CRAM_FLAG_PRESERVE_QUAL_SCORES))
            for (uint32_t i = 0; i < len; ++i) {
              uint8_t q = r.len > 0 && qp + i < r.len ? qual[qp + i] : 255;
              enc.feature(static_cast<int32_t>(qp + i + 1), 'Q', q);
              if (enc.quality(q) < 0) return -1;
            }
          qp += len;
          break;
        }
        case kCigarHardClip: case kCigarPad:
          enc.feature(static_cast<int32_t>(qp + 1), op == kCigarHardClip ? 'H' : 'P', static_cast<int32_t>(len));
          cram_stats_put(&e->st(op == kCigarHardClip ? ID_HC : ID_PD), static_cast<int32_t>(len));
          break;
        default: break;
      }
    }
    // Unclamped: the decoder reaches the same end, and mates are judged by it.
    r.end_pos = static_cast<int32_t>(rp);
    // htslib's decoder, against a reference, ends a read without bases before
    // its last run of matches (which no feature covers) when that run passes
    // the contig's end: attached to its mate, the read would decode there to
    // another TLEN. Such a read keeps its own.
    if (r.len == 0 && !fd->no_ref && b->tid >= 0 && b->tid < static_cast<int>(fd->ref_lengths.size()) &&
        rp > fd->ref_lengths[static_cast<std::size_t>(b->tid)]) {
      int64_t lastMatches = 0;
      for (int k = static_cast<int>(b->n_cigar) - 1; k >= 0; --k) {
        const uint32_t w = cigarOpAt(cigar, k);
        if (!cigarAligns(w)) break;
        lastMatches += w >> 4;
      }
      r.own_tlen = lastMatches > 0;
    }
    cram_stats_put(&e->st(ID_FN), r.feature_count);
  }

  // A mapped read stored without bases (SAM "*") keeps none: its length is
  // the CIGAR's, and the decoder must not take bases from the reference.
  if (r.len == 0 && !(r.bam_flags & 4) && b->n_cigar > 0) r.cf_bits |= CRAM_FLAG_NO_SEQ;
  if (r.cf_bits & CRAM_FLAG_PRESERVE_QUAL_SCORES) {
    if (r.len > 0) {
      CramBlock* qs = s.block(ID_QS);
      if (cram_block_append(qs, qual, static_cast<std::size_t>(r.len)) < 0) return -1;
    } else if (b->n_cigar > 0 && !(r.bam_flags & 4)) {
      // Without bases the stored length is the CIGAR's and the qualities unknown.
      r.len = static_cast<int32_t>(cigarQueryLength(bamCigar(b), b->n_cigar));
      cram_stats_del(&e->st(ID_RL), 0);
      cram_stats_put(&e->st(ID_RL), r.len);
      for (int i = 0; i < r.len; ++i) {
        uint8_t q = 255;
        if (cram_block_append(s.block(ID_QS), &q, 1) < 0) return -1;
      }
    }
  }

  // Mates within the slice (CRAM 3.0 spec 10.4): a record is attached to an
  // earlier one of the same name only when the decoder will restore exactly
  // its mate fields and template length from the pair.
  r.map_qual = b->mapq;
  r.mate_ref = b->mate_tid;
  r.bam_mate_pos = b->mate_pos;
  r.template_len = b->tlen;
  bool attached = false;
  if (b->flag & 1) {
    auto& names = s.names[(b->flag & 0x100) ? 0 : 1];
    std::string name(bamName(b));
    auto [it, added] = names.emplace(name, index);
    if (!added) {
      EncRecord& m = s.recs[static_cast<std::size_t>(it->second)];
      const int32_t left = std::min(r.start_pos, m.start_pos);
      const int32_t right = std::max(r.end_pos, m.end_pos);
      const bool placed = !(r.bam_flags & 4) && !(m.bam_flags & 4) && r.ref_id == m.ref_id && r.ref_id >= 0;
      const int32_t t = placed ? right - left + 1 : 0;
      const bool read1AtLeft = (r.start_pos == left && (r.bam_flags & 0x40)) || (m.start_pos == left && (m.bam_flags & 0x40));
      auto tlenOf = [&](const EncRecord& x, const EncRecord& y) {
        if ((x.bam_flags & 4) || (y.bam_flags & 4)) return 0;
        bool positive = x.start_pos == left && (!read1AtLeft || (x.bam_flags & 0x40));
        return positive ? t : -t;
      };
      auto fits = [&](const EncRecord& x, const EncRecord& y) {
        return x.template_len == tlenOf(x, y) && x.bam_mate_pos + 1 == y.start_pos && x.mate_ref == y.ref_id &&
               ((x.bam_flags & 0x8) != 0) == ((y.bam_flags & 4) != 0) &&
               ((x.bam_flags & 0x20) != 0) == ((y.bam_flags & 0x10) != 0) && !(x.bam_flags & 0x800);
      };
      if (!m.attached && (m.cf_bits & CRAM_FLAG_DETACHED) && !r.own_tlen && !m.own_tlen && fits(r, m) && fits(m, r)) {
        attached = true;
        r.mate_start = m.start_pos;
        cram_stats_del(&e->st(ID_NP), m.mate_start);
        cram_stats_del(&e->st(ID_MF), m.mate_bits);
        cram_stats_del(&e->st(ID_TS), m.template_len);
        cram_stats_del(&e->st(ID_NS), m.mate_ref);
        cram_stats_del(&e->st(ID_CF), m.cf_bits);
        m.cf_bits = (m.cf_bits & ~CRAM_FLAG_DETACHED) | CRAM_FLAG_MATE_DOWNSTREAM;
        cram_stats_put(&e->st(ID_CF), m.cf_bits);
        m.mate_gap = index - it->second - 1;
        cram_stats_put(&e->st(ID_NF), m.mate_gap);
        m.attached = true;
        cram_stats_put(&e->st(ID_CF), r.cf_bits);
        // A third record of the name stays detached.
        names.erase(it);
      } else {
        it->second = index;
      }
    }
  }
  if (!attached) {
    r.mate_bits = ((b->flag & 0x8) ? CRAM_M_UNMAP : 0) | ((b->flag & 0x20) ? CRAM_M_REVERSE : 0);
    cram_stats_put(&e->st(ID_MF), r.mate_bits);
    r.mate_start = std::max(b->mate_pos + 1, 0);
    cram_stats_put(&e->st(ID_NP), r.mate_start);
    cram_stats_put(&e->st(ID_TS), r.template_len);
    r.cf_bits |= CRAM_FLAG_DETACHED;
    cram_stats_put(&e->st(ID_CF), r.cf_bits);
    cram_stats_put(&e->st(ID_NS), r.mate_ref);
  }
  if (!(r.bam_flags & 4)) cram_stats_put(&e->st(ID_MQ), r.map_qual);
  // Only unmapped reads and 'b' features (no reference) take their bases
  // from the slice's store later: a mapped read's go once it is compared.
  if (!cram_keeps_bases(fd, b)) s.bases.resize(basesOffset);
  s.min_start = std::min(s.min_start, r.start_pos);
  int32_t end = r.end_pos;
  if (e->window_bases && e->window_ref == r.ref_id) end = std::min(end, e->ref_end);
  s.max_end = std::max(s.max_end, end);
  return 0;
}
