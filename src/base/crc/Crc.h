// Crc.h: the interface of the table-driven CRC library: any generating
// polynomial of degree 1 to 128, rolling-window CRCs and CRC arithmetic.
#pragma once
#include <cstddef>
#include <cstdint>

namespace crcutil_interface {

// Values cross this interface as two 64-bit halves (low, high). For a degree of
// 64 or less the high half of an input is ignored and an output high pointer may
// be null (it is written 0 when given); degrees above 64 read and write both.
//
// Bit order: a value of degree d is held in its low d bits, reflected: bit d-1 is
// the coefficient of x^0, bit 0 that of x^(d-1); the x^d term of the polynomial
// is implicit. CRC-32 of gzip/zlib is (0xEDB88320, degree 32, canonical).
//
// Objects are immutable after create(), so every operation may run on any
// number of threads at once. Release an object with destroy(), never delete.
class CRC {
 public:
  using uint64 = std::uint64_t;

  // A new object, or null when the parameters are invalid: degree 0 or above
  // 128, or a polynomial or roll start value with a bit at or above the degree.
  // `canonical` pre- and post-inverts the CRC (as zlib does). `allocated`, when
  // given, receives the address of the raw block the object lives in.
  static CRC* create(uint64 polyLo, uint64 polyHi, std::size_t degree,
                     bool canonical, uint64 rollStartLo, uint64 rollStartHi,
                     std::size_t rollWindowBytes, void** allocated);

  virtual void destroy() = 0;

  virtual void polynomial(uint64* lo, uint64* hi = nullptr) const = 0;
  virtual std::size_t degree() const = 0;
  // 2^degree - 1 for a canonical CRC, else 0.
  virtual void canonMask(uint64* lo, uint64* hi = nullptr) const = 0;
  virtual void rollSeed(uint64* lo, uint64* hi = nullptr) const = 0;
  virtual std::size_t rollWindow() const = 0;
  // CRC over the object's own tables: changes when any of them is damaged.
  virtual void selfCheck(uint64* lo, uint64* hi = nullptr) const = 0;

  // value <- CRC of the bytes, continuing from value (0 starts a new CRC).
  virtual void compute(const void* data, std::size_t bytes, uint64* lo,
                       uint64* hi = nullptr) const = 0;
  // value <- CRC of the first rollWindow() bytes, from the roll start value.
  virtual void rollBegin(const void* data, uint64* lo, uint64* hi = nullptr) const = 0;
  // Slides the window by one byte: drops byteOut, takes byteIn.
  virtual void rollStep(uint64 byteOut, uint64 byteIn, uint64* lo,
                        uint64* hi = nullptr) const = 0;
  // value <- value continued over `count` zero bytes, without reading them.
  virtual void zeroesCrc(uint64 count, uint64* lo, uint64* hi = nullptr) const = 0;
  // value (a CRC of `count` bytes from oldStart) <- the CRC of the same bytes from newStart.
  virtual void rebase(uint64 oldStartLo, uint64 oldStartHi, uint64 newStartLo,
                      uint64 newStartHi, uint64 count, uint64* lo,
                      uint64* hi = nullptr) const = 0;
  // crcA <- CRC of A followed by B, from crc(A) and crc(B) both started from 0.
  virtual void combine(uint64 crcBLo, uint64 crcBHi, uint64 countB, uint64* crcALo,
                       uint64* crcAHi = nullptr) const = 0;
  // Writes the bytes (least significant first) that, appended to a message of
  // CRC messageCrc, make its CRC wantedCrc; returns their count.
  virtual std::size_t storeComplement(void* dst, uint64 messageCrcLo,
                                      uint64 messageCrcHi, uint64 wantedCrcLo,
                                      uint64 wantedCrcHi) const = 0;
  // Writes the value's (degree + 7) / 8 low bytes, least significant first.
  virtual std::size_t store(void* dst, uint64 lo, uint64 hi = 0) const = 0;
  // The CRC of any message followed by its own stored CRC.
  virtual void residue(uint64* lo, uint64* hi = nullptr) const = 0;

 protected:
  CRC() = default;
  virtual ~CRC();
  CRC(const CRC&) = delete;
  CRC& operator=(const CRC&) = delete;
};

}  // namespace crcutil_interface
