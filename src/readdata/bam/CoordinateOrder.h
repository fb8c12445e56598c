// CoordinateOrder.h: the check that the records of a file whose header says
// SO:coordinate really come in that order as one stream reads them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct bam1_t;
struct BamHeader;

// Whether the header text's @HD line says SO:coordinate (SAM 1.3).
bool headerSaysCoordinateSorted(const char* text, std::size_t length);

// The refusal of a file whose header says SO:coordinate but whose first read,
// `unplaced`, has no contig while `placed` (at 1-based `pos` of `contig`) and
// the other placed reads come after it: read from the placed reads on, the
// reads before them would never be met. `format` is "BAM" or "CRAM".
[[noreturn]] void refuseUnplacedFirst(const std::string& format, const std::string& path, const char* unplaced,
                                      const char* placed, const char* contig, long long pos);

// Coordinate order (SAM 1.3): by contig in the header's order, then by
// position; the reads without a contig come last, in any order. One object
// follows one sequential stream: after the stream is moved (a seek, a
// rewind), reset() it, since a record read again or a region read out of turn
// is no fault of the file. Used by one thread at a time.
class CoordinateOrder {
 public:
  // Whether (tid, pos) may follow the last record passed since reset() (any
  // may follow none); it becomes the last either way.
  bool follows(std::int32_t tid, std::int32_t pos) {
    std::uint64_t key = keyOf(tid, pos);
    bool ok = !started_ || key >= last_;
    previousTid_ = lastTid_;
    previousPos_ = lastPos_;
    last_ = key;
    lastTid_ = tid;
    lastPos_ = pos;
    started_ = true;
    return ok;
  }
  void reset() { started_ = false; }

  // Throws the std::runtime_error for `b`, the last record follows() refused,
  // in the `format` ("BAM", "CRAM") file `path`; `header` names the contigs
  // (null: they are given by number).
  [[noreturn]] void fail(const bam1_t* b, const BamHeader* header, const std::string& format,
                         const std::string& path) const;

 private:
  static std::uint64_t keyOf(std::int32_t tid, std::int32_t pos) {
    std::uint32_t contig = tid < 0 ? UINT32_MAX : static_cast<std::uint32_t>(tid);
    std::uint32_t at = tid < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::int64_t>(pos) + 1);
    return static_cast<std::uint64_t>(contig) << 32 | at;
  }

  bool started_ = false;
  std::uint64_t last_ = 0;
  std::int32_t lastTid_ = -1, lastPos_ = -1;
  std::int32_t previousTid_ = -1, previousPos_ = -1;
};
