// CramBlock.cpp: ITF8/LTF8 integers, block reading with its CRC32 check, and
// block decompression (gzip, bzip2, lzma, rANS).
#include "readdata/cram/CramBlock.h"

#include "base/crc/FastCrc32.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/Rans.h"
#include "readdata/stream/IOHandle.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the bytes of a stream into CramBlock objects, and their payload into plain data.
// cram_block_fetch reads the header through the integer readers, then the payload, and feeds both
// into one running CRC that it compares with the stored one. The payload stays as it is on disk
// until cram_uncompress_block swaps it for the unpacked bytes and marks the block RAW. Fetching
// records failures in fd->err, while the unpackers answer with null and the block keeps its data.
CramBlock::~CramBlock() { std::free(data); }

void cram_block_release(CramBlock* b) { delete b; }

const char* cram_method_name(int method) {
  switch (method) {
    case 0: return "RAW";
    case 1: return "GZIP";
    case 2: return "BZIP2";
    case 3: return "LZMA";
    case 4: return "RANS0";
    case 10: return "RANS1";
    case 11: return "GZIP_RLE";
    default: return "?";
  }
}

const char* cram_content_type_name(int type) {
  static const char* const names[] = {"FILE_HEADER", "COMPRESSION_HEADER", "MAPPED_SLICE",
                                      "UNMAPPED_SLICE", "EXTERNAL", "CORE"};
  return type >= 0 && type <= 5 ? names[type] : "?";
}

// ITF8 (CRAM spec 2.3): the count of leading 1 bits of the first byte says
// how many bytes follow; the fifth byte contributes only its low 4 bits.
static int itf8Length(uint32_t b0) { return b0 < 0x80 ? 1 : b0 < 0xC0 ? 2 : b0 < 0xE0 ? 3 : b0 < 0xF0 ? 4 : 5; }

// LTF8: as ITF8, up to 9 bytes, the ninth whole.
static int ltf8Length(uint32_t b0) {
  // Each leading 1 bit adds a byte: 0xC5 is 1100 0101, so the loop stops at n = 3. With 0xFF it is
  // the bound of 9 that ends it.
  int n = 1;
  while (n < 9 && (b0 & (0x80u >> (n - 1)))) ++n;
  return n;
}

int cram_itf8_get(const uint8_t* p, const uint8_t* end, int32_t* value) {
  if (p >= end) return -1;
  uint32_t b0 = p[0];
  int n = itf8Length(b0);
  if (end - p < n) return -1;
  uint32_t v;
  // The marker bits are masked off and the rest joined high byte first: 0x81 0x2C gives 1 << 8 |
  // 0x2C = 300. Five bytes carry 4 + 8 + 8 + 8 + 4 = 32 bits, enough for negative numbers: FF FF
  // FF FF 0F is -1.
  switch (n) {
    case 1: v = b0; break;
    case 2: v = (b0 & 0x3f) << 8 | p[1]; break;
    case 3: v = (b0 & 0x1f) << 16 | p[1] << 8 | p[2]; break;
    case 4: v = (b0 & 0x0f) << 24 | p[1] << 16 | p[2] << 8 | p[3]; break;
    default: v = (b0 & 0x0f) << 28 | p[1] << 20 | p[2] << 12 | p[3] << 4 | (p[4] & 0x0f); break;
  }
  *value = static_cast<int32_t>(v);
  return n;
}

int cram_ltf8_get(const uint8_t* p, const uint8_t* end, int64_t* value) {
  if (p >= end) return -1;
  uint32_t b0 = p[0];
  int n = ltf8Length(b0);
  if (end - p < n) return -1;
  uint64_t v = n == 9 ? 0 : (b0 & (0xffu >> n));
  for (int i = 1; i < n; ++i) v = v << 8 | p[i];
  *value = static_cast<int64_t>(v);
  return n;
}

// Picks the shortest form, with limits at 7, 14, 21 and 28 bits; 300 becomes 0x81 0x2C. As
// unsigned, a negative number exceeds these limits and takes five bytes.
int cram_itf8_to_buffer(uint8_t* out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  if (v < 0x80) { out[0] = static_cast<uint8_t>(v); return 1; }
  if (v < 0x4000) { out[0] = static_cast<uint8_t>(v >> 8 | 0x80); out[1] = static_cast<uint8_t>(v); return 2; }
  if (v < 0x200000) {
    out[0] = static_cast<uint8_t>(v >> 16 | 0xC0); out[1] = static_cast<uint8_t>(v >> 8); out[2] = static_cast<uint8_t>(v);
    return 3;
  }
  if (v < 0x10000000) {
    out[0] = static_cast<uint8_t>(v >> 24 | 0xE0); out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8); out[3] = static_cast<uint8_t>(v);
    return 4;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (v >> 28)); out[1] = static_cast<uint8_t>(v >> 20);
  out[2] = static_cast<uint8_t>(v >> 12); out[3] = static_cast<uint8_t>(v >> 4); out[4] = static_cast<uint8_t>(v & 0x0f);
  return 5;
}

int cram_ltf8_to_buffer(uint8_t* out, int64_t value) {
  uint64_t v = static_cast<uint64_t>(value);
  // Finds the smallest n with no bits left above 7 * n: for 300, 300 >> 7 is 2 and 300 >> 14 is 0,
  // so n = 2. A negative value has its top bit set and ends at 9.
  int n = 1;
  while (n < 9 && (n == 8 ? v >> 56 : v >> (7 * n)) != 0) ++n;  // 7 bits per byte up to 8 bytes
  if (n == 9) {
    out[0] = 0xff;
    for (int i = 1; i < 9; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (8 - i)));
    return 9;
  }
  uint8_t mark = static_cast<uint8_t>(0xff00u >> (n - 1));
  out[0] = static_cast<uint8_t>(mark | (n == 8 ? 0 : v >> (8 * (n - 1))));
  for (int i = 1; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  return n;
}

// Reads exactly n bytes from the stream; false when fewer arrive.
static bool readStream(cram_fd* fd, void* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // A read may deliver less than asked, so the loop goes on from `got`; end of data (0) and an
    // error (negative) both end it.
    ssize_t r = fd->stream->read(static_cast<uint8_t*>(dst) + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// crc32(c, null, 0) is 0 whatever c is: an empty block must not reset the CRC.
static void crcFeed(uint32_t* crc, const void* p, std::size_t n) {
  if (crc && n) *crc = static_cast<uint32_t>(fastCrc32(*crc, p, static_cast<uint32_t>(n)));
}

// One ITF8 or LTF8 value from the stream: its first byte says how many
// follow (`length`), `get` decodes them.
template <typename T>
static int numberFromStream(cram_fd* fd, T* value, uint32_t* crc, int (*length)(uint32_t),
                            int (*get)(const uint8_t*, const uint8_t*, T*)) {
  uint8_t buf[9];
  if (!readStream(fd, buf, 1)) return -1;
  int n = length(buf[0]);
  // A value cut short by the end of the file is damage, not the end.
  if (n > 1 && !readStream(fd, buf + 1, static_cast<std::size_t>(n - 1))) return -1;
  // The CRC runs over the encoded bytes, not the value, and is fed once the whole number has
  // arrived.
  crcFeed(crc, buf, static_cast<std::size_t>(n));
  return get(buf, buf + n, value);
}

int cram_itf8_from_stream(cram_fd* fd, int32_t* value, uint32_t* crc) {
  return numberFromStream(fd, value, crc, itf8Length, cram_itf8_get);
}

int cram_ltf8_from_stream(cram_fd* fd, int64_t* value, uint32_t* crc) {
  return numberFromStream(fd, value, crc, ltf8Length, cram_ltf8_get);
}

// Fixed width, low byte first: 78 56 34 12 reads as 0x12345678. The top byte is made unsigned
// before its shift, as 0x80 and above would not fit a signed int there.
int cram_int32_from_stream(cram_fd* fd, int32_t* value, uint32_t* crc) {
  uint8_t buf[4];
  if (!readStream(fd, buf, 4)) return -1;
  crcFeed(crc, buf, 4);
  *value = static_cast<int32_t>(buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24);
  return 4;
}

int cram_read_exact(cram_fd* fd, uint8_t*& out, std::size_t& alloc, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // At most 1 MiB is asked for at a time: 2.5 MiB arrive as 1, 1 and 0.5. With n = 0 nothing is
    // allocated and `out` may stay null.
    std::size_t want = n - got < (std::size_t{1} << 20) ? n - got : std::size_t{1} << 20;
    if (got + want > alloc) {
      auto* grown = static_cast<uint8_t*>(std::realloc(out, got + want));
      if (!grown) return -1;
      // `out` changes only once realloc has succeeded, so after a failure the caller still owns a
      // valid buffer (or null) and frees it.
      out = grown;
      alloc = got + want;
    }
    if (!readStream(fd, out + got, want)) return -1;
    got += want;
  }
  return 0;
}

CramBlock* cram_block_fetch(cram_fd* fd) {
  uint32_t crc = 0;
  uint8_t head[2];
  // A stream that ends exactly between two blocks also lands here and sets the error bit, so the
  // end of the file is not told apart from a cut block.
  if (!readStream(fd, head, 2)) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  crcFeed(&crc, head, 2);
  auto b = new CramBlock;
  b->method = b->orig_method = head[0];
  b->content_type = head[1];
  // The numbers have to be read in this order, which is also the order the CRC expects. Negative
  // sizes are refused before they are cast to size_t, where they would turn into huge lengths.
  if (cram_itf8_from_stream(fd, &b->content_id, &crc) < 0 || cram_itf8_from_stream(fd, &b->comp_size, &crc) < 0 ||
      cram_itf8_from_stream(fd, &b->uncomp_size, &crc) < 0 || b->comp_size < 0 || b->uncomp_size < 0 ||
      b->uncomp_size > kCramMaxBlockSize) {
    fd->err |= kCramErrIO;
    delete b;
    return nullptr;
  }
  // A RAW block's payload length is taken from uncomp_size; comp_size is not consulted.
  std::size_t len = static_cast<std::size_t>(b->method == RAW ? b->uncomp_size : b->comp_size);
  if (cram_read_exact(fd, b->data, b->alloc, len) < 0) {
    fd->err |= kCramErrIO;
    delete b;
    return nullptr;
  }
  if (fd->version >= 0x300) {
    int32_t stored;
    // Read without a CRC pointer, as the checksum does not cover itself. It is consumed even under
    // ignore_crc32, or the next fetch would begin four bytes early.
    if (cram_int32_from_stream(fd, &stored) < 0) {
      fd->err |= kCramErrIO;
      delete b;
      return nullptr;
    }
    b->crc32 = static_cast<uint32_t>(stored);
    if (!fd->ignore_crc32) {
      crcFeed(&crc, b->data, len);
      if (crc != b->crc32) {
        std::fprintf(stderr, "Block CRC32 failure\n");
        fd->err |= kCramErrIO;
        delete b;
        return nullptr;
      }
    }
  }
  b->byte = 0;
  b->bit = 7;
  return b;
}

// Inflates a gzip or zlib stream into exactly `expect` bytes; null otherwise.
static uint8_t* gzipUnpack(const uint8_t* in, std::size_t inLen, std::size_t expect) {
  z_stream z{};
  // 15 is the largest window, and adding 32 makes zlib detect a gzip or zlib header by itself.
  if (inflateInit2(&z, 15 + 32) != Z_OK) {
    std::fprintf(stderr, "zlib inflateInit error: %s\n", z.msg ? z.msg : "?");
    return nullptr;
  }
  // One spare byte shows output beyond the expected size.
  auto* out = static_cast<uint8_t*>(std::malloc(expect + 1));
  if (!out) {
    inflateEnd(&z);
    return nullptr;
  }
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inLen);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(expect + 1);
  // All input and room are given at once, so one call has to reach Z_STREAM_END. With expect = 100
  // the buffer has 101 bytes, and a longer stream stops before its end or shows 101 produced.
  int r = inflate(&z, Z_FINISH);
  std::size_t produced = z.total_out;
  inflateEnd(&z);
  if (r != Z_STREAM_END || produced != expect) {
    if (r != Z_STREAM_END && r != Z_BUF_ERROR) std::fprintf(stderr, "zlib inflate error: %s\n", zError(r));
    std::free(out);
    return nullptr;
  }
  return out;
}

static uint8_t* bzip2Unpack(const uint8_t* in, std::size_t inLen, std::size_t expect) {
  auto* out = static_cast<uint8_t*>(std::malloc(expect + 1));
  if (!out) return nullptr;
  unsigned int outLen = static_cast<unsigned int>(expect + 1);
  int r = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &outLen,
                                     const_cast<char*>(reinterpret_cast<const char*>(in)),
                                     static_cast<unsigned int>(inLen), 0, 0);
  // A block that decodes to another size than it declares is damaged.
  if (r != BZ_OK || outLen != expect) {
    std::free(out);
    return nullptr;
  }
  return out;
}

static uint8_t* lzmaUnpack(const uint8_t* in, std::size_t inLen, std::size_t expect) {
  lzma_stream s = LZMA_STREAM_INIT;
  // Room for the dictionary of the strongest preset: writers compress at
  // level 9 (a 64 MiB dictionary), which a tighter limit refuses as
  // LZMA_MEMLIMIT_ERROR.
  if (lzma_stream_decoder(&s, lzma_easy_decoder_memusage(9 | LZMA_PRESET_EXTREME), 0) != LZMA_OK) return nullptr;
  auto* out = static_cast<uint8_t*>(std::malloc(expect + 1));
  if (!out) {
    lzma_end(&s);
    return nullptr;
  }
  s.next_in = in;
  s.avail_in = inLen;
  s.next_out = out;
  s.avail_out = expect + 1;
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  std::size_t produced = s.total_out;
  lzma_end(&s);
  if (r != LZMA_STREAM_END || produced != expect) {
    if (r != LZMA_STREAM_END && r != LZMA_BUF_ERROR) std::fprintf(stderr, "r=%d\n", static_cast<int>(r));
    std::free(out);
    return nullptr;
  }
  return out;
}

int cram_uncompress_block(CramBlock* b) {
  // An empty block is settled without looking at its method or payload, so even an unknown method
  // succeeds here.
  if (b->uncomp_size == 0) {
    b->method = RAW;
    return 0;
  }
  if (b->method == RAW) return 0;
  std::size_t expect = static_cast<std::size_t>(b->uncomp_size);
  std::size_t inLen = static_cast<std::size_t>(b->comp_size);
  uint8_t* out = nullptr;
  switch (b->method) {
    case GZIP: out = gzipUnpack(b->data, inLen, expect); break;
    case BZIP2: out = bzip2Unpack(b->data, inLen, expect); break;
    case LZMA: out = lzmaUnpack(b->data, inLen, expect); break;
    case RANS: {
      std::size_t outLen = 0;
      out = rans_decode_block(b->data, inLen, &outLen);
      if (out && outLen != expect) {
        std::free(out);
        out = nullptr;
      }
      break;
    }
    default: return -1;
  }
  if (!out) return -1;
  // The compressed bytes are dropped only after a full success. comp_size and orig_method keep
  // their disk values, while method becomes RAW, which turns a second call into a no-op.
  std::free(b->data);
  b->data = out;
  b->alloc = expect;
  b->method = RAW;
  b->byte = 0;
  b->bit = 7;
  return 0;
}
