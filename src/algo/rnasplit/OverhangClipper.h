// OverhangClipper.h: one window's splices and pieces; a piece that runs a few
// bases into an intron spliced by some read of the window, with bases there
// that disagree with the reference, is hard-clipped back to the junction.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include "algo/rnasplit/Piece.h"

namespace rnasplit {

// One N element on the reference: [start, end), ordered by start then end.
struct Splice {
  std::int64_t start;
  std::int64_t end;
  bool operator<(const Splice& o) const { return start != o.start ? start < o.start : end < o.end; }
  bool operator==(const Splice& o) const { return start == o.start && end == o.end; }
};

// One per engine, reset for every window; used by its thread only.
class OverhangClipper {
 public:
  // Empties the splices and the queue; `ref` holds the bases of [refStart, ...)
  // and must outlive the window.
  void reset(std::int32_t maxBases, std::int32_t maxMismatches, std::string_view ref, std::int64_t refStart);
  // Checks the piece against the splices near it, then queues it.
  void addPiece(Piece piece);
  // Records a new splice and checks every queued piece against it.
  void addSplice(const Splice& splice);
  // Clips the piece when it overhangs the splice as described above.
  void checkSplice(const Splice& splice, Piece& piece) const;

  std::deque<Piece>& queue() { return queue_; }
  std::size_t spliceCount() const { return spliceCount_; }

 private:
  std::int32_t maxBases_ = 40;
  std::int32_t maxMismatches_ = 1;
  std::string_view ref_;
  std::int64_t refStart_ = 0;
  std::int64_t refEnd_ = 0;
  std::map<std::int64_t, std::set<Splice>> byStart_;
  std::map<std::int64_t, std::set<Splice>> byEnd_;
  std::size_t spliceCount_ = 0;
  std::deque<Piece> queue_;
};

}  // namespace rnasplit
