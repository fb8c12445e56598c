// QualCalCounter.h: the per-read counting sequence of recalibration: which
// bases are observed, which events are errors (spread by base alignment
// quality over uncertain bases), their covariate keys, and the addition to the
// table's cells.
#pragma once
#include <cstdint>
#include <vector>

#include "algo/qcal/BaseAlignmentQuality.h"
#include "algo/qcal/ClippedRead.h"

class AlignQualBase;
class Read;
struct CountingWindow;

// The work buffers of one counting table; they only grow. One thread at a time.
class QualCalCounter {
 public:
  explicit QualCalCounter(AlignQualBase& table);

  // Counts one read of the window. False when it was not counted: no read
  // group or platform, no aligned bases, bases outside the window's
  // reference, or errors whose base alignment quality cannot be computed.
  // Throws std::invalid_argument from cycleKeys (a read too long for the
  // cycle covariate, a platform without one).
  bool countRead(Read& read, const CountingWindow& window);

  // Of the last read counted (or refused after its marks): its event marks
  // and error values per counted base, and the number of counted bases.
  const std::vector<std::int32_t>& marks(int event) const { return marks_[event]; }
  const std::vector<double>& errors(int event) const { return errors_[event]; }
  int bases() const { return bases_; }

 private:
  AlignQualBase& table_;
  BaseAlignmentQuality baq_;
  ClippedRead clip_;
  // The counted operations: the clipped read's without soft clips.
  std::vector<std::uint8_t> ops_;
  std::vector<std::int32_t> lengths_;
  int bases_ = 0;  // L: the counted bases
  std::vector<std::int32_t> marks_[3];
  int markCount_ = 0;
  std::vector<double> errors_[3];
  std::vector<std::int32_t> state_;
  std::vector<std::uint8_t> baqValues_;
  std::vector<std::int32_t> uncertainty_;
  std::vector<std::int32_t> ownOffsets_;
  std::vector<std::uint8_t> skip_;
  std::vector<std::int32_t> mismatchCycles_;
  std::vector<std::int32_t> indelCycles_;
  std::vector<std::int32_t> contexts_;

  // The error value of every base for each event, into errors_; false when
  // the read is not to be counted.
  bool fractionalErrors(const char* bases, const std::uint8_t* quals, const CountingWindow& window);
};
