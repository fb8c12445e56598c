// JunctionSplitter.cpp: the cut of a read at its N elements.
#include "algo/rnasplit/JunctionSplitter.h"

#include <vector>

#include "algo/rnasplit/OverhangClipper.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"

namespace rnasplit {

namespace {

std::int64_t refLength(std::uint32_t e) { return cigarConsumesRef(e & 15) ? (e >> 4) : 0; }
std::int64_t queryLength(std::uint32_t e) {
  const int op = static_cast<int>(e & 15);
  return (op == kCigarMatch || op == kCigarIns || op == kCigarSoftClip || op == kCigarEqual || op == kCigarDiff)
             ? (e >> 4)
             : 0;
}

// Whether elements [first, end) of `cigar` align a base to the reference.
bool coversReference(const StoredCigar& cigar, int first, int end) {
  for (int i = first; i < end; ++i)
    if (cigarAligns(cigar.op(i)) && (cigar.op(i) >> 4) > 0) return true;
  return false;
}

void queuePiece(std::deque<Piece>& out, OverhangClipper* clipper, Read* read, std::unique_ptr<Read> owned) {
  Piece piece;
  piece.assign(read, std::move(owned));
  if (clipper) clipper->addPiece(std::move(piece));
  else out.push_back(std::move(piece));
}

}  // namespace

std::unique_ptr<Read> subRead(Read& r, int f, int t) {
  const StoredCigar stored(r);
  std::int64_t pieceStart = r.pos, pieceEnd = r.pos, qStart = 0, qEnd = 0;
  for (int i = 0; i < t; ++i) {
    const std::uint32_t e = stored.op(i);
    if (i < f) {
      pieceStart += refLength(e);
      qStart += queryLength(e);
    }
    pieceEnd += refLength(e);
    qEnd += queryLength(e);
  }
  std::vector<std::uint32_t> g;
  if (f > 0) {
    const std::int64_t h = leadingSoftClip(r) + (pieceStart - static_cast<std::int64_t>(r.pos));
    if (h > 0) g.push_back(static_cast<std::uint32_t>(h) << 4 | kCigarHardClip);
  }
  // The piece keeps the record's spelling of its part; an element of no
  // length is no element.
  for (int i = f; i < t; ++i)
    if ((stored.op(i) >> 4) > 0) g.push_back(stored.op(i));
  if (t < stored.size() - 1) {
    const std::int64_t h = trailingSoftClip(r) + (static_cast<std::int64_t>(r.end) - pieceEnd);
    if (h > 0) g.push_back(static_cast<std::uint32_t>(h) << 4 | kCigarHardClip);
  }
  const std::int32_t a = absorbClipAdjacentSkips(g);
  return buildPieceRead(r, pieceStart + a, g, static_cast<std::int32_t>(qStart),
                        static_cast<std::int32_t>(qEnd - qStart));
}

void splitAtJunctions(Read& r, std::deque<Piece>& out, std::int64_t rs, std::int64_t re, OverhangClipper* clipper) {
  // Junctions are the record's own N elements: the reading's N at a read's
  // ends (a deletion there) joins nothing.
  const StoredCigar stored(r);
  const int n = stored.size();
  // A read that places no base (100S50N) has neither a part to cut out nor
  // an overhang: it is kept whole, rather than lost, out of the clipper's
  // reach, and its N joins nothing.
  if (!coversReference(stored, 0, n)) {
    queuePiece(out, nullptr, &r, nullptr);
    return;
  }
  bool split = false;
  for (int i = 0; i < n && !split; ++i)
    split = (stored.op(i) & 15) == kCigarRefSkip && (stored.op(i) >> 4) > 0;
  if (!split) {
    queuePiece(out, clipper, &r, nullptr);
    return;
  }
  std::int64_t a = r.pos, d = r.pos;
  int j = -1;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t e = stored.op(i);
    const std::int64_t l = e >> 4;
    if ((e & 15) == kCigarRefSkip && l > 0) {
      if (a < re && rs < d && coversReference(stored, j + 1, i)) {
        std::unique_ptr<Read> piece = subRead(r, j + 1, i);
        Read* raw = piece.get();
        queuePiece(out, clipper, raw, std::move(piece));
      }
      if (clipper && rs < d + l && d < re) clipper->addSplice({d, d + l});
      a = d + l;
      d += l;
      j = i;
    } else if (cigarConsumesRef(e & 15)) {
      d += l;
    }
  }
  if (rs < d && a < re && coversReference(stored, j + 1, n)) {
    std::unique_ptr<Read> piece = subRead(r, j + 1, n);
    Read* raw = piece.get();
    queuePiece(out, clipper, raw, std::move(piece));
  }
}

}  // namespace rnasplit
