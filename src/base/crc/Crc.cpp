// Crc.cpp: the factory of crcutil_interface::CRC and the implementation that
// binds a generic engine and its rolling engine to the interface.
#include "base/crc/Crc.h"

#include <cstdlib>
#include <new>

#include "base/crc/GenericCrc.h"

namespace crcutil_interface {

// Puts a CRC engine and its rolling engine behind a virtual interface that passes values as 64-bit
// halves. The factory checks the degree and that the values fit it, picks 64-bit arithmetic up to
// degree 64 and 128-bit above, and builds the object inside a larger zeroed block. Operations join
// the halves, work in the engine's own type and usually write the result back over the input
// halves. Objects end through destroy(), which finds the block again from the word before the
// object.
CRC::~CRC() = default;

namespace {

using crcutil::uint64;
using crcutil::uint128_sse2;

template <typename Crc>
Crc fromHalves(uint64 lo, uint64 hi) {
  // The test is made at compile time because shifting a 64-bit value by 64 is undefined; in the
  // 64-bit case `hi` is ignored.
  if constexpr (sizeof(Crc) > sizeof(uint64))
    return (static_cast<Crc>(hi) << 64) | lo;
  else
    return lo;
}

template <typename Crc>
void toHalves(Crc v, uint64* lo, uint64* hi) {
  *lo = static_cast<uint64>(v);
  // A caller may pass a null `hi`, and then the upper half is dropped.
  if (hi != nullptr) {
    if constexpr (sizeof(Crc) > sizeof(uint64))
      *hi = static_cast<uint64>(v >> 64);
    else
      *hi = 0;
  }
}

template <typename E, typename R>
class Implementation final : public CRC {
 public:
  using Crc = typename R::Crc;

  Implementation(Crc poly, std::size_t degree, bool canonical, Crc rollStart,
                 std::size_t window)
      : engine_(poly, degree, canonical), rolling_(engine_, window, rollStart) {}

  void destroy() override {
    // create() kept the raw block's address just before the object.
    void* raw = *reinterpret_cast<void**>(reinterpret_cast<char*>(this) - sizeof(void*));
    // The object was built by placement new at an offset into the block, so its destructor is run
    // by hand and the block's own address, not `this`, goes to free.
    this->~Implementation();
    std::free(raw);
  }

  void polynomial(uint64* lo, uint64* hi) const override { toHalves(engine_.poly(), lo, hi); }
  std::size_t degree() const override { return engine_.degree(); }
  void canonMask(uint64* lo, uint64* hi) const override { toHalves(engine_.canon(), lo, hi); }
  void rollSeed(uint64* lo, uint64* hi) const override { toHalves(rolling_.start(), lo, hi); }
  std::size_t rollWindow() const override { return rolling_.window(); }

  void selfCheck(uint64* lo, uint64* hi) const override {
    // The object was zero-filled before construction, so padding is stable.
    Crc v = engine_.compute(&engine_, sizeof engine_, 0);
    // Starts from the engine's checksum, so one value covers both objects.
    v = engine_.compute(&rolling_, sizeof rolling_, v);
    toHalves(v, lo, hi);
  }

  void compute(const void* data, std::size_t bytes, uint64* lo, uint64* hi) const override {
    toHalves(engine_.compute(data, bytes, fromHalves<Crc>(*lo, hi ? *hi : 0)), lo, hi);
  }

  void rollBegin(const void* data, uint64* lo, uint64* hi) const override {
    toHalves(rolling_.begin(data), lo, hi);
  }

  void rollStep(uint64 byteOut, uint64 byteIn, uint64* lo, uint64* hi) const override {
    Crc v = fromHalves<Crc>(*lo, hi ? *hi : 0);
    toHalves(rolling_.step(v, static_cast<unsigned>(byteOut), static_cast<unsigned>(byteIn)),
             lo, hi);
  }

  // Appending a zero byte multiplies the raw remainder by x^8, so `count` of them take one
  // multiplication instead of a pass over data. The canonical mask is taken off first and put back
  // after.
  void zeroesCrc(uint64 count, uint64* lo, uint64* hi) const override {
    const Crc a = engine_.canon();
    Crc v = fromHalves<Crc>(*lo, hi ? *hi : 0);
    toHalves(a ^ engine_.multiply(v ^ a, engine_.xPow8N(count)), lo, hi);
  }

  // A CRC is linear in its start value: the difference between the two starts, carried over
  // `count` bytes, is the difference between the results. The mask cancels in the xor, so it is
  // not removed here.
  void rebase(uint64 oldLo, uint64 oldHi, uint64 newLo, uint64 newHi, uint64 count,
              uint64* lo, uint64* hi) const override {
    Crc delta = fromHalves<Crc>(oldLo, oldHi) ^ fromHalves<Crc>(newLo, newHi);
    Crc v = fromHalves<Crc>(*lo, hi ? *hi : 0);
    toHalves(v ^ engine_.multiply(delta, engine_.xPow8N(count)), lo, hi);
  }

  // Carries A's CRC over the length of B and xors in B's, which must have been computed from a
  // start value of 0. The data itself is not read again.
  void combine(uint64 bLo, uint64 bHi, uint64 countB, uint64* aLo,
               uint64* aHi) const override {
    Crc a = fromHalves<Crc>(*aLo, aHi ? *aHi : 0);
    toHalves(fromHalves<Crc>(bLo, bHi) ^ engine_.multiply(a, engine_.xPow8N(countB)), aLo,
             aHi);
  }

  // Solves for the bytes to append so that the message's CRC becomes the wanted one: the wanted
  // raw remainder is taken back by the width of a CRC, then xored with the message's raw
  // remainder.
  std::size_t storeComplement(void* dst, uint64 msgLo, uint64 msgHi, uint64 wantLo,
                              uint64 wantHi) const override {
    const Crc a = engine_.canon();
    Crc v = fromHalves<Crc>(msgLo, msgHi) ^ a ^
            engine_.multiply(fromHalves<Crc>(wantLo, wantHi) ^ a, engine_.xMinus8w());
    return storeValue(dst, v);
  }

  std::size_t store(void* dst, uint64 lo, uint64 hi) const override {
    return storeValue(dst, fromHalves<Crc>(lo, hi));
  }

  void residue(uint64* lo, uint64* hi) const override { toHalves(engine_.residue(), lo, hi); }

 private:
  ~Implementation() override = default;

  // Writes the lowest byte first whatever the host's byte order: 0x1234 in two bytes goes out as
  // 34, 12. `dst` must have room for crcBytes() bytes.
  std::size_t storeValue(void* dst, Crc v) const {
    unsigned char* out = static_cast<unsigned char*>(dst);
    std::size_t n = engine_.crcBytes();
    for (std::size_t i = 0; i < n; ++i, v >>= 8) out[i] = static_cast<unsigned char>(v & 0xff);
    return n;
  }

  // Must stay declared before `rolling_`, whose constructor is given this engine; members are
  // built in declaration order.
  E engine_;
  R rolling_;
};

using Engine64 = crcutil::GenericCrc<uint64, uint64, uint64, 4>;
using Engine128 = crcutil::GenericCrc<uint128_sse2, uint128_sse2, uint64, 6>;
using Impl64 = Implementation<Engine64, crcutil::RollingCrc<Engine64>>;
using Impl128 = Implementation<Engine128, crcutil::RollingCrc<Engine128>>;

// Places the object so that its alignment (that of the engine's tables) holds,
// with the raw block's address in the word just before it.
template <typename Impl, typename Crc>
CRC* make(Crc poly, std::size_t degree, bool canonical, Crc rollStart, std::size_t window,
          void** allocated) {
  static_assert(alignof(Impl) <= 4096);
  // Room for the object, the address word and up to 4095 bytes lost to alignment.
  void* raw = std::calloc(1, sizeof(Impl) + 4096 + sizeof(void*) - 1);
  if (raw == nullptr) return nullptr;
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  // Rounds up to a multiple of 4096 after leaving room for the word: with 8-byte pointers, a block
  // at 0x10010 gives 0x10018, then 0x11000, and the word sits at 0x10ff8.
  at = (at + 4095) & ~std::uintptr_t{4095};
  *reinterpret_cast<void**>(at - sizeof(void*)) = raw;
  if (allocated != nullptr) *allocated = raw;
  return new (reinterpret_cast<void*>(at)) Impl(poly, degree, canonical, rollStart, window);
}

}  // namespace

CRC* CRC::create(uint64 polyLo, uint64 polyHi, std::size_t degree, bool canonical,
                 uint64 rollStartLo, uint64 rollStartHi, std::size_t rollWindowBytes,
                 void** allocated) {
  if (degree == 0 || degree > 128) return nullptr;
  if (degree <= 64) {
    if (polyHi != 0 || rollStartHi != 0) return nullptr;
    // Bits at or above the degree are refused: at degree 32, 0x100000000 >> 32 is 1, so it gives
    // null. Degree 64 skips the test, since that shift would be undefined.
    if (degree < 64 && ((polyLo >> degree) != 0 || (rollStartLo >> degree) != 0))
      return nullptr;
    return make<Impl64, uint64>(polyLo, degree, canonical, rollStartLo, rollWindowBytes,
                                allocated);
  }
  uint128_sse2 poly = fromHalves<uint128_sse2>(polyLo, polyHi);
  uint128_sse2 start = fromHalves<uint128_sse2>(rollStartLo, rollStartHi);
  if (degree < 128 && ((poly >> degree) != 0 || (start >> degree) != 0)) return nullptr;
  return make<Impl128, uint128_sse2>(poly, degree, canonical, start, rollWindowBytes,
                                     allocated);
}

}  // namespace crcutil_interface
