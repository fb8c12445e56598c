// Piece.cpp: building piece reads and cutting them back at overhang bounds.
#include "algo/rnasplit/Piece.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/BAMRead.h"

namespace rnasplit {

namespace {

// Packs a CIGAR element the BAM way, length above a four-bit code: 76M, with code 0 for M, is 76
// << 4 = 1216.
std::uint32_t element(std::int64_t length, int op) {
  return static_cast<std::uint32_t>(length) << 4 | static_cast<std::uint32_t>(op);
}
int code(std::uint32_t e) { return static_cast<int>(e & 15); }
std::int64_t len(std::uint32_t e) { return e >> 4; }

// Total length of the leading H run plus the S run right after it.
std::int64_t leadClip(const std::vector<std::uint32_t>& cigar) {
  std::size_t i = 0;
  std::int64_t total = 0;
  while (i < cigar.size() && code(cigar[i]) == kCigarHardClip) total += len(cigar[i++]);
  while (i < cigar.size() && code(cigar[i]) == kCigarSoftClip) total += len(cigar[i++]);
  return total;
}

}  // namespace

StoredCigar::StoredCigar(const Read& read)
    : ops_(read.storedOps()), n_(read.storedOpCount()) {}

std::uint32_t StoredCigar::op(int i) const { return cigarOpAt(ops_, i); }

// Counts in the CIGAR as cigarOp reads it, not in the stored one, because a piece's extent follows
// that reading.
std::int32_t leadingSoftClip(const Read& read) {
  std::int32_t total = 0;
  int i = 0;
  while (i < read.cigarLen && code(read.cigarOp(i)) == kCigarHardClip) ++i;
  while (i < read.cigarLen && code(read.cigarOp(i)) == kCigarSoftClip) total += static_cast<std::int32_t>(len(read.cigarOp(i++)));
  return total;
}

std::int32_t trailingSoftClip(const Read& read) {
  int i = read.cigarLen - 1;
  while (i >= 0 && code(read.cigarOp(i)) == kCigarHardClip) --i;
  std::int32_t total = 0;
  int j = i;
  while (j >= 0 && code(read.cigarOp(j)) == kCigarSoftClip) total += static_cast<std::int32_t>(len(read.cigarOp(j--)));
  // A run that reaches the read's first elements is the leading one.
  bool onlyClips = true;
  // In 5H10S the ten bases are counted by leadingSoftClip, so the trailing total must be 0 or
  // assign would add them on both sides.
  for (int k = j; k >= 0 && onlyClips; --k) onlyClips = code(read.cigarOp(k)) == kCigarHardClip;
  return onlyClips ? 0 : total;
}

// Turns 5H3D10M into 8H10M and returns 3. An end without a hard clip is left alone, so 3D10M stays
// as it is.
std::int32_t absorbClipAdjacentSkips(std::vector<std::uint32_t>& g) {
  auto isSkip = [](std::uint32_t e) { return code(e) == kCigarDel || code(e) == kCigarRefSkip; };
  std::int64_t front = 0;
  if (!g.empty() && code(g.front()) == kCigarHardClip) {
    std::size_t k = 1;
    while (k < g.size() && isSkip(g[k])) front += len(g[k++]);
    if (k > 1) {
      g[0] = element(len(g[0]) + front, kCigarHardClip);
      g.erase(g.begin() + 1, g.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  if (g.size() >= 2 && code(g.back()) == kCigarHardClip) {
    std::int64_t back = 0;
    std::size_t k = g.size() - 1;
    while (k > 0 && isSkip(g[k - 1])) back += len(g[--k]);
    if (k < g.size() - 1) {
      // The sum is taken before the erase, which removes the old hard clip too.
      const std::uint32_t h = element(len(g.back()) + back, kCigarHardClip);
      g.erase(g.begin() + static_cast<std::ptrdiff_t>(k), g.end());
      g.push_back(h);
    }
  }
  return static_cast<std::int32_t>(front);
}

std::unique_ptr<Read> buildPieceRead(Read& read, std::int64_t pos, const std::vector<std::uint32_t>& cigar,
                                     std::int32_t queryStart, std::int32_t n) {
  auto& source = static_cast<BAMRead&>(read);
  std::int64_t refLength = 0;
  for (std::uint32_t e : cigar)
    if (cigarConsumesRef(e & 15)) refLength += len(e);
  // The read copies the record: one scratch record per thread serves every piece.
  thread_local BamRecordPtr record(newBamRecord());
  thread_local std::string letters;
  const char* bases = nullptr;
  const std::uint8_t* quals = nullptr;
  if (read.lacksBases()) {
    n = 0;
    queryStart = 0;
  } else {
    // The letters as stored, "=" kept: getBases would give the bases they
    // stand for.
    letters.resize(static_cast<std::size_t>(source.record.seq_len));
    decodeBamBases(&source.record, letters.data(), false);
    bases = letters.data() + queryStart;
    // A read without qualities keeps them absent in its pieces.
    if (!read.qualsAbsent) quals = read.getQuals() + queryStart;
  }
  // The end passed is at least pos + 1, even when the CIGAR consumes no reference.
  if (setBamRecord(record.get(), read.name, static_cast<int>(std::strlen(read.name)), read.storedFlag(), read.tid,
                   static_cast<std::int32_t>(pos), static_cast<std::int32_t>(pos + std::max<std::int64_t>(refLength, 1)),
                   read.mapq, static_cast<int>(cigar.size()), cigar.data(), read.mateTid, read.matePos,
                   read.insertSize, n, bases, quals, source.record.aux_len, bamAux(&source.record)) < 0)
    throw std::bad_alloc();
  auto piece = std::make_unique<BAMRead>(record.get(), read.readGroup, false, read.inputIndex);
  // Its "=" bases read as the reference's, as the source's do.
  piece->setReference(source.reference());
  return piece;
}

// Taking over `owned` frees the read held before, so pointers to that one die here. A null `r`
// leaves the extent and bounds as they were.
void Piece::assign(Read* r, std::unique_ptr<Read> owned) {
  held = std::move(owned);
  read = r;
  if (!r) return;
  unclippedStart = static_cast<std::int64_t>(r->alignedStart()) - leadingSoftClip(*r);
  unclippedEnd = static_cast<std::int64_t>(r->alignedEnd()) + trailingSoftClip(*r);
  // Five soft-clipped bases before an aligned start of 3 give unclippedStart -2; the bound is held
  // at 0, which applyClipping treats as no cut.
  clipStart = std::max<std::int64_t>(0, unclippedStart);
  clipEnd = unclippedEnd;
  readLength = r->len;
}

// Works in query indexes: S bases go at the front, E at the end, and the K bases of [S, Q) stay.
// For a 50M piece on [100, 150) with clipEnd 140, E is 10, Q and K are 40, and the result is
// 40M10H.
std::unique_ptr<Read> Piece::applyClipping() const {
  if (!read) return nullptr;
  Read& r = *read;
  const std::int64_t cs = clipStart, ce = clipEnd, u = unclippedStart, v = unclippedEnd;
  const bool noStartCut = cs == u || (cs == 0 && u < 0);
  // Null means the current read stays, both when no bound cuts and when the bounds leave nothing
  // between them.
  if ((noStartCut && ce == v) || cs >= ce) return nullptr;
  const std::int64_t L = readLength;
  const std::int64_t E = v - ce;
  const std::int64_t S = noStartCut ? 0 : cs - u;
  const std::int64_t Q = L - E;
  const std::int64_t K = Q - S;
  // The cut piece keeps the record's spelling of what it keeps, an element
  // of no length left out. A deletion before the first or after the last
  // match places no base (the extent above has none): it is left out too,
  // and the piece is placed from the first base placed.
  const StoredCigar stored(r);
  const int count = stored.size();
  int firstMatch = count, lastMatch = -1;
  for (int i = 0; i < count; ++i) {
    if (cigarAligns(stored.op(i)) && len(stored.op(i)) > 0) {
      if (firstMatch == count) firstMatch = i;
      lastMatch = i;
    }
  }
  auto edgeSkip = [&](int i) {
    const int op = code(stored.op(i));
    return (op == kCigarDel || op == kCigarRefSkip) && (i < firstMatch || i > lastMatch);
  };
  const std::int64_t start = r.alignedStart();
  std::vector<std::uint32_t> w;
  const std::int64_t h0 = count > 0 && code(stored.op(0)) == kCigarHardClip ? len(stored.op(0)) : 0;
  if (h0 + S != 0) w.push_back(element(h0 + S, kCigarHardClip));
  std::int64_t q = 0, shifted = 0, dStart = 0, dEnd = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t e = stored.op(i);
    const int op = code(e);
    const std::int64_t l = len(e);
    if (op == kCigarHardClip || l == 0 || edgeSkip(i)) continue;
    const bool query = op == kCigarMatch || op == kCigarIns || op == kCigarSoftClip || op == kCigarEqual ||
                       op == kCigarDiff;
    if (query && l > 0) {
      const std::int64_t q2 = q + l;
      // Overlap of this element's bases [q, q2) with the kept [S, Q); zero or less drops the
      // element.
      const std::int64_t k = std::min(Q, q2) - std::max(S, q);
      if (k > 0) w.push_back(element(k, op));
      if (q2 <= S) shifted += l;
      else if (q < S && S < q2) shifted += S - q;
      // The hard clip carries reference distance, and inserted bases have none: cutting 10 bases
      // off the front of 5M2I43M removes 8 positions, so dStart is -2 and the clip becomes 8H.
      if (op == kCigarIns) {
        if (q < S) dStart -= std::min(l, S - q);
        if (q >= S && q2 > Q) dEnd -= std::min(l, q2 - Q);
      }
      q = q2;
    } else {
      // A deletion right at the cut, where q equals S, is kept here and folded into the hard clip
      // by absorbClipAdjacentSkips: 10M3D40M with S 10 becomes 13H40M.
      if (S <= q && q < Q) w.push_back(e);
      if (op == kCigarDel) {
        // A deletion inside the cut part adds the reference it skips: 5M3D45M with S 10 gets 13H.
        if (q < S) dStart += l;
        if (q >= Q) dEnd += l;
      }
    }
  }
  // A lone H element is already counted in h0, hence the test for two.
  const std::int64_t last =
      count >= 2 && code(stored.op(count - 1)) == kCigarHardClip ? len(stored.op(count - 1)) : 0;
  const std::int64_t t = last + E + dEnd;
  if (t != 0) w.push_back(element(t, kCigarHardClip));
  // dStart changes only while q < S, so S is above 0 here and w[0] is the front hard clip.
  if (dStart != 0 && !w.empty()) w[0] = element(len(w[0]) + dStart, code(w[0]));
  absorbClipAdjacentSkips(w);
  std::vector<std::uint32_t> own;
  for (int i = 0; i < r.cigarLen; ++i) own.push_back(r.cigarOp(i));
  // The front clips differ by the reference cut away: 5S45M at 105 with S 10 gives 10H40M, so pos
  // is 105 + 10 - 5 = 110. This must come after the folding, which can lengthen the clip.
  const std::int64_t pos = shifted != 0 ? start + leadClip(w) - leadClip(own) : start;
  return buildPieceRead(r, pos, w, static_cast<std::int32_t>(shifted), static_cast<std::int32_t>(K));
}

// assign resets the bounds to the new extent, so a second call cuts nothing.
void Piece::finishClipping() {
  std::unique_ptr<Read> clipped = applyClipping();
  if (!clipped) return;
  Read* raw = clipped.get();
  assign(raw, std::move(clipped));
}

}  // namespace rnasplit
