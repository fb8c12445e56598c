// CramFd.cpp: opening a CRAM file (file definition and SAM header), options,
// closing, clones, the reference bridge and the error texts.
#include "readdata/cram/CramFd.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/FieldParse.h"
#include "readdata/cram/CraiIndex.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramHeader.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/record/BamRecord.h"
#include "readdata/stream/IOHandle.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

// One slot per thread: a failed open leaves its reason to the thread that called it. Opening for
// reading clears it first; opening for writing never touches it.
static thread_local std::string lastOpenError;

// The pointer reaches into the thread's own string, so copy the text before the same thread opens
// another reader. It is empty after an open that found fewer than 26 bytes or no CRAM magic.
const char* cram_open_error() { return lastOpenError.c_str(); }

// Clones of one reader close on several threads and add their counts to the
// reader they came from, which may be counting itself meanwhile.
void cram_stat_add(cram_fd* fd, int slot, int64_t n) {
  // Relaxed order is enough: the counters are plain totals and no other data is published through
  // them.
  std::atomic_ref<int64_t>(fd->stats[slot]).fetch_add(n, std::memory_order_relaxed);
}

int cram_fd_eof(cram_fd* fd) { return fd->eof; }

// Gives 0 or -1, not the new position as the stream's own seek does.
int cram_fd_seek(cram_fd* fd, int64_t offset, int whence) {
  fd->ooc = 0;
  if (fd->stream->seek(offset, whence) >= 0) return 0;
  // Only a forward distance from the current position can be made up by reading; an absolute or
  // backward seek fails here.
  if (whence != SEEK_CUR || offset < 0) return -1;
  // A stream that cannot seek still moves forward by reading.
  uint8_t buf[65536];
  while (offset > 0) {
    // An offset of 100000 asks for 65536 bytes and then for the remaining 34464; short reads only
    // mean more rounds.
    std::size_t n = offset < static_cast<int64_t>(sizeof buf) ? static_cast<std::size_t>(offset) : sizeof buf;
    ssize_t got = fd->stream->read(buf, n);
    // Input that ends before the distance is covered counts as a failure too, since the wanted
    // position does not exist.
    if (got <= 0) {
      fd->err |= kCramErrIO;
      return -1;
    }
    offset -= got;
  }
  return 0;
}

// The SAM header container (CRAM 3.0 spec 7.1): its first block holds the
// text after a 32-bit length; further blocks and padding are stepped over.
static CramHeader* loadHeader(cram_fd* fd) {
  std::unique_ptr<CramContainer> c(cram_container_read(fd));
  if (!c || c->num_blocks < 1) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  std::unique_ptr<CramBlock> b(cram_block_fetch(fd));
  // The size is tested after decompression because the four length bytes are read from the
  // uncompressed data.
  if (!b || cram_uncompress_block(b.get()) < 0 || b->uncomp_size < 4) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  // Little-endian: 2C 01 00 00 gives 300. The top byte is shifted as unsigned, and a value with
  // its highest bit set turns negative and is refused by the next test.
  int32_t len = static_cast<int32_t>(b->data[0] | b->data[1] << 8 | b->data[2] << 16 |
                                     static_cast<uint32_t>(b->data[3]) << 24);
  // Subtracting on the right keeps the comparison from overflowing; a block of 104 bytes admits a
  // text of at most 100.
  if (len < 0 || len > b->uncomp_size - 4) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  // The text may end early at a NUL (padding written by some encoders).
  const char* text = reinterpret_cast<const char*>(b->data + 4);
  std::size_t n = strnlen(text, static_cast<std::size_t>(len));
  // A length of zero or a text that starts with a NUL is not an error: it gives an empty header.
  CramHeader* h = n ? cram_header_from_text(text, n) : cram_header_create();
  if (!h) {
    fd->err |= kCramErrHeader;
    return nullptr;
  }
  // The first byte after the container, where the next one starts. cram_has_records steps over
  // containers with the same sum.
  int64_t end = c->file_offset + c->offset + c->length;
  int64_t here = fd->stream->seek(0, SEEK_CUR);
  // Some writers declare a container shorter than its blocks: carry on after them.
  if (here < end && cram_fd_seek(fd, end - here, SEEK_CUR) < 0) {
    // The header is a raw pointer here and must be released by hand, while the container and the
    // block free themselves.
    cram_header_release(h);
    fd->err |= kCramErrIO;
    return nullptr;
  }
  return h;
}

// A 1.x file keeps its SAM header outside any container: a 32-bit
// little-endian length and the text.
static CramHeader* loadHeader1(cram_fd* fd) {
  int32_t len;
  // The length comes straight from the file, so it is bounded before anything is allocated for it.
  if (cram_int32_from_stream(fd, &len) < 0 || len < 0 || len > kCramMaxBlockSize) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  std::size_t alloc = 0;
  uint8_t* data = nullptr;
  if (cram_read_exact(fd, data, alloc, static_cast<std::size_t>(len)) < 0) {
    // The buffer may already be allocated, wholly or in part, when the read fails, so it is freed
    // on this path as well.
    std::free(data);
    fd->err |= kCramErrIO;
    return nullptr;
  }
  // The null test covers a length of zero, for which no buffer need exist; the header is then an
  // empty one.
  std::size_t n = data ? strnlen(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)) : 0;
  CramHeader* h = n ? cram_header_from_text(reinterpret_cast<const char*>(data), n) : cram_header_create();
  std::free(data);
  if (!h) fd->err |= kCramErrHeader;
  return h;
}

// The references of a header read from a file: each @SQ line names one
// (SN) and gives its length (LN) as a whole number of the SAM range, 1 to
// 2^31 - 1 (SAM v1 section 1.3): the decoder bounds its reference windows by
// it. Empty when they hold, else what is wrong.
static std::string checkReferences(const CramHeader* h) {
  for (std::size_t i = 0; i < h->refs.size(); ++i) {
    const CramHeader::Ref& r = h->refs[i];
    const std::string place = "the SAM header's @SQ line " + std::to_string(i + 1);
    const std::string* sn = cram_header_find_tag(h, r.line, "SN");
    // Tags are found with their "SN:" prefix, so three characters or fewer mean an empty name;
    // substr(3) turns "SN:chr1" into "chr1".
    if (!sn || sn->size() <= 3) return place + " names no reference (SN)";
    const std::string* ln = cram_header_find_tag(h, r.line, "LN");
    if (!ln) return place + " (" + sn->substr(3) + ") gives no length (LN)";
    try {
      // Called only for its check: the number is dropped, and a bad one arrives as an exception
      // whose text becomes the result.
      fieldInteger(std::string_view(*ln).substr(3), 1, INT32_MAX, place + " (" + sn->substr(3) + ")", "the length");
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }
  return "";
}

// Both tables follow the order of the header's references, so a reference id indexes either one.
// Clearing them first lets the function run again after the header is replaced.
static void fillRefTable(cram_fd* fd) {
  fd->ref_names.clear();
  fd->ref_lengths.clear();
  for (const auto& r : fd->header->refs) {
    fd->ref_names.push_back(r.name);
    fd->ref_lengths.push_back(r.length);
  }
}

// A stream for writing: nothing is written until the header is stored.
static cram_fd* openForWriting(std::unique_ptr<IOHandle>& stream, const char* path, const char* mode) {
  auto fd = std::make_unique<cram_fd>();
  fd->mode = 'w';
  fd->path = path ? path : "";
  const char* slash = std::strrchr(fd->path.c_str(), '/');
  // The part after the last slash: "out/a.cram" gives "a.cram", and a path without a slash is used
  // whole.
  fd->prefix = slash ? slash + 1 : fd->path;
  // Major version in the high byte, minor in the low one. CRAM_OPT_VERSION may change this default
  // later.
  fd->version = 0x300;
  // The file id is the first 20 characters of the name (CRAM 3.0 spec 6).
  // Not a C string: zero-padded, and cut without a terminator at 20.
  std::memset(fd->file_id, 0, sizeof fd->file_id);
  std::memcpy(fd->file_id, fd->path.data(), std::min(fd->path.size(), sizeof fd->file_id));
  // The first digit anywhere in the mode is the compression level: "w5" gives 5, and a mode
  // without digits keeps the default.
  for (const char* m = mode; *m; ++m)
    if (*m >= '0' && *m <= '9') {
      fd->level = *m - '0';
      break;
    }
  fd->metrics.assign(kCramSeriesCount, CramMethodStats{});
  fd->stream = std::move(stream);
  fd->eof = 0;
  return fd.release();
}

// Takes the stream over on success. When opening for reading fails, the stream is moved back into
// the caller's pointer, so the caller still has to close it.
cram_fd* cram_open_handle(std::unique_ptr<IOHandle>& stream, const char* path, const char* mode) {
  if (!stream || !mode) return nullptr;
  if (mode[0] != 'r') return openForWriting(stream, path, mode);
  lastOpenError.clear();
  auto fd = std::make_unique<cram_fd>();
  fd->mode = 'r';
  fd->path = path ? path : "";
  const char* slash = std::strrchr(fd->path.c_str(), '/');
  fd->prefix = slash ? slash + 1 : fd->path;
  fd->stream = std::move(stream);
  // Each failure below must leave through this: fd is destroyed on return and would take the
  // stream with it.
  auto giveBack = [&]() {
    stream = std::move(fd->stream);
    return nullptr;
  };
  uint8_t def[26];
  std::size_t got = 0;
  // A read may deliver less than asked, so it repeats until all 26 bytes are there: 4 of magic, 2
  // of version, 20 of file id.
  while (got < sizeof def) {
    ssize_t n = fd->stream->read(def + got, sizeof def - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof def || std::memcmp(def, "CRAM", 4) != 0) {
    // Zero says that the content was at fault and not a system call.
    errno = 0;
    return giveBack();
  }
  int major = def[4], minor = def[5];
  if (major > 3) {
    std::fprintf(stderr, "CRAM version number mismatch\nExpected 1.x, 2.x or 3.x, got %d.%d\n", major, minor);
    lastOpenError = "CRAM version number mismatch";
    errno = 0;
    return giveBack();
  }
  // The codecs of 3.1 are not read here.
  if (major < 1 || (major == 3 && minor > 0) || (major == 2 && minor > 1)) {
    // Reached by versions such as 0.9, 2.2 and 3.1. They set ENOTSUP, whereas a major version
    // above 3 has already returned with errno 0.
    lastOpenError = "CRAM version " + std::to_string(major) + "." + std::to_string(minor) +
                    " is not supported (versions 1.x, 2.0, 2.1 and 3.0 are read)";
    errno = ENOTSUP;
    return giveBack();
  }
  // Packed this way versions compare as numbers: 2.1 is 0x201 and 3.0 is 0x300.
  fd->version = major << 8 | minor;
  std::memcpy(fd->file_id, def + 6, 20);
  fd->header = major == 1 ? loadHeader1(fd.get()) : loadHeader(fd.get());
  if (!fd->header) {
    // Only a text that could not be parsed sets the header bit; whatever else went wrong in
    // loading is described as a damaged container.
    lastOpenError = fd->err & kCramErrHeader ? "corrupted or invalid header" : "corrupted or truncated header container";
    errno = 0;
    return giveBack();
  }
  if (std::string why = checkReferences(fd->header); !why.empty()) {
    lastOpenError = why;
    cram_header_release(fd->header);
    fd->header = nullptr;
    errno = 0;
    return giveBack();
  }
  fillRefTable(fd.get());
  // The header has been consumed, so this is where the data containers begin. The end-of-file and
  // has-records checks both measure from here.
  fd->first_container = fd->stream->seek(0, SEEK_CUR);
  fd->eof = 0;
  return fd.release();
}

// The handle is left in `s` only when the open gave it back, and only then is it closed here.
cram_fd* cram_open_path(const char* path, const char* mode) {
  std::unique_ptr<IOHandle> s = openIOHandle(path, mode && mode[0] != 'r' ? "w" : "r");
  if (!s) return nullptr;
  cram_fd* fd = cram_open_handle(s, path, mode);
  if (!fd && s) {
    // Closing may change errno, which the caller needs to tell an unsupported version from bad
    // content.
    int saved = errno;
    (void)s->close();
    errno = saved;
  }
  return fd;
}

// The clone reads the file definition and header again through its own stream, so it shares
// neither position nor header with `fd`. Options do not come with the file and are copied one by
// one.
cram_fd* cram_fd_clone(cram_fd* fd) {
  std::unique_ptr<IOHandle> s = fd->stream->clone();
  if (!s) return nullptr;
  cram_fd* c = cram_open_handle(s, fd->path.c_str(), "r");
  if (!c) return nullptr;
  c->decode_md = fd->decode_md;
  c->verbose = fd->verbose;
  c->ignore_md5 = fd->ignore_md5;
  c->ignore_crc32 = fd->ignore_crc32;
  c->no_ref = fd->no_ref;
  c->check_order = fd->check_order;
  // Points into the parent's own counters, so the parent must stay open until the clone has
  // closed.
  c->stats_sink = fd->stats;
  return c;
}

// The end-of-file container (CRAM 3.0 spec 9; 2.1 has no CRC32).
static const uint8_t kEof3[38] = {0x0f, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0, 0x45, 0x4f, 0x46,
                                  0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0xbd, 0xd9, 0x4f, 0x00, 0x01, 0x00,
                                  0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0xee, 0x63, 0x01, 0x4b};
static const uint8_t kEof2[30] = {0x0b, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0,
                                  0x45, 0x4f, 0x46, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                  0x01, 0x00, 0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};

// Gives 1 when the file ends with the marker, 0 when it does not, and -1 when that cannot be told:
// a version below 2.1, or a stream that fails to seek or read.
int cram_has_eof_container(cram_fd* fd) {
  if (fd->version < 0x201) return -1;
  const uint8_t* eof = fd->version >= 0x300 ? kEof3 : kEof2;
  const int64_t n = fd->version >= 0x300 ? sizeof kEof3 : sizeof kEof2;
  const int64_t size = fd->stream->size();
  const int64_t here = fd->stream->seek(0, SEEK_CUR);
  // A file too short to hold the marker after the header is a definite 0; an unknown size or
  // position is -1.
  if (size < fd->first_container + n || here < 0) return size < 0 || here < 0 ? -1 : 0;
  uint8_t tail[sizeof kEof3];
  int found = -1;
  if (fd->stream->seek(size - n, SEEK_SET) >= 0) {
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n)) {
      ssize_t r = fd->stream->read(tail + got, static_cast<std::size_t>(n) - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    // The reference id -1 is a five-byte ITF-8 whose last byte carries only
    // its low four bits: htsjdk writes 0xff there where htslib writes 0x0f.
    if (got == static_cast<std::size_t>(n)) {
      // Eight bytes, then the tolerant ninth, then the rest: 29 more for 3.0 or 21 for 2.1.
      found = std::memcmp(tail, eof, 8) == 0 && (tail[8] & 0x0f) == 0x0f &&
              std::memcmp(tail + 9, eof + 9, static_cast<std::size_t>(n) - 9) == 0;
    }
  }
  // A position that cannot be restored overrides the answer, because the caller could not read on
  // from where it was.
  return fd->stream->seek(here, SEEK_SET) < 0 ? -1 : found;
}

// Answers false only when it reached the end of the containers without meeting a record. In doubt
// it answers true, so the caller's own reading meets the error.
bool cram_has_records(cram_fd* fd) {
  const int64_t here = fd->stream->seek(0, SEEK_CUR);
  if (here < 0 || fd->stream->seek(fd->first_container, SEEK_SET) < 0) return true;
  // The trial reads below change these fields. They are saved and put back so that the probe
  // leaves no trace in later reads.
  const int err = fd->err, eof = fd->eof, empty = fd->empty_container;
  const int64_t containers = fd->stats[kStatContainers];
  const std::string detail = fd->error_detail;
  bool records = true;
  // Containers without records other than the end-of-file one are stepped
  // over (a writer may leave some), as many as a file could hold.
  for (int k = 0; k < 4096; ++k) {
    std::unique_ptr<CramContainer> c(cram_container_read(fd));
    if (!c) {
      // No container and no error is a plain end of file; with an error the answer stays true.
      records = fd->err != 0;
      break;
    }
    if (fd->empty_container) {
      records = false;
      break;
    }
    // Both ways out keep `records` true: a container with records, or one that cannot be stepped
    // over.
    if (c->num_records > 0 || fd->stream->seek(c->file_offset + c->offset + c->length, SEEK_SET) < 0) break;
  }
  fd->err = err;
  fd->eof = eof;
  fd->empty_container = empty;
  fd->stats[kStatContainers] = containers;
  fd->error_detail = detail;
  // Must follow the restoring of fd->err, which would otherwise wipe this bit out.
  if (fd->stream->seek(here, SEEK_SET) < 0) fd->err |= kCramErrIO;
  return records;
}

// Frees `fd` whatever the result, so the pointer is dead even after -1. A writer first flushes its
// open container and then ends the file.
int cram_fd_close(cram_fd* fd) {
  if (!fd) return -1;
  int rc = 0;
  if (fd->mode == 'w') {
    if (fd->ctr && cram_flush_current(fd) < 0) rc = -1;
    const uint8_t* eof = fd->version >= 0x300 ? kEof3 : kEof2;
    std::size_t n = fd->version >= 0x300 ? sizeof kEof3 : sizeof kEof2;
    // The end marker is written only after a successful flush, so an output known to be broken
    // does not look complete.
    if (rc == 0 && (fd->stream->write(eof, n) != static_cast<ssize_t>(n) || fd->stream->flush() < 0))
      rc = cram_write_failed(fd);
  }
  // Also for an abandoned output (mode 'a'): the spare records are owned here.
  for (auto& records : fd->spare_records)
    for (bam1_t* b : records) freeBamRecord(b);
  fd->spare_records.clear();
  // Comes after the flush, which still needs the container, and before `fd` itself goes.
  cram_free_container(fd, fd->ctr);
  fd->ctr = nullptr;
  delete fd->spare_slice;
  // Closing a reader loses nothing: a failure its reads met was reported by
  // them, and a stream keeps the first one it met until it closes.
  if (fd->stream && fd->stream->close() < 0 && fd->mode != 'r') rc = cram_write_failed(fd);
  cram_header_release(fd->header);
  // A clone hands its six counts to its parent and prints nothing. A reader without a parent
  // prints its own, including those of clones closed before it.
  if (fd->stats_sink) {
    for (int i = 0; i < 6; ++i)
      std::atomic_ref<int64_t>(fd->stats_sink[i]).fetch_add(fd->stats[i], std::memory_order_relaxed);
  } else if (const char* v = std::getenv("cram_dumpstat"); v && std::strtol(v, nullptr, 10) != 0) {
    std::fprintf(stderr, "cram stat: total %ld/%ld/%ld containers/slices/rewind_slices %ld/%ld/%ld reads/skipped/dropped %s\n",
                 static_cast<long>(fd->stats[3]), static_cast<long>(fd->stats[4]), static_cast<long>(fd->stats[5]),
                 static_cast<long>(fd->stats[0]), static_cast<long>(fd->stats[1]), static_cast<long>(fd->stats[2]),
                 fd->path.c_str());
  }
  // Taken before `fd` is deleted, and put into errno only afterwards, so that the cleanup cannot
  // overwrite it.
  const int cause = fd->saved_errno;
  delete fd;
  if (rc < 0 && cause != 0) errno = cause;
  return rc;
}

// The argument's type must match the code: a C string for the prefix and the version, an int for
// the others. A mismatch is undefined behaviour the compiler does not catch.
int cram_option_set(cram_fd* fd, int code, ...) {
  if (!fd) return -1;
  va_list args;
  va_start(args, code);
  int rc = 0;
  switch (code) {
    case CRAM_OPT_DECODE_MD: fd->decode_md = va_arg(args, int); break;
    case CRAM_OPT_VERBOSE: fd->verbose = va_arg(args, int); break;
    case CRAM_OPT_IGNORE_MD5: fd->ignore_md5 = va_arg(args, int); break;
    case CRAM_OPT_IGNORE_CRC32: fd->ignore_crc32 = va_arg(args, int); break;
    case CRAM_OPT_NO_REF: fd->no_ref = va_arg(args, int); break;
    case CRAM_OPT_REQUIRED_FIELDS: fd->required_fields = va_arg(args, int); break;
    case CRAM_OPT_PREFIX: fd->prefix = va_arg(args, const char*); break;
    case CRAM_OPT_SEQS_PER_SLICE:
    case CRAM_OPT_SLICES_PER_CONTAINER: {
      // A container without room for a record could never be filled.
      int v = va_arg(args, int);
      // A refused value leaves the earlier setting in force.
      if (v < 1) {
        std::fprintf(stderr, "CRAM option %s must be at least 1\n",
                     code == CRAM_OPT_SEQS_PER_SLICE ? "reads_per_slice" : "slices_per_container");
        rc = -1;
      } else {
        (code == CRAM_OPT_SEQS_PER_SLICE ? fd->reads_per_slice : fd->slices_per_container) = v;
      }
      break;
    }
    case CRAM_OPT_EMBED_REF: fd->embed_ref = va_arg(args, int); break;
    case CRAM_OPT_MULTI_SEQ_PER_SLICE: fd->mixed_refs = va_arg(args, int); break;
    case CRAM_OPT_USE_BZIP2: fd->use_bzip2 = va_arg(args, int); break;
    case CRAM_OPT_USE_LZMA: fd->use_lzma = va_arg(args, int); break;
    case CRAM_OPT_USE_RANS: fd->use_rans = va_arg(args, int); break;
    case CRAM_OPT_COMPRESSION_LEVEL: fd->level = va_arg(args, int); break;
    case CRAM_OPT_VERSION: {
      const char* v = va_arg(args, const char*);
      int major, minor;
      // Both numbers are required: "3.0" passes, while "3" alone is malformed.
      if (std::sscanf(v, "%d.%d", &major, &minor) != 2) {
        std::fprintf(stderr, "Malformed version string %s\n", v);
        rc = -1;
      } else if (!((major == 1 || major == 2) && minor == 0) && !(major == 2 && minor == 1) &&
                 !(major == 3 && minor == 0)) {
        std::fprintf(stderr, "Unknown version string; use 1.0, 2.0, 2.1 or 3.0\n");
        rc = -1;
      } else if (fd->mode == 'w' && major == 1) {
        std::fprintf(stderr, "CRAM 1.0 output is not supported; use 2.1 or 3.0\n");
        rc = -1;
      } else if (fd->mode == 'w') {
        // Only a writer takes the version over; a reader accepts a valid string but keeps the
        // version found in its file.
        fd->version = major << 8 | minor;
        // Overwrites an earlier CRAM_OPT_USE_RANS, so set the version before that option.
        fd->use_rans = fd->version == 0x300;
      }
      break;
    }
    default:
      std::fprintf(stderr, "Unknown CRAM option code %d\n", code);
      rc = -1;
  }
  // The cases set rc and break instead of returning, so that va_end always runs.
  va_end(args);
  return rc;
}

// Takes a 1-based window with both ends included, while the cache is given a 0-based start and an
// exclusive end: 101 to 200 becomes 100 and 200, which is 100 bases. Hand the result back through
// cram_release_ref.
const char* cram_fetch_ref(cram_fd* fd, int refId, int start, int end, int* got) {
  // Returns before `got` is written, so its value counts only when bases were returned or the
  // lookup itself failed.
  if (refId < 0 || refId >= static_cast<int>(fd->ref_names.size()) || end < start) return nullptr;
  // A stream without a reference cache throws instead of returning null, so callers must be ready
  // for both.
  if (!fd->ref_cache) throw std::runtime_error(lookupErrorFormat("CramRef: missing reference"));
  int n = 0;
  const char* p = fd->ref_cache->get(fd->ref_names[static_cast<std::size_t>(refId)].c_str(), start - 1, end, &n);
  if (got) *got = p ? n : 0;
  return p;
}

// Null is ignored, so the result of a failed fetch can be passed on without a test.
void cram_release_ref(cram_fd* fd, const char* ref) {
  if (ref && fd->ref_cache) fd->ref_cache->put(ref);
}

// Everything is allocated with the C functions and belongs to the caller; nothing in it points
// back into `h`.
BamHeader* cram_header_to_bam(const CramHeader* h) {
  auto* b = static_cast<BamHeader*>(std::calloc(1, sizeof(BamHeader)));
  b->n_targets = static_cast<int32_t>(h->refs.size());
  // One entry more than needed, so that a header without references does not ask for zero bytes,
  // for which calloc may return null.
  b->target_names = static_cast<char**>(std::calloc(h->refs.size() + 1, sizeof(char*)));
  b->target_lengths = static_cast<uint32_t*>(std::calloc(h->refs.size() + 1, sizeof(uint32_t)));
  for (std::size_t i = 0; i < h->refs.size(); ++i) {
    b->target_names[i] = strdup(h->refs[i].name.c_str());
    b->target_lengths[i] = static_cast<uint32_t>(h->refs[i].length);
  }
  b->text_length = static_cast<uint32_t>(h->text.size());
  b->text = static_cast<char*>(std::malloc(h->text.size() + 1));
  std::memcpy(b->text, h->text.data(), h->text.size());
  // The terminator is not counted in text_length.
  b->text[h->text.size()] = 0;
  return b;
}

// Returns -1 so that callers can use the call itself as their result. Only the first failure's
// cause is kept, since later ones often just follow from it.
int cram_write_failed(cram_fd* fd) {
  fd->err |= kCramErrIO;
  if (fd->saved_errno == 0) {
    const int cause = fd->stream ? fd->stream->error() : 0;
    // The stream's own error is preferred over errno, which may be stale; EIO makes sure that some
    // cause is recorded.
    fd->saved_errno = cause != 0 ? cause : errno != 0 ? errno : EIO;
  }
  return -1;
}

// The most specific text wins: the detail, then the error bits in this order, then a bare errno.
// The pointer may belong to `fd`, so use it before closing.
const char* cram_error_text(const cram_fd* fd) {
  if (!fd->error_detail.empty()) return fd->error_detail.c_str();
  // The header loaders set this bit without an errno, which is why the bit alone reads as a
  // damaged file.
  if (fd->err & kCramErrIO) return fd->saved_errno ? std::strerror(fd->saved_errno) : "corrupted or truncated file";
  if (fd->err & kCramErrHeader) return "corrupted or invalid header";
  if (fd->err & kCramErrLib) return "lib error";
  if (fd->err & kCramErrMemory) return "out of memory";
  if (fd->err & kCramErrUsage) return "usage error";
  if (fd->err & kCramErrOther) return "cram error";
  if (fd->saved_errno) return std::strerror(fd->saved_errno);
  return fd->mode == 'r' ? "cram read error" : "cram write error";
}
