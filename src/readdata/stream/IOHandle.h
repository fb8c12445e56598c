// IOHandle.h: the one byte-stream interface (local files, gzip, BGZF, remote
// objects) and the openers that pick an implementation from a path.
#pragma once
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class BlockMap;
class thread_coop;

// Streams never throw and never print. A failure returns -1 (null for the
// operations that make streams) and is kept for error() / error_text(); the
// caller that knows the file name turns it into its message. A stream is used
// by one thread at a time; parallel readers each take their own clone().
//
// A stream has one direction, fixed when it is made. Mode strings: "w" writes
// (creating or truncating), "q" reads without blocking in the open itself, any
// other first letter ("r") reads. Compressing streams take the first decimal
// number of the mode as the deflate level, and "u" as level 0.
class IOHandle {
 public:
  // Told, on the writing thread, where each written BGZF block ended:
  // (user, index-form virtual offset, file-form virtual offset). See BGZFHandle.
  using BlockCallback = void (*)(void* user, std::int64_t indexForm, std::int64_t fileForm);

  // Deleting a stream that was not closed closes it first.
  virtual ~IOHandle();
  IOHandle(const IOHandle&) = delete;
  IOHandle& operator=(const IOHandle&) = delete;

  // A new independent reader of the same content, at its start (read-mode
  // streams only). A clone must be deleted before the stream it came from.
  [[nodiscard]] virtual std::unique_ptr<IOHandle> clone() = 0;
  // A new stream of the same kind for another path (a BGZF stream opens a BGZF
  // stream over its inner stream's kind).
  [[nodiscard]] virtual std::unique_ptr<IOHandle> open(const char* path, const char* mode) = 0;
  // Flushes a write stream and releases the resource: 0, or -1 when this or
  // any earlier operation failed. A second close changes nothing.
  virtual int close() = 0;
  // Call right after opening, before any transfer. 0 or -1.
  virtual int set_buffer_size(std::size_t size);

  // Up to n bytes; fewer only at the end of the stream; 0 at the end; -1 on failure.
  [[nodiscard]] virtual ssize_t read(void* dst, std::size_t n) = 0;
  // All n bytes (they may stay buffered until flush/close), or -1.
  [[nodiscard]] virtual ssize_t write(const void* src, std::size_t n) = 0;
  // The new position (BGZF streams: 0), or -1. (0, SEEK_CUR) is the position
  // query; for BGZF it is the file-form virtual offset.
  [[nodiscard]] virtual std::int64_t seek(std::int64_t pos, int whence) = 0;
  // Bytes up to and including the first `delim`, or n bytes, or what is left;
  // 0 at the end, -1 on failure. The caller terminates strings.
  [[nodiscard]] virtual ssize_t read_until(void* dst, std::size_t n, char delim) = 0;
  [[nodiscard]] virtual int flush() = 0;

  // Appends bytes [from, to) of `src` (positions as src's seek takes them) to
  // this write stream. 0; -1 when src is of a kind this stream cannot copy
  // from; -2 when reading src failed (src->error_text()); -3 when writing this
  // stream failed. `map` is filled only by BGZF streams (see BGZFHandle).
  [[nodiscard]] virtual int copy_range(IOHandle* src, std::int64_t from, std::int64_t to,
                                       BlockMap* map);
  // Byte size (for compressing streams: of the compressed file), -1 when unknown.
  virtual std::int64_t size();
  // Modification time in seconds since the epoch, -1 when unknown.
  virtual std::int64_t mtime();
  // BGZF write streams only: attaches a pool for block compression with a
  // callback (null pool detaches). Others return 0.
  virtual int set_block_callback(thread_coop* pool, BlockCallback callback, void* user);
  // BGZF write streams only: the index-form virtual offset of the write position.
  virtual std::int64_t voffset();

  // 0, or the failure recorded (an errno value; for BGZF a set of failure kinds).
  virtual int error();
  virtual const char* error_text();
  // Where and what of the last read failure of compressed data, for
  // messages: "BGZF block at byte 1234: CRC32 mismatch"; empty when the
  // stream has nothing to add to error_text().
  virtual std::string error_where();

  // Formatted text through write(); the length written or -1. No terminating zero.
  int vprintf(const char* fmt, va_list args);
  int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  bool isWriter() const { return rw_mode; }

 protected:
  explicit IOHandle(bool write) : rw_mode(write), shared(false) {}

  bool rw_mode : 1;  // opened for writing; never changes
  bool shared : 1;   // shares its resource with another stream (a clone)
  int errnum = 0;    // errno of the last failure; only construction clears it
};

// error_text(), followed by error_where() in parentheses when it says
// something: the text for a message about a failed read.
std::string readErrorText(IOHandle& stream);

// Opens a local file, or a remote object for an "http://", "https://" or
// "s3://" path (prefixes are case-sensitive). Null on failure, with errno set
// to the reason (for example ENOENT).
std::unique_ptr<IOHandle> openIOHandle(const char* path, const char* mode);

// Why this thread's last failed openIOHandle of `path` failed, as the cause
// in the caller's message: the text of the errno it set, then, where the
// stream said more (what a server answered, why a URL is refused), ": " and
// that, which no one else prints. The text of errno as it stands when this
// thread's last failed open was of another path.
std::string openFailureText(const std::string& path);

// Whether the file name's extension is exactly "gz": a.gz and dir/a.vcf.gz
// yes; a.GZ, a.bgz, a.gzip and x.gz/a no.
bool hasGzExtension(const char* path);

// openIOHandle, wrapped in a BGZF stream (default level) when the path
// hasGzExtension.
std::unique_ptr<IOHandle> openIOHandleGz(const char* path, const char* mode);

// The size of the file or object at `path`, -1 when it cannot be opened.
std::int64_t getFileSize(const char* path);

// The deflate level a mode string asks for: 0 when it holds a "u", else the
// first decimal number in it, else -1 (the library default). "w6" -> 6.
int parseCompressLevel(const char* mode);
