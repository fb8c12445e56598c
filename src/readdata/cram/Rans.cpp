// Rans.cpp: rANS order-0 and order-1 decoding with every table and input
// bound checked, since the input is untrusted file data.
#include "readdata/cram/Rans.h"

#include "readdata/cram/CramBlock.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kLowerBound = 1u << 23;
constexpr int kTotFreq = 4096;

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  int byte() {
    if (p >= end) {
      ok = false;
      return 0;
    }
    return *p++;
  }
  int peek() const { return p < end ? *p : -1; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }
};

struct Symbol {
  uint16_t start, freq;
};

// Moves `j` on to the next symbol (or order-1 context) of a table: the one
// named next, or the next of a run that a symbol following its predecessor
// announced. False past 255.
bool nextSymbol(Reader& r, int& j, int& rle) {
  if (!rle && j + 1 == r.peek()) {
    j = r.byte();
    rle = r.byte();
  } else if (rle) {
    --rle;
    ++j;
    if (j > 255) return false;
  } else {
    j = r.byte();
  }
  return true;
}

// One frequency table: symbols with run-length coded successors, each with a
// one- or two-byte frequency. Fills syms and the 4096-slot lookup.
bool readTable(Reader& r, Symbol* syms, uint8_t* lookup, bool zeroMeans4096) {
  int rle = 0, x = 0;
  int j = r.byte();
  do {
    int f = r.byte();
    if (f >= 128) f = (f & 127) << 8 | r.byte();
    if (zeroMeans4096 && f == 0) f = kTotFreq;
    if (!r.ok || x + f > kTotFreq) return false;
    syms[j].start = static_cast<uint16_t>(x);
    syms[j].freq = static_cast<uint16_t>(f);
    std::memset(lookup + x, j, static_cast<std::size_t>(f));
    x += f;
    if (!nextSymbol(r, j, rle)) return false;
  } while (j && r.ok);
  return r.ok;
}

// One symbol of one state. The input cursor is a local copy (`p`), not the
// Reader's: stores of output bytes could alias a member and force it back to
// memory at every symbol.
inline bool step(uint32_t& state, const Symbol* syms, const uint8_t* lookup, const uint8_t*& p, const uint8_t* end,
                 uint8_t& out) {
  uint32_t m = state & (kTotFreq - 1);
  uint8_t c = lookup[m];
  out = c;
  state = syms[c].freq * (state >> 12) + m - syms[c].start;
  while (state < kLowerBound) {
    if (p >= end) return false;
    state = state << 8 | *p++;
  }
  return true;
}

bool decodeO0(Reader& r, uint8_t* out, std::size_t n) {
  Symbol syms[256] = {};
  uint8_t lookup[kTotFreq] = {};
  if (!readTable(r, syms, lookup, false)) return false;
  uint32_t st[4];
  for (auto& s : st) s = r.u32();
  if (!r.ok) return false;
  const uint8_t* p = r.p;
  const uint8_t* end = r.end;
  std::size_t end4 = n & ~std::size_t{3};
  for (std::size_t i = 0; i < end4; i += 4)
    for (int k = 0; k < 4; ++k)
      if (!step(st[k], syms, lookup, p, end, out[i + static_cast<std::size_t>(k)])) return false;
  for (std::size_t i = end4; i < n; ++i)
    if (!step(st[i - end4], syms, lookup, p, end, out[i])) return false;
  return true;
}

bool decodeO1(Reader& r, uint8_t* out, std::size_t n) {
  // 256 contexts of 256 symbols and a lookup each (about 1.3 MiB, kept per
  // thread). Contexts a block has no table for stay zero, so that they decode
  // harmlessly; only those the last block filled are cleared again, since a
  // block uses few of them and clearing all would cost more than decoding.
  struct Tables {
    Symbol syms[256][256];
    uint8_t lookup[256][kTotFreq];
    bool filled[256];
  };
  thread_local std::unique_ptr<Tables> cached;
  if (!cached) cached = std::make_unique<Tables>();  // zeroed
  Tables& t = *cached;
  for (int c = 0; c < 256; ++c) {
    if (!t.filled[c]) continue;
    std::memset(t.syms[c], 0, sizeof t.syms[c]);
    std::memset(t.lookup[c], 0, sizeof t.lookup[c]);
    t.filled[c] = false;
  }
  int rle = 0;
  int i = r.byte();
  do {
    t.filled[i] = true;
    if (!readTable(r, t.syms[i], t.lookup[i], true) || !nextSymbol(r, i, rle)) return false;
  } while (i && r.ok);
  if (!r.ok) return false;
  uint32_t st[4];
  for (auto& s : st) s = r.u32();
  if (!r.ok) return false;
  const uint8_t* p = r.p;
  const uint8_t* end = r.end;
  std::size_t q = n >> 2;
  uint8_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  uint8_t* o0 = out;
  uint8_t* o1 = out + q;
  uint8_t* o2 = out + 2 * q;
  uint8_t* o3 = out + 3 * q;
  for (std::size_t j = 0; j < q; ++j) {
    if (!step(st[0], t.syms[c0], t.lookup[c0], p, end, o0[j]) ||
        !step(st[1], t.syms[c1], t.lookup[c1], p, end, o1[j]) ||
        !step(st[2], t.syms[c2], t.lookup[c2], p, end, o2[j]) ||
        !step(st[3], t.syms[c3], t.lookup[c3], p, end, o3[j]))
      return false;
    c0 = o0[j];
    c1 = o1[j];
    c2 = o2[j];
    c3 = o3[j];
  }
  for (std::size_t j = 4 * q; j < n; ++j) {
    if (!step(st[3], t.syms[c3], t.lookup[c3], p, end, out[j])) return false;
    c3 = out[j];
  }
  return true;
}

}  // namespace

uint8_t* rans_decode_block(const uint8_t* in, std::size_t inLen, std::size_t* outLen) {
  if (inLen < 9) return nullptr;
  int order = in[0];
  uint32_t compLen = static_cast<uint32_t>(in[1] | in[2] << 8 | in[3] << 16 | static_cast<uint32_t>(in[4]) << 24);
  uint32_t rawLen = static_cast<uint32_t>(in[5] | in[6] << 8 | in[7] << 16 | static_cast<uint32_t>(in[8]) << 24);
  if (order > 1 || compLen != inLen - 9 || rawLen > static_cast<uint32_t>(kCramMaxBlockSize)) return nullptr;
  auto* out = static_cast<uint8_t*>(std::malloc(rawLen ? rawLen : 1));
  if (!out) return nullptr;
  Reader r{in + 9, in + inLen};
  bool ok = order == 0 ? decodeO0(r, out, rawLen) : decodeO1(r, out, rawLen);
  if (!ok) {
    std::free(out);
    return nullptr;
  }
  *outLen = rawLen;
  return out;
}
