// FastCrc32.h: CRC-32 of gzip and zlib (CRC-32/ISO-HDLC), with zlib's crc32
// contract, on the fastest engine the processor allows.
#pragma once
#include <cstdint>

// The CRC-32 of `len` bytes at `buf`, continuing `crc` (0 starts a new CRC).
// Equal to zlib's crc32(crc, buf, len), including crc32(c, null, 0) == 0.
// Lock-free and safe on any number of threads. Pass fewer than 2^31 bytes.
unsigned long fastCrc32(unsigned long crc, const void* buf, std::uint32_t len);

// CRC-32 of the buffer from 0 by carry-less-multiply folding. Call only when
// crcFoldingEnabled is set; reads no byte outside the buffer.
std::uint32_t crc32Pclmul(const void* buf, std::int32_t len);

// CRC-32 continuing `crc`, on the table-driven multi-lane engine.
unsigned long crcutilCrc32(unsigned long crc, const void* buf, std::int32_t len);

// Non-zero when the processor can run crc32Pclmul; set once before main.
// Tests clear it to exercise the table path, which must give the same results.
extern int crcFoldingEnabled;
