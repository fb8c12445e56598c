// RealignedRead.cpp: a clipped read with the alignment its haplotype gives it.
#include "algo/annotator/RealignedRead.h"

#include <algorithm>
#include <stdexcept>

#include "readdata/header/ReadGroup.h"
#include "readdata/record/BamRecord.h"

namespace {

constexpr std::uint32_t kMatch = 0, kIns = 1, kDel = 2, kSoftClip = 4;

bool consumesReference(std::uint32_t op) { return op == 0 || op == 2 || op == 3 || op == 7 || op == 8; }
bool consumesQuery(std::uint32_t op) { return op == 0 || op == 1 || op == 4 || op == 7 || op == 8; }

}  // namespace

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
  if ((cigar_.back() & 15) == kIns) cigar_.back() = (cigar_.back() & ~15u) | kSoftClip;
  if ((cigar_.front() & 15) == kIns) cigar_.front() = (cigar_.front() & ~15u) | kSoftClip;
}

RealignedRead::RealignedRead(ReadClip& clip, Locus position, const std::vector<std::uint32_t>& cigar,
                             std::int32_t haplotype, bool edgeInsertionsAsClips)
    : haplotypeIndex(haplotype) {
  copyFields(*clip.read);
  pos = end = position;
  for (std::uint32_t word : cigar) {
    const std::uint32_t op = word & 15, len = word >> 4;
    if (cigar_.empty() && op == kDel) {
      pos += len;
      end += len;
      continue;
    }
    cigar_.push_back(word);
    if (consumesReference(op)) end += len;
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

RealignedRead::RealignedRead(const ReadClip& clip, bool edgeInsertionsAsClips) {
  Read& source = *clip.read;
  copyFields(source);
  const std::int64_t sloc = clip.sloc, eloc = clip.eloc, soff = clip.soff, eoff = clip.eoff;
  std::int64_t q0 = 0, r0 = source.pos;
  for (int i = 0; i < source.cigarLen; ++i) {
    const std::uint32_t word = source.cigarOp(i);
    std::uint32_t op = word & 15;
    const std::int64_t n = word >> 4;
    const std::int64_t q1 = q0 + (consumesQuery(op) ? n : 0);
    std::int64_t a = r0, r1 = r0 + (consumesReference(op) ? n : 0);
    if (op == kSoftClip && i == 0 && sloc < r0) {
      // A leading soft clip the clip reaches into: aligned just before the read.
      if (sloc + q1 != r0 + soff) throw std::logic_error("clip.sloc == sloc + clip.soff - soff");
      op = kMatch;
      a = r0 - n;
      r1 = r0;
    } else if (op == kSoftClip && i > 0 && r0 < eloc) {
      if (eloc != r0 + eoff - q0) throw std::logic_error("clip.eloc == sloc + clip.eoff - soff");
      op = kMatch;
      r1 = r0 + n;
    }
    if (r0 >= eloc && q0 >= eoff) break;
    if (r1 > sloc || q1 > soff) {
      const std::int64_t lo = std::max(a, sloc), hi = std::min(r1, eloc);
      const std::int64_t length = hi != lo ? hi - lo : std::min(q1, eoff) - std::max(q0, soff);
      if (length <= 0) throw std::logic_error("opl > 0");
      if (!cigar_.empty() && (cigar_.back() & 15) == op)
        cigar_.back() += static_cast<std::uint32_t>(length) << 4;
      else
        cigar_.push_back(static_cast<std::uint32_t>(length) << 4 | op);
    }
    q0 = q1;
    if (a == r0) r0 = r1;  // a leading clip placed before the read leaves the cursor
  }
  if (edgeInsertionsAsClips) turnEdgeInsertionsIntoClips();
  this->cigar = cigar_.data();
  cigarLen = static_cast<std::int32_t>(cigar_.size());
  pos = clip.sloc;
  end = clip.eloc;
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
