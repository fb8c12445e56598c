// RansEncode.cpp: rANS order-0 and order-1 encoding (CRAM 3.0 spec section
// 14: four interleaved 32-bit states, 12-bit frequencies renormalised
// byte-wise above 2^23), the counterpart of the decoder in Rans.cpp.
#include "readdata/cram/Rans.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kLowerBound = 1u << 23;
constexpr std::size_t kMaxTable = 257 * 257 * 3;

struct EncSymbol {
  uint32_t xMax = 0;  // the state bound before the symbol is put
  uint32_t freq = 0;
  uint32_t start = 0;
};

// Puts one symbol: emits low bytes (backwards) while the state is too large,
// then x' = (x / f) * 4096 + x % f + start.
inline void put(uint32_t& x, uint8_t*& p, const EncSymbol& s) {
  while (x >= s.xMax) {
    *--p = static_cast<uint8_t>(x);
    x >>= 8;
  }
  x = ((x / s.freq) << 12) + (x % s.freq) + s.start;
}

inline void flush(uint32_t x, uint8_t*& p) {
  p -= 4;
  p[0] = static_cast<uint8_t>(x);
  p[1] = static_cast<uint8_t>(x >> 8);
  p[2] = static_cast<uint8_t>(x >> 16);
  p[3] = static_cast<uint8_t>(x >> 24);
}

// Names present symbol (or order-1 context) j of a table: written unless a
// run announced before covers it; one that follows a present symbol also
// announces the run of present symbols right after it.
template <typename Present>
uint8_t* writeSymbol(uint8_t* cp, int j, int& rle, Present present) {
  if (rle) {
    --rle;
    return cp;
  }
  *cp++ = static_cast<uint8_t>(j);
  if (j && present(j - 1)) {
    for (rle = j + 1; rle < 256 && present(rle); ++rle) {}
    rle -= j + 1;
    *cp++ = static_cast<uint8_t>(rle);
  }
  return cp;
}

// Writes the frequencies of one table as the format codes them: a symbol,
// a run length of the symbols that follow it without a gap, each frequency
// in one byte below 128 or two bytes above; a closing 0. Assigns starts.
uint8_t* writeTable(uint8_t* cp, const uint32_t* freq, EncSymbol* syms) {
  int rle = 0;
  uint32_t x = 0;
  for (int j = 0; j < 256; ++j) {
    if (!freq[j]) continue;
    cp = writeSymbol(cp, j, rle, [&](int k) { return freq[k] != 0; });
    if (freq[j] < 128) {
      *cp++ = static_cast<uint8_t>(freq[j]);
    } else {
      *cp++ = static_cast<uint8_t>(128 | freq[j] >> 8);
      *cp++ = static_cast<uint8_t>(freq[j]);
    }
    syms[j].freq = freq[j];
    syms[j].start = x;
    syms[j].xMax = (kLowerBound >> 12 << 8) * freq[j];
    x += freq[j];
  }
  *cp++ = 0;
  return cp;
}

void putPrefix(uint8_t* out, int order, std::size_t body, std::size_t rawLen) {
  out[0] = static_cast<uint8_t>(order);
  for (int i = 0; i < 4; ++i) {
    out[1 + i] = static_cast<uint8_t>(body >> (8 * i));
    out[5 + i] = static_cast<uint8_t>(rawLen >> (8 * i));
  }
}

// Moves the encoded bytes [p, end) right behind the table at `tableEnd`.
std::size_t finish(uint8_t* out, uint8_t* tableEnd, uint8_t* p, uint8_t* end, int order, std::size_t n) {
  std::size_t dataLen = static_cast<std::size_t>(end - p);
  std::memmove(tableEnd, p, dataLen);
  std::size_t total = static_cast<std::size_t>(tableEnd - out) + dataLen;
  putPrefix(out, order, total - 9, n);
  return total;
}

uint8_t* encodeO0(const uint8_t* in, std::size_t n, std::size_t* outLen) {
  std::size_t cap = static_cast<std::size_t>(1.05 * static_cast<double>(n)) + kMaxTable + 9 + 16;
  auto* out = static_cast<uint8_t*>(std::malloc(cap));
  if (!out) return nullptr;
  uint32_t count[256] = {};
  for (std::size_t i = 0; i < n; ++i) ++count[in[i]];
  // Normalise to a total of 4095; the most frequent symbol (the lowest on
  // ties) takes the rounding difference.
  uint64_t tr = (uint64_t{1} << 43) / n + (uint64_t{1} << 30) / n;
  uint32_t freq[256] = {};
  int most = -1;
  uint32_t mostCount = 0;
  int64_t sum = 0;
  for (int j = 0; j < 256; ++j) {
    if (!count[j]) continue;
    if (count[j] > mostCount) {
      mostCount = count[j];
      most = j;
    }
    uint64_t f = (count[j] * tr) >> 31;
    freq[j] = f ? static_cast<uint32_t>(f) : 1;
    sum += freq[j];
  }
  freq[most] = static_cast<uint32_t>(static_cast<int64_t>(freq[most]) + 4095 - sum);
  EncSymbol syms[256];
  uint8_t* tableEnd = writeTable(out + 9, freq, syms);
  uint8_t* end = out + cap;
  uint8_t* p = end;
  uint32_t st[4] = {kLowerBound, kLowerBound, kLowerBound, kLowerBound};
  std::size_t r = n & 3, full = n - r;
  for (std::size_t j = r; j-- > 0;) put(st[j], p, syms[in[full + j]]);
  for (std::size_t i = full; i > 0; i -= 4) {
    put(st[3], p, syms[in[i - 1]]);
    put(st[2], p, syms[in[i - 2]]);
    put(st[1], p, syms[in[i - 3]]);
    put(st[0], p, syms[in[i - 4]]);
  }
  for (int k = 3; k >= 0; --k) flush(st[k], p);
  *outLen = finish(out, tableEnd, p, end, 0, n);
  return out;
}

uint8_t* encodeO1(const uint8_t* in, std::size_t n, std::size_t* outLen) {
  if (n < 4) return encodeO0(in, n, outLen);
  struct Tables {
    uint32_t count[256][256];
    uint32_t freq[256][256];
    EncSymbol syms[256][256];
  };
  thread_local std::unique_ptr<Tables> cached;
  if (!cached) cached = std::make_unique<Tables>();
  Tables& t = *cached;
  std::memset(t.count, 0, sizeof t.count);
  std::memset(t.freq, 0, sizeof t.freq);
  uint32_t total[256] = {};
  uint8_t prev = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ++t.count[prev][in[i]];
    ++total[prev];
    prev = in[i];
  }
  // Each of the four streams starts in context 0.
  std::size_t q = n >> 2;
  for (std::size_t k = 1; k < 4; ++k) ++t.count[0][in[k * q]];
  total[0] += 3;
  for (int c = 0; c < 256; ++c) {
    if (!total[c]) continue;
    double scale = 4096.0 / total[c];
    int most = -1;
    uint32_t mostCount = 0;
    int64_t sum = 0;
    for (int j = 0; j < 256; ++j) {
      if (!t.count[c][j]) continue;
      if (t.count[c][j] > mostCount) {
        mostCount = t.count[c][j];
        most = j;
      }
      uint32_t f = static_cast<uint32_t>(t.count[c][j] * scale);
      t.freq[c][j] = f ? f : 1;
      sum += t.freq[c][j];
    }
    t.freq[c][most] = static_cast<uint32_t>(static_cast<int64_t>(t.freq[c][most]) + 4095 - sum);
  }
  std::size_t cap = static_cast<std::size_t>(1.05 * static_cast<double>(n)) + kMaxTable + 9 + 16;
  auto* out = static_cast<uint8_t*>(std::malloc(cap));
  if (!out) return nullptr;
  uint8_t* cp = out + 9;
  int rle = 0;
  for (int c = 0; c < 256; ++c) {
    if (!total[c]) continue;
    cp = writeSymbol(cp, c, rle, [&](int k) { return total[k] != 0; });
    cp = writeTable(cp, t.freq[c], t.syms[c]);
  }
  *cp++ = 0;
  uint8_t* end = out + cap;
  uint8_t* p = end;
  uint32_t st[4] = {kLowerBound, kLowerBound, kLowerBound, kLowerBound};
  // Stream 3 also carries the bytes past 4q, put from the last backwards.
  for (std::size_t i = n - 1; i >= 4 * q; --i) put(st[3], p, t.syms[in[i - 1]][in[i]]);
  for (std::size_t j = q - 1; j > 0; --j)
    for (int k = 3; k >= 0; --k) {
      std::size_t i = static_cast<std::size_t>(k) * q + j;
      put(st[k], p, t.syms[in[i - 1]][in[i]]);
    }
  for (int k = 3; k >= 0; --k) put(st[k], p, t.syms[0][in[static_cast<std::size_t>(k) * q]]);
  for (int k = 3; k >= 0; --k) flush(st[k], p);
  *outLen = finish(out, cp, p, end, 1, n);
  return out;
}

}  // namespace

uint8_t* rans_encode_block(const uint8_t* in, std::size_t inLen, int order, std::size_t* outLen) {
  if (inLen == 0) return nullptr;
  return order == 0 ? encodeO0(in, inLen, outLen) : encodeO1(in, inLen, outLen);
}
