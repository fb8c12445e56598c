// ByteRange.h: whether the bytes of a buffer all lie in a range, 16 at a time:
// the test a reader makes of every name, quality string or line it takes.
#pragma once
#include <cstddef>

// Whether every byte of [data, data + size) lies in [low, high] or is `also`
// (-1: no such byte). True for an empty buffer.
bool bytesWithin(const void* data, std::size_t size, unsigned char low, unsigned char high, int also = -1);

// The same for a buffer inside a block [blockBegin, blockEnd), all of which may
// be read: a buffer shorter than 16 bytes is tested in one load of 16 bytes of
// the block about it rather than in a padded copy (a record's name, where the
// test costs more than the name). Only the buffer's bytes are judged.
bool blockBytesWithin(const void* data, std::size_t size, const void* blockBegin, const void* blockEnd,
                      unsigned char low, unsigned char high);
