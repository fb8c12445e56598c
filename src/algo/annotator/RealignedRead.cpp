// RealignedRead.cpp: a clipped read with the alignment its haplotype gives it.
#include "algo/annotator/RealignedRead.h"

#include <algorithm>
#include <stdexcept>

#include "readdata/header/ReadGroup.h"
#include "readdata/record/BamRecord.h"

void RealignedRead::copyFields(const Read& from) {
  name = from.name;
  mapq = from.mapq;
  status = from.status;
  qualsAbsent = from.qualsAbsent;
  flag = from.flag;
  unreadFlagBits = from.unreadFlagBits;
  tid = from.tid;
  mateTid = from.mateTid;
  matePos = from.matePos;
  insertSize = from.insertSize;
  inputIndex = from.inputIndex;
  readGroup = from.readGroup;
}

void RealignedRead::cutFrom(const ReadClip& clip) {
  Read& source = *clip.read;
  bases = const_cast<char*>(source.getBases()) + clip.soff;
  quals = const_cast<std::uint8_t*>(source.getQuals()) + clip.soff;
  len = clip.eoff - clip.soff;
  // A read cut again still knows the read it came from.
  const auto* cut = dynamic_cast<const RealignedRead*>(&source);
  whole = cut != nullptr ? cut->whole : &source;
  wholeOffset = (cut != nullptr ? cut->wholeOffset : 0) + clip.soff;
}

void RealignedRead::turnEdgeInsertionsIntoClips() {
  if (cigar_.empty()) return;
  if ((cigar_.back() & 15) == kCigarIns) cigar_.back() = (cigar_.back() & ~15u) | kCigarSoftClip;
  if ((cigar_.front() & 15) == kCigarIns) cigar_.front() = (cigar_.front() & ~15u) | kCigarSoftClip;
}

RealignedRead::RealignedRead(ReadClip& clip, Locus position, const std::vector<std::uint32_t>& cigar,
                             std::int32_t haplotype, bool edgeInsertionsAsClips)
    : haplotypeIndex(haplotype) {
  copyFields(*clip.read);
  pos = end = position;
  for (std::uint32_t word : cigar) {
    const std::uint32_t op = word & 15, len = word >> 4;
    if (cigar_.empty() && op == kCigarDel) {
      pos += len;
      end += len;
      continue;
    }
    cigar_.push_back(word);
    if (cigarConsumesRef(op)) end += len;
  }
  if (edgeInsertionsAsClips) turnEdgeInsertionsIntoClips();
  this->cigar = cigar_.data();
  cigarLen = static_cast<std::int32_t>(cigar_.size());
  cutFrom(clip);
  clip.read = this;
  clip.soff = 0;
  clip.eoff = len;
  clip.sloc = pos;
  clip.eloc = end;
}

void RealignedRead::append(std::uint32_t op, std::int64_t length) {
  if (length <= 0) return;
  if (!cigar_.empty() && (cigar_.back() & 15) == op)
    cigar_.back() += static_cast<std::uint32_t>(length) << 4;
  else
    cigar_.push_back(static_cast<std::uint32_t>(length) << 4 | op);
}

// The clip's bases of a soft clip are placed on the reference beside the
// read's aligned bases, as the clip operations place them. Where the clip
// gives them fewer positions than bases (a leading clip that would reach
// before the contig's start is cut off at it), the bases farthest from the
// aligned ones stay soft clips, so that the record keeps every base of the
// clip and its span.
RealignedRead::RealignedRead(const ReadClip& clip, bool edgeInsertionsAsClips) {
  Read& source = *clip.read;
  copyFields(source);
  const std::int64_t sloc = clip.sloc, eloc = clip.eloc, soff = clip.soff, eoff = clip.eoff;
  // A deletion at an edge of a read from a file, read as N, places no base:
  // the clips are cut as if it were not there, from the first aligned base on.
  const Read::MatchElements match = source.matchElements();
  const bool aligns = match.first <= match.last;
  std::int64_t q0 = 0, r0 = source.pos;
  for (int i = 0; aligns && i < match.first; ++i)
    if (match.edgeSkip(i, source.cigarOp(i) & 15)) r0 += source.cigarOp(i) >> 4;
  // The record starts where its first element with a place does.
  std::int64_t start = -1;
  auto placeAt = [&start](std::int64_t at) {
    if (start < 0) start = at;
  };
  bool leading = true;  // no base of the read passed yet
  for (int i = 0; i < source.cigarLen; ++i) {
    const std::uint32_t word = source.cigarOp(i), op = word & 15;
    const std::int64_t n = word >> 4;
    if (op == kCigarHardClip || (aligns && match.edgeSkip(i, op))) continue;
    if (r0 >= eloc && q0 >= eoff) break;
    const std::int64_t q1 = q0 + (cigarConsumesQuery(op) ? n : 0);
    const std::int64_t bases = std::min(q1, eoff) - std::max(q0, soff);
    if (op == kCigarSoftClip && leading) {
      // Placed just before the first aligned base, ending at the clip's end
      // when the clip ends inside it.
      const std::int64_t room = std::max<std::int64_t>(0, std::min(r0, eloc) - sloc);
      const std::int64_t placed = std::min(bases, room);
      append(kCigarSoftClip, bases - placed);
      append(kCigarMatch, placed);
      if (placed > 0) placeAt(std::min(r0, eloc) - placed);
    } else if (op == kCigarSoftClip) {
      // Placed just after the last aligned base.
      const std::int64_t placed = std::min(bases, std::max<std::int64_t>(0, eloc - std::max(r0, sloc)));
      append(kCigarMatch, placed);
      append(kCigarSoftClip, bases - placed);
      if (placed > 0) placeAt(std::max(r0, sloc));
    } else if (cigarConsumesRef(op)) {
      const std::int64_t r1 = r0 + n, length = std::min(r1, eloc) - std::max(r0, sloc);
      append(op, length);
      if (length > 0) placeAt(std::max(r0, sloc));
      r0 = r1;
    } else {
      append(op, bases);
      if (bases > 0) placeAt(std::max(r0, sloc));
    }
    if (cigarConsumesQuery(op)) leading = false;
    q0 = q1;
  }
  if (start < 0) start = sloc;
  if (edgeInsertionsAsClips) turnEdgeInsertionsIntoClips();
  this->cigar = cigar_.data();
  cigarLen = static_cast<std::int32_t>(cigar_.size());
  pos = static_cast<Locus>(start);
  end = pos;
  for (std::uint32_t word : cigar_)
    if (cigarConsumesRef(word)) end += word >> 4;
  if (cigarQueryLength(cigar_.data(), cigarLen) != eoff - soff)
    throw std::logic_error("a read cut to its clip keeps every base of the clip");
  cutFrom(clip);
}

RealignedRead::~RealignedRead() = default;

void RealignedRead::toBam(bam1_t* dst) {
  Read::toBam(dst);
  if (readGroup == nullptr) return;
  const std::string& id = readGroup->id;
  appendAuxTag(dst, "RG", 'Z', static_cast<int>(id.size() + 1), reinterpret_cast<const std::uint8_t*>(id.c_str()));
}

Read& wholeReadOf(Read& read, std::int32_t& offset) {
  if (const auto* cut = dynamic_cast<const RealignedRead*>(&read)) {
    offset = cut->wholeOffset;
    // A piece never changes its read; the read's accessors are not const
    // because some reads decode on demand.
    return const_cast<Read&>(*cut->whole);
  }
  offset = 0;
  return read;
}
