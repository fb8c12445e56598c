// AlignedRead.cpp: CIGAR edits, the acceptance test, NM and the output record
// of a realigned read.
#include "algo/realign/AlignedRead.h"

#include <cstring>
#include <new>
#include <string>

#include "readdata/reads/BAMRead.h"

namespace realign {

namespace {

// Replaces the record's CIGAR by `cigar`, keeping name, bases, qualities and
// aux bytes.
void replaceCigar(bam1_t* b, const std::vector<std::uint32_t>& cigar) {
  // The CIGAR sits between the name and the bases, so a change in its length moves everything
  // behind it.
  const std::int64_t oldCigarBytes = 4LL * b->n_cigar;
  const std::int64_t newCigarBytes = 4LL * static_cast<std::int64_t>(cigar.size());
  const std::int64_t tail = b->data_len - b->name_len - oldCigarBytes;
  const std::int64_t need = b->name_len + newCigarBytes + tail;
  if (growBamData(b, need) < 0) throw std::bad_alloc();
  // The tail moves before the new CIGAR is copied in, or a longer CIGAR would overwrite the first
  // bases. Old and new place can overlap, hence memmove: going from 1 to 3 elements shifts the
  // tail by 8 bytes.
  std::memmove(b->data + b->name_len + newCigarBytes, b->data + b->name_len + oldCigarBytes,
               static_cast<std::size_t>(tail));
  if (!cigar.empty()) std::memcpy(b->data + b->name_len, cigar.data(), static_cast<std::size_t>(newCigarBytes));
  b->n_cigar = static_cast<std::uint32_t>(cigar.size());
  b->data_len = static_cast<std::int32_t>(need);
}

void dropTag(bam1_t* b, const char tag[2]) {
  if (std::uint8_t* t = findAuxTag(b, tag)) deleteAuxTag(b, t);
}

void appendOrThrow(bam1_t* b, const char tag[2], char type, int len, const void* value) {
  if (appendAuxTag(b, tag, type, len, static_cast<const std::uint8_t*>(value)) < 0) throw std::bad_alloc();
}

// The elements [first, last) of the read's reading between its clips, and
// [placedFirst, placedLast) inside them without the N runs next to the clips.
// A reading of clips and N alone keeps its N (it places nothing either way).
struct PlacedRange {
  int first, last, placedFirst, placedLast;
};

// For 5S3N40M2N5S the range between the clips is [1, 4) and the placed range [2, 3), the 40M
// alone.
PlacedRange placedRange(const Read& read) {
  PlacedRange r{0, read.cigarLen, 0, 0};
  while (r.first < r.last && isClipOp(cigarCode(read.cigarOp(r.first)))) ++r.first;
  while (r.last > r.first && isClipOp(cigarCode(read.cigarOp(r.last - 1)))) --r.last;
  r.placedFirst = r.first;
  r.placedLast = r.last;
  while (r.placedFirst < r.placedLast && cigarCode(read.cigarOp(r.placedFirst)) == kCigarRefSkip) ++r.placedFirst;
  while (r.placedLast > r.placedFirst && cigarCode(read.cigarOp(r.placedLast - 1)) == kCigarRefSkip) --r.placedLast;
  if (r.placedFirst == r.placedLast) {
    r.placedFirst = r.first;
    r.placedLast = r.last;
  }
  return r;
}

// Code 0 of BAM's four-bit bases is "=".
bool hasEqualBases(const bam1_t* b) {
  for (int i = 0; i < b->seq_len; ++i)
    if (bamBaseCode(b, i) == 0) return true;
  return false;
}

}  // namespace

// Adds the leading N runs to the position: 5S3N40M at 100 starts at 103. alignedEnd takes the
// trailing runs off in the same way.
std::uint32_t alignedStart(const Read& read) {
  const PlacedRange r = placedRange(read);
  std::uint32_t start = read.pos;
  for (int i = r.first; i < r.placedFirst; ++i) start += static_cast<std::uint32_t>(cigarLength(read.cigarOp(i)));
  return start;
}

std::uint32_t alignedEnd(const Read& read) {
  const PlacedRange r = placedRange(read);
  std::uint32_t end = read.end;
  for (int i = r.placedLast; i < r.last; ++i) end -= static_cast<std::uint32_t>(cigarLength(read.cigarOp(i)));
  return end;
}

AlignedRead::AlignedRead(BAMRead* r, std::int32_t leading, std::int32_t trailing)
    : read(r), leadingSoftClipped(leading), trailingSoftClipped(trailing), realignedMappingQual(r->mapq) {}

AlignedRead::~AlignedRead() = default;

void AlignedRead::setUnclippedCigar() {
  realignedCigar.clear();
  const PlacedRange r = placedRange(*read);
  for (int i = r.placedFirst; i < r.placedLast; ++i) realignedCigar.push_back(read->cigarOp(i));
}

// Puts the read's own clips back around `cigar`: a read of 3S50M2S with 20M1D30M becomes
// 3S20M1D30M2S. Without soft-clipped bases, `cigar` is taken as it is.
void AlignedRead::setClippedCigar(const std::vector<std::uint32_t>& cigar) {
  if (leadingSoftClipped + trailingSoftClipped == 0) {
    realignedCigar = cigar;
    return;
  }
  std::vector<std::uint32_t> out;
  int i = 0;
  while (i < read->cigarLen && isClipOp(cigarCode(read->cigarOp(i)))) out.push_back(read->cigarOp(i++));
  out.insert(out.end(), cigar.begin(), cigar.end());
  while (i < read->cigarLen && !isClipOp(cigarCode(read->cigarOp(i)))) ++i;
  while (i < read->cigarLen && isClipOp(cigarCode(read->cigarOp(i)))) out.push_back(read->cigarOp(i++));
  // The result is built aside, so `cigar` may be realignedCigar itself.
  realignedCigar = std::move(out);
}

// Refuses an empty CIGAR, one equal to the old and a start too far away. The cached record goes
// first, because toBam would otherwise return one made from earlier values.
bool AlignedRead::acceptRealignment(std::int32_t maxMove) {
  cachedRecord_.reset();
  if (realignedCigar.empty()) return false;
  // Compared with the reading, so that a read spelled otherwise (=/X runs,
  // a deletion at an end) is not moved onto its own alignment.
  const PlacedRange r = placedRange(*read);
  // The N runs beside the clips are left out of the comparison, as setUnclippedCigar drops them;
  // `k` therefore advances only on the elements that are compared.
  const int edgeSkips = (r.placedFirst - r.first) + (r.last - r.placedLast);
  if (static_cast<int>(realignedCigar.size()) == read->cigarLen - edgeSkips) {
    bool same = true;
    for (int i = 0, k = 0; i < read->cigarLen && same; ++i) {
      if ((r.first <= i && i < r.placedFirst) || (r.placedLast <= i && i < r.last)) continue;
      same = realignedCigar[static_cast<std::size_t>(k++)] == read->cigarOp(i);
    }
    if (same) return false;
  }
  // 64-bit arithmetic keeps start - maxMove from wrapping near position 0.
  const std::int64_t start = alignedStart(*read);
  // A negative realignedStart means that none was set, so the old start is kept and the move is
  // zero.
  if (realignedStart < 0) {
    realignedStart = static_cast<std::int32_t>(start);
    return true;
  }
  return start - maxMove <= realignedStart && realignedStart <= start + maxMove;
}

// Counts differing bases plus inserted and deleted bases: 10M2D40M with one differing base gives
// 3. `ref` begins at reference position refStart, and bases that fall outside it are not counted.
void AlignedRead::computeMismatches(std::string_view ref, std::int32_t refStart) {
  mismatchCount = 0;
  if (realignedCigar.empty()) return;
  const char* bases = read->getBases();
  const std::int64_t n = static_cast<std::int64_t>(ref.size());
  std::int64_t p = (realignedStart >= 0 ? realignedStart : static_cast<std::int64_t>(alignedStart(*read))) - refStart;
  std::int64_t q = 0;
  std::int32_t x = 0, d = 0;
  const std::size_t last = realignedCigar.size() - 1;
  for (std::size_t i = 0; i < realignedCigar.size(); ++i) {
    const int op = cigarCode(realignedCigar[i]);
    const std::int32_t l = cigarLength(realignedCigar[i]);
    switch (op) {
      case kCigarMatch:
      case kCigarEqual:
      case kCigarDiff:
        for (std::int32_t k = 0; k < l; ++k)
          if (p + k >= 0 && p + k < n && q + k < read->len && ref[p + k] != bases[q + k]) ++x;
        p += l;
        q += l;
        break;
      case kCigarIns:
        d += l;
        q += l;
        break;
      case kCigarDel:
        // A deletion at either end is not part of the alignment proper.
        if (i != 0 && i != last) d += l;
        p += l;
        break;
      case kCigarSoftClip:
        q += l;
        break;
      default:
        break;
    }
  }
  mismatchCount = x + d;
}

std::int64_t AlignedRead::realignedQueryLength() const {
  return cigarQueryLength(realignedCigar.data(), static_cast<int>(realignedCigar.size()));
}

// Builds the record once and keeps it. With `release` the caller takes ownership and the next call
// builds a new one; otherwise the pointer is valid only until acceptRealignment or the destructor
// frees the record.
bam1_t* AlignedRead::toBam(bool release) {
  if (!cachedRecord_) {
    BamRecordPtr record(newBamRecord());
    read->toBam(record.get());
    if (!realignedCigar.empty()) {
      bam1_t* b = record.get();
      replaceCigar(b, realignedCigar);
      if (realignedStart >= 0) {
        b->pos = realignedStart;
        // The bin depends on the new position and CIGAR, so it comes after both. An alignment that
        // covers no reference base is counted as one base long.
        std::int32_t end = bamRefEnd(b);
        if (end <= b->pos) end = b->pos + 1;
        b->bin = bamReg2Bin(static_cast<std::uint32_t>(b->pos), static_cast<std::uint32_t>(end));
      }
      if (realignedMappingQual != -1) b->mapq = static_cast<std::uint8_t>(realignedMappingQual & 0xff);
      // "=" stands for the reference base under the old alignment.
      if (hasEqualBases(b)) replaceEqualBases(b, read->getBases());
      dropTag(b, "OC");
      // OC keeps the CIGAR from before the realignment; the size + 1 includes the terminating zero
      // that a 'Z' tag needs.
      const std::string oc = read->storedCigarString();
      appendOrThrow(b, "OC", 'Z', static_cast<int>(oc.size() + 1), oc.c_str());
      if (static_cast<std::uint32_t>(b->pos) != read->pos) {
        dropTag(b, "OP");
        // OP is written only for a read that moved, and is 1-based: an old position of 99 is
        // stored as 100.
        const std::int32_t op = static_cast<std::int32_t>(read->pos) + 1;
        appendOrThrow(b, "OP", 'i', 4, &op);
      }
      // MD describes the old alignment and is not rebuilt. NM is renewed only if the record had
      // one, in a single byte when the count fits into 0..255.
      dropTag(b, "MD");
      if (findAuxTag(b, "NM")) {
        dropTag(b, "NM");
        if (mismatchCount >= 0 && mismatchCount <= 255) {
          const std::uint8_t nm = static_cast<std::uint8_t>(mismatchCount);
          appendOrThrow(b, "NM", 'C', 1, &nm);
        } else {
          appendOrThrow(b, "NM", 'i', 4, &mismatchCount);
        }
      }
    }
    // Stored only when complete: if an append throws, the unfinished record is freed and the cache
    // stays empty.
    cachedRecord_ = std::move(record);
  }
  if (release) return cachedRecord_.release();
  return cachedRecord_.get();
}

}  // namespace realign
