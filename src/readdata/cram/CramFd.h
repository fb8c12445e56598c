// CramFd.h: one CRAM file open for reading (`cram_fd`): the file definition,
// the SAM header, options, record iteration, random access and statistics.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/bam/CoordinateOrder.h"
#include "readdata/cram/CramBlock.h"

struct bam1_t;
struct BamHeader;
struct CramContainer;
struct CramSlice;
class CramHeader;
class CramRef;
class IOHandle;

// Error bits of a cram_fd, turned into texts by cram_error_text.
enum CramError {
  kCramErrLib = 1, kCramErrHeader = 2, kCramErrIO = 4, kCramErrUsage = 8, kCramErrMemory = 16, kCramErrOther = 32
};

// Option codes of cram_option_set (the handle maps option names to these).
enum CramOption {
  CRAM_OPT_DECODE_MD = 0, CRAM_OPT_PREFIX = 1, CRAM_OPT_VERBOSE = 2, CRAM_OPT_SEQS_PER_SLICE = 3,
  CRAM_OPT_SLICES_PER_CONTAINER = 4, CRAM_OPT_VERSION = 6, CRAM_OPT_EMBED_REF = 7,
  CRAM_OPT_IGNORE_MD5 = 8, CRAM_OPT_MULTI_SEQ_PER_SLICE = 10, CRAM_OPT_NO_REF = 11, CRAM_OPT_USE_BZIP2 = 12,
  CRAM_OPT_USE_LZMA = 16, CRAM_OPT_USE_RANS = 17, CRAM_OPT_REQUIRED_FIELDS = 18, CRAM_OPT_IGNORE_CRC32 = 101,
  CRAM_OPT_COMPRESSION_LEVEL = 102
};

// Statistics slots of a reading cram_fd.
enum CramStat { kStatReads = 0, kStatSkipped = 1, kStatDropped = 2, kStatContainers = 3, kStatSlices = 4, kStatRewinds = 5 };

// A reading descriptor is used by one thread at a time; other threads read
// the same file through clones (cram_fd_clone). The stream is owned.
struct cram_fd {
  std::unique_ptr<IOHandle> stream;
  char mode = 'r';
  int version = 0;  // major * 256 + minor
  uint8_t file_id[20] = {};
  CramHeader* header = nullptr;  // reference counted
  std::string prefix;            // for generated read names
  std::string path;              // as given at open
  int err = 0;
  int saved_errno = 0;
  std::string error_detail;  // when set, what cram_error_text says
  CramContainer* ctr = nullptr;  // the container being decoded
  // A freed slice's buffers, kept (owned) for the next slice so that they
  // need not grow again: the slices of a file are much alike in size.
  CramSlice* spare_slice = nullptr;
  CramRef* ref_cache = nullptr;  // not owned; null: no reference
  std::vector<std::string> ref_names;     // reference ids -> names (from @SQ)
  std::vector<int64_t> ref_lengths;
  int decode_md = 1;
  int verbose = 0;
  int no_ref = 0;
  int ignore_md5 = 0;
  int ignore_crc32 = 0;
  int required_fields = 0x7fffffff;
  int range_ref = -2, range_start = 0, range_end = 0;  // -2: no range
  int64_t first_container = 0;
  int eof = 1;            // 0 reading; 1 clean end; 2 truncated
  int empty_container = 0;  // the last container read was the end-of-file container
  int ooc = 0;              // out of containers
  int64_t stats[6] = {};
  int64_t* stats_sink = nullptr;  // a clone adds its statistics here at close
  // With check_order (the header says SO:coordinate), every record the walk
  // passes, handed out or not, is compared with the one before it; the
  // comparison starts over at a seek or a slice rewind. A record out of order
  // is handed out with out_of_order set, whatever the range, for the caller to
  // report.
  bool check_order = false;
  bool out_of_order = false;
  CoordinateOrder order;

  // Writing (mode 'w'). Records are queued on one thread while containers
  // of the stream may be encoded on others: they read the options and the
  // header, and share only the spare record arrays (under spare_mutex).
  int level = 5;
  int reads_per_slice = 10000;
  int slices_per_container = 1;
  int embed_ref = 0;
  int use_bzip2 = 0, use_rans = 1, use_lzma = 0;
  int mixed_refs = -1;  // -1 decide by container, 0 never, 1 always
  int last_run_size = 0;
  int64_t record_counter = 0;
  bool definition_written = false;
  std::vector<CramMethodStats> metrics;  // kCramSeriesCount, saved from a representative container
  std::mutex spare_mutex;
  std::vector<std::vector<bam1_t*>> spare_records;
  // When set, a container that queueing has to close (a change of reference
  // in a single-reference container, or a full one) goes here instead of
  // being encoded and written at once; the callee owns it. 0, or -1.
  int (*container_ready)(void* user, CramContainer* c) = nullptr;
  void* container_ready_user = nullptr;
};

// Opens `path` (or an already open stream) for reading ("r") or writing
// ("w", a digit giving the compression level; CRAM 3.0 unless the version
// option says 2.1). Null on failure with errno or a message on standard error; the
// stream given to cram_open_handle is then not closed (it is still owned by
// the caller's unique_ptr, which is left untouched on failure).
cram_fd* cram_open_path(const char* path, const char* mode);
cram_fd* cram_open_handle(std::unique_ptr<IOHandle>& stream, const char* path, const char* mode);
// Why the last open on this thread failed ("" when errno says it).
const char* cram_open_error();
// A second reader of the same file (cloned stream) sharing the index and the
// reading options; its statistics go into `fd`'s at close.
cram_fd* cram_fd_clone(cram_fd* fd);
int cram_fd_close(cram_fd* fd);  // 0, or -1 with errno the cause kept (cram_write_failed)

// 0, or -1 (unknown code or refused value, with a message).
int cram_option_set(cram_fd* fd, int code, ...);
int cram_fd_seek(cram_fd* fd, int64_t offset, int whence);
int cram_fd_eof(cram_fd* fd);
void cram_stat_add(cram_fd* fd, int slot, int64_t n);

// Reading, for the checks made at opening; each leaves the stream and the
// descriptor as they were. Whether the file ends with the end-of-file
// container: 1, 0, or -1 when it cannot tell (a size it cannot know, or a
// version without one, 1.x and 2.0).
int cram_has_eof_container(cram_fd* fd);
// Whether the file holds a container of records after its SAM header: false
// only when the first container is the end-of-file one or there is none; a
// container that cannot be read counts as holding records.
bool cram_has_records(cram_fd* fd);

// Converts the header (names, lengths, text) into a new BamHeader.
BamHeader* cram_header_to_bam(const CramHeader* header);

// The next record in file order (or within the range option) into *b
// (allocated when null): the record's size, or -1 at the end or on failure
// (then fd->err tells which).
int cram_next_record(cram_fd* fd, bam1_t** b);

// Positions `fd` on one slice of the container at `offset`: by its landmark
// (`byLandmark`) or by its index in the container. The slice is decoded. 0 / -1.
int cram_seek_to_slice(cram_fd* fd, int64_t offset, int slice, bool byLandmark);
// Positions `fd` for a walk in file order from the container at `offset`
// (the walk reads it next; the one being decoded is not read again). 0 / -1.
int cram_walk_from(cram_fd* fd, int64_t offset);
// The header of the container at `offset`, read without moving the walk
// (null when none can be read there: the error detail says why).
std::unique_ptr<CramContainer> cram_peek_container(cram_fd* fd, int64_t offset);
// Where the slice after one of the container at `offset` (named as by
// cram_seek_to_slice) lies, read without moving the walk: the next slice of
// that container (*container = offset, *index its number), or, after its
// last, the next container (*container, *index -1). 0 / -1 (the container
// cannot be read there, or has no such slice).
int cram_next_slice(cram_fd* fd, int64_t offset, int slice, bool byLandmark, int64_t* container, int* index);
// Restarts the current slice when (ref id, 1-based start) lies inside it: 1, else 0.
int cram_range_rewind(cram_fd* fd, int refId, int start);

// Reference bases of 1-based [start, end] of reference `refId`, from the
// descriptor's cache; null when none can be had. `got` (when given) is set to
// the number of bases available from the pointer (fewer at a contig end).
const char* cram_fetch_ref(cram_fd* fd, int refId, int start, int end, int* got);
void cram_release_ref(cram_fd* fd, const char* ref);

// The error detail when one was set, else the error bits as a text (errno's
// text for an I/O error when one was kept).
const char* cram_error_text(const cram_fd* fd);
// Records that a write or flush of the descriptor's stream failed, with the
// stream's cause (its first failure; never replaced by a later one, which
// cram_error_text then gives). Returns -1.
int cram_write_failed(cram_fd* fd);
