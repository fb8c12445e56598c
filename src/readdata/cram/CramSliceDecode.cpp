// CramSliceDecode.cpp: decoding the records of a slice: data series, tags,
// read features against the reference (bases, qualities, CIGAR, MD/NM), and
// mate information between records of the slice (CRAM 3.0 spec 10).
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramHeader.h"
#include "readdata/cram/CramStructs.h"

#include "readdata/record/BamRecord.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int64_t kMaxReadLength = 1 << 27;
constexpr int32_t kMaxSliceRecords = 1 << 21;
constexpr int64_t kMaxOpLength = (1 << 28) - 1;

// Reads `n` values of a data series; -1 when its codec is missing or fails.
inline int dec(CramSlice* s, CramCodec* c, CramBlock* core, void* out, int n = 1) {
  if (!c) return -1;
  return c->decode_values(s, c, core, out, &n);
}

// A byte array: `n` is the room on entry and the count delivered on return.
inline int decArray(CramSlice* s, CramCodec* c, CramBlock* core, void* out, int& n) {
  if (!c) return -1;
  return c->decode_values(s, c, core, out, &n);
}

// The reference bases a record is decoded against: 1-based [start, end]
// available at `bases`, widened on demand when this record fetched them.
struct RefWindow {
  cram_fd* fd;
  int refId;
  const char* bases = nullptr;
  int64_t start = 0, end = -1;
  int64_t contigLen = 0;
  int64_t want = 0;  // extra bases fetched past a needed end
  bool own = false;

  // The base at 0-based position p: 'N' where the reference has none (past
  // the end of the contig), never a byte outside the window.
  char at(int64_t p) {
    int64_t q = p + 1;
    if (bases && q >= start && q <= end) return bases[q - start];
    if (own && q > end && q <= contigLen) {
      cram_release_ref(fd, bases);
      int64_t newEnd = std::min(q + want, contigLen);
      int got = 0;
      bases = cram_fetch_ref(fd, refId, static_cast<int>(start), static_cast<int>(newEnd), &got);
      end = bases ? start + got - 1 : -1;
      if (bases && q >= start && q <= end) return bases[q - start];
    }
    return 'N';
  }
  // Whether the reference has a base at 0-based p (at() may fetch it).
  bool has(int64_t p) {
    at(p);
    return bases && p + 1 >= start && p + 1 <= end;
  }
  void release() {
    if (own && bases) cram_release_ref(fd, bases);
    bases = nullptr;
  }
};

int baseRow(char b) {
  switch (b) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return 4;
  }
}

struct CigarBuilder {
  std::vector<uint32_t>& ops;
  int op = kCigarMatch;
  int64_t len = 0;
  bool ok = true;
  void push() {
    if (len > 0) {
      if (len > kMaxOpLength) ok = false;
      ops.push_back(static_cast<uint32_t>(len) << 4 | static_cast<uint32_t>(op));
    }
    len = 0;
  }
  void add(int kind, int64_t n) {
    if (op != kind && len) push();
    op = kind;
    len += n;
  }
};

// Where the features of a read stored without bases (CRAM flag 0x8) put the
// bases and qualities they carry, which the read does not keep: a buffer of
// the calling thread, grown to what is asked and never shrunk. Its pages are
// touched only as far as a feature writes.
uint8_t* discardBuffer(std::size_t n) {
  struct Buffer {
    uint8_t* data = nullptr;
    std::size_t size = 0;
    ~Buffer() { std::free(data); }
  };
  thread_local Buffer b;
  if (n > b.size) {
    std::free(b.data);
    b.data = static_cast<uint8_t*>(std::malloc(n));
    b.size = b.data ? n : 0;
  }
  return b.data;
}

int decodeSeq(cram_fd* fd, CramContainer* c, CramSlice* s, CramBlock* core, CramRecord* cr) {
  CramCompressionHeader* ch = c->comp_hdr.get();
  uint8_t* seq = s->seqs.data() + cr->seq;
  uint8_t* qual = s->quals.data() + cr->qual;
  const int64_t len = cr->len;
  const bool noSeq = cr->cram_flags & CRAM_FLAG_NO_SEQ;
  // A read stored without bases keeps none, but its features still give its
  // CIGAR, and they may run past its stored length: htsjdk stores such a
  // read with length 0 and a feature for every base (a substitution for each
  // aligned one), which htslib reads as SEQ and QUAL "*" with the CIGAR the
  // features spell. Their positions are then bounded by the longest read.
  const int64_t limit = noSeq ? std::max<int64_t>(len, kMaxReadLength) : len;
  // Byte arrays of such features come from the slice's blocks: at most a
  // byte for each bit of them.
  int64_t arrayRoom = 0;
  if (noSeq) {
    for (const auto& b : s->block) arrayRoom += b->uncomp_size;
    arrayRoom = std::min<int64_t>(8 * arrayRoom + 1024, kMaxReadLength);
  }
  RefWindow ref{fd, cr->ref_id};
  ref.want = len;
  if (s->ref) {
    ref.bases = s->ref;
    ref.start = s->ref_start;
    ref.end = s->ref_end;
    ref.contigLen = INT64_MAX;
  } else if (!c->no_ref) {
    if (cr->ref_id < 0) return -1;
    ref.contigLen = cr->ref_id < static_cast<int>(fd->ref_lengths.size()) ? fd->ref_lengths[static_cast<std::size_t>(cr->ref_id)] : 0;
    ref.start = cr->apos;
    int64_t e = std::min<int64_t>(cr->apos + 2 * len, ref.contigLen);
    int got = 0;
    if (ref.start >= 1 && e >= ref.start)
      ref.bases = cram_fetch_ref(fd, cr->ref_id, static_cast<int>(ref.start), static_cast<int>(e), &got);
    ref.end = ref.bases ? ref.start + got - 1 : -1;
    ref.own = ref.bases != nullptr;
  }
  const bool haveRef = ref.bases != nullptr;
  // MD and NM are worked out only for a record that does not store both.
  const bool md = fd->decode_md && haveRef && !noSeq && !(cr->hasMD && cr->hasNM);
  std::string mdText;
  int64_t mdRun = 0, nm = 0;
  bool anyQual = false;  // a feature stored a quality

  int32_t nFeatures;
  if (dec(s, ch->codecs[DS_FN].get(), core, &nFeatures) < 0 || nFeatures < 0 || nFeatures > 4 * limit + 1024) {
    ref.release();
    return -1;
  }
  CigarBuilder cig{s->cigar};
  cr->cigar = static_cast<uint32_t>(s->cigar.size());
  int64_t refPos = cr->apos - 1;  // 0-based next reference base
  int64_t seqPos = 1;             // 1-based next read base
  int64_t prevPos = 0;
  // MD/NM of one aligned read base at 0-based reference position p. Bases
  // past the contig's end have nothing to be compared with and are left out,
  // and a reference N never matches (as samtools calmd has it).
  auto mdBase = [&](int64_t p, uint8_t base) {
    if (!md || !ref.has(p)) return;
    char rb = ref.at(p);
    char up = static_cast<char>(rb & ~0x20);
    if (up != 'N' && up == static_cast<char>(base & ~0x20)) {
      ++mdRun;
      return;
    }
    mdText += std::to_string(mdRun);
    mdText += rb;
    mdRun = 0;
    ++nm;
  };
  // Copies a run of matching bases from the reference. Past the contig's end
  // the bases read as N and, being stored as matches, count as matches in MD
  // (as samtools has them).
  auto copyMatch = [&](int64_t n) {
    if (!haveRef || seqPos - 1 + n > len) return;
    int64_t k = 0;
    // The part of the run inside the window is copied at once; only its
    // reference N break the run of MD matches.
    if (const int64_t first = refPos + 1; first >= ref.start && first <= ref.end) {
      k = std::min<int64_t>(n, ref.end - first + 1);
      const char* from = ref.bases + (first - ref.start);
      std::memcpy(seq + seqPos - 1, from, static_cast<std::size_t>(k));
      if (md) {
        // Reference N are rare: find them rather than test every base.
        for (const char *at = from, *stop = from + k; at < stop;) {
          const auto left = static_cast<std::size_t>(stop - at);
          const char* upper = static_cast<const char*>(std::memchr(at, 'N', left));
          const char* lower = static_cast<const char*>(std::memchr(at, 'n', left));
          const char* n = !upper ? lower : !lower ? upper : std::min(upper, lower);
          if (!n) {
            mdRun += stop - at;
            break;
          }
          mdRun += n - at;
          mdText += std::to_string(mdRun);
          mdText += *n;
          mdRun = 0;
          ++nm;
          at = n + 1;
        }
      }
    }
    for (; k < n; ++k) {
      char rb = ref.at(refPos + k);
      seq[seqPos - 1 + k] = static_cast<uint8_t>(rb);
      if (md && !ref.has(refPos + k)) ++mdRun;
      else mdBase(refPos + k, static_cast<uint8_t>(rb));
    }
  };
  auto fail = [&]() {
    ref.release();
    fd->err |= kCramErrIO;
    return -1;
  };
  for (int32_t f = 0; f < nFeatures; ++f) {
    int32_t code = 0, delta;
    uint8_t fc;
    if (dec(s, ch->codecs[DS_FC].get(), core, &fc) < 0 || dec(s, ch->codecs[DS_FP].get(), core, &delta) < 0)
      return fail();
    code = fc;
    int64_t pos = prevPos + delta;
    prevPos = pos;
    if (pos < 1 || pos > limit + 1) return fail();
    if (pos > seqPos) {
      int64_t n = pos - seqPos;
      copyMatch(n);
      cig.add(kCigarMatch, n);
      refPos += n;
      seqPos = pos;
    }
    // Room left in the read from this feature's position on.
    const int64_t room = noSeq ? std::min(limit - (pos - 1), arrayRoom) : len - (pos - 1);
    // Where a feature's bases or qualities go; a read without bases may have
    // no buffer at all, and a feature past its end gets none.
    auto into = [&](uint8_t* buffer) {
      if (noSeq) return room > 0 ? discardBuffer(static_cast<std::size_t>(room)) : nullptr;
      return room > 0 ? buffer + pos - 1 : nullptr;
    };
    // The single base or quality a feature carries.
    uint8_t discarded[2];
    uint8_t* base = noSeq ? &discarded[0] : seq + pos - 1;
    uint8_t* baseQual = noSeq ? &discarded[1] : qual + pos - 1;
    switch (code) {
      case 'B': {
        uint8_t b, q;
        if (room < 1 || dec(s, ch->codecs[DS_BA].get(), core, &b) < 0 ||
            dec(s, ch->codecs[DS_QS].get(), core, &q) < 0)
          return fail();
        *base = b;
        *baseQual = q;
        anyQual = true;
        mdBase(refPos, b);
        cig.add(kCigarMatch, 1);
        ++refPos;
        seqPos = pos + 1;
        break;
      }
      case 'X': {
        uint8_t sub;
        if (room < 1 || dec(s, ch->codecs[DS_BS].get(), core, &sub) < 0 || sub > 3) return fail();
        if (!noSeq) {
          char rb = haveRef ? ref.at(refPos) : 'N';
          *base = haveRef ? ch->substitution_matrix[baseRow(rb)][sub] : 'N';
          mdBase(refPos, *base);
        }
        cig.add(kCigarMatch, 1);
        ++refPos;
        seqPos = pos + 1;
        break;
      }
      case 'I':
      case 'S': {
        int n = static_cast<int>(room);
        // 1.x has no SC series: soft-clipped bases come through IN too.
        CramCodec* codec = ch->codecs[code == 'I' || fd->version < 0x200 ? DS_IN : DS_SC].get();
        if (!codec && code == 'S') {
          if (room < 1) return fail();
          *base = 'N';
          n = 1;
        } else if (uint8_t* out = into(seq); room < 0 || (room > 0 && !out) || decArray(s, codec, core, out, n) < 0) {
          return fail();
        }
        if (code == 'I') {
          cig.add(kCigarIns, n);
          nm += n;
        } else {
          // A soft clip is always an operation of its own, kept even when it
          // clips nothing (0S), as htslib decodes it: a CRAM records a
          // soft-clip feature only where the stored CIGAR had one.
          cig.push();
          if (n > kMaxOpLength) return fail();
          cig.ops.push_back(static_cast<uint32_t>(n) << 4 | kCigarSoftClip);
        }
        seqPos = pos + n;
        break;
      }
      case 'i': {
        if (room < 1 || dec(s, ch->codecs[DS_BA].get(), core, base) < 0) return fail();
        cig.add(kCigarIns, 1);
        ++nm;
        seqPos = pos + 1;
        break;
      }
      case 'D': case 'N': case 'P': case 'H': {
        int series = code == 'D' ? DS_DL : code == 'N' ? DS_RS : code == 'P' ? DS_PD : DS_HC;
        int32_t n;
        if (dec(s, ch->codecs[series].get(), core, &n) < 0 || n < 0 || n > kMaxOpLength) return fail();
        int op = code == 'D' ? kCigarDel : code == 'N' ? kCigarRefSkip : code == 'P' ? kCigarPad : kCigarHardClip;
        cig.add(op, n);
        if (code == 'D') {
          if (md) {
            mdText += std::to_string(mdRun);
            mdText += '^';
            for (int32_t k = 0; k < n; ++k) mdText += ref.at(refPos + k);
            mdRun = 0;
          }
          nm += n;
        }
        if (code == 'D' || code == 'N') refPos += n;
        break;
      }
      case 'Q': {
        if (room < 1 || dec(s, ch->codecs[DS_QS].get(), core, baseQual) < 0) return fail();
        anyQual = true;
        break;
      }
      case 'q':
      case 'b': {
        int n = static_cast<int>(room);
        uint8_t* out = into(code == 'q' ? qual : seq);
        if (room < 0 || (room > 0 && !out) || decArray(s, ch->codecs[code == 'q' ? DS_QQ : DS_BB].get(), core, out, n) < 0)
          return fail();
        if (code == 'q') {
          // Qualities only: they neither align nor consume bases.
          anyQual = true;
          break;
        }
        if (!noSeq)
          for (int k = 0; k < n; ++k) mdBase(refPos + k, seq[pos - 1 + k]);
        cig.add(kCigarMatch, n);
        refPos += n;
        seqPos = pos + n;
        break;
      }
      default:
        return fail();
    }
    if (seqPos > limit + 1) return fail();
  }
  if (len >= seqPos) {
    int64_t n = len - seqPos + 1;
    copyMatch(n);
    refPos += n;
    cig.add(kCigarMatch, n);
  }
  cig.push();
  if (!cig.ok) return fail();
  cr->ncigar = static_cast<uint32_t>(s->cigar.size() - cr->cigar);
  if (refPos > INT32_MAX) return fail();
  cr->aend = static_cast<int32_t>(refPos);

  if (ch->codecs[DS_MQ]) {
    if (dec(s, ch->codecs[DS_MQ].get(), core, &cr->mqual) < 0) return fail();
  } else {
    cr->mqual = 40;
  }
  if (cr->cram_flags & CRAM_FLAG_PRESERVE_QUAL_SCORES) {
    if (len > 0 && dec(s, ch->codecs[DS_QS].get(), core, qual, static_cast<int>(len)) < 0) return fail();
  } else if (anyQual) {
    // Some qualities stored by features: the others read as 30. A read with
    // none stored keeps none (SAM "*").
    for (int64_t k = 0; k < len; ++k)
      if (qual[k] == 0xff) qual[k] = 30;
  }
  if (md) {
    // Tags the record stores itself are never generated a second time.
    if (!cr->hasMD) {
      mdText += std::to_string(mdRun);
      s->aux.insert(s->aux.end(), {'M', 'D', 'Z'});
      s->aux.insert(s->aux.end(), mdText.begin(), mdText.end());
      s->aux.push_back(0);
      cr->aux_size += static_cast<uint32_t>(mdText.size() + 4);
    }
    if (!cr->hasNM) {
      // The smallest unsigned type that holds it, as samtools writes it, so
      // that a BAM made from the CRAM is the same bytes either way.
      uint32_t v = static_cast<uint32_t>(nm);
      int size = v < 0x100 ? 1 : v < 0x10000 ? 2 : 4;
      uint8_t t[7] = {'N', 'M', static_cast<uint8_t>(size == 1 ? 'C' : size == 2 ? 'S' : 'I'),
                      static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 24)};
      s->aux.insert(s->aux.end(), t, t + 3 + size);
      cr->aux_size += static_cast<uint32_t>(3 + size);
    }
  }
  ref.release();
  return 0;
}

}  // namespace

// Mates within the slice (CRAM 3.0 format, section 10.4) of records [from, to), the
// first `n` being decoded. Records only name mates after them, so resolving
// a prefix whose mates are all decoded gives what resolving all at once does.
static void resolveMates(CramSlice* s, int32_t from, int32_t to, int32_t n) {
  for (int32_t i = from; i < to; ++i) {
    CramRecord& cr = s->crecs[static_cast<std::size_t>(i)];
    if (cr.mate_line == -1) {
      if (cr.mate_flags & CRAM_M_REVERSE) cr.flags |= 0x20 | 0x01;
      if (cr.mate_flags & CRAM_M_UNMAP) cr.flags |= 0x08;
      if (!(cr.flags & 0x01)) cr.mate_ref_id = -1;
    } else if (cr.mate_line >= 0 && cr.mate_line < n && cr.mate_line != i) {
      CramRecord& m = s->crecs[static_cast<std::size_t>(cr.mate_line)];
      if (cr.tlen == kTlenPending) {
        // The template: this record and the mates that follow from it; the
        // last one's mate is this one again. TLEN runs from its leftmost start
        // to its rightmost end, positive on the leftmost record (as samtools
        // reads it).
        std::vector<int32_t> chain{i};
        for (int32_t j = cr.mate_line; j >= 0 && j < n && j != i && chain.size() <= static_cast<std::size_t>(n);
             j = s->crecs[static_cast<std::size_t>(j)].mate_line)
          chain.push_back(j);
        CramRecord& last = s->crecs[static_cast<std::size_t>(chain.back())];
        if (last.mate_line == -1) last.mate_line = i;
        int64_t left = INT64_MAX, right = INT64_MIN;
        bool placed = true;
        for (int32_t j : chain) {
          const CramRecord& r = s->crecs[static_cast<std::size_t>(j)];
          if ((r.flags & 0x04) || r.ref_id != cr.ref_id || r.ref_id < 0) placed = false;
          left = std::min<int64_t>(left, r.apos);
          right = std::max<int64_t>(right, r.aend);
        }
        int32_t t = placed ? static_cast<int32_t>(std::min<int64_t>(right - left + 1, INT32_MAX)) : 0;
        // Several records at the leftmost start: the first reads are the positive ones.
        bool read1AtLeft = false;
        for (int32_t j : chain) {
          const CramRecord& r = s->crecs[static_cast<std::size_t>(j)];
          read1AtLeft = read1AtLeft || (r.apos == left && (r.flags & 0x40));
        }
        for (int32_t j : chain) {
          CramRecord& r = s->crecs[static_cast<std::size_t>(j)];
          bool positive = r.apos == left && (!read1AtLeft || (r.flags & 0x40));
          r.tlen = positive ? t : -t;
        }
      }
      cr.mate_pos = m.apos;
      cr.mate_ref_id = m.ref_id;
      cr.flags |= 0x01;
      if (m.flags & 0x04) {
        cr.flags |= 0x08;
        cr.tlen = 0;
      }
      if (cr.flags & 0x04) cr.tlen = 0;
      if (m.flags & 0x10) cr.flags |= 0x20;
    } else {
      // Also a negative line, or a read named its own mate.
      std::fprintf(stderr, "Mate line out of bounds: %d vs [0, %d]\n", cr.mate_line, n - 1);
    }
    if (cr.tlen == kTlenPending) cr.tlen = 0;
  }
}

void cram_resolve_mates(CramSlice* s) {
  const auto n = static_cast<int32_t>(s->crecs.size());
  resolveMates(s, 0, n, n);
}

namespace {

// BAM flags of a 1.x BF value: its nine bits stand, from 256 down to 1, for
// the BAM flags paired, proper pair, unmapped, reverse, first, second,
// secondary, QC failure and duplicate. Values past nine bits mean nothing.
int32_t bamFlagsOfCram1(int32_t bf) {
  static constexpr int32_t kBam[9] = {0x400, 0x200, 0x100, 0x80, 0x40, 0x10, 0x4, 0x2, 0x1};
  if (bf < 0 || bf > 511) return 0;
  int32_t flags = 0;
  for (int bit = 0; bit < 9; ++bit)
    if (bf & 1 << bit) flags |= kBam[bit];
  return flags;
}

// A data series that 1.x stores as single bytes (CF, MF).
int decByte(CramSlice* s, CramCodec* c, CramBlock* core, int32_t* out) {
  uint8_t v = 0;
  int rc = dec(s, c, core, &v);
  *out = v;
  return rc;
}

// The tags of a 1.x record: a count (TC), then per tag its two letters and
// type (TN) and its value through the tag's own codec. -1 when a series is
// missing or the tag has no codec (the record keeps the tags before it);
// -2 when a value cannot be read (the slice fails).
int decodeTags1(CramSlice* s, CramCompressionHeader* ch, CramBlock* core, CramRecord& cr) {
  uint8_t count = 0;
  if (dec(s, ch->codecs[DS_TC].get(), core, &count) < 0) return -1;
  for (int t = 0; t < count; ++t) {
    int32_t key;
    if (dec(s, ch->codecs[DS_TN].get(), core, &key) < 0) return -1;
    auto it = ch->tag_codecs.find(key & 0xffffff);
    if (it == ch->tag_codecs.end()) return -1;
    const uint8_t name[3] = {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
    std::size_t before = s->aux.size();
    s->aux.insert(s->aux.end(), name, name + 3);
    if (dec(s, it->second.get(), core, &s->aux) < 0) return -2;
    cr.aux_size += static_cast<uint32_t>(s->aux.size() - before);
    if (name[0] == 'M' && name[1] == 'D') cr.hasMD = true;
    if (name[0] == 'N' && name[1] == 'M') cr.hasNM = true;
  }
  return 0;
}

}  // namespace

// Readies a slice for decoding its records: block cursors, buffers, and the
// reference bases of its span, checked against the slice's MD5. 0, or -1.
static int prepareSlice(cram_fd* fd, CramContainer* c, CramSlice* s, int sliceRef) {
  CramSliceHeader* sh = s->hdr.get();
  auto fail = [&]() {
    fd->err |= kCramErrIO;
    return -1;
  };
  for (auto& b : s->block) {
    b->byte = 0;
    b->bit = 7;
  }
  if (sh->num_records < 0 || sh->num_records > kMaxSliceRecords) return fail();
  // The records are made as they are decoded: a count read from the slice
  // header must not size memory that its data cannot fill.
  s->crecs.clear();
  s->cigar.clear();
  s->names.clear();
  s->seqs.clear();
  s->quals.clear();
  s->aux.clear();
  s->curr_rec = 0;
  s->last_apos = sh->ref_seq_start;
  s->decoded = s->resolved = 0;
  s->mate_reach = -1;
  s->decode_result = 0;

  if (s->refFetched) cram_release_ref(fd, s->ref);
  s->ref = nullptr;
  s->refFetched = false;
  if (sliceRef >= 0) {
    int64_t start = std::max(sh->ref_seq_start, 1);
    int64_t end = static_cast<int64_t>(sh->ref_seq_start) + sh->ref_seq_span - 1;
    if (sh->ref_base_id >= 0) {
      CramBlock* b = cram_slice_block_by_id(s, sh->ref_base_id);
      if (!b) return fail();
      s->ref = reinterpret_cast<const char*>(b->data);
      s->ref_start = static_cast<int32_t>(start);
      s->ref_end = static_cast<int32_t>(std::min<int64_t>(end, start + b->uncomp_size - 1));
    } else if (!c->no_ref && end >= start) {
      int got = 0;
      s->ref = cram_fetch_ref(fd, sliceRef, static_cast<int>(start), static_cast<int>(end), &got);
      if (!s->ref) {
        std::fprintf(stderr, "Unable to fetch reference #%d %d..%d\n", sliceRef, sh->ref_seq_start,
                     static_cast<int>(end));
        return fail();
      }
      s->refFetched = true;
      s->ref_start = static_cast<int32_t>(start);
      s->ref_end = static_cast<int32_t>(start + got - 1);
    }
    bool zeroMd5 = std::all_of(sh->md5, sh->md5 + 16, [](uint8_t v) { return v == 0; });
    if (s->ref && !fd->ignore_md5 && !zeroMd5 && sh->ref_seq_span > 0) {
      int64_t n = std::min<int64_t>(sh->ref_seq_span, s->ref_end - s->ref_start + 1);
      if (sh->ref_seq_span > s->ref_end - s->ref_start + 1) std::fprintf(stderr, "Slice ends beyond reference end.\n");
      uint8_t digest[16];
      unsigned int dlen = 0;
      EVP_Digest(s->ref, static_cast<std::size_t>(std::max<int64_t>(n, 0)), digest, &dlen, EVP_md5(), nullptr);
      if (std::memcmp(digest, sh->md5, 16) != 0) {
        auto hex = [](const uint8_t* d) {
          std::string out;
          char buf[3];
          for (int i = 0; i < 16; ++i) {
            std::snprintf(buf, sizeof buf, "%02x", d[i]);
            out += buf;
          }
          return out;
        };
        std::string contig = static_cast<std::size_t>(sliceRef) < fd->ref_names.size()
                                 ? fd->ref_names[static_cast<std::size_t>(sliceRef)]
                                 : "#" + std::to_string(sliceRef);
        std::fprintf(stderr, "ERROR: md5sum reference mismatch for contig %s pos %d..%d\n", contig.c_str(),
                     s->ref_start, s->ref_end);
        std::fprintf(stderr, "CRAM: %s\n", hex(sh->md5).c_str());
        std::fprintf(stderr, "Ref : %s\n", hex(digest).c_str());
        fd->error_detail = "the reference bases of contig " + contig + " at " + std::to_string(s->ref_start) + ".." +
                           std::to_string(s->ref_end) +
                           " do not match the file's MD5 checksum: is the reference the one the file was made "
                           "against?";
        return fail();
      }
    }
  }
  return 0;
}

// Decodes records of the slice until at least `want` of them are complete
// (mates resolved) or all are; the first call prepares the slice.
static int unpackRecords(cram_fd* fd, CramContainer* c, CramSlice* s, int32_t want) {
  CramCompressionHeader* ch = c->comp_hdr.get();
  CramSliceHeader* sh = s->hdr.get();
  auto fail = [&]() {
    fd->err |= kCramErrIO;
    return -1;
  };
  const bool begin = s->decoded < 0;
  if (begin)
    for (auto& b : s->block)
      if (cram_uncompress_block(b.get()) < 0) return fail();
  // A last read group named "UNKNOWN" stands for reads without one.
  int unknownRg = -1;
  const auto& groups = fd->header->readGroups;
  if (!groups.empty() && groups.back().name == "UNKNOWN") unknownRg = static_cast<int>(groups.size()) - 1;
  CramBlock* core = nullptr;
  for (auto& b : s->block)
    if (b->content_type == CORE) {
      core = b.get();
      break;
    }
  if (!core) return fail();
  const int sliceRef = sh->content_type == MAPPED_SLICE ? sh->ref_seq_id : -1;
  if (begin && prepareSlice(fd, c, s, sliceRef) < 0) return -1;

  int& result = s->decode_result;
  const bool v1 = fd->version < 0x200;
  const bool multiRef = !v1 && sh->content_type == MAPPED_SLICE && sh->ref_seq_id == -2;
  const int32_t first = s->decoded;
  int32_t i = first;
  // A read placed on a reference the file does not have (or its mate) could
  // be placed nowhere: as a BAM reader refuses it, so does this one.
  const auto nRefs = static_cast<int32_t>(fd->ref_names.size());
  auto badReference = [&](const char* what, int32_t id) {
    fd->error_detail = "read " + std::to_string(sh->record_counter + i + 1) + " of the file names " + what + " id " +
                       std::to_string(id) + ", but the file has " + std::to_string(nRefs) + " references";
    return fail();
  };
  // Stops between records once `want` are decoded and none of them names a
  // mate not yet decoded: their mates can then be resolved.
  for (; i < sh->num_records && (i < want || s->mate_reach >= i); ++i) {
    if (static_cast<std::size_t>(i) >= s->crecs.size()) {
      const std::size_t grown = std::max<std::size_t>(s->crecs.size() * 2, 1024);
      s->crecs.resize(std::min<std::size_t>(grown, static_cast<std::size_t>(sh->num_records)));
    }
    CramRecord& cr = s->crecs[static_cast<std::size_t>(i)];
    cr = CramRecord{};
    int32_t bf, cf, len, ap, rg;
    if (dec(s, ch->codecs[DS_BF].get(), core, &bf) < 0 || bf < 0 || bf > 4095) return fail();
    if ((v1 ? decByte(s, ch->codecs[DS_CF].get(), core, &cf) : dec(s, ch->codecs[DS_CF].get(), core, &cf)) < 0)
      return fail();
    cr.flags = v1 ? bamFlagsOfCram1(bf) : bf;
    cr.cram_flags = cf;
    if (multiRef) {
      if (dec(s, ch->codecs[DS_RI].get(), core, &cr.ref_id) < 0) return fail();
      if (cr.ref_id < -1 || cr.ref_id >= nRefs) return badReference("reference", cr.ref_id);
    } else {
      cr.ref_id = sliceRef;
    }
    if (dec(s, ch->codecs[DS_RL].get(), core, &len) < 0 || len < 0 || len > kMaxReadLength ||
        s->seqs.size() + static_cast<std::size_t>(len) > static_cast<std::size_t>(kCramMaxBlockSize))
      return fail();
    cr.len = len;
    if (dec(s, ch->codecs[DS_AP].get(), core, &ap) < 0) return fail();
    int64_t apos = ch->AP_delta ? static_cast<int64_t>(s->last_apos) + ap : ap;
    if (apos < 0 || apos > INT32_MAX) return fail();
    cr.apos = static_cast<int32_t>(apos);
    s->last_apos = cr.apos;
    if (dec(s, ch->codecs[DS_RG].get(), core, &rg) < 0) return fail();
    cr.rg = rg == unknownRg ? -1 : rg;

    auto readName = [&]() {
      cr.name = static_cast<uint32_t>(s->names.size());
      if (dec(s, ch->codecs[DS_RN].get(), core, &s->names) < 0) return false;
      cr.name_len = static_cast<uint32_t>(s->names.size() - cr.name);
      return true;
    };
    cr.name_len = 0;
    if (ch->read_names_included && !readName()) return fail();
    cr.mate_line = -1;
    cr.mate_ref_id = -1;
    cr.mate_pos = 0;
    cr.tlen = kTlenPending;
    if (cf & CRAM_FLAG_DETACHED) {
      CramCodec* mf = ch->codecs[DS_MF].get();
      if ((v1 ? decByte(s, mf, core, &cr.mate_flags) : dec(s, mf, core, &cr.mate_flags)) < 0) return fail();
      if (!ch->read_names_included && !readName()) return fail();
      if (dec(s, ch->codecs[DS_NS].get(), core, &cr.mate_ref_id) < 0 ||
          dec(s, ch->codecs[DS_NP].get(), core, &cr.mate_pos) < 0)
        return fail();
      if (cr.mate_ref_id < -1 || cr.mate_ref_id >= nRefs) return badReference("mate reference", cr.mate_ref_id);
      if (ch->codecs[DS_TS] && dec(s, ch->codecs[DS_TS].get(), core, &cr.tlen) < 0) return fail();
    } else if (cf & CRAM_FLAG_MATE_DOWNSTREAM) {
      int32_t nf;
      if (dec(s, ch->codecs[DS_NF].get(), core, &nf) < 0) return fail();
      cr.mate_line = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(i) + 1 + nf, INT32_MIN, INT32_MAX));
      cr.mate_flags = 0;
    } else {
      cr.mate_flags = 0;
    }

    // Tags: one line of the tag dictionary lists the record's keys.
    cr.aux = static_cast<uint32_t>(s->aux.size());
    cr.aux_size = 0;
    int32_t tl;
    if (v1) {
      int rc = decodeTags1(s, ch, core, cr);
      if (rc == -2) return fail();
      if (rc < 0) result = -1;
    } else if (dec(s, ch->codecs[DS_TL].get(), core, &tl) < 0 || tl < 0 ||
               tl >= static_cast<int32_t>(ch->tag_lines.size())) {
      result = -1;
    } else {
      const std::string& line = ch->tag_lines[static_cast<std::size_t>(tl)];
      for (std::size_t k = 0; k + 3 <= line.size(); k += 3) {
        int32_t key = static_cast<uint8_t>(line[k]) << 16 | static_cast<uint8_t>(line[k + 1]) << 8 |
                      static_cast<uint8_t>(line[k + 2]);
        auto it = ch->tag_codecs.find(key);
        if (it == ch->tag_codecs.end()) return fail();
        std::size_t before = s->aux.size();
        s->aux.insert(s->aux.end(), line.begin() + static_cast<std::ptrdiff_t>(k),
                      line.begin() + static_cast<std::ptrdiff_t>(k) + 3);
        if (dec(s, it->second.get(), core, &s->aux) < 0) return fail();
        // cF:C repeats the record's CRAM flags for the writer's own use
        // (placed unmapped reads): it is no tag of the read, and samtools
        // leaves it out too.
        if (line[k] == 'c' && line[k + 1] == 'F' && line[k + 2] == 'C') {
          s->aux.resize(before);
          continue;
        }
        cr.aux_size += static_cast<uint32_t>(s->aux.size() - before);
        if (line[k] == 'M' && line[k + 1] == 'D') cr.hasMD = true;
        if (line[k] == 'N' && line[k + 1] == 'M') cr.hasNM = true;
      }
    }

    cr.seq = static_cast<uint32_t>(s->seqs.size());
    cr.qual = static_cast<uint32_t>(s->quals.size());
    s->seqs.resize(s->seqs.size() + static_cast<std::size_t>(len), s->ref ? 'N' : '=');
    // Reads stored without qualities have none (SAM "*"), not invented ones.
    s->quals.resize(s->quals.size() + static_cast<std::size_t>(len), 0xff);
    if (cr.flags & 4) {
      cr.ncigar = 0;
      cr.cigar = static_cast<uint32_t>(s->cigar.size());
      cr.aend = cr.apos;
      cr.mqual = 0;
      if (!(cf & CRAM_FLAG_NO_SEQ) && len > 0 &&
          dec(s, ch->codecs[DS_BA].get(), core, s->seqs.data() + cr.seq, len) < 0)
        return fail();
      if ((cf & CRAM_FLAG_PRESERVE_QUAL_SCORES) && len > 0 &&
          dec(s, ch->codecs[DS_QS].get(), core, s->quals.data() + cr.qual, len) < 0)
        return fail();
    } else {
      if (decodeSeq(fd, c, s, core, &cr) < 0) return fail();
    }
    s->mate_reach = std::max(s->mate_reach, cr.mate_line);
  }
  s->decoded = i;
  resolveMates(s, s->resolved, i, i);
  s->resolved = i;
  if (begin) cram_stat_add(fd, kStatSlices, 1);
  cram_stat_add(fd, kStatReads, i - first);
  if (i < sh->num_records) return result;

  if (s->refFetched) {
    cram_release_ref(fd, s->ref);
    s->ref = nullptr;
    s->refFetched = false;
  }
  if (sh->ref_base_id < 0) s->ref = nullptr;
  return result;
}

int cram_unpack_slice(cram_fd* fd, CramContainer* c, CramSlice* s) {
  s->decoded = -1;
  return unpackRecords(fd, c, s, INT32_MAX);
}

int cram_unpack_slice_begin(cram_fd* fd, CramContainer* c, CramSlice* s, int32_t want) {
  s->decoded = -1;
  return unpackRecords(fd, c, s, want);
}

int cram_unpack_slice_more(cram_fd* fd, CramContainer* c, CramSlice* s, int32_t want) {
  if (s->decoded < 0 || s->decoded >= s->hdr->num_records) return 0;
  return unpackRecords(fd, c, s, want);
}
