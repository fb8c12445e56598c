// CramCodec.cpp: parameter parsing and value decoding of the CRAM encodings.
// Every read is checked against its block, as the data is untrusted.
#include "readdata/cram/CramCodec.h"

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramStructs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Turns the parameters stored for an encoding into a CramCodec and reads a slice's values with it.
// cram_codec_from_header picks the decoder by kind and checks that the parameters fill their bytes
// exactly; HUFFMAN gets its tables from cram_huffman_canonical, and BYTE_ARRAY_LEN parses two
// nested codecs. The external and stop-byte decoders take whole bytes from a block found by
// content id, while the bit decoders take bits from `core`. The read position lives in the block,
// not in the codec, so codecs sharing a block continue where the last one stopped and values must
// be requested in the order they were stored.
const char* cram_codec_name(int kind) {
  static const char* const names[] = {"NULL", "EXTERNAL", "GOLOMB", "HUFFMAN", "BYTE_ARRAY_LEN",
                                      "BYTE_ARRAY_STOP", "BETA", "SUBEXP", "GOLOMB_RICE", "GAMMA"};
  return kind >= 0 && kind <= 9 ? names[kind] : "?";
}

// Inlined into the decoders, which look the block up for every value.
static inline CramBlock* blockById(CramSlice* s, int id) {
  // cram_slice_fetch fills the table only when the external ids it saw lie in 0..1023. With a
  // table, an id outside it has no block; without one, the blocks are searched in order.
  if (!s->blockById.empty()) return id >= 0 && id < 1024 ? s->blockById[static_cast<std::size_t>(id)] : nullptr;
  for (auto& b : s->block)
    if (b && b->content_type == EXTERNAL && b->content_id == id) return b.get();
  return nullptr;
}

CramBlock* cram_slice_block_by_id(CramSlice* s, int id) { return blockById(s, id); }

// The codec's block in `s`, remembered for the slice's further values.
static inline CramBlock* codecBlock(CramSlice* s, CramCodec* c) {
  // Serial 0 marks a slice that was never numbered, so nothing is reused for it. A failed lookup
  // is remembered too, as a null block.
  if (s->serial && c->slice_serial == s->serial) return c->slice_block;
  c->slice_block = blockById(s, c->block_id);
  c->slice_serial = s->serial;
  return c->slice_block;
}

namespace {

inline int getBit(CramBlock* b, uint32_t* bit) {
  // Checked before each bit, so a read that starts inside the block can still fail halfway through
  // a value.
  if (b->byte >= static_cast<std::size_t>(b->uncomp_size)) return -1;
  *bit = (b->data[b->byte] >> b->bit) & 1;
  // Bits are taken from 7 down to 0, then the cursor moves to the next byte: 0xA0 yields 1, 0, 1
  // and then zeros.
  if (--b->bit < 0) {
    b->bit = 7;
    ++b->byte;
  }
  return 0;
}

inline int getBits(CramBlock* b, int n, uint32_t* v) {
  // The first bit read ends up highest, so 1, 0, 1 gives 5. With n = 0 nothing is read and the
  // value is 0.
  uint32_t x = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t bit;
    if (getBit(b, &bit) < 0) return -1;
    x = x << 1 | bit;
  }
  *v = x;
  return 0;
}

// The value type decides the width of the output elements: four bytes for the two integer types,
// otherwise one byte that keeps only the low eight bits (300 becomes 44).
void storeInt(CramCodec* c, void* out, int i, int32_t v) {
  if (c->valueType == E_INT || c->valueType == E_LONG) static_cast<int32_t*>(out)[i] = v;
  else static_cast<uint8_t*>(out)[i] = static_cast<uint8_t>(v);
}

int externalDecode(CramSlice* s, CramCodec* c, CramBlock*, void* out, int* n) {
  CramBlock* b = codecBlock(s, c);
  // A missing block is accepted when no values are wanted, but only in a slice that has the id
  // table.
  if (!b) return *n == 0 && !s->blockById.empty() ? 0 : -1;
  const uint8_t* end = b->data + b->uncomp_size;
  if (c->valueType == E_INT || c->valueType == E_LONG) {
    auto* o = static_cast<int32_t*>(out);
    for (int i = 0; i < *n; ++i) {
      int k = cram_itf8_get(b->data + b->byte, end, &o[i]);
      if (k < 0) return -1;
      // The cursor moves only after a value was read whole, so a failure leaves it at the value
      // that was cut short.
      b->byte += static_cast<std::size_t>(k);
    }
    return 0;
  }
  // The unsigned subtraction needs `byte` to be no larger than uncomp_size. The decoders keep this
  // by moving the cursor only over bytes they found inside the block.
  if (*n < 0 || static_cast<std::size_t>(*n) > static_cast<std::size_t>(b->uncomp_size) - b->byte) return -1;
  if (c->valueType == E_BYTE_ARRAY_BLOCK) {
    auto* v = static_cast<std::vector<uint8_t>*>(out);
    // Appended after whatever the vector already holds; the caller clears it if it wants only this
    // value.
    v->insert(v->end(), b->data + b->byte, b->data + b->byte + *n);
  } else if (*n > 0) {
    std::memcpy(out, b->data + b->byte, static_cast<std::size_t>(*n));
  }
  b->byte += static_cast<std::size_t>(*n);
  return 0;
}

int huffmanDecode(CramSlice*, CramCodec* c, CramBlock* core, void* out, int* n) {
  if (c->codes.empty()) return *n > 0 ? -1 : 0;
  // A single code of length 0 takes no bits: its symbol fills the whole output and `core` may be
  // null.
  if (c->codes.size() == 1 && c->codes[0].len == 0) {
    for (int i = 0; i < *n; ++i) storeInt(c, out, i, c->codes[0].symbol);
    return 0;
  }
  if (!core) return -1;
  int maxLen = static_cast<int>(c->firstIndex.size()) - 1;
  for (int i = 0; i < *n; ++i) {
    uint32_t v = 0;
    int len = 0;
    for (;;) {
      uint32_t bit;
      // Bits that match no code end here after the longest length, which also keeps `len` inside
      // the tables.
      if (len >= maxLen || getBit(core, &bit) < 0) return -1;
      v = v << 1 | bit;
      ++len;
      // Canonical codes of one length are consecutive numbers, so the distance from the first one
      // is also the distance in `codes`. With lengths 1, 2, 2 the codes are 0, 10, 11. Reading 1,
      // 1 finds no match at length 1; at length 2, v = 3 and firstCode = 2 give distance 1, and
      // firstIndex 1 leads to codes[2].
      if (c->count[static_cast<std::size_t>(len)] > 0 && v >= c->firstCode[static_cast<std::size_t>(len)] &&
          v - c->firstCode[static_cast<std::size_t>(len)] < static_cast<uint32_t>(c->count[static_cast<std::size_t>(len)])) {
        storeInt(c, out, i, c->codes[static_cast<std::size_t>(c->firstIndex[static_cast<std::size_t>(len)]) +
                                     (v - c->firstCode[static_cast<std::size_t>(len)])].symbol);
        break;
      }
    }
  }
  return 0;
}

int betaDecode(CramSlice*, CramCodec* c, CramBlock* core, void* out, int* n) {
  for (int i = 0; i < *n; ++i) {
    uint32_t v = 0;
    // With nbits = 0 no bits are read, `core` is not needed and each value is -offset.
    if (c->nbits > 0 && (!core || getBits(core, c->nbits, &v) < 0)) return -1;
    // Subtracted as unsigned, so that wrapping is defined. For values 10..13 the offset is -10
    // with 2 bits, and the bits 11 give 3 + 10 = 13.
    storeInt(c, out, i, static_cast<int32_t>(v - static_cast<uint32_t>(c->offset)));
  }
  return 0;
}

// A run of ones ended by a zero selects the range, and the bits after it select the value within
// it. With nbits = 2, no ones cover 0..3, one covers 4..7 and two cover 8..15; the bits 110 101
// thus give 8 + 5 = 13 before the offset is taken off.
int subexpDecode(CramSlice*, CramCodec* c, CramBlock* core, void* out, int* n) {
  if (!core) return -1;
  for (int i = 0; i < *n; ++i) {
    int ones = 0;
    uint32_t bit;
    for (;;) {
      if (getBit(core, &bit) < 0) return -1;
      if (!bit) break;
      if (++ones > 32) return -1;
    }
    uint32_t v;
    if (ones == 0) {
      if (getBits(core, c->nbits, &v) < 0) return -1;
    } else {
      int b = c->nbits + ones - 1;
      // Beyond 31 the shift below would not fit in 32 bits. A run of 32 ones can therefore pass
      // only when nbits is 0.
      if (b > 31 || getBits(core, b, &v) < 0) return -1;
      v += 1u << b;
    }
    storeInt(c, out, i, static_cast<int32_t>(v - static_cast<uint32_t>(c->offset)));
  }
  return 0;
}

// The count of zeros before the first one tells how many bits follow it: 00 1 01 gives 4 + 1 = 5.
// The smallest number this can express is 1, so an offset of 1 is needed to store 0.
int gammaDecode(CramSlice*, CramCodec* c, CramBlock* core, void* out, int* n) {
  if (!core) return -1;
  for (int i = 0; i < *n; ++i) {
    int zeros = 0;
    uint32_t bit;
    for (;;) {
      if (getBit(core, &bit) < 0) return -1;
      if (bit) break;
      if (++zeros > 31) return -1;
    }
    uint32_t rest = 0;
    if (getBits(core, zeros, &rest) < 0) return -1;
    uint32_t v = (1u << zeros) | rest;
    storeInt(c, out, i, static_cast<int32_t>(v - static_cast<uint32_t>(c->offset)));
  }
  return 0;
}

int byteArrayLenDecode(CramSlice* s, CramCodec* c, CramBlock* core, void* out, int* n) {
  int32_t len;
  int one = 1;
  if (c->length_codec->decode_values(s, c->length_codec.get(), core, &len, &one) < 0 || len < 0) return -1;
  // In a caller's buffer the length must fit the room it offered.
  if (c->valueType == E_BYTE_ARRAY && len > *n) return -1;
  // The value codec gets its own copy of the count, and *n changes only once both parts were read.
  int got = len;
  if (c->value_codec->decode_values(s, c->value_codec.get(), core, out, &got) < 0) return -1;
  *n = len;
  return 0;
}

int byteArrayStopDecode(CramSlice* s, CramCodec* c, CramBlock*, void* out, int* n) {
  CramBlock* b = codecBlock(s, c);
  // An empty or used-up block holds no stop byte (and may have no data at all).
  if (!b || !b->data || b->byte >= static_cast<std::size_t>(b->uncomp_size)) return -1;
  const uint8_t* p = b->data + b->byte;
  const uint8_t* end = b->data + b->uncomp_size;
  const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(p, c->stop_byte, static_cast<std::size_t>(end - p)));
  if (!stop) return -1;
  std::size_t len = static_cast<std::size_t>(stop - p);
  if (c->valueType == E_BYTE_ARRAY_BLOCK) {
    auto* v = static_cast<std::vector<uint8_t>*>(out);
    v->insert(v->end(), p, stop);
  } else {
    // Refused before the cursor moves, so the array is still unread after this failure.
    if (len > static_cast<std::size_t>(*n)) return -1;
    if (len) std::memcpy(out, p, len);
  }
  *n = static_cast<int>(len);
  // Steps over the stop byte too, which is not counted in *n: an array of 2 bytes moves the cursor
  // by 3.
  b->byte += len + 1;
  return 0;
}

// Reads ITF8 parameters in order; false when they run past the end.
struct ParamReader {
  const uint8_t* p;
  const uint8_t* end;
  bool itf8(int32_t* v) {
    int k = cram_itf8_get(p, end, v);
    if (k < 0) return false;
    p += k;
    return true;
  }
};

}  // namespace

bool cram_huffman_canonical(CramCodec* c) {
  std::sort(c->codes.begin(), c->codes.end(), [](const CramHuffmanCode& a, const CramHuffmanCode& b) {
    return a.len != b.len ? a.len < b.len : a.symbol < b.symbol;
  });
  int maxLen = c->codes.empty() ? 0 : c->codes.back().len;
  // Several codes need lengths of 1 to 31, while a lone code must have length 0. The lone code
  // returns without tables, as huffmanDecode handles it before using them.
  if (c->codes.size() > 1 && (maxLen < 1 || maxLen > 31)) return false;
  if (c->codes.size() == 1) return c->codes[0].len == 0;
  c->firstIndex.assign(static_cast<std::size_t>(maxLen) + 1, 0);
  c->firstCode.assign(static_cast<std::size_t>(maxLen) + 1, 0);
  c->count.assign(static_cast<std::size_t>(maxLen) + 1, 0);
  uint32_t code = 0;
  int prevLen = c->codes.empty() ? 0 : c->codes[0].len;
  for (std::size_t i = 0; i < c->codes.size(); ++i) {
    CramHuffmanCode& h = c->codes[i];
    if (h.len < 1) return false;
    // Sorting by length keeps this shift from being negative. Lengths 1, 2, 2 give 0, then (0 + 1)
    // << 1 = 2, then 3.
    if (i > 0) code = (code + 1) << (h.len - prevLen);
    // A code that no longer fits its length means the lengths are not a prefix code.
    if (h.len < 32 && (code >> h.len) != 0) return false;
    h.code = code;
    prevLen = h.len;
    std::size_t L = static_cast<std::size_t>(h.len);
    // Only the first code of each length sets the index and value; the following ones just raise
    // the count.
    if (c->count[L]++ == 0) {
      c->firstIndex[L] = static_cast<int32_t>(i);
      c->firstCode[L] = code;
    }
  }
  return true;
}

std::unique_ptr<CramCodec> cram_codec_from_header(int kind, const uint8_t* data, int size, int valueType,
                                                  int version) {
  auto c = std::make_unique<CramCodec>();
  c->kind = kind;
  c->valueType = valueType;
  ParamReader r{data, data + (size > 0 ? size : 0)};
  const char* malformed = nullptr;
  switch (kind) {
    case E_EXTERNAL:
      c->decode_values = externalDecode;
      if (!r.itf8(&c->block_id) || r.p != r.end) malformed = "external";
      break;
    case E_HUFFMAN: {
      c->decode_values = huffmanDecode;
      int32_t n, n2;
      // The count is bounded before it sizes the vector. The layout is count, symbols, the same
      // count again, then the lengths.
      bool ok = r.itf8(&n) && n >= 0 && n <= 65536;
      if (ok) {
        c->codes.resize(static_cast<std::size_t>(n));
        for (auto& h : c->codes) ok = ok && r.itf8(&h.symbol);
        ok = ok && r.itf8(&n2) && n2 == n;
        for (auto& h : c->codes) ok = ok && r.itf8(&h.len);
      }
      // The tables are built only after all other checks passed, since the conditions stop at the
      // first failure.
      if (!ok || r.p != r.end || valueType == E_BYTE_ARRAY_BLOCK || !cram_huffman_canonical(c.get())) malformed = "huffman";
      break;
    }
    case E_BYTE_ARRAY_LEN: {
      c->decode_values = byteArrayLenDecode;
      int32_t k1, s1, k2, s2;
      // Each nested description is its kind, its size and that many bytes. The size is held
      // against what is left before the nested parser may use it.
      bool ok = r.itf8(&k1) && r.itf8(&s1) && s1 >= 0 && s1 <= r.end - r.p;
      if (ok) {
        c->length_codec = cram_codec_from_header(k1, r.p, s1, E_INT, version);
        r.p += s1;
        ok = r.itf8(&k2) && r.itf8(&s2) && s2 >= 0 && s2 <= r.end - r.p;
      }
      if (ok) {
        // The value codec inherits the value type because it writes straight into the caller's
        // output; the length codec above delivers one int.
        c->value_codec = cram_codec_from_header(k2, r.p, s2, valueType, version);
        r.p += s2;
      }
      if (!ok || !c->length_codec || !c->value_codec || r.p != r.end) malformed = "byte_array_len";
      break;
    }
    case E_BYTE_ARRAY_STOP:
      c->decode_values = byteArrayStopDecode;
      if (r.p >= r.end) {
        malformed = "byte_array_stop";
        break;
      }
      c->stop_byte = *r.p++;
      if (version < 0x200) {
        // 1.x stores the block id in four little-endian bytes.
        if (r.end - r.p != 4) {
          malformed = "byte_array_stop";
          break;
        }
        // The top byte is widened to unsigned first, as shifting it into the sign bit of an int
        // could overflow.
        c->block_id = static_cast<int32_t>(r.p[0] | r.p[1] << 8 | r.p[2] << 16 | static_cast<uint32_t>(r.p[3]) << 24);
        r.p += 4;
      } else if (!r.itf8(&c->block_id) || r.p != r.end) {
        malformed = "byte_array_stop";
      }
      break;
    case E_BETA:
      c->decode_values = betaDecode;
      if (!r.itf8(&c->offset) || !r.itf8(&c->nbits) || r.p != r.end || c->nbits < 0 || c->nbits > 32 ||
          valueType == E_BYTE_ARRAY_BLOCK)
        malformed = "beta";
      break;
    case E_SUBEXP:
      c->decode_values = subexpDecode;
      if (!r.itf8(&c->offset) || !r.itf8(&c->nbits) || r.p != r.end || c->nbits < 0 || c->nbits > 31)
        malformed = "subexp";
      break;
    case E_GAMMA:
      c->decode_values = gammaDecode;
      if (!r.itf8(&c->offset) || r.p != r.end) malformed = "gamma";
      break;
    default:
      std::fprintf(stderr, "Unimplemented codec of type %s\n", kind >= 0 && kind <= 9 ? cram_codec_name(kind) : "(unknown)");
      return nullptr;
  }
  if (malformed) {
    // Returning null releases the half-built codec together with any nested ones.
    std::fprintf(stderr, "Malformed %s header stream\n", malformed);
    return nullptr;
  }
  // Bit codecs deliver values one by one, never into a growing block.
  if ((kind == E_SUBEXP || kind == E_GAMMA) && valueType == E_BYTE_ARRAY_BLOCK) {
    std::fprintf(stderr, "Malformed %s header stream\n", kind == E_SUBEXP ? "subexp" : "gamma");
    return nullptr;
  }
  return c;
}
