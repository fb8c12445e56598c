// GzipHandle.cpp: gzip members through zlib, over a buffered inner stream.
#include "readdata/stream/GzipHandle.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace {
// Converts between plain bytes in the base class's buffer and compressed bytes in zbuf, on their
// way to or from the inner stream. Reading goes through fill(), which inflates successive gzip
// members as one stream; writing goes through flush(), which feeds deflate. Written output is
// complete only after close(), which ends the member and then closes the inner stream. The `ready`
// flag gates I/O, and close() takes its result from errnum.
constexpr std::size_t kBufferSize = 16384;
constexpr std::size_t kZbufSize = 65536;
constexpr int kGzipWindowBits = 31;  // 15-bit window inside a gzip wrapper only
}  // namespace

struct GzipHandle::Zlib {
  z_stream z{};
  bool ready = false;    // deflateInit2/inflateInit2 succeeded
  bool inputEnd = false;  // the inner stream has no more bytes
  bool afterMember = false;  // a member ended and the next has not begun
  bool zerosSkipped = false;  // zero bytes followed that member
};

// The base class is initialised before `inner`, so `in` can still be asked for its mode ahead of
// the move. If zlib cannot start, ready stays false and missingInner() refuses later I/O.
GzipHandle::GzipHandle(std::unique_ptr<IOHandle> in, int level)
    : BufferIOHandle(in ? in->isWriter() : false, kBufferSize),
      inner(std::move(in)),
      zlib(std::make_unique<Zlib>()),
      zbuf(std::make_unique_for_overwrite<unsigned char[]>(kZbufSize)) {
  int r = rw_mode ? deflateInit2(&zlib->z, level, Z_DEFLATED, kGzipWindowBits, 8,
                                 Z_DEFAULT_STRATEGY)
                  : inflateInit2(&zlib->z, kGzipWindowBits);
  if (r != Z_OK) {
    errno = errnum = ENOMEM;
    return;
  }
  zlib->ready = true;
}

// The result is dropped here, so a writer that must know whether the last bytes went out has to
// call close() itself.
GzipHandle::~GzipHandle() { (void)close(); }

bool GzipHandle::missingInner() {
  if (inner && zlib->ready) return false;
  errnum = errnum != 0 ? errnum : EBADF;
  return true;
}

std::unique_ptr<IOHandle> GzipHandle::clone() {
  errnum = EINVAL;
  return nullptr;
}

std::unique_ptr<IOHandle> GzipHandle::open(const char* path, const char* mode) {
  if (!inner) {
    errnum = EBADF;
    return nullptr;
  }
  std::unique_ptr<IOHandle> opened = inner->open(path, mode);
  if (!opened) return nullptr;
  return std::make_unique<GzipHandle>(std::move(opened), parseCompressLevel(mode));
}

ssize_t GzipHandle::read(void* dst, std::size_t n) {
  if (missingInner()) return -1;
  return BufferIOHandle::read(dst, n);
}

// Checked up front because the base class would otherwise accept bytes into the buffer and report
// success until the next flush.
ssize_t GzipHandle::write(const void* src, std::size_t n) {
  if (missingInner()) return -1;
  return BufferIOHandle::write(src, n);
}

ssize_t GzipHandle::read_until(void* dst, std::size_t n, char delim) {
  if (missingInner()) return -1;
  return BufferIOHandle::read_until(dst, n, delim);
}

std::int64_t GzipHandle::seek(std::int64_t, int) {
  errnum = EINVAL;
  return -1;
}

int GzipHandle::fill() {
  if (rw_mode || missingInner()) {
    errnum = rw_mode ? EBADF : errnum;
    return -1;
  }
  z_stream& z = zlib->z;
  z.next_out = reinterpret_cast<Bytef*>(buffer.get());
  z.avail_out = static_cast<uInt>(buffer_size);
  while (z.avail_out > 0) {
    if (z.avail_in == 0 && !zlib->inputEnd) {
      // The previous chunk is used up, so this adds its length and zbufAddress is again the
      // inner-stream position of zbuf[0]. Before the first read next_in is null.
      if (z.next_in != nullptr) zbufAddress += z.next_in - zbuf.get();
      ssize_t got = inner->read(zbuf.get(), kZbufSize);
      if (got < 0) {
        errnum = inner->error() != 0 ? inner->error() : EIO;
        return -1;
      }
      zlib->inputEnd = got == 0;
      z.next_in = zbuf.get();
      z.avail_in = static_cast<uInt>(got);
    }
    // The flag outlives a refill, so zero padding may span several chunks; zerosSkipped then still
    // tells that padding came before the next non-zero byte.
    if (zlib->afterMember) {
      // gzip ignores zero bytes padding the file after its last member; zeros
      // followed by anything else are damage.
      while (z.avail_in > 0 && *z.next_in == 0) {
        ++z.next_in;
        --z.avail_in;
        zlib->zerosSkipped = true;
      }
      if (z.avail_in == 0) {
        if (zlib->inputEnd) break;
        continue;
      }
      if (zlib->zerosSkipped) return corrupt("data after the zero bytes that end the file");
      zlib->afterMember = false;
    }
    uInt outBefore = z.avail_out;
    int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      // The next member continues the same stream.
      inflateReset(&z);
      // Input left in zbuf stays in place for the next member, while inflateReset has set total_in
      // back to 0.
      zlib->afterMember = true;
      continue;
    }
    if (r == Z_BUF_ERROR || (r == Z_OK && z.avail_out == outBefore && z.avail_in == 0)) {
      if (!zlib->inputEnd) continue;  // needs more input
      // The compressed data ended. Between members that is the end of the
      // stream; inside one (total_in counts the member so far) it is damage.
      if (z.total_in > 0) return corrupt("the file ends inside a gzip member");
      // Reached only when the inner stream held no bytes at all, which reads as an empty stream;
      // an end after a complete member has already left the loop above.
      break;
    }
    if (r != Z_OK) return corrupt(z.msg != nullptr ? z.msg : zlibErrorText(r));
  }
  std::int64_t produced = buffer_size - static_cast<std::int64_t>(z.avail_out);
  // offset marks the end of the buffered data, so it grows by the whole refill: with 384 of 16384
  // bytes left free, by 16000. Producing 0 bytes tells the reader that the stream ended.
  offset += produced;
  cursor = buffer.get();
  available = produced;
  return 0;
}

int GzipHandle::corrupt(const char* why) {
  const z_stream& z = zlib->z;
  // With zbufAddress 65536 and next_in 100 bytes into zbuf, the position reported is 65636,
  // counted in compressed bytes.
  failedAt = zbufAddress + (z.next_in != nullptr ? z.next_in - zbuf.get() : 0);
  failedWhy = why;
  errnum = EIO;
  return -1;
}

std::string GzipHandle::error_where() {
  if (failedAt < 0) return {};
  return "gzip data at byte " + std::to_string(failedAt) + ": " + failedWhy;
}

int GzipHandle::flush() {
  if (!rw_mode) {
    errnum = EBADF;
    return -1;
  }
  if (missingInner()) return -1;
  z_stream& z = zlib->z;
  z.next_in = reinterpret_cast<Bytef*>(buffer.get());
  z.avail_in = static_cast<uInt>(buffer_size - available);
  while (z.avail_in > 0) {
    z.next_out = zbuf.get();
    z.avail_out = kZbufSize;
    // Z_NO_FLUSH lets zlib hold compressed data back, so a successful flush() empties the buffer
    // but need not have passed everything to the inner stream; close() brings out the rest.
    if (deflate(&z, Z_NO_FLUSH) != Z_OK) {
      errnum = EIO;
      return -1;
    }
    ssize_t have = static_cast<ssize_t>(kZbufSize - z.avail_out);
    if (have > 0 && inner->write(zbuf.get(), static_cast<std::size_t>(have)) != have) {
      errnum = inner->error();
      return -1;
    }
  }
  offset += buffer_size - available;
  cursor = buffer.get();
  available = buffer_size;
  return 0;
}

int GzipHandle::close() {
  if (closed) return errnum != 0 ? -1 : 0;
  closed = true;
  if (zlib->ready) {
    z_stream& z = zlib->z;
    if (rw_mode) {
      // Finish the member, however much output that takes.
      z.next_in = reinterpret_cast<Bytef*>(buffer.get());
      z.avail_in = static_cast<uInt>(buffer_size - available);
      available = buffer_size;
      int r = Z_OK;
      // Z_FINISH returns Z_OK while output remains, so each round drains zbuf and calls again
      // until Z_STREAM_END, when the gzip trailer is out too. A writer that received no data still
      // produces a valid empty member.
      while (errnum == 0 && inner && r != Z_STREAM_END) {
        z.next_out = zbuf.get();
        z.avail_out = kZbufSize;
        r = deflate(&z, Z_FINISH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
          errnum = EIO;
          break;
        }
        ssize_t have = static_cast<ssize_t>(kZbufSize - z.avail_out);
        if (r == Z_BUF_ERROR && have == 0) {
          errnum = EIO;  // no progress with fresh output space
          break;
        }
        if (have > 0 && inner->write(zbuf.get(), static_cast<std::size_t>(have)) != have)
          errnum = inner->error() != 0 ? inner->error() : EIO;
      }
      deflateEnd(&z);
    } else {
      inflateEnd(&z);
    }
    zlib->ready = false;
  }
  // Closed last, since the loop above still writes to it; its error is recorded only if none came
  // earlier.
  if (inner && inner->close() != 0 && errnum == 0) errnum = inner->error();
  return errnum != 0 ? -1 : 0;
}

// Size of the inner stream, thus of the compressed data, not of what read() delivers.
std::int64_t GzipHandle::size() { return inner ? inner->size() : -1; }

std::int64_t GzipHandle::mtime() { return inner ? inner->mtime() : -1; }

// For Z_ERRNO the text depends on errno at the moment of the call; codes not listed, Z_OK among
// them, give an empty string.
const char* zlibErrorText(int code) {
  switch (code) {
    case Z_STREAM_END: return "stream end";
    case Z_NEED_DICT: return "need dictionary";
    case Z_ERRNO: return errno != 0 ? std::strerror(errno) : "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "";
  }
}
