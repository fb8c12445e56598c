// GenericCrc.h: the CRC engines behind crcutil_interface::CRC (private to base/crc):
// GF(2) arithmetic modulo the generating polynomial, the lookup tables, the
// multi-lane table-driven CRC and the rolling-window CRC.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace crcutil {

using uint64 = std::uint64_t;
// The 128-bit engine's value type; the compiler keeps it in a register pair.
using uint128_sse2 = unsigned __int128;

// Values are reflected: bit degree-1 is x^0, bit 0 is x^(degree-1), so
// multiplying by x is a right shift that reduces by P when a 1 falls out.
template <typename Crc, typename TableEntry, typename Word, int kStride>
class GenericCrc {
 public:
  static constexpr bool kWide = sizeof(Crc) > sizeof(Word);

  GenericCrc(Crc poly, std::size_t degree, bool canonical);

  // CRC of the bytes continuing from `start` (canonical form in and out).
  Crc compute(const void* data, std::size_t bytes, Crc start) const;

  Crc multiply(Crc a, Crc b) const;
  Crc xPow(uint64 n) const;      // x^n mod P
  // x^(8n) as (x^n)^8, so that any 64-bit byte count works.
  Crc xPow8N(uint64 n) const {
    Crc r = xPow(n);
    for (int i = 0; i < 3; ++i) r = multiply(r, r);
    return r;
  }
  Crc byteTimes(unsigned v, Crc k) const;  // byte v (bit 7 = x^0) times k

  Crc canon() const { return canon_; }
  Crc poly() const { return poly_; }
  Crc one() const { return one_; }
  Crc residue() const { return residue_; }
  Crc xMinus8w() const { return xMinus8w_; }
  std::size_t crcBytes() const { return crcBytes_; }
  std::size_t degree() const { return degree_; }
  const TableEntry* byteTable() const { return word_[7]; }

 private:
  Crc timesX(Crc v) const { return (v >> 1) ^ reduce_[static_cast<unsigned>(v & 1)]; }
  // s (message bytes already XOR-ed in) advanced over one whole word.
  Crc wordStep(Crc s) const {
    uint64 lo = static_cast<uint64>(s);
    Crc r = 0;
    if constexpr (kWide) r = s >> 64;
    for (int j = 0; j < 8; ++j) r ^= word_[j][(lo >> (8 * j)) & 0xff];
    return r;
  }
  Crc strideStep(Crc s) const {
    uint64 lo = static_cast<uint64>(s);
    return stride_[0][lo & 0xff] ^ stride_[1][(lo >> 8) & 0xff] ^
           stride_[2][(lo >> 16) & 0xff] ^ stride_[3][(lo >> 24) & 0xff] ^
           stride_[4][(lo >> 32) & 0xff] ^ stride_[5][(lo >> 40) & 0xff] ^
           stride_[6][(lo >> 48) & 0xff] ^ stride_[7][lo >> 56];
  }
  Crc byteStep(Crc s, unsigned char b) const {
    return (s >> 8) ^ word_[7][static_cast<unsigned>((s ^ b) & 0xff)];
  }
  static uint64 load(const unsigned char* p) {
    uint64 w;
    std::memcpy(&w, p, sizeof w);  // little-endian host
    return w;
  }
  void fillTable(TableEntry* table, Crc factor) const;

  // Page-aligned so that the lookups of one block touch as few pages as possible.
  alignas(4096) TableEntry stride_[8][256];
  TableEntry word_[8][256];
  Crc canon_;
  Crc xPow2k_[64];  // x^(2^k)
  Crc poly_;
  Crc one_;
  Crc xMinus8w_;
  Crc residue_;
  Crc reduce_[2];
  std::size_t crcBytes_;
  std::size_t degree_;
};

// CRC of every `window`-byte window of a stream, one byte step at a time.
template <typename E>
class RollingCrc {
 public:
  using Crc = decltype(std::declval<E>().canon());
  RollingCrc(const E& engine, std::size_t window, Crc start);
  Crc begin(const void* data) const { return engine_->compute(data, window_, start_); }
  Crc step(Crc value, unsigned byteOut, unsigned byteIn) const {
    return (value >> 8) ^ out_[byteOut & 0xff] ^ in_[static_cast<unsigned>((value ^ byteIn) & 0xff)];
  }
  Crc start() const { return start_; }
  std::size_t window() const { return window_; }

 private:
  Crc in_[256];
  Crc out_[256];
  Crc start_;
  const E* engine_;
  std::size_t window_;
};

template <typename Crc, typename TableEntry, typename Word, int kStride>
GenericCrc<Crc, TableEntry, Word, kStride>::GenericCrc(Crc poly, std::size_t degree,
                                                       bool canonical) {
  degree_ = degree;
  crcBytes_ = (degree + 7) / 8;
  poly_ = poly;
  one_ = Crc(1) << (degree - 1);
  reduce_[0] = 0;
  reduce_[1] = poly;
  Crc mask = degree == sizeof(Crc) * 8 ? ~Crc(0) : (Crc(1) << degree) - 1;
  canon_ = canonical ? mask : 0;
  xPow2k_[0] = timesX(one_);
  for (int k = 1; k < 64; ++k) xPow2k_[k] = multiply(xPow2k_[k - 1], xPow2k_[k - 1]);
  // P = x*Q + 1 gives x^-1 = Q when P has an x^0 term; without one x has no
  // inverse and storeComplement is meaningless (left 0).
  Crc xInverse = (poly & one_) ? (((poly << 1) & mask) | 1) : 0;
  xMinus8w_ = one_;
  for (std::size_t i = 0; i < 8 * crcBytes_; ++i) xMinus8w_ = multiply(xMinus8w_, xInverse);
  residue_ = multiply(canon_, one_ ^ xPow8N(crcBytes_));
  for (int j = 0; j < 8; ++j) {
    fillTable(stride_[j], xPow(8 * (8 * kStride - 1 - j) + degree));
    fillTable(word_[j], xPow(8 * (8 - 1 - j) + degree));
  }
}

template <typename Crc, typename TableEntry, typename Word, int kStride>
void GenericCrc<Crc, TableEntry, Word, kStride>::fillTable(TableEntry* table,
                                                           Crc factor) const {
  table[0] = 0;
  for (unsigned i = 1; i < 256; i <<= 1) {
    table[i] = byteTimes(i, factor);
    for (unsigned m = 1; m < i; ++m) table[i + m] = table[i] ^ table[m];
  }
}

template <typename Crc, typename TableEntry, typename Word, int kStride>
Crc GenericCrc<Crc, TableEntry, Word, kStride>::multiply(Crc a, Crc b) const {
  // Walk the operand whose highest power of x is lower (its lowest set bit
  // is higher): fewer steps.
  if ((a ^ (a - 1)) < (b ^ (b - 1))) std::swap(a, b);
  Crc product = 0;
  while (a != 0) {
    if (a & one_) {
      product ^= b;
      a ^= one_;
    }
    a <<= 1;
    b = timesX(b);
  }
  return product;
}

template <typename Crc, typename TableEntry, typename Word, int kStride>
Crc GenericCrc<Crc, TableEntry, Word, kStride>::xPow(uint64 n) const {
  Crc r = one_;
  for (int k = 0; n != 0; ++k, n >>= 1)
    if (n & 1) r = multiply(r, xPow2k_[k]);
  return r;
}

template <typename Crc, typename TableEntry, typename Word, int kStride>
Crc GenericCrc<Crc, TableEntry, Word, kStride>::byteTimes(unsigned v, Crc k) const {
  Crc r = 0;
  for (int j = 0; j < 8; ++j, k = timesX(k))
    if ((v >> (7 - j)) & 1) r ^= k;
  return r;
}

template <typename Crc, typename TableEntry, typename Word, int kStride>
Crc GenericCrc<Crc, TableEntry, Word, kStride>::compute(const void* data, std::size_t n,
                                                        Crc start) const {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  Crc s = start ^ canon_;
  if constexpr (!kWide) {
    if (n > 47) {
      if (n > 1024) {
        for (; reinterpret_cast<std::uintptr_t>(p) % sizeof(Word) != 0; ++p, --n)
          s = byteStep(s, *p);
      }
      static_assert(kStride == 4, "the lane loop below is written for four lanes");
      if (n >= 64) {
        // Four independent lanes over 32-byte blocks; each lane holds its
        // running value already XOR-ed with its word of the current block.
        Crc l0 = s ^ load(p), l1 = load(p + 8), l2 = load(p + 16), l3 = load(p + 24);
        p += 32;
        n -= 32;
        while (n >= 32) {
          l0 = strideStep(l0) ^ load(p);
          l1 = strideStep(l1) ^ load(p + 8);
          l2 = strideStep(l2) ^ load(p + 16);
          l3 = strideStep(l3) ^ load(p + 24);
          p += 32;
          n -= 32;
        }
        // The last block merges the lanes word by word.
        Crc c = wordStep(l0);
        c = wordStep(c ^ l1);
        c = wordStep(c ^ l2);
        s = wordStep(c ^ l3);
      }
    }
  }
  for (; n >= sizeof(Word); p += sizeof(Word), n -= sizeof(Word)) s = wordStep(s ^ load(p));
  for (; n > 0; ++p, --n) s = byteStep(s, *p);
  return s ^ canon_;
}

template <typename E>
RollingCrc<E>::RollingCrc(const E& engine, std::size_t window, Crc start)
    : start_(start), engine_(&engine), window_(window) {
  const Crc a = engine.canon();
  // Removing the oldest byte also removes what the start value contributed
  // to a window one byte longer than W.
  Crc add = engine.multiply(a ^ engine.multiply(start ^ a, engine.xPow8N(window)),
                            engine.one() ^ engine.xPow8N(1));
  Crc xOut = engine.xPow(8 * window + engine.degree());
  for (unsigned v = 0; v < 256; ++v) {
    in_[v] = engine.byteTable()[v];
    out_[v] = engine.byteTimes(v, xOut) ^ add;
  }
}

}  // namespace crcutil
