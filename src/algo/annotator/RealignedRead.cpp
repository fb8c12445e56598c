// RealignedRead.cpp: a clipped read with the alignment its haplotype gives it.
#include "algo/annotator/RealignedRead.h"

namespace {

constexpr std::uint32_t kIns = 1, kDel = 2, kSoftClip = 4;

bool consumesReference(std::uint32_t op) { return op == 0 || op == 2 || op == 3 || op == 7 || op == 8; }

}  // namespace

RealignedRead::RealignedRead(ReadClip& clip, Locus position, const std::vector<std::uint32_t>& cigar,
                             std::int32_t haplotype, bool edgeInsertionsAsClips)
    : haplotypeIndex(haplotype) {
  const Read& from = *clip.read;
  name = from.name;
  mapq = from.mapq;
  status = from.status;
  flag = from.flag;
  tid = from.tid;
  mateTid = from.mateTid;
  matePos = from.matePos;
  insertSize = from.insertSize;
  inputIndex = from.inputIndex;
  readGroup = from.readGroup;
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
  if (edgeInsertionsAsClips && !cigar_.empty()) {
    if ((cigar_.back() & 15) == kIns) cigar_.back() = (cigar_.back() & ~15u) | kSoftClip;
    if ((cigar_.front() & 15) == kIns) cigar_.front() = (cigar_.front() & ~15u) | kSoftClip;
  }
  this->cigar = cigar_.data();
  cigarLen = static_cast<std::int32_t>(cigar_.size());
  Read& source = *clip.read;
  bases = const_cast<char*>(source.getBases()) + clip.soff;
  quals = const_cast<std::uint8_t*>(source.getQuals()) + clip.soff;
  len = clip.eoff - clip.soff;
  clip.read = this;
  clip.soff = 0;
  clip.eoff = len;
  clip.sloc = pos;
  clip.eloc = end;
}

RealignedRead::~RealignedRead() = default;
