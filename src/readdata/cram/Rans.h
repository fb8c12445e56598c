// Rans.h: the CRAM 3.0 rANS block codec (order 0 and order 1, four
// interleaved 32-bit states, 12-bit frequencies; CRAM 3.0 spec section 14).
#pragma once
#include <cstddef>
#include <cstdint>

// Decodes one rANS stream (9-byte prefix, frequency tables, states, data).
// A malloc'd buffer of *outLen bytes, or null when the stream is malformed
// or cut short; never reads or writes outside the buffers. Thread-safe.
uint8_t* rans_decode_block(const uint8_t* in, std::size_t inLen, std::size_t* outLen);
