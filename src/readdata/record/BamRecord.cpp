// BamRecord.cpp: helpers on the plain BAM record and header.
#include "readdata/record/BamRecord.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/stream/LittleEndian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Packs, unpacks, checks, edits and compares BAM records whose name, CIGAR, bases, qualities and
// aux fields lie back to back in one malloc'd buffer. Whatever enlarges a record goes through
// growBamData, which may move that buffer, so pointers into a record do not outlive an append.
// checkBamRecord tests that the stored lengths agree with the buffer, which the accessors and
// walks take for granted. The aux functions step from field to field with valueSize and its type
// table, and the base functions share the letter tables filled at start-up.
constexpr char kBaseLetters[] = "=ACMGRSVTWYHKDBN";
// Indexed by the same 4-bit code as kBaseLetters, so the two strings must keep the same order:
// code 1 is A above and T here.
constexpr char kComplementLetters[] = "=TGKCYWBASRDMHVN";

// Letter -> 4-bit code (absent letters, lower case included, give 0).
struct BaseCodeTable {
  // Zero is also the code of '=', so a letter outside the table packs as '=' and not as N.
  uint8_t code[256] = {};
  BaseCodeTable() {
    for (int i = 0; i < 16; ++i) code[static_cast<uint8_t>(kBaseLetters[i])] = static_cast<uint8_t>(i);
  }
};
// Filled by a constructor at start-up, like the other letter tables, so a static initializer in
// another source file must not depend on it.
const BaseCodeTable kBaseCodes;

// Letter -> code of its complement, for packing a reverse-complemented text.
struct ComplementCodeTable {
  uint8_t code[256] = {};
  ComplementCodeTable() {
    // The letter T gets code 1, which is A, so one lookup both complements and packs.
    for (int i = 0; i < 16; ++i) code[static_cast<uint8_t>(kComplementLetters[i])] = static_cast<uint8_t>(i);
  }
};
const ComplementCodeTable kComplementCodes;

// Packed byte -> its two letters, high nibble first: decoding a read's bases
// a byte at a time is a table load instead of two shifts and two loads.
struct BasePairTable {
  char letters[256][2];
  BasePairTable() {
    for (int i = 0; i < 256; ++i) {
      // Byte 0x12 gives 'A' then 'C'.
      letters[i][0] = kBaseLetters[i >> 4];
      letters[i][1] = kBaseLetters[i & 15];
    }
  }
};
const BasePairTable kBasePairs;

// The same, with every code other than =, A, C, G, T read as N: an IUPAC code
// (R, Y, M...) is evidence for no one base.
struct ReadBasePairTable {
  char letters[256][2];
  ReadBasePairTable() {
    // Only codes 0, 1, 2, 4 and 8 keep a letter of their own.
    constexpr char kRead[] = "=ACNGNNNTNNNNNNN";
    for (int i = 0; i < 256; ++i) {
      letters[i][0] = kRead[i >> 4];
      letters[i][1] = kRead[i & 15];
    }
  }
};
const ReadBasePairTable kReadBasePairs;

// The smallest power of two not below n: 100 gives 128, and 0 gives 1.
int64_t nextPow2(int64_t n) {
  int64_t c = 1;
  while (c < n) c <<= 1;
  return c;
}

int arrayElementSize(uint8_t sub) {
  switch (sub) {
    case 'A': case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': return 4;
    default: return 0;
  }
}

// What an aux type letter says of the value after it, looked up once for
// every field of every record read: in the low bits its size (1, 2 or 4
// bytes, 0 for a letter no writer gives: no value), kAuxText for a text
// ended by its NUL or kAuxArray for a typed array; kAuxDefined when SAM
// defines it (SAM 1.5), kAuxElement when a B array may hold it. A lower-case
// letter sizes as its upper case: c, s and i are the signed integer types.
constexpr uint8_t kAuxSizeBits = 15, kAuxText = 8, kAuxArray = 9, kAuxDefined = 16, kAuxElement = 32;
// Built at compile time, so it is ready before any static initializer runs. A letter marked twice
// collects both sets of bits: 'c' ends up with size 1, kAuxDefined and kAuxElement.
constexpr std::array<uint8_t, 256> kAuxTypes = [] {
  std::array<uint8_t, 256> types{};
  const auto mark = [&](const char* letters, uint8_t bits) {
    for (const char* c = letters; *c; ++c) types[static_cast<uint8_t>(*c)] |= bits;
  };
  mark("AaCc", 1);
  mark("Ss", 2);
  mark("IiFf", 4);
  mark("ZzHh", kAuxText);
  mark("Bb", kAuxArray);
  mark("AcCsSiIfZHB", kAuxDefined);
  mark("cCsSiIf", kAuxElement);
  return types;
}();

// The first NUL of [p, end), or null. Most texts (MD, RG, MC) end within 8
// bytes: those are looked at in one word, the rest by memchr.
const uint8_t* findNul(const uint8_t* p, const uint8_t* end) {
  if constexpr (std::endian::native == std::endian::little) {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      // The lowest bit set is that of the first zero byte: a borrow reaches
      // only bytes past it.
      const uint64_t zeros = (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
      // On a little-endian machine the first byte in memory is the lowest of the word. For "AB"
      // and its NUL the lowest flag is bit 23, and 23 / 8 = 2 gives p + 2.
      if (zeros) return p + std::countr_zero(zeros) / 8;
      p += sizeof word;
    }
  }
  return static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
}

// Size of a 'B' value counted from the byte after the type letter, or -1 when it does not fit
// before `end`. Three 'S' elements take 1 element-type byte, 4 count bytes and 6 value bytes, 11
// in all.
int64_t arrayValueSize(const uint8_t* type, const uint8_t* end) {
  if (end - type < 6) return -1;
  int32_t count = loadLEInt32(type + 2);
  if (count < 0) return -1;
  // The product is taken in 64 bits because a damaged count near 2^31 times 4 would overflow 32.
  // An unknown element type has size 0, so only the 5 leading bytes are counted.
  int64_t size = 5 + static_cast<int64_t>(count) * arrayElementSize(type[1]);
  if (size > end - (type + 1)) return -1;
  return size;
}

// auxValueSize for `type` < `end`.
inline int64_t valueSize(const uint8_t* type, const uint8_t* end) {
  const int size = kAuxTypes[*type] & kAuxSizeBits;
  // A letter without a size yields 0, not -1, so a walk steps over just its three leading bytes.
  // checkBamRecord refuses such letters.
  if (size <= 4) return end - (type + 1) >= size ? size : -1;
  if (size == kAuxText) {
    const uint8_t* nul = findNul(type + 1, end);
    return nul ? nul - type : -1;  // text plus its NUL
  }
  return arrayValueSize(type, end);
}

AuxTypeClass auxClass(uint8_t t) {
  switch (t) {
    case 'c': case 'C': case 's': case 'S': case 'i': case 'I': return AuxTypeClass::Integer;
    case 'f': return AuxTypeClass::Float;
    case 'd': return AuxTypeClass::Double;
    case 'A': return AuxTypeClass::Character;
    case 'Z': case 'H': return AuxTypeClass::String;
    default: return AuxTypeClass::Other;
  }
}

// Compares two present aux values (type pointers); equal classes only compare
// integers, characters and texts.
int compareAuxValues(const uint8_t* a, const uint8_t* b) {
  // Integers of different widths share a class, so a value of 5 stored as 'c' equals a 5 stored as
  // 'i'.
  AuxTypeClass ca = auxClass(*a), cb = auxClass(*b);
  if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
  switch (ca) {
    case AuxTypeClass::Integer: return auxToInt(a) - auxToInt(b);
    case AuxTypeClass::Character: return static_cast<int8_t>(a[1]) - static_cast<int8_t>(b[1]);
    case AuxTypeClass::String: return std::strcmp(auxToString(a), auxToString(b));
    default: return 0;
  }
}

const uint8_t* dataEnd(const bam1_t* b) { return b->data + b->data_len; }

}  // namespace

// The entry point for callers that have not yet shown that a type byte exists at `type`; the
// result leaves out the tag and the type letter.
int64_t auxValueSize(const uint8_t* type, const uint8_t* end) {
  if (type >= end) return -1;
  return valueSize(type, end);
}

// Returns a pointer to the type letter, two bytes into the field, or null. The first of duplicate
// tags wins. The match is made before the field is measured, so a matching field may itself be cut
// short; the walk gives up at a damaged field that does not match.
uint8_t* findAuxTag(const bam1_t* b, const char tag[2]) {
  const uint8_t* end = dataEnd(b);
  uint8_t* p = bamAux(b);
  while (end - p >= 3) {
    if (p[0] == static_cast<uint8_t>(tag[0]) && p[1] == static_cast<uint8_t>(tag[1])) return p + 2;
    int64_t n = valueSize(p + 2, end);
    if (n < 0) break;
    p += 3 + n;
  }
  return nullptr;
}

// Makes room for `need` bytes in total, not for that many more. Growing by powers of two keeps
// repeated appends from reallocating each time. On -1 the record and its old buffer are unchanged.
int growBamData(bam1_t* b, int64_t need) {
  if (need <= b->data_cap) return 0;
  int64_t cap = nextPow2(need);
  // Above 2^30 the next power of two is 2^31, which data_cap cannot hold, so the capacity stops at
  // INT32_MAX and only a larger need fails.
  if (cap > INT32_MAX) cap = INT32_MAX;
  if (need > cap) return -1;
  auto* d = static_cast<uint8_t*>(std::realloc(b->data, static_cast<std::size_t>(cap)));
  if (!d) return -1;
  b->data = d;
  b->data_cap = static_cast<int32_t>(cap);
  return 0;
}

// `len` counts the value bytes alone, including a text's NUL or an array's element type and count.
// An existing field of the same tag is left in place, and findAuxTag will keep finding that
// earlier one. `value` must not point into this record, since growing may move the buffer.
int appendAuxTag(bam1_t* b, const char tag[2], char type, int len, const uint8_t* value) {
  if (growBamData(b, static_cast<int64_t>(b->data_len) + len + 3) < 0) return -1;
  uint8_t* p = b->data + b->data_len;
  p[0] = static_cast<uint8_t>(tag[0]);
  p[1] = static_cast<uint8_t>(tag[1]);
  p[2] = static_cast<uint8_t>(type);
  if (len > 0) std::memcpy(p + 3, value, static_cast<std::size_t>(len));
  // aux_len and data_len move together, because checkBamRecord requires aux_len to be exactly what
  // follows the qualities.
  b->aux_len += len + 3;
  b->data_len += len + 3;
  return 0;
}

// `type` is what findAuxTag returned. Later fields slide down over the gap, so pointers to them
// are stale afterwards. Removing a one-byte integer field takes out 4 bytes: two of tag, one of
// type, one of value.
int deleteAuxTag(bam1_t* b, uint8_t* type) {
  uint8_t* end = b->data + b->data_len;
  int64_t n = auxValueSize(type, end);
  if (n < 0) n = end - (type + 1);  // a damaged last field: drop what is left of it
  uint8_t* field = type - 2;
  int64_t size = 3 + n;
  std::memmove(field, field + size, static_cast<std::size_t>(end - (field + size)));
  b->aux_len -= static_cast<int32_t>(size);
  b->data_len -= static_cast<int32_t>(size);
  return 0;
}

void removePgTag(bam1_t* b) {
  if (uint8_t* t = findAuxTag(b, "PG")) deleteAuxTag(b, t);
}

// Collects pointers to the first tag letter, not to the type as findAuxTag does; add 2 before
// passing one to the auxTo functions. A damaged last field is still listed, because it is stored
// before it is measured.
void listAuxTags(const bam1_t* b, std::vector<uint8_t*>& fields) {
  fields.clear();
  const uint8_t* end = dataEnd(b);
  uint8_t* p = bamAux(b);
  while (end - p >= 3) {
    fields.push_back(p);
    int64_t n = valueSize(p + 2, end);
    if (n < 0) break;
    p += 3 + n;
  }
}

// An absent tag (null) and a non-integer type both read as 0, so a caller that must tell them from
// a stored 0 has to look at the pointer and type itself.
int auxToInt(const uint8_t* t) {
  if (!t) return 0;
  const uint8_t* v = t + 1;
  switch (*t) {
    case 'c': return static_cast<int8_t>(v[0]);
    case 'C': return v[0];
    case 's': return static_cast<int16_t>(loadLE16(v));
    case 'S': return loadLE16(v);
    case 'i': case 'I': return loadLEInt32(v);
    default: return 0;
  }
}

char auxToChar(const uint8_t* t) { return t && *t == 'A' ? static_cast<char>(t[1]) : 0; }

// The text is not copied: the pointer leads into the record's buffer and lasts only until the
// record is changed or freed.
const char* auxToString(const uint8_t* t) {
  return t && (*t == 'Z' || *t == 'H') ? reinterpret_cast<const char*>(t + 1) : nullptr;
}

// `f` points to the tag letters, as listAuxTags gives them. Output longer than `size` is cut but
// still ends in a NUL, and a type not handled here leaves an empty string.
void formatAuxTag(char* buf, std::size_t size, const uint8_t* f) {
  if (size == 0) return;
  buf[0] = 0;
  char t = static_cast<char>(f[2]);
  char a = static_cast<char>(f[0]), b = static_cast<char>(f[1]);
  switch (t) {
    case 'A': std::snprintf(buf, size, "%c%c:%c:%c", a, b, t, static_cast<char>(f[3])); break;
    case 'B': std::snprintf(buf, size, "%c%c:%c:-", a, b, t); break;
    case 'Z': case 'H': std::snprintf(buf, size, "%c%c:%c:%s", a, b, t, reinterpret_cast<const char*>(f + 3)); break;
    case 'f': {
      float v;
      // Copied out because an aux value can start at any byte, aligned or not.
      std::memcpy(&v, f + 3, 4);
      std::snprintf(buf, size, "%c%c:%c:%f", a, b, t, static_cast<double>(v));
      break;
    }
    case 'd': {
      double v;
      std::memcpy(&v, f + 3, 8);
      std::snprintf(buf, size, "%c%c:%c:%lf", a, b, t, v);
      break;
    }
    case 'c': case 'C': case 's': case 'S': case 'i': case 'I':
      // SAM text has one integer type, so each width prints as 'i'.
      std::snprintf(buf, size, "%c%c:i:%d", a, b, auxToInt(f + 2));
      break;
    default: break;
  }
}

// Writes seq_len letters and no NUL. With `reverse`, a record flagged 0x10 comes out in the
// direction it was sequenced: stored AAC gives GTT. Without that flag `reverse` changes nothing.
void decodeBamBases(const bam1_t* b, char* out, bool reverse) {
  int n = b->seq_len;
  if (reverse && (b->flag & 0x10)) {
    for (int i = 0; i < n; ++i) out[n - 1 - i] = kComplementLetters[bamBaseCode(b, i)];
  } else {
    const uint8_t* packed = bamSeq(b);
    int i = 0;
    for (; i + 1 < n; i += 2) std::memcpy(out + i, kBasePairs.letters[packed[i >> 1]], 2);
    // With an odd count the last base sits alone in a high nibble: base 4 of 5 is the top half of
    // byte 2.
    if (i < n) out[i] = kBaseLetters[packed[i >> 1] >> 4];
  }
}

void decodeBamBasesAsRead(const bam1_t* b, char* out) {
  const int n = b->seq_len;
  const uint8_t* packed = bamSeq(b);
  int i = 0;
  for (; i + 1 < n; i += 2) std::memcpy(out + i, kReadBasePairs.letters[packed[i >> 1]], 2);
  if (i < n) out[i] = kReadBasePairs.letters[packed[i >> 1]][0];
}

// Fills in the bases stored as '=' from `letters`, which is indexed in stored order and needs an
// entry for each such base. Other bases and all lengths stay as they are.
void replaceEqualBases(bam1_t* b, const char* letters) {
  uint8_t* s = bamSeq(b);
  for (int i = 0; i < b->seq_len; ++i) {
    // Even positions use the high nibble (shift 4), odd ones the low nibble (shift 0).
    const int shift = (~i & 1) << 2;
    if (((s[i >> 1] >> shift) & 15) != 0) continue;
    s[i >> 1] = static_cast<uint8_t>((s[i >> 1] & ~(15 << shift)) | kBaseCodes.code[static_cast<uint8_t>(letters[i])] << shift);
  }
}

// The counterpart of decodeBamBases with the same `reverse`. seq_len and the buffer must already
// fit the letters, as only the packed bytes are rewritten.
void encodeBamBases(bam1_t* b, const char* letters, bool reverse) {
  int n = b->seq_len;
  uint8_t* s = bamSeq(b);
  // The loop ORs nibbles in, so old bases must be cleared first; this also zeroes the spare nibble
  // of an odd length.
  std::memset(s, 0, static_cast<std::size_t>((n + 1) / 2));
  bool rc = reverse && (b->flag & 0x10);
  for (int i = 0; i < n; ++i) {
    uint8_t c = rc ? kComplementCodes.code[static_cast<uint8_t>(letters[n - 1 - i])]
                   : kBaseCodes.code[static_cast<uint8_t>(letters[i])];
    s[i >> 1] |= static_cast<uint8_t>(c << ((~i & 1) << 2));
  }
}

// The end is exclusive: 5M2D5M at pos 100 gives 112. No CIGAR gives pos itself.
int bamRefEnd(const bam1_t* b) {
  int64_t end = b->pos;
  const uint32_t* c = bamCigar(b);
  int n = b->n_cigar;
  for (int k = 0; k < n; ++k) {
    uint32_t w = cigarOpAt(c, k), op = w & 15, len = w >> 4;
    if (op != kCigarBack) {
      if (cigarConsumesRef(op)) end += len;
      continue;
    }
    // A backward step with nothing after it has no bases to place, so it leaves the end alone.
    if (k == n - 1) break;
    // A backward step: walk back over `len` query bases and undo the reference
    // they covered.
    int64_t u = 0, v = 0;
    // u counts the query bases walked back and v the reference to undo. For 4M2D3M5B the walk
    // takes 3M (u 3, v 3), then 2D (v 5), then 2 bases of 4M (v 7), so the end moves from pos + 9
    // to pos + 2.
    int l = k - 1;
    for (; l >= 0; --l) {
      uint32_t w2 = cigarOpAt(c, l), op2 = w2 & 15, len2 = w2 >> 4;
      if (cigarConsumesQuery(op2)) {
        if (u + len2 >= len) {
          if (cigarConsumesRef(op2)) v += len - u;
          break;
        }
        u += len2;
      }
      if (cigarConsumesRef(op2)) v += len2;
    }
    // The walk ran out of operations before finding `len` query bases, so the end falls back to
    // the start of the alignment.
    if (l < 0) end = b->pos;
    else end -= v;
  }
  return static_cast<int>(end);
}

// The smallest bin of the BAI scheme that holds [beg, end) entirely. For 16383 to 16385 the 16 kb
// windows differ (0 and 1) but the 128 kb window is the same, giving 585. An unplaced record
// passed as -1 and 0 wraps to bin 4680.
uint16_t bamReg2Bin(uint32_t beg, uint32_t end) {
  uint32_t e = end - 1;
  if (beg >> 14 == e >> 14) return static_cast<uint16_t>(4681 + (beg >> 14));
  if (beg >> 17 == e >> 17) return static_cast<uint16_t>(585 + (beg >> 17));
  if (beg >> 20 == e >> 20) return static_cast<uint16_t>(73 + (beg >> 20));
  if (beg >> 23 == e >> 23) return static_cast<uint16_t>(9 + (beg >> 23));
  if (beg >> 26 == e >> 26) return static_cast<uint16_t>(1 + (beg >> 26));
  return 0;
}

// 5S90M2D5I gives 100: the deletion consumes no query bases.
int64_t cigarQueryLength(const uint32_t* cigar, int n) {
  int64_t q = 0;
  for (int i = 0; i < n; ++i)
    if (cigarConsumesQuery(cigarOpAt(cigar, i) & 15)) q += cigarOpAt(cigar, i) >> 4;
  return q;
}

// Replaces the whole content of `b`, reusing its buffer. On -1 no field has been changed. Null
// `bases` store as '=' and null `quals` as 0xff, BAM's mark for absent qualities. The inputs must
// not point into b's own buffer, which may move before they are read.
int setBamRecord(bam1_t* b, const char* name, int nameLen, uint16_t flag, int32_t tid, int32_t pos, int32_t end,
                 uint8_t mapq, int nCigar, const uint32_t* cigar, int32_t mateTid, int32_t matePos,
                 int32_t insertSize, int n, const char* bases, const uint8_t* quals, int auxLen,
                 const uint8_t* aux) {
  // name_len is one byte holding the NUL too. A CIGAR of any length fits in
  // memory; a BAM file stores one of more than 65,535 operations in a tag.
  if (nameLen < 0 || nameLen > 254 || nCigar < 0 || n < 0 || auxLen < 0) return -1;
  // A 4-letter name, one operation and 5 bases without aux need 5 + 4 + 3 + 5 = 17 bytes.
  int64_t need = static_cast<int64_t>(nameLen) + 1 + 4 * static_cast<int64_t>(nCigar) + (n + 1) / 2 +
                 static_cast<int64_t>(n) + auxLen;
  if (need > INT32_MAX || growBamData(b, need) < 0) return -1;
  b->data_len = static_cast<int32_t>(need);
  b->tid = tid;
  b->pos = pos;
  b->aux_len = auxLen;
  b->bin = bamReg2Bin(static_cast<uint32_t>(pos), static_cast<uint32_t>(end));
  b->flag = flag;
  // The three lengths must be set before the copies below, since the accessors find each part from
  // them.
  b->n_cigar = static_cast<uint32_t>(nCigar);
  b->seq_len = n;
  b->mapq = mapq;
  b->name_len = static_cast<uint8_t>(nameLen + 1);
  b->mate_tid = mateTid;
  b->mate_pos = matePos;
  b->tlen = insertSize;
  // A name shorter than nameLen is padded: "r1" with nameLen 5 copies 2 bytes and adds 4 NULs, so
  // name_len still matches the space reserved.
  std::size_t copied = name ? strnlen(name, static_cast<std::size_t>(nameLen)) : 0;
  std::memcpy(b->data, name, copied);
  std::memset(b->data + copied, 0, static_cast<std::size_t>(nameLen + 1) - copied);
  if (nCigar) std::memcpy(bamCigar(b), cigar, 4 * static_cast<std::size_t>(nCigar));
  uint8_t* s = bamSeq(b);
  if (bases) {
    const auto* code = kBaseCodes.code;
    int i = 0;
    for (; i + 1 < n; i += 2)
      s[i >> 1] = static_cast<uint8_t>(code[static_cast<uint8_t>(bases[i])] << 4 | code[static_cast<uint8_t>(bases[i + 1])]);
    if (i < n) s[i >> 1] = static_cast<uint8_t>(code[static_cast<uint8_t>(bases[i])] << 4);
  } else {
    std::memset(s, 0, static_cast<std::size_t>((n + 1) / 2));
  }
  if (quals) std::memcpy(bamQual(b), quals, static_cast<std::size_t>(n));
  else std::memset(bamQual(b), 0xff, static_cast<std::size_t>(n));
  if (auxLen) std::memcpy(bamAux(b), aux, static_cast<std::size_t>(auxLen));
  return 0;
}

// All zero means a null buffer of capacity 0, which growBamData can enlarge directly. Release it
// with freeBamRecord, as both blocks come from the C allocator.
bam1_t* newBamRecord() { return static_cast<bam1_t*>(std::calloc(1, sizeof(bam1_t))); }

void freeBamRecord(bam1_t* b) {
  if (!b) return;
  std::free(b->data);
  std::free(b);
}

bam1_t* cloneBamRecord(const bam1_t* b) {
  bam1_t* c = newBamRecord();
  *c = *b;
  // The copy gets a buffer of its own, cut to the bytes in use, so a later append to it has to
  // grow.
  c->data_cap = b->data_len;
  c->data = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(std::max(b->data_len, 1))));
  std::memcpy(c->data, b->data, static_cast<std::size_t>(b->data_len));
  return c;
}

// Reuses dst's buffer when it is large enough, which suits a record refilled in a loop. If growing
// fails it throws before any field of dst has changed.
void copyBamRecord(bam1_t* dst, const bam1_t* src) {
  if (dst == src) return;
  if (dst->data_cap < src->data_len && growBamData(dst, src->data_len) < 0) throw std::bad_alloc();
  // The struct assignment overwrites the pointer and capacity too; without saving them dst would
  // share src's buffer and lose its own.
  uint8_t* data = dst->data;
  int32_t cap = dst->data_cap;
  *dst = *src;
  dst->data = data;
  dst->data_cap = cap;
  if (src->data_len) std::memcpy(dst->data, src->data, static_cast<std::size_t>(src->data_len));
}

// Returns null for a sound record, otherwise a fixed text naming the first problem. The order
// matters: lengths are compared with the buffer before any byte is read through them.
const char* checkBamRecord(const bam1_t* b) {
  if (b->data_len < 0 || b->data_len > b->data_cap) return "record size out of range";
  if (b->name_len < 1) return "empty read name";
  if (b->seq_len < 0) return "negative sequence length";
  int64_t core = static_cast<int64_t>(b->name_len) + 4 * static_cast<int64_t>(b->n_cigar) +
                 (static_cast<int64_t>(b->seq_len) + 1) / 2 + b->seq_len;
  if (core > b->data_len) return "read name, CIGAR, bases or qualities run past the record";
  if (b->data[b->name_len - 1] != 0) return "read name without its NUL";
  if (b->aux_len != b->data_len - core) return "aux length out of range";
  if (b->n_cigar > 0) {
    // Walks keep positions and query offsets in 32 bits.
    const uint32_t* cigar = bamCigar(b);
    int64_t query = 0, ref = 0;
    for (int i = 0; i < static_cast<int>(b->n_cigar); ++i) {
      const uint32_t w = cigarOpAt(cigar, i);
      if (cigarConsumesQuery(w)) query += w >> 4;
      if (cigarConsumesRef(w)) ref += w >> 4;
    }
    if (query > INT32_MAX || static_cast<int64_t>(b->pos) + ref > INT32_MAX) return "CIGAR longer than the coordinate range";
  }
  const uint8_t* end = dataEnd(b);
  const uint8_t* p = bamAux(b);
  while (end - p >= 3) {
    const uint8_t type = kAuxTypes[p[2]];
    if (!(type & kAuxDefined)) return "aux field of unknown type";
    // valueSize would count an unknown element type as 0 bytes and let the array pass, so it is
    // refused here first.
    if ((type & kAuxSizeBits) == kAuxArray && end - p >= 4 && !(kAuxTypes[p[3]] & kAuxElement))
      return "aux array of unknown element type";
    int64_t n = valueSize(p + 2, end);
    if (n < 0) return "aux field runs past the record";
    p += 3 + n;
  }
  // Fields end where the record does.
  if (p != end) return "aux field runs past the record";
  return nullptr;
}

// A record stored without bases or without a CIGAR has nothing to compare and counts as agreeing.
bool queryLengthsDiffer(const bam1_t* b) {
  return b->seq_len > 0 && b->n_cigar > 0 && cigarQueryLength(bamCigar(b), static_cast<int>(b->n_cigar)) != b->seq_len;
}

// Each read's own bits (0x4 unmapped, 0x10 reverse) are taken as the truth, and only the mate bits
// (0x8, 0x20) are rewritten. With a = 0x10 and b = 0, b becomes 0x20.
void syncMateFlags(uint16_t& a, uint16_t& b) {
  if (((a & 0x4) != 0) != ((b & 0x8) != 0)) b = static_cast<uint16_t>((a & 0x4) ? (b | 0x8) : (b & ~0x8));
  if (((b & 0x4) != 0) != ((a & 0x8) != 0)) a = static_cast<uint16_t>((b & 0x4) ? (a | 0x8) : (a & ~0x8));
  if (((a & 0x10) != 0) != ((b & 0x20) != 0)) b = static_cast<uint16_t>((a & 0x10) ? (b | 0x20) : (b & ~0x20));
  if (((b & 0x10) != 0) != ((a & 0x20) != 0)) a = static_cast<uint16_t>((b & 0x10) ? (a | 0x20) : (a & ~0x20));
}

// Signed distance between the 5' ends, counting both end bases; the ends passed in are exclusive.
// A forward at 100 and B reverse ending at 350 give 349 - 100 + 1 = 250, and swapping the reads
// gives -250. Unmapped reads, different contigs and equal 5' ends give 0.
int computeInsertSize(int32_t tidA, uint16_t flagA, int32_t posA, int32_t endA, int32_t tidB, uint16_t flagB,
                      int32_t posB, int32_t endB) {
  if ((flagA & 0x4) || (flagB & 0x4) || tidA != tidB) return 0;
  int64_t fiveA = (flagA & 0x10) ? static_cast<int64_t>(endA) - 1 : posA;
  int64_t fiveB = (flagB & 0x10) ? static_cast<int64_t>(endB) - 1 : posB;
  int64_t d = fiveB - fiveA;
  return static_cast<int>(d > 0 ? d + 1 : d < 0 ? d - 1 : 0);
}

// Frees what the header points to but not the header itself. The pointers are cleared, so a second
// call does nothing.
void freeBamHeader(BamHeader* h) {
  if (!h) return;
  // With a block, the names are not separate allocations and must not be freed one by one.
  if (h->target_name_block) std::free(h->target_name_block);
  else if (h->target_names)
    for (int i = 0; i < h->n_targets; ++i) std::free(h->target_names[i]);
  h->target_name_block = nullptr;
  std::free(h->target_names);
  std::free(h->target_lengths);
  std::free(h->text);
  h->target_names = nullptr;
  h->target_lengths = nullptr;
  h->text = nullptr;
}

// As unsigned, -1 is the largest value, so records without a contig sort after all others.
static int compareUnsigned(int32_t a, int32_t b) {
  uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Orders by contig, position, strand (forward first) and name, then by the remaining fixed fields.
// Positions compare as signed, so -1 comes first there.
int compareBamCore(const bam1_t* a, const bam1_t* b, bool skipTid, uint32_t ignoredFlags) {
  int c;
  if (!skipTid && (c = compareUnsigned(a->tid, b->tid))) return c;
  if (a->pos != b->pos) return a->pos - b->pos;
  if ((a->flag ^ b->flag) & 0x10) return (a->flag & 0x10) ? 1 : -1;
  if ((c = std::strcmp(bamName(a), bamName(b)))) return c;
  int fa = flagAsRead(a->flag) & ~ignoredFlags, fb = flagAsRead(b->flag) & ~ignoredFlags;
  if (fa != fb) return fa - fb;
  if (a->mapq != b->mapq) return a->mapq - b->mapq;
  if ((c = compareUnsigned(a->mate_tid, b->mate_tid))) return c;
  if (a->mate_pos != b->mate_pos) return a->mate_pos - b->mate_pos;
  // This bit lies above the 16 flag bits, so it hides no flag and serves only to leave tlen out.
  if (!(ignoredFlags & 0x10000000) && a->tlen != b->tlen) return a->tlen - b->tlen;
  return a->bin - b->bin;
}

static void checkIndelQualField(const bam1_t* r, const uint8_t* t, const char* tag, bool second,
                                const bam1_t* first) {
  if (!t) return;
  // The value must have room for one character per base and a NUL, measured to the end of the
  // record and not of the field.
  if (dataEnd(r) - (t + 1) < static_cast<int64_t>(r->seq_len) + 1)
    throw std::runtime_error(
        second ? formatErrorMessage("Corrupted aux data for tag %s in the second bam file, read name %s\n", tag,
                                    bamName(first))
               : formatErrorMessage("Corrupted aux data for tag %s in the first bam file, read name %s\n", tag,
                                    bamName(first)));
}

// Level 0 compares the fixed fields and name; 1 adds CIGAR, bases and qualities; 2 and 3 add the
// tags listed; 4 adds all tags except those listed, in any order. Other levels, and 2 or 3 without
// a list, compare the aux bytes as stored.
int compareBamRecords(const bam1_t* a, const bam1_t* b, int level, const std::vector<const char*>* tags,
                      int* coreResult, bool skipTid, uint32_t ignoredFlags) {
  int c = compareBamCore(a, b, skipTid, ignoredFlags);
  if (coreResult) *coreResult = c;
  if (c != 0 || level <= 0) return c;
  // The name is left out because the core comparison has already found it equal, which is also why
  // one name serves both error messages below.
  int64_t sa = 4 * static_cast<int64_t>(a->n_cigar) + a->seq_len + (a->seq_len + 1) / 2;
  int64_t sb = 4 * static_cast<int64_t>(b->n_cigar) + b->seq_len + (b->seq_len + 1) / 2;
  if (sa != sb) return static_cast<int>(sa - sb);
  c = std::memcmp(a->data + a->name_len, b->data + b->name_len, static_cast<std::size_t>(sa));
  if (c != 0 || level <= 1) return c;
  if ((level == 2 || level == 3) && tags) {
    for (const char* tag : *tags) {
      const uint8_t* ta = findAuxTag(a, tag);
      const uint8_t* tb = findAuxTag(b, tag);
      if (std::strncmp(tag, "BI", 2) == 0 || std::strncmp(tag, "BD", 2) == 0) {
        checkIndelQualField(a, ta, tag, false, a);
        checkIndelQualField(b, tb, tag, true, a);
      }
      // A record that has the tag sorts after one that lacks it.
      if (ta && !tb) return 1;
      if (!ta && tb) return -1;
      if (!ta) continue;
      if ((c = compareAuxValues(ta, tb))) return c;
    }
    return 0;
  }
  if (level == 4) {
    std::vector<uint8_t*> la, lb;
    listAuxTags(a, la);
    listAuxTags(b, lb);
    if (tags) {
      for (const char* tag : *tags) {
        for (auto* l : {&la, &lb}) {
          // Removes only the first field with a listed tag from each side.
          auto it = std::find_if(l->begin(), l->end(), [&](const uint8_t* f) { return !std::memcmp(f, tag, 2); });
          if (it != l->end()) l->erase(it);
        }
      }
    }
    if (la.size() != lb.size()) return static_cast<int>(la.size()) - static_cast<int>(lb.size());
    // Sorting by tag lets records match whose fields differ only in order.
    std::sort(la.begin(), la.end(), auxTagLess);
    std::sort(lb.begin(), lb.end(), auxTagLess);
    for (std::size_t i = 0; i < la.size(); ++i) {
      if ((c = std::memcmp(la[i], lb[i], 2))) return c;
      if ((c = compareAuxValues(la[i] + 2, lb[i] + 2))) return c;
    }
    return 0;
  }
  if (a->aux_len != b->aux_len) return a->aux_len - b->aux_len;
  return std::memcmp(bamAux(a), bamAux(b), static_cast<std::size_t>(a->aux_len));
}

// Takes pointers to tag letters, as listAuxTags gives them. Equal tags yield false, as std::sort
// requires.
bool auxTagLess(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 2) < 0; }
