// HaplotypeCigar.cpp: haplotype-to-reference CIGARs through the padded
// prefix, full and two-sided aligners.
#include "algo/assembler/HaplotypeCigar.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "algo/assembler/CigarUtils.h"

using namespace SMITHWATERMAN;

namespace {

// A CIGAR word keeps the operation in its low 4 bits and the length above them: 5 deleted bases
// are 5 << 4 | 2 = 82.
constexpr uint32_t kOpD = 2, kOpS = 4;

bool hasSoftClip(const std::vector<uint32_t>& cigar) {
  return std::any_of(cigar.begin(), cigar.end(), [](uint32_t e) { return (e & 15) == kOpS; });
}

// Unpadded, closed to the window's length and left-aligned. False when the
// haplotype reaches into the padding beyond the window.
bool finishCigar(std::vector<uint32_t>& cigar, const char* ref, int32_t refLen, const char* hap, int32_t hapLen) {
  // The range counts padded haplotype bases, both ends included: a haplotype of 100 keeps
  // kPadLength to kPadLength + 99.
  trimCigar(cigar, kPadLength, kPadLength + hapLen - 1);
  const int64_t total = cigarReferenceLength(cigar);
  if (total > refLen) return false;
  if (total < refLen) {
    // A trailing deletion is lengthened, not followed by a second one. With refLen 100, 97 bases
    // covered and 2 deleted last, 34 + 48 = 82: five deleted, operation bits untouched.
    if (!cigar.empty() && (cigar.back() & 15) == kOpD) cigar.back() += static_cast<uint32_t>(refLen - total) << 4;
    else cigar.push_back(static_cast<uint32_t>(refLen - total) << 4 | kOpD);
  }
  // Runs after the closing step so that an appended deletion is shifted left like the other
  // indels.
  leftAlignCigarSequentially(cigar, ref, refLen, hap, hapLen, 0, 0, cigar, false);
  return true;
}

std::string padded(const char* s, int32_t n) {
  std::string p;
  p.reserve(static_cast<std::size_t>(n) + 2 * kPadLength);
  p.append(PAD).append(s, n).append(PAD);
  return p;
}

}  // namespace

// The prefix aligner runs first; the full aligner replaces its result only when that alignment is
// accepted but has many elements.
bool computeHaplotypeCigar(const char* ref, int32_t refLen, const char* hap, int32_t hapLen,
                           std::vector<uint32_t>& cigar) {
  cigar.clear();
  if (hapLen == 0) {
    cigar.push_back(static_cast<uint32_t>(refLen) << 4 | kOpD);
    return true;
  }
  const std::string pr = padded(ref, refLen), ph = padded(hap, hapLen);
  const int32_t R = static_cast<int32_t>(pr.size()), H = static_cast<int32_t>(ph.size());
  SWAlignmentResult result;
  // Lends the caller's vector to the result, so its storage is reused; the swap after the
  // alignments hands it back on success and failure alike.
  result.cigar.swap(cigar);
  SWPairwiseAlignmentPrefix prefix(SOFTCLIP);
  prefix.use_alter_path_a = prefix.use_alter_path_b = prefix.use_alter_path_c = true;
  prefix.shrink_prefix = true;
  prefix.align(result, pr.data(), R, ph.data(), H, kStandardParameters);
  // A positive offset would start the haplotype after the first padded reference base, and a soft
  // clip would leave bases unaligned; either way the two paddings do not line up.
  bool ok = result.alignment_offset <= 0 && !hasSoftClip(result.cigar);
  // One indel between two matches is three elements and stands; from four on the pair is aligned
  // again in full. A rejected prefix alignment is not retried.
  if (ok && result.cigar.size() >= 4) {
    result.reset();
    SWPairwiseAlignment full(false, SOFTCLIP);
    full.align(result, pr.data(), R, ph.data(), H, kStandardParameters);
    ok = result.alignment_offset <= 0 && !hasSoftClip(result.cigar);
  }
  cigar.swap(result.cigar);
  return ok && finishCigar(cigar, ref, refLen, hap, hapLen);
}

std::size_t swBuffersNeed(int32_t refLen, int32_t hapLen) {
  // Each side adds two paddings and one boundary line. Widening before the product keeps it out of
  // 32-bit arithmetic: 300 by 300 bases give 321 * 321 = 103041 cells and a need of 4647917 bytes.
  const std::size_t rows = static_cast<std::size_t>(refLen) + 21, cols = static_cast<std::size_t>(hapLen) + 21;
  const std::size_t cells = rows * cols, cand = rows + cols;
  // 11 int32 matrices and a byte matrix; candidate score, cell (8 bytes) and
  // trace vectors; the padded sequences; slack to align each part to 8 bytes.
  return 45 * cells + 16 * cand + static_cast<std::size_t>(refLen) + hapLen + 40 + 8 * 20;
}

void allocateSWBuffers(SWBuffers& b, int32_t refLen, int32_t hapLen) {
  const std::size_t need = swBuffersNeed(refLen, hapLen);
  if (need > b.capacity) {
    b.capacity = need + need / 2;
    // The old block is freed before the new one is requested, so the two never coexist.
    b.block.reset();
    b.block = std::make_unique_for_overwrite<uint64_t[]>((b.capacity + 7) / 8);
  }
  // The areas are cut again even when the block is kept, because every offset depends on both
  // lengths.
  const std::size_t rows = static_cast<std::size_t>(refLen) + 21, cols = static_cast<std::size_t>(hapLen) + 21;
  const std::size_t cells = rows * cols, cand = rows + cols;
  auto* p = reinterpret_cast<char*>(b.block.get());
  // Rounds each part up to 8 bytes (10 bytes advance 16), which keeps the 64-bit candidate cells
  // aligned wherever they fall.
  auto take = [&p](std::size_t bytes) {
    char* at = p;
    p += (bytes + 7) / 8 * 8;
    return at;
  };
  auto matrix = [&] { return reinterpret_cast<int32_t*>(take(cells * 4)); };
  TwoSidedAreas& a = b.areas;
  a.fwdScore = matrix();
  a.fwdVertScore = matrix();
  a.regionScore = matrix();
  a.candScore = reinterpret_cast<int32_t*>(take(cand * 4));
  a.fwdTrace = matrix();
  a.fwdVertLen = matrix();
  a.bwdScore = matrix();
  a.bwdTrace = matrix();
  a.bwdVertScore = matrix();
  a.bwdVertLen = matrix();
  a.bwdTies = matrix();
  a.regionTrace = matrix();
  a.candCell = reinterpret_cast<int64_t*>(take(cand * 8));
  a.candTrace = reinterpret_cast<int32_t*>(take(cand * 4));
  a.regionSeen = reinterpret_cast<uint8_t*>(take(cells));
  // Haplotype positions are the lines here and reference positions run within a line, so the line
  // limit is `cols`.
  a.maxRows = cols;
  a.candCapacity = cand;
  b.paddedRef = take(static_cast<std::size_t>(refLen) + 20);
  b.paddedHap = take(static_cast<std::size_t>(hapLen) + 20);
  b.refLen = refLen;
  b.hapLen = hapLen;

  // Boundaries: lines of `rows` values, one per haplotype row.
  std::fill(a.fwdVertScore, a.fwdVertScore + rows, kMinusInfinity);
  std::fill(a.bwdVertScore, a.bwdVertScore + rows, -1000000000);
  std::fill(a.bwdVertScore + rows, a.bwdVertScore + 2 * rows, 0);
  // The block is uninitialised or holds an earlier window's values, so the flags need an explicit
  // reset.
  std::fill(a.regionSeen, a.regionSeen + cells, 0);
  for (int32_t* m : {a.fwdScore, a.bwdScore, a.bwdTrace, a.bwdTies}) std::fill(m, m + rows, 0);
  for (std::size_t j = 1; j < cols; ++j) a.fwdScore[j * rows] = a.bwdScore[j * rows] = 0;
}

bool computeHaplotypeCigarTwoSided(const char* ref, int32_t refLen, const char* hap, int32_t hapLen,
                                   std::vector<uint32_t>& cigar, int32_t fwdFrom, int32_t fwdTo, int32_t bwdFrom,
                                   int32_t bwdTo, SWBuffers& buffers) {
  cigar.clear();
  if (hapLen == 0) {
    cigar.push_back(static_cast<uint32_t>(refLen) << 4 | kOpD);
    return true;
  }
  // The reference length must match exactly because it sets the line width; a shorter haplotype
  // merely uses fewer lines.
  if (refLen != buffers.refLen || hapLen > buffers.hapLen)
    throw std::runtime_error("two-sided alignment: work areas not allocated for this window");
  std::memcpy(buffers.paddedRef, PAD, kPadLength);
  std::memcpy(buffers.paddedRef + kPadLength, ref, refLen);
  std::memcpy(buffers.paddedRef + kPadLength + refLen, PAD, kPadLength);
  std::memcpy(buffers.paddedHap, PAD, kPadLength);
  std::memcpy(buffers.paddedHap + kPadLength, hap, hapLen);
  // The closing padding follows the current haplotype's end, not the allocated maximum, so it is
  // rewritten for each haplotype.
  std::memcpy(buffers.paddedHap + kPadLength + hapLen, PAD, kPadLength);
  SWAlignmentResult result;
  result.cigar.swap(cigar);
  SWPairwiseAlignment aligner(false, SOFTCLIP);
  aligner.alignTwoSided(result, buffers.paddedRef, refLen + 2 * kPadLength, buffers.paddedHap,
                        hapLen + 2 * kPadLength, kStandardParameters, fwdFrom, fwdTo, bwdFrom, bwdTo, buffers.areas);
  cigar.swap(result.cigar);
  if (result.alignment_offset > 0 || hasSoftClip(cigar)) return false;
  return finishCigar(cigar, ref, refLen, hap, hapLen);
}
