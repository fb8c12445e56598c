// CramBlockPack.cpp: building blocks in memory, writing them with their
// CRC32, and compressing them with the method that per-series trials choose
// (gzip, gzip run-length, rANS order 0 and 1, bzip2, lzma).
#include "readdata/cram/CramBlock.h"

#include "base/crc/FastCrc32.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/Rans.h"
#include "readdata/stream/IOHandle.h"

#include <bzlib.h>
#include <lzma.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

// Fills blocks in memory, compresses them and writes them out. Appends advance `byte`;
// cram_block_pack then turns that fill into the block's sizes and may swap the data for a packed
// buffer. cram_block_stored_size and cram_write_block rely on those sizes, so they come after it.
// Given a CramMethodStats, packing alternates between rounds that try the allowed methods and a
// stretch that uses the winner, and decide passes the choice on through that struct.
CramBlock* cram_block_create(int contentType, int contentId) {
  auto* b = new CramBlock;
  b->content_type = contentType;
  b->content_id = contentId;
  return b;
}

int cram_block_append(CramBlock* b, const void* data, std::size_t n) {
  std::size_t need = b->byte + n;
  // Equality grows the buffer too, so alloc stays above the fill: with 131072 both allocated and
  // needed, it becomes 262144. Doubling starts from what is there, so after cram_block_reserve the
  // size need not be a power of two.
  if (need >= b->alloc) {
    std::size_t a = b->alloc ? b->alloc : 131072;
    while (a <= need) a *= 2;
    auto* p = static_cast<uint8_t*>(std::realloc(b->data, a));
    if (!p) return -1;
    b->data = p;
    b->alloc = a;
  }
  if (n) std::memcpy(b->data + b->byte, data, n);
  b->byte += n;
  return static_cast<int>(n);
}

// Allocates exactly n, without doubling, and does not shrink. Since cram_block_append grows on
// equality, filling the room to its last byte still reallocates.
int cram_block_reserve(CramBlock* b, std::size_t n) {
  if (n <= b->alloc) return 0;
  auto* p = static_cast<uint8_t*>(std::realloc(b->data, n));
  if (!p) return -1;
  b->data = p;
  b->alloc = n;
  return 0;
}

int cram_block_append_itf8(CramBlock* b, int32_t value) {
  uint8_t buf[5];
  return cram_block_append(b, buf, static_cast<std::size_t>(cram_itf8_to_buffer(buf, value)));
}

int cram_block_append_int32(CramBlock* b, int32_t value) {
  uint8_t buf[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(static_cast<uint32_t>(value) >> 24)};
  return cram_block_append(b, buf, 4);
}

// Method byte, content-type byte and the three ITF8 numbers.
static int blockHeader(const CramBlock* b, uint8_t* out) {
  int n = 0;
  out[n++] = static_cast<uint8_t>(b->method);
  out[n++] = static_cast<uint8_t>(b->content_type);
  n += cram_itf8_to_buffer(out + n, b->content_id);
  // A RAW block states its uncompressed size twice, whatever comp_size holds.
  n += cram_itf8_to_buffer(out + n, b->method == RAW ? b->uncomp_size : b->comp_size);
  n += cram_itf8_to_buffer(out + n, b->uncomp_size);
  return n;
}

int cram_block_stored_size(const CramBlock* b, int version) {
  uint8_t h[17];
  // The header is built just to learn its length, as ITF8 widths vary: gzip, id 5, 300 bytes
  // packed into 100 gives 2 + 1 + 1 + 2 = 6, so 110 with data and CRC in version 3.0.
  int n = blockHeader(b, h);
  return n + (b->method == RAW ? b->uncomp_size : b->comp_size) + (version >= 0x300 ? 4 : 0);
}

int cram_write_bytes(cram_fd* fd, const void* p, std::size_t n) {
  return fd->stream->write(p, n) == static_cast<ssize_t>(n) ? 0 : cram_write_failed(fd);
}

int cram_write_block(cram_fd* fd, CramBlock* b) {
  uint8_t h[17];
  int n = blockHeader(b, h);
  std::size_t size = static_cast<std::size_t>(b->method == RAW ? b->uncomp_size : b->comp_size);
  if (cram_write_bytes(fd, h, static_cast<std::size_t>(n)) < 0) return -1;
  if (size && cram_write_bytes(fd, b->data, size) < 0) return -1;
  if (fd->version >= 0x300) {
    // The checksum covers the header and the payload as stored, the same bytes cram_block_fetch
    // feeds, and goes out last with its low byte first.
    uint32_t crc = static_cast<uint32_t>(fastCrc32(0, h, static_cast<uint32_t>(n)));
    if (size) crc = static_cast<uint32_t>(fastCrc32(crc, b->data, static_cast<uint32_t>(size)));
    b->crc32 = crc;
    uint8_t c[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                    static_cast<uint8_t>(crc >> 24)};
    if (cram_write_bytes(fd, c, 4) < 0) return -1;
  }
  return 0;
}

namespace {

uint8_t* gzipPack(const uint8_t* in, std::size_t n, int level, int strategy, std::size_t* outLen) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 31, 9, strategy) != Z_OK) {
    std::fprintf(stderr, "zlib deflateInit2 error: %s\n", z.msg ? z.msg : "?");
    return nullptr;
  }
  // The bound covers the worst case, so a single Z_FINISH call can complete the stream.
  std::size_t cap = deflateBound(&z, static_cast<uLong>(n)) + 64;
  auto* out = static_cast<uint8_t*>(std::malloc(cap));
  if (!out) {
    deflateEnd(&z);
    return nullptr;
  }
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(cap);
  int r = deflate(&z, Z_FINISH);
  *outLen = z.total_out;
  if (r != Z_STREAM_END || deflateEnd(&z) != Z_OK) {
    std::fprintf(stderr, "zlib deflate error: %s\n", zError(r));
    std::free(out);
    return nullptr;
  }
  return out;
}

// Plain gzip (no run-length strategy) through libdeflate, which packs tighter
// than zlib at the same level and in less time. One compressor per thread and
// level, kept for the next block.
uint8_t* deflatePack(const uint8_t* in, std::size_t n, int level, std::size_t* outLen) {
  struct Compressors {
    libdeflate_compressor* byLevel[13] = {};
    ~Compressors() {
      for (libdeflate_compressor* c : byLevel)
        if (c) libdeflate_free_compressor(c);
    }
  };
  thread_local Compressors compressors;
  // The level is also the index into byLevel, so it must be clamped first; slot 0 stays unused.
  level = std::clamp(level, 1, 12);
  libdeflate_compressor*& c = compressors.byLevel[level];
  if (!c && !(c = libdeflate_alloc_compressor(level))) return nullptr;
  std::size_t cap = libdeflate_gzip_compress_bound(c, n);
  auto* out = static_cast<uint8_t*>(std::malloc(cap));
  if (!out) return nullptr;
  *outLen = libdeflate_gzip_compress(c, in, n, out, cap);
  if (*outLen == 0) {
    std::fprintf(stderr, "libdeflate gzip compression failed\n");
    std::free(out);
    return nullptr;
  }
  return out;
}

uint8_t* bzip2Pack(const uint8_t* in, std::size_t n, int level, std::size_t* outLen) {
  // Incompressible input grows, so there is room for 1% plus 600 bytes more: 100000 bytes get
  // 101600. `cap` comes back as the length written.
  unsigned int cap = static_cast<unsigned int>(n * 1.01 + 600);
  auto* out = static_cast<uint8_t*>(std::malloc(cap));
  if (!out) return nullptr;
  int r = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &cap,
                                   const_cast<char*>(reinterpret_cast<const char*>(in)),
                                   static_cast<unsigned int>(n), level < 1 ? 1 : level > 9 ? 9 : level, 0, 30);
  if (r != BZ_OK) {
    std::free(out);
    return nullptr;
  }
  *outLen = cap;
  return out;
}

uint8_t* lzmaPack(const uint8_t* in, std::size_t n, int level, std::size_t* outLen) {
  std::size_t cap = lzma_stream_buffer_bound(n);
  auto* out = static_cast<uint8_t*>(std::malloc(cap));
  if (!out) return nullptr;
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(static_cast<uint32_t>(level < 0 ? 0 : level > 9 ? 9 : level), LZMA_CHECK_CRC32,
                              nullptr, in, n, out, &pos, cap) != LZMA_OK) {
    std::free(out);
    return nullptr;
  }
  *outLen = pos;
  return out;
}

// Bytes of a block that a trial compresses.
constexpr std::size_t kTrialBytes = std::size_t{1} << 17;

// The trial methods in the order of CramMethodStats' arrays.
const int kTrialMethods[6] = {kPackGzipRle, GZIP, RANS, kPackRans1, BZIP2, LZMA};

// `level` reaches 12 for libdeflate; the other packers stop at 9.
uint8_t* packWith(int method, const uint8_t* in, std::size_t n, int level, int strategy, std::size_t* outLen) {
  const int upTo9 = std::min(level, 9);
  switch (method) {
    case kPackGzipRle: return gzipPack(in, n, 1, Z_RLE, outLen);
    // Strategy 3 marks a GZIP_RLE win that decide recorded as GZIP, and must go to zlib with
    // Z_RLE; here the caller's level applies, not the 1 of the trial.
    case GZIP: return strategy == 3 ? gzipPack(in, n, upTo9, Z_RLE, outLen) : deflatePack(in, n, level, outLen);
    case RANS: return rans_encode_block(in, n, 0, outLen);
    case kPackRans1: return rans_encode_block(in, n, 1, outLen);
    case BZIP2: return bzip2Pack(in, n, upTo9, outLen);
    case LZMA: return lzmaPack(in, n, upTo9, outLen);
    default: return nullptr;
  }
}

// Takes ownership of `out`, which must be malloc'd. `byte` and uncomp_size keep the unpacked count
// while alloc becomes the packed one, so nothing may be appended afterwards.
void adopt(CramBlock* b, uint8_t* out, std::size_t len, int method) {
  // The packers allocate for the worst case, and the block is held until its
  // container is written: keep only what the packed data takes.
  if (auto* fit = static_cast<uint8_t*>(std::realloc(out, len ? len : 1))) out = fit;
  std::free(b->data);
  b->data = out;
  b->alloc = len;
  b->comp_size = static_cast<int32_t>(len);
  // GZIP_RLE is plain gzip on disk, and rANS order 1 is method 4.
  b->method = method == kPackGzipRle ? GZIP : method == kPackRans1 ? RANS : method;
}

// Chooses the method from the summed trials (Part of block compression:
// cheaper methods are preferred unless the costlier ones gain enough).
void decide(cram_fd* fd, CramMethodStats* st) {
  // Rows go by fd->level (up to 3, up to 6, above), columns follow kTrialMethods. At level 5, rANS
  // order 0 with 1000 beats lzma with 970, since 970 * 1.05 is cut to 1018.
  static const double kScale[3][6] = {{1, 1.04, 1, 1.02, 1.08, 1.10}, {1, 1.02, 1, 1.01, 1.03, 1.05}, {1, 1, 1, 1, 1, 1}};
  const double* scale = fd->level <= 3 ? kScale[0] : fd->level <= 6 ? kScale[1] : kScale[2];
  int64_t sums[6];
  for (int i = 0; i < 6; ++i) sums[i] = static_cast<int64_t>(st->sums[i] * scale[i]);
  int best = -1;
  int64_t bestSum = INT_MAX;
  // The strict comparison gives a tie to the earlier method; if none qualifies, the former choice
  // stands.
  for (int i = 0; i < 6; ++i)
    if ((st->allowed & (1 << kTrialMethods[i])) && sums[i] < bestSum) {
      bestSum = sums[i];
      best = i;
    }
  if (best < 0) return;
  st->method = kTrialMethods[best] == kPackGzipRle ? GZIP : kTrialMethods[best];
  st->strategy = kTrialMethods[best] == kPackGzipRle ? 3 : 1;
  st->losses[best] = 0;
  st->excess[best] = 0;
  for (int i = 0; i < 6; ++i) {
    if (i == best || !(st->allowed & (1 << kTrialMethods[i])) || sums[i] <= bestSum) continue;
    // Losses count since the method last won, ties excluded, and the first three cost nothing.
    // From the fourth on the relative excess adds up: 1120 against 1000 gives 0.12, then 0.24 at
    // the fifth, which drops the method. The winner is skipped above, so `allowed` does not become
    // empty.
    if (++st->losses[i] >= 4) {
      st->excess[i] += bestSum > 0 ? static_cast<double>(sums[i]) / static_cast<double>(bestSum) - 1 : 1;
      if (st->excess[i] >= 0.20) st->allowed &= ~(1 << kTrialMethods[i]);
    }
  }
}

}  // namespace

int cram_block_pack(cram_fd* fd, CramBlock* b, CramMethodStats* st, int methods, int level) {
  if (b->method != RAW) return 0;
  // Set before the early return, since a block left RAW is written by these sizes too.
  b->uncomp_size = static_cast<int32_t>(b->byte);
  b->comp_size = b->uncomp_size;
  if (methods == 0 || level == 0 || b->uncomp_size == 0) return 0;
  const std::size_t n = static_cast<std::size_t>(b->uncomp_size);
  std::size_t len = 0;
  if (!st) {
    uint8_t* out = gzipPack(b->data, n, level, Z_FILTERED, &len);
    if (!out) {
      std::fprintf(stderr, "Compression failed!\n");
      fd->err |= kCramErrLib;
      return -1;
    }
    adopt(b, out, len, GZIP);
    return 0;
  }
  // The countdown moves only when no trial is pending. From the defaults, block 1 is a trial,
  // blocks 2 to 50 use its winner (49 down to 1), and block 51 brings the countdown to 0 and opens
  // a round of two trials.
  if (st->trials == 0 && --st->countdown >= 1) {
    int method = st->method;
    uint8_t* out = packWith(method, b->data, n, level, st->strategy, &len);
    if (!out) {
      fd->err |= kCramErrLib;
      return -1;
    }
    adopt(b, out, len, method);
  } else {
    // `methods` is taken over only while the set is empty, at the first trial; later calls use the
    // set as decide has narrowed it.
    if (st->allowed == 0) st->allowed = methods;
    if (st->countdown <= 0) {
      st->countdown = 50;
      st->trials = 2;
      // Halving lets old results fade while they still weigh in against the two new trials.
      for (int32_t& s : st->sums) s /= 2;
    }
    // A large block is tried on its first kTrialBytes only (as telling of
    // the methods as the whole, at a fraction of the cost: every shard of a
    // run tries its first blocks), then packed whole by the winner.
    const std::size_t tried = std::min(n, kTrialBytes);
    uint8_t* best = nullptr;
    std::size_t bestLen = INT_MAX;
    int bestMethod = RAW;
    for (int i = 0; i < 6; ++i) {
      int m = kTrialMethods[i];
      if (!(st->allowed & (1 << m))) continue;
      std::size_t got = 0;
      uint8_t* out = packWith(m, b->data, tried, level, 1, &got);
      // A failed method is charged more than twice the input, 263144 for a full 131072-byte trial,
      // so that decide ranks it low.
      int64_t size = out ? static_cast<int64_t>(got) : static_cast<int64_t>(tried) * 2 + 1000;
      st->sums[i] = static_cast<int32_t>(std::min<int64_t>(INT_MAX, st->sums[i] + size));
      // This block takes the smallest output as measured; the scaling in decide bears on later
      // blocks.
      if (out && got < bestLen) {
        std::free(best);
        best = out;
        bestLen = got;
        bestMethod = m;
      } else {
        std::free(out);
      }
    }
    // The packed prefix cannot stand for the whole block, so it is freed and the block packed
    // anew; for n up to kTrialBytes the trial output is already complete.
    if (best && tried < n) {
      std::free(best);
      best = packWith(bestMethod, b->data, n, level, 1, &bestLen);
      if (!best) {
        fd->err |= kCramErrLib;
        return -1;
      }
    }
    // Every method failed: the block stays as it is, uncompressed.
    if (best) adopt(b, best, bestLen, bestMethod);
    if (--st->trials <= 0) {
      st->trials = 0;
      decide(fd, st);
    }
  }
  if (fd->verbose > 0)
    std::fprintf(stderr, "Compressed block ID %d from %d to %d by method %s\n", b->content_id, b->uncomp_size,
                 b->comp_size, cram_method_name(b->method));
  return 0;
}
