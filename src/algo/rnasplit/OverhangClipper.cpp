// OverhangClipper.cpp: the splice indexes and the overhang test.
#include "algo/rnasplit/OverhangClipper.h"

#include "readdata/reads/Read.h"

namespace rnasplit {

// The queue and both indexes must be emptied together: addPiece and addSplice rely on queued
// pieces having been checked against the recorded splices near them. ref_ is only a view of the
// caller's buffer.
void OverhangClipper::reset(std::int32_t maxBases, std::int32_t maxMismatches, std::string_view ref,
                            std::int64_t refStart) {
  maxBases_ = maxBases;
  maxMismatches_ = maxMismatches;
  ref_ = ref;
  refStart_ = refStart;
  refEnd_ = refStart + static_cast<std::int64_t>(ref.size());
  byStart_.clear();
  byEnd_.clear();
  spliceCount_ = 0;
  queue_.clear();
}

void OverhangClipper::addPiece(Piece piece) {
  if (piece.read) {
    const std::int64_t u = piece.unclippedStart, v = piece.unclippedEnd;
    std::set<Splice> near;
    // Only a splice with an end inside the piece can clip it, so searching both indexes around [u,
    // v] is enough; the set drops a splice found twice.
    for (auto it = byStart_.lower_bound(u - 1); it != byStart_.end() && it->first <= v + 1; ++it)
      for (const Splice& s : it->second)
        if (u < s.end && s.start < v) near.insert(s);
    for (auto it = byEnd_.lower_bound(u - 1); it != byEnd_.end() && it->first <= v + 1; ++it)
      for (const Splice& s : it->second)
        if (u < s.end && s.start < v) near.insert(s);
    for (const Splice& s : near) checkSplice(s, piece);
  }
  queue_.push_back(std::move(piece));
}

void OverhangClipper::addSplice(const Splice& s) {
  auto found = byStart_.find(s.start);
  // Queued pieces have met a known splice already, and later ones meet it in addPiece.
  if (found != byStart_.end() && found->second.count(s)) return;
  for (Piece& q : queue_) checkSplice(s, q);
  byStart_[s.start].insert(s);
  byEnd_[s.end].insert(s);
  ++spliceCount_;
}

void OverhangClipper::checkSplice(const Splice& s, Piece& p) const {
  if (!p.read) return;
  const std::int64_t u = p.unclippedStart, v = p.unclippedEnd;
  bool right;
  std::int64_t o;
  if (u < s.start && s.start < v && v < s.end) {
    right = true;
    o = v - s.start;
  } else if (s.start < u && u < s.end && s.end < v) {
    right = false;
    o = s.end - u;
  } else {
    return;
  }
  if (o > maxBases_ || o > p.readLength / 2) return;
  const std::int64_t from = right ? v - o : u;
  if (!(refStart_ <= from && from + o <= refEnd_)) return;
  const char* bases = p.read->getBases();
  const std::int64_t first = right ? p.readLength - o : 0;
  std::int64_t m = 0;
  for (std::int64_t k = 0; k < o && m <= maxMismatches_; ++k)
    if (bases[first + k] != ref_[static_cast<std::size_t>(from + k - refStart_)]) ++m;
  // With maxMismatches_ at 1, one mismatch clips an overhang of 2, as (2 + 1) / 2 is 1, but not
  // one of 3, where the limit is 2.
  if (m <= maxMismatches_ && m < (o + 1) / 2) return;
  if (right) {
    p.clipStart = std::max<std::int64_t>(p.clipStart, 0);
    p.clipEnd = std::min(p.clipEnd, s.start);
  } else {
    p.clipStart = std::max(p.clipStart, s.end);
  }
  // Clipping at once lets the next splice see the shortened piece, since assign recomputes its
  // extent and bounds.
  std::unique_ptr<Read> clipped = p.applyClipping();
  if (!clipped) return;
  Read* raw = clipped.get();
  p.assign(raw, std::move(clipped));
}

}  // namespace rnasplit
