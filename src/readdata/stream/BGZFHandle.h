// BGZFHandle.h: BGZF (SAM/BAM specification, section 4.1) streams over
// another IOHandle: block-wise reading with virtual-offset seeks and a
// one-block cache; writing with blocks compressed inline or on a thread_coop.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "readdata/stream/IOHandle.h"

struct libdeflate_compressor;
struct libdeflate_decompressor;

// Virtual offsets come in two forms:
//  - file form: (file offset of the block) << 16 | (offset in its uncompressed
//    data). Indexes store it; seek(pos, SEEK_SET) takes it; the position query
//    seek(0, SEEK_CUR) returns it.
//  - index form, while writing: (number of the block, counted from the first
//    block this handle cut) << 16 | (offset in the block). voffset() returns it
//    at no cost, because with a pool attached a block's file offset is known
//    only once the blocks before it are compressed.
//
// Index writers learn the file form through the block callback
// (set_block_callback). It is called on the writing thread, never on a pool
// thread, once per block in block order after the block reached the inner
// stream, with (user, index form, file form) of the position just past the
// block's last byte; and at the end of each sync() once more for the pending,
// not yet cut block when it holds data. A receiver translates every index-form
// offset v it collected, up to and including the first argument, as
// v + (fileForm - indexForm). An offset at the very start of a block that has
// no data yet (offset part 0 of the block being filled) is covered by the
// call for that block once data follows; if none ever does, its file form is
// the position query's answer at that time (block address << 16).
//
// Index writers typically: attach the pool with set_block_callback, note
// voffset() before and after each record, translate them as the calls come,
// and sync() (or query the position) before reading their last offsets. A
// range copy (copy_range) reports no calls for the blocks it copies whole;
// its BlockMap translates the source's offsets instead.
//
// Failures: -1 (null for clone/open) with error() a set of Status bits and
// error_text() saying which. A handle belongs to one thread at a time; readers
// on several threads each use a clone, deleted before its source.
class BGZFHandle : public IOHandle {
 public:
  enum Status {
    kZlibError = 1,    // deflate/inflate failed, or ISIZE or CRC32 mismatch
    kHeaderError = 2,  // not a BGZF block header (or cut short)
    kIoError = 4,      // the inner stream failed, or ended inside a block
    kUsageError = 8,   // wrong direction, bad seek, clone of a writer
  };
  static constexpr int kMaxBlockData = 0xff00;  // uncompressed bytes per written block
  static constexpr int kMaxBlockSize = 0x10000;
  static constexpr int kEofBlockSize = 28;
  static const unsigned char kEofBlock[kEofBlockSize];

  // Takes over `inner` (its direction becomes this stream's) and asks it for
  // a 64 KiB buffer. `level` is a deflate level 0-9; others mean the default.
  BGZFHandle(std::unique_ptr<IOHandle> inner, int level);
  ~BGZFHandle() override;

  [[nodiscard]] std::unique_ptr<IOHandle> clone() override;
  [[nodiscard]] std::unique_ptr<IOHandle> open(const char* path, const char* mode) override;
  // Write mode: cuts the last block, detaches the pool, appends the 28-byte
  // end-of-file block and closes the inner stream. After any write failure
  // the end-of-file block is left out, so the damaged file does not look complete.
  int close() override;
  int set_buffer_size(std::size_t size) override;
  [[nodiscard]] ssize_t read(void* dst, std::size_t n) override;
  [[nodiscard]] ssize_t write(const void* src, std::size_t n) override;
  // (0, SEEK_CUR): the file-form position (writers with a pool sync first).
  // (pos, SEEK_SET) in read mode: pos is a file-form virtual offset; returns 0.
  [[nodiscard]] std::int64_t seek(std::int64_t pos, int whence) override;
  [[nodiscard]] ssize_t read_until(void* dst, std::size_t n, char delim) override;
  // Cuts the current block (none when it is empty).
  [[nodiscard]] int flush() override;
  // Appends src's uncompressed bytes [from, to) (file-form offsets) to this
  // writer, copying whole compressed blocks unchanged where it can, and
  // records in `map` where the src offsets landed here (see BlockMap). Only
  // the partial first and last blocks are recompressed.
  [[nodiscard]] int copy_range(IOHandle* src, std::int64_t from, std::int64_t to,
                               BlockMap* map) override;
  std::int64_t size() override;
  std::int64_t mtime() override;
  // Attaches `pool` (null detaches) with the block callback. From then on cut
  // blocks are compressed as pool tasks, up to one per worker at a time, and
  // still reach the file in order, byte for byte as without a pool. A pool
  // with no workers compresses on this thread. Returns 0 in read mode, 1 after
  // attaching or detaching, -1 when the sync before a detach failed.
  int set_block_callback(thread_coop* pool, BlockCallback callback, void* user) override;
  std::int64_t voffset() override;
  int error() override;
  const char* error_text() override;
  // After a failed read: the file offset of the block and what was wrong
  // with it ("BGZF block at byte 1234: CRC32 mismatch").
  std::string error_where() override;

  // Cuts the current block if n more bytes would not fit in it, so that a
  // record that fits in one block is not split.
  [[nodiscard]] int flushIfFull(std::size_t n);
  // Read mode: keep one earlier decoded block for seeks that return to it.
  void setBlockCache(bool on);
  // Whether the inner stream ends with the end-of-file block. False also
  // when reading there failed; innerFailed() then tells.
  bool hasEOFBlock();
  // Whether the last failure was the inner stream's own (an I/O error, a
  // remote server's refusal: error_text() is its text), not damaged or
  // truncated data.
  bool innerFailed() const { return (status & kIoError) != 0 && errnum != 0; }
  // With a pool attached: waits until every cut block is compressed, written
  // and reported to the callback. 0 or -1; 0 at once without a pool.
  [[nodiscard]] int sync();
  // Appends the rest of src (a reader) to this writer: the unread rest of its
  // current block through write(), then every following block unchanged
  // (src's own end-of-file block included). 0 or -1.
  [[nodiscard]] int appendBlocks(BGZFHandle* src);

 private:
  struct AsyncState;
  struct Stats {
    std::uint64_t seeks = 0, reads = 0, caches = 0, hits = 0;
  };

  // Compresses `len` bytes into one whole block at `out` (kMaxBlockSize
  // bytes of space); its size, or -1.
  static int compressBlock(libdeflate_compressor* deflater, unsigned char* out,
                           const unsigned char* in, int len);
  // Moves the inner stream to next_address: 0, or -1 with inner_misplaced
  // set so that the next block read tries again.
  int seekInner();
  // Loads the block at next_address: 1, 0 at the end of the file, -1.
  int readBlock();
  // read and read_until: copies up to `n` bytes, stopping after the first
  // `delim` byte when `delim` is not -1.
  ssize_t readBytes(void* dst, std::size_t n, int delim);
  // Reads one raw block from `from`'s inner stream into `raw`: its size, 0
  // at the end, -1 (status recorded in `from`).
  static int readRawBlock(BGZFHandle* from, unsigned char* raw);
  int inflateBlock(const unsigned char* raw, int size);
  void moveToCache();
  void swapWithCache();
  int syncFlush();
  int ioFailure(IOHandle* stream);
  int finishWriting();
  void reportStats();
  // One raw block buffer per thread, for the synchronous writer and readers.
  static unsigned char* threadBlockBuffer();

  std::unique_ptr<IOHandle> inner;
  int status = 0;
  int level = -1;
  bool closed = false;
  libdeflate_compressor* deflater = nullptr;
  libdeflate_decompressor* inflater = nullptr;

  std::unique_ptr<unsigned char[]> block;
  int block_length = 0;
  int block_offset = 0;
  std::int64_t block_address = 0;
  std::int64_t next_address = 0;
  // A failed read or seek may have left the inner stream away from
  // next_address; the next block read seeks it there first.
  bool inner_misplaced = false;
  // The block whose read failed last, and what was wrong with it.
  std::int64_t failed_address = -1;
  const char* failed_why = nullptr;

  std::unique_ptr<unsigned char[]> cache;
  int cache_length = 0;
  std::int64_t cache_address = 0;
  std::int64_t cache_next_address = 0;

  std::uint64_t block_index = 0;
  std::uint64_t block_async = 0;
  std::unique_ptr<AsyncState> async;
  BlockCallback callback = nullptr;
  void* callback_data = nullptr;

  Stats stats;
  Stats* stats_parent = nullptr;
};
