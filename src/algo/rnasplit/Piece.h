// Piece.h: one piece of a split RNA read (a read of its own, hard clips in
// place of the rest), its overhang-clip bounds, and the records they build.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

class Read;

namespace rnasplit {

// The CIGAR a read's record stores (Read::storedCigar, or its reading when the
// two are the same). Pieces are cut at its N elements and keep its spelling;
// their extents and bases follow the reading. Borrows the read's storage.
class StoredCigar {
 public:
  explicit StoredCigar(const Read& read);
  int size() const { return n_; }
  std::uint32_t op(int i) const;  // length << 4 | code

 private:
  const std::uint32_t* ops_;
  int n_;
};

// A piece's read is either borrowed from the read cache (a read without N
// taken whole) or owned (cut or clipped copies). Used by one engine thread.
struct Piece {
  Read* read = nullptr;
  std::unique_ptr<Read> held;  // set when the piece owns its read
  // The reference span of the bases: the first placed base minus the leading
  // soft clip, the last plus the trailing one (a deletion at a read's end,
  // read as N, places none).
  std::int64_t unclippedStart = 0;
  std::int64_t unclippedEnd = 0;
  std::int64_t clipStart = 0;       // lowest reference position to keep
  std::int64_t clipEnd = 0;         // position to keep up to
  std::int32_t readLength = 0;

  // Sets every field from `r`; `owned` hands the read to the piece.
  void assign(Read* r, std::unique_ptr<Read> owned);
  bool owned() const { return held != nullptr; }
  // The read cut to [clipStart, clipEnd) with hard clips, or the piece's own
  // read when nothing is cut. A new read is owned by the caller.
  std::unique_ptr<Read> applyClipping() const;
  // Replaces the piece's read by its clipped form when that differs.
  void finishClipping();
};

// Leading / trailing soft-clip lengths (hard clips skipped). The trailing run
// is 0 when it is the leading one.
std::int32_t leadingSoftClip(const Read& read);
std::int32_t trailingSoftClip(const Read& read);
// Folds the D and N elements next to the hard clips into them; returns what
// was folded at the front.
std::int32_t absorbClipAdjacentSkips(std::vector<std::uint32_t>& cigar);
// A new read with `read`'s name, flags, mate fields and aux data, placed at
// `pos` with `cigar` and the bases and qualities [queryStart, queryStart + n)
// as the record stores them ("=" bases stay "=": the piece keeps their
// alignment; qualities "*" stay "*"). A read stored without bases gives a
// piece without bases (SEQ "*"), whatever `n`.
std::unique_ptr<Read> buildPieceRead(Read& read, std::int64_t pos, const std::vector<std::uint32_t>& cigar,
                                     std::int32_t queryStart, std::int32_t n);

}  // namespace rnasplit
