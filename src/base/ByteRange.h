// ByteRange.h: whether the bytes of a buffer all lie in a range, 16 at a time:
// the test a reader makes of every name, quality string or line it takes.
#pragma once
#include <cstddef>

// Whether every byte of [data, data + size) lies in [low, high] or is `also`
// (-1: no such byte). True for an empty buffer.
bool bytesWithin(const void* data, std::size_t size, unsigned char low, unsigned char high, int also = -1);
