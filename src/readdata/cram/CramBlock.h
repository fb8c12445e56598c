// CramBlock.h: one CRAM block in memory (CRAM 3.0 spec section 8), the ITF8
// and LTF8 integers, and reading and decompressing blocks from a stream.
#pragma once
#include <cstddef>
#include <cstdint>

class IOHandle;
struct cram_fd;

enum CramMethod { RAW = 0, GZIP = 1, BZIP2 = 2, LZMA = 3, RANS = 4 };
enum CramContentType {
  FILE_HEADER = 0, COMPRESSION_HEADER = 1, MAPPED_SLICE = 2, UNMAPPED_SLICE = 3, EXTERNAL = 4, CORE = 5
};

// Largest uncompressed block accepted: a damaged size field must not make us
// allocate without bound.
inline constexpr int32_t kCramMaxBlockSize = 1 << 30;

// A block owns its malloc'd data. `byte` and `bit` are the read cursor used by
// the codecs (bit 7 is the top bit of a fresh byte). One thread at a time.
struct CramBlock {
  int32_t method = RAW;
  int32_t orig_method = RAW;  // the method on disk
  int32_t content_type = 0;
  int32_t content_id = 0;
  int32_t comp_size = 0;
  int32_t uncomp_size = 0;
  uint32_t crc32 = 0;
  uint8_t* data = nullptr;
  std::size_t alloc = 0;
  std::size_t byte = 0;
  int bit = 7;

  CramBlock() = default;
  ~CramBlock();
  CramBlock(const CramBlock&) = delete;
  CramBlock& operator=(const CramBlock&) = delete;
};

// Integers in memory. The readers never look past `end`: -1 when the value
// is cut short, else the byte count.
int cram_itf8_get(const uint8_t* p, const uint8_t* end, int32_t* value);
int cram_ltf8_get(const uint8_t* p, const uint8_t* end, int64_t* value);
int cram_itf8_to_buffer(uint8_t* out, int32_t value);  // <= 5 bytes
int cram_ltf8_to_buffer(uint8_t* out, int64_t value);  // <= 9 bytes

// Integers from the stream of `fd`, each feeding the bytes it consumed into
// `crc` when given. The byte count, or -1 when any byte is missing.
int cram_itf8_from_stream(cram_fd* fd, int32_t* value, uint32_t* crc = nullptr);
int cram_ltf8_from_stream(cram_fd* fd, int64_t* value, uint32_t* crc = nullptr);
int cram_int32_from_stream(cram_fd* fd, int32_t* value, uint32_t* crc = nullptr);

// The next block of the stream, or null with an error bit set in `fd`
// (4: short or damaged data, CRC32 mismatch; 16: no memory).
CramBlock* cram_block_fetch(cram_fd* fd);
// Decompresses in place; 0, or -1 (the block keeps its compressed data).
int cram_uncompress_block(CramBlock* b);
void cram_block_release(CramBlock* b);  // null is ignored

// Reads exactly n bytes into `out` growing it from `have` as the data
// arrives, so a damaged size costs no more memory than the file holds.
// 0, or -1 when the stream ends first.
int cram_read_exact(cram_fd* fd, uint8_t*& out, std::size_t& alloc, std::size_t n);

const char* cram_method_name(int method);

// Building blocks for writing. The fill is `byte`; appends grow the buffer to
// powers of two from 128 KiB. -1 when memory runs out.
CramBlock* cram_block_create(int contentType, int contentId);
int cram_block_append(CramBlock* b, const void* data, std::size_t n);
// Makes room for n bytes in all (the fill stays); 0, or -1 when memory runs out.
int cram_block_reserve(CramBlock* b, std::size_t n);
int cram_block_append_itf8(CramBlock* b, int32_t value);
int cram_block_append_int32(CramBlock* b, int32_t value);
// Bytes the block takes in a file of `version` (major * 256 + minor): header,
// data and, from 3.0 on, its CRC32. Sizes must have been set.
int cram_block_stored_size(const CramBlock* b, int version);
// Writes the block to the stream of `fd` (with its CRC32 from 3.0 on); 0, or
// -1 with error bit 4 and the system error kept.
int cram_write_block(cram_fd* fd, CramBlock* b);
// Writes n bytes to the stream of `fd`, failing as cram_write_block does.
int cram_write_bytes(cram_fd* fd, const void* p, std::size_t n);

// Method sets for cram_block_pack: one bit per method, GZIP_RLE and RANS1
// being pseudo-methods of the trials.
enum CramPackMethod { kPackGzipRle = 11, kPackRans1 = 10 };
inline constexpr int kMethodGzip = 1 << GZIP, kMethodBzip2 = 1 << BZIP2, kMethodLzma = 1 << LZMA,
                     kMethodRans0 = 1 << RANS, kMethodRans1 = 1 << kPackRans1, kMethodGzipRle = 1 << kPackGzipRle;

// The compression trials of one data series: which method won the last
// trials, and how the others fared. One thread at a time (each container
// being encoded has its own set).
struct CramMethodStats {
  int32_t trials = 1;      // blocks still to compress by trial before deciding
  int32_t countdown = 50;  // blocks to compress with `method` before trying again
  int32_t sums[6] = {};    // trial sizes: GZIP_RLE, GZIP, RANS0, RANS1, BZIP2, LZMA
  int32_t method = GZIP;
  int32_t strategy = 1;    // zlib strategy with GZIP: 1 filtered, 3 run-length
  int32_t losses[6] = {};
  int32_t allowed = 0;     // method set in effect; 0 until the first trial
  double excess[6] = {};
};
inline constexpr int kCramSeriesCount = 55;

// Compresses the block's `byte` bytes of data in place with the best of
// `methods` (trials steered by `stats`; without stats plain gzip) at
// `level`. The block's sizes are set; level 0, an empty set or an empty block
// leave it RAW. 0, or -1 (error bit 1 in fd) when compression fails.
int cram_block_pack(cram_fd* fd, CramBlock* b, CramMethodStats* stats, int methods, int level);
const char* cram_content_type_name(int type);
