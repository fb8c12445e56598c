// BGZFHandle.cpp: BGZF block format, reading with seeks and the block cache,
// synchronous writing and closing. Threaded compression and block copies are
// in BGZFHandleAsync.cpp.
#include "readdata/stream/BGZFHandle.h"

#include <libdeflate.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/crc/FastCrc32.h"
#include "readdata/stream/BGZFAsyncState.h"
#include "readdata/stream/LittleEndian.h"

namespace {

constexpr int kHeaderSize = 18;   // gzip header with the BC extra subfield
constexpr int kTrailerSize = 8;   // CRC32, ISIZE
constexpr int kMinBlockSize = kHeaderSize + kTrailerSize;

// The fixed bytes of every block header, BSIZE (bytes 16-17) left to fill.
constexpr unsigned char kHeader[kHeaderSize] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff,
                                                6,    0,    66, 67, 2, 0, 0, 0};

// SAM/BAM specification 4.1: gzip magic, deflate, FEXTRA, XLEN 6 with the
// "BC" subfield of length 2, and a BSIZE that holds header and trailer.
// 16-bit fields are compared whole. What is wrong, or null.
const char* bgzfHeaderFault(const unsigned char* h) {
  if (h[0] != 0x1f || h[1] != 0x8b) return "no gzip magic";
  if (h[2] != 8) return "a compression method other than deflate";
  if ((h[3] & 4) == 0) return "no extra field (FEXTRA)";
  if (loadLE16(h + 10) != 6) return "an extra field (XLEN) other than the 6 bytes of BGZF";
  if (h[12] != 66 || h[13] != 67 || loadLE16(h + 14) != 2) return "no BC subfield of 2 bytes";
  if (static_cast<int>(loadLE16(h + 16)) + 1 < kMinBlockSize) return "a BSIZE shorter than header and trailer";
  return nullptr;
}

std::mutex& statsMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

const unsigned char BGZFHandle::kEofBlock[kEofBlockSize] = {
    0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x06, 0x00, 0x42, 0x43,
    0x02, 0x00, 0x1b, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Blocks are deflated by libdeflate, about three times zlib's speed. Its
// levels 1-9 give ratios close to zlib's same levels; -1 is zlib's default 6.
// Any reader accepts its output; only the exact compressed bytes differ.
int bgzfDeflateLevel(int level) { return level < 0 ? 6 : level; }

BGZFHandle::BGZFHandle(std::unique_ptr<IOHandle> in, int lvl)
    : IOHandle(in ? in->isWriter() : false), inner(std::move(in)) {
  level = (lvl >= 0 && lvl <= 9) ? lvl : -1;
  block = std::make_unique_for_overwrite<unsigned char[]>(kMaxBlockSize);
  if (rw_mode) {
    deflater = libdeflate_alloc_compressor(bgzfDeflateLevel(level));
    if (deflater == nullptr) status |= kZlibError;
    assert(deflater == nullptr ||
           libdeflate_deflate_compress_bound(deflater, kMaxBlockData) <=
               kMaxBlockSize - kMinBlockSize);
  } else {
    inflater = libdeflate_alloc_decompressor();
    if (inflater == nullptr) status |= kZlibError;
  }
  if (inner) (void)inner->set_buffer_size(kMaxBlockSize);
}

BGZFHandle::~BGZFHandle() {
  if (!closed) (void)close();
  async.reset();
  if (deflater) libdeflate_free_compressor(deflater);
  if (inflater) libdeflate_free_decompressor(inflater);
  reportStats();
}

unsigned char* BGZFHandle::threadBlockBuffer() {
  thread_local std::unique_ptr<unsigned char[]> buffer;
  if (!buffer) buffer = std::make_unique_for_overwrite<unsigned char[]>(kMaxBlockSize);
  return buffer.get();
}

void BGZFHandle::reportStats() {
  static const bool dump = std::getenv("BGZF_DUMPSTAT") != nullptr;
  if (!dump) return;
  if (stats_parent != nullptr) {
    std::lock_guard<std::mutex> lock(statsMutex());
    stats_parent->seeks += stats.seeks;
    stats_parent->reads += stats.reads;
    stats_parent->caches += stats.caches;
    stats_parent->hits += stats.hits;
  } else if (stats.seeks != 0) {
    std::fprintf(stderr, "bgzf: %lu/%lu seeks/reads %lu/%lu caches/hits %ld\n",
                 static_cast<unsigned long>(stats.seeks), static_cast<unsigned long>(stats.reads),
                 static_cast<unsigned long>(stats.caches), static_cast<unsigned long>(stats.hits),
                 static_cast<long>(inner ? inner->size() : -1));
  }
}

int BGZFHandle::ioFailure(IOHandle* stream) {
  status |= kIoError;
  errnum = stream != nullptr ? stream->error() : errnum;
  return -1;
}

// ---------------------------------------------------------------- blocks

int BGZFHandle::compressBlock(libdeflate_compressor* d, unsigned char* out,
                              const unsigned char* in, int len) {
  std::memcpy(out, kHeader, kHeaderSize);
  std::size_t clen = libdeflate_deflate_compress(d, in, static_cast<std::size_t>(len),
                                                 out + kHeaderSize,
                                                 kMaxBlockSize - kMinBlockSize);
  if (clen == 0) return -1;
  int total = static_cast<int>(clen) + kMinBlockSize;
  unsigned char* trailer = out + kHeaderSize + clen;
  storeLE32(trailer, static_cast<std::uint32_t>(fastCrc32(0, in, static_cast<std::uint32_t>(len))));
  storeLE32(trailer + 4, static_cast<std::uint32_t>(len));
  out[16] = static_cast<unsigned char>((total - 1) & 0xff);
  out[17] = static_cast<unsigned char>((total - 1) >> 8);
  return total;
}

int BGZFHandle::readRawBlock(BGZFHandle* from, unsigned char* raw) {
  IOHandle* in = from->inner.get();
  ssize_t got = in->read(raw, kHeaderSize);
  if (got == 0) return 0;
  if (got < 0) {
    from->failed_why = "reading the block header failed";
    return from->ioFailure(in);
  }
  // A block shorter than header and trailer cannot be one: reject it before
  // its size is trusted.
  const char* fault = got != kHeaderSize ? "the file ends inside its header" : bgzfHeaderFault(raw);
  if (fault != nullptr) {
    from->failed_why = fault;
    from->status |= kHeaderError;
    return -1;
  }
  int size = static_cast<int>(loadLE16(raw + 16)) + 1;
  ssize_t rest = size - kHeaderSize;
  if (in->read(raw + kHeaderSize, static_cast<std::size_t>(rest)) != rest) {
    // errnum 0 when the file just ended: "truncated file"
    from->failed_why = in->error() ? "reading the block failed" : "the file ends inside the block";
    return from->ioFailure(in);
  }
  return size;
}

int BGZFHandle::inflateBlock(const unsigned char* raw, int size) {
  std::size_t produced = 0, consumed = 0;
  const unsigned char* trailer = raw + size - kTrailerSize;
  const std::size_t payload = static_cast<std::size_t>(size - kMinBlockSize);
  // The deflate data fill the block between header and trailer; the CRC32
  // of what they inflate to and ISIZE say they are the data written.
  const char* fault = nullptr;
  if (libdeflate_deflate_decompress_ex(inflater, raw + kHeaderSize, payload, block.get(), kMaxBlockSize,
                                       &consumed, &produced) != LIBDEFLATE_SUCCESS)
    fault = "its deflate data are damaged";
  else if (consumed != payload)
    fault = "bytes between its deflate data and its trailer";
  else if (produced != loadLE32(trailer + 4))
    fault = "it inflates to another size than its ISIZE";
  else if (fastCrc32(0, block.get(), static_cast<std::uint32_t>(produced)) != loadLE32(trailer))
    fault = "CRC32 mismatch";
  if (fault != nullptr) {
    failed_why = fault;
    status |= kZlibError;
    return -1;
  }
  block_length = static_cast<int>(produced);
  return 0;
}

// ---------------------------------------------------------------- reading

void BGZFHandle::moveToCache() {
  // Only forward: the cache keeps the latest earlier block for index
  // queries that return to it.
  if (cache && block_length > 0 && block_address > cache_address) {
    std::swap(block, cache);
    cache_address = block_address;
    cache_next_address = next_address;
    cache_length = block_length;
    ++stats.caches;
  }
}

void BGZFHandle::swapWithCache() {
  std::swap(block, cache);
  std::swap(block_length, cache_length);
  std::swap(block_address, cache_address);
  std::swap(next_address, cache_next_address);
  ++stats.hits;
}

int BGZFHandle::seekInner() {
  if (inner->seek(next_address, SEEK_SET) < 0) {
    inner_misplaced = true;
    return ioFailure(inner.get());
  }
  inner_misplaced = false;
  return 0;
}

int BGZFHandle::readBlock() {
  if (block_length > 0) block_offset = 0;
  if (cache && cache_length > 0 && cache_address == next_address) {
    swapWithCache();
    return seekInner() < 0 ? -1 : 1;
  }
  moveToCache();
  block_address = next_address;
  block_length = 0;
  // After a failure the inner stream may have stopped anywhere in the block:
  // it is read again from its start.
  if (inner_misplaced && seekInner() < 0) return -1;
  unsigned char* raw = threadBlockBuffer();
  int size = readRawBlock(this, raw);
  if (size < 0) {
    inner_misplaced = true;
    failed_address = block_address;
  }
  if (size <= 0) return size;
  next_address += size;
  ++stats.reads;
  if (inflateBlock(raw, size) < 0) {
    failed_address = block_address;
    // The next read (or a seek back to this block) decodes it afresh.
    next_address = block_address;
    inner_misplaced = true;
    return -1;
  }
  return 1;
}

ssize_t BGZFHandle::read(void* dst, std::size_t n) {
  assert(!rw_mode && "read on a BGZF writer");
  return readBytes(dst, n, -1);
}

ssize_t BGZFHandle::read_until(void* dst, std::size_t n, char delim) {
  assert(!rw_mode && "read_until on a BGZF writer");
  return readBytes(dst, n, static_cast<unsigned char>(delim));
}

ssize_t BGZFHandle::readBytes(void* dst, std::size_t n, int delim) {
  if (n == 0 || !inner) return 0;
  unsigned char* out = static_cast<unsigned char*>(dst);
  std::size_t done = 0;
  bool found = false;
  while (done < n && !found) {
    if (block_offset >= block_length) {
      int r = readBlock();
      if (r < 0) return -1;
      if (r == 0) break;
      continue;  // an empty block, or a seek offset past the block's end
    }
    std::size_t span = std::min(n - done, static_cast<std::size_t>(block_length - block_offset));
    const unsigned char* from = block.get() + block_offset;
    const void* hit = delim < 0 ? nullptr : std::memchr(from, delim, span);
    std::size_t take = span;
    if (hit != nullptr) {
      take = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - from) + 1;
      found = true;
    }
    std::memcpy(out + done, from, take);
    block_offset += static_cast<int>(take);
    done += take;
  }
  // A position at the end of a block is always the start of the next one.
  if (block_length > 0 && block_offset == block_length) {
    moveToCache();
    block_address = next_address;
    block_length = 0;
    block_offset = 0;
  }
  return static_cast<ssize_t>(done);
}

std::int64_t BGZFHandle::seek(std::int64_t pos, int whence) {
  if (pos == 0 && whence == SEEK_CUR) {
    if (async && sync() < 0) return -1;
    return (block_address << 16) | block_offset;
  }
  if (rw_mode || whence != SEEK_SET || pos < 0 || !inner) {
    status |= kUsageError;
    return -1;
  }
  std::int64_t address = pos >> 16;
  int offset = static_cast<int>(pos & 0xffff);
  if (address == block_address) {
    block_offset = offset;
    return 0;
  }
  if (cache && cache_length > 0 && cache_address == address) {
    swapWithCache();
    block_offset = offset;
    // Reads continue after the block taken from the cache.
    return seekInner();
  }
  moveToCache();
  block_address = next_address = address;
  block_offset = offset;
  block_length = 0;
  ++stats.seeks;
  return seekInner();
}

void BGZFHandle::setBlockCache(bool on) {
  if (rw_mode) return;
  if (on && !cache) {
    cache = std::make_unique_for_overwrite<unsigned char[]>(kMaxBlockSize);
    cache_length = 0;
    cache_address = 0;
  } else if (!on) {
    cache.reset();
    cache_length = 0;
  }
}

bool BGZFHandle::hasEOFBlock() {
  // A failed seek would stay recorded in the inner stream and fail its close:
  // a file too short for the block, or one that cannot seek, has none.
  if (!inner || inner->size() < kEofBlockSize) return false;
  std::int64_t here = inner->seek(0, SEEK_CUR);
  if (here < 0 || inner->seek(-kEofBlockSize, SEEK_END) < 0) return false;
  unsigned char tail[kEofBlockSize];
  const ssize_t got = inner->read(tail, kEofBlockSize);
  bool found = got == kEofBlockSize && std::memcmp(tail, kEofBlock, kEofBlockSize) == 0;
  // A read that failed (a server that refused the range) says nothing about
  // the block: the failure is kept for the caller to report (innerFailed).
  if (got < 0) (void)ioFailure(inner.get());
  return inner->seek(here, SEEK_SET) >= 0 && found;
}

// ---------------------------------------------------------------- writing

ssize_t BGZFHandle::write(const void* src, std::size_t n) {
  if (!rw_mode || !inner) {
    status |= kUsageError;
    return -1;
  }
  const unsigned char* in = static_cast<const unsigned char*>(src);
  std::size_t done = 0;
  while (done < n) {
    std::size_t take = std::min(n - done, static_cast<std::size_t>(kMaxBlockData - block_offset));
    std::memcpy(block.get() + block_offset, in + done, take);
    block_offset += static_cast<int>(take);
    done += take;
    if (block_offset == kMaxBlockData && flush() < 0) return -1;
  }
  return static_cast<ssize_t>(n);
}

int BGZFHandle::flush() {
  if (!rw_mode || !inner) {
    status |= kUsageError;
    return -1;
  }
  if (async) return async->cut(*this);
  return syncFlush();
}

int BGZFHandle::syncFlush() {
  if (block_offset == 0) return 0;  // never an empty data block
  unsigned char* raw = threadBlockBuffer();
  int size = compressBlock(deflater, raw, block.get(), block_offset);
  if (size < 0) {
    status |= kZlibError;
    return -1;
  }
  if (inner->write(raw, static_cast<std::size_t>(size)) != size) return ioFailure(inner.get());
  block_address += size;
  ++block_async;
  block_offset = 0;
  ++block_index;
  return 0;
}

int BGZFHandle::flushIfFull(std::size_t n) {
  if (static_cast<std::size_t>(block_offset) + n > static_cast<std::size_t>(kMaxBlockData))
    return flush();
  return 0;
}

int BGZFHandle::set_buffer_size(std::size_t size) {
  if (rw_mode && flush() < 0) return -1;
  return inner ? inner->set_buffer_size(size) : 0;
}

std::int64_t BGZFHandle::voffset() {
  return static_cast<std::int64_t>((block_index << 16) + static_cast<std::uint64_t>(block_offset));
}

int BGZFHandle::finishWriting() {
  // After lost data the end-of-file block is left out: readers then see a
  // truncated file instead of a complete-looking one.
  bool ok = deflater != nullptr && (status & (kZlibError | kIoError)) == 0;
  if (ok && flush() < 0) ok = false;
  if (async && set_block_callback(nullptr, nullptr, nullptr) < 0) ok = false;
  if (ok) {
    if (inner->write(kEofBlock, kEofBlockSize) != kEofBlockSize || inner->flush() < 0) {
      ioFailure(inner.get());
      ok = false;
    } else {
      block_address += kEofBlockSize;
      ++block_async;
      ++block_index;
    }
  }
  if (inner->close() != 0 && ok) {
    ioFailure(inner.get());
    ok = false;
  }
  return ok ? 0 : -1;
}

int BGZFHandle::close() {
  if (closed) return status != 0 ? -1 : 0;
  closed = true;
  if (!inner) return 0;
  if (rw_mode) return finishWriting();
  if (inner->close() != 0) return ioFailure(inner.get());
  return 0;
}

// ---------------------------------------------------------------- the rest

std::unique_ptr<IOHandle> BGZFHandle::clone() {
  if (rw_mode || !inner) {
    status |= kUsageError;
    return nullptr;
  }
  std::unique_ptr<IOHandle> innerClone = inner->clone();
  if (!innerClone) {
    ioFailure(inner.get());
    return nullptr;
  }
  auto copy = std::make_unique<BGZFHandle>(std::move(innerClone), level);
  copy->shared = true;
  copy->stats_parent = &stats;
  if (cache) copy->setBlockCache(true);
  return copy;
}

std::unique_ptr<IOHandle> BGZFHandle::open(const char* path, const char* mode) {
  if (!inner) {
    status |= kUsageError;
    return nullptr;
  }
  std::unique_ptr<IOHandle> innerOpened = inner->open(path, mode);
  if (!innerOpened) return nullptr;
  int newLevel = parseCompressLevel(mode);
  return std::make_unique<BGZFHandle>(std::move(innerOpened), newLevel < 0 ? level : newLevel);
}

std::int64_t BGZFHandle::size() { return inner ? inner->size() : -1; }

std::int64_t BGZFHandle::mtime() { return inner ? inner->mtime() : -1; }

int BGZFHandle::error() { return status; }

std::string BGZFHandle::error_where() {
  if (failed_address < 0 || failed_why == nullptr) return {};
  return "BGZF block at byte " + std::to_string(failed_address) + ": " + failed_why;
}

const char* BGZFHandle::error_text() {
  if (status & kIoError) {
    if (errnum == 0) return "truncated file";
    return inner ? inner->error_text() : std::strerror(errnum);
  }
  if (status & kHeaderError) return "corrupted or invalid header";
  if (status & kZlibError) return "zlib error";
  if (status & kUsageError) return "usage error";
  if (errnum != 0 || !inner) return std::strerror(errnum);  // e.g. a copy from a non-BGZF stream
  return inner->error_text();
}
