// CigarUtils.cpp: text form, trimming, projection and left alignment of CIGARs.
#include "algo/assembler/CigarUtils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Works on CIGARs packed as length << 4 | operator, and builds its results through appendCigarOp,
// which merges equal neighbours. Parsing and printing convert to and from text, trimming cuts by
// query position, and projection carries a read's alignment to a haplotype over to the reference.
// Left alignment splits a CIGAR into blocks that end in an indel, shifts each with leftShiftIndel
// and joins them again.
enum : uint32_t { kM = 0, kI = 1, kD = 2, kN = 3, kS = 4, kH = 5, kP = 6, kEq = 7, kX = 8, kB = 9 };

bool consumesRef(uint32_t op) { return op == kM || op == kD || op == kN || op == kEq || op == kX; }
bool consumesQuery(uint32_t op) { return op == kM || op == kI || op == kS || op == kEq || op == kX; }
bool aligned(uint32_t op) { return op == kM || op == kEq || op == kX; }

}  // namespace

void appendCigarOp(std::vector<uint32_t>& cigar, uint32_t length, uint32_t op) {
  // The shifted length is added above the operator bits, so 10M followed by 5M becomes 15M. The
  // sum has to fit 28 bits.
  if (!cigar.empty() && (cigar.back() & 15) == op) cigar.back() += length << 4;
  else cigar.push_back(length << 4 | op);
}

int64_t cigarReferenceLength(const std::vector<uint32_t>& cigar) {
  int64_t n = 0;
  for (uint32_t e : cigar)
    if (consumesRef(e & 15)) n += e >> 4;
  return n;
}

int64_t cigarQueryLength(const std::vector<uint32_t>& cigar) {
  int64_t n = 0;
  for (uint32_t e : cigar)
    if (consumesQuery(e & 15)) n += e >> 4;
  return n;
}

// Malformed text gives an empty vector, the same result as empty text. Equal neighbours merge, so
// "5M3M" comes back as 8M.
std::vector<uint32_t> parseCigar(const std::string& text) {
  std::vector<uint32_t> cigar;
  const char* p = text.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(p, &end, 10);
    // A length must fit the 28 bits of a packed element.
    if (end == p || n <= 0 || errno == ERANGE || n >= (1L << 28)) return {};
    // strchr would also find the terminating NUL, so a text that ends after a number has to be
    // caught first.
    const char* letter = *end ? std::strchr(kCigarLetters, *end) : nullptr;
    if (letter == nullptr) return {};
    appendCigarOp(cigar, static_cast<uint32_t>(n), static_cast<uint32_t>(letter - kCigarLetters));
    p = end + 1;
  }
  return cigar;
}

std::string cigarElementsToString(const std::vector<uint32_t>& cigar) {
  std::string s;
  for (uint32_t e : cigar) {
    s += std::to_string(static_cast<int32_t>(e) >> 4);
    s += (e & 15) < 10 ? kCigarLetters[e & 15] : '?';
  }
  return s;
}

// `start` and `end` are query positions, both included: 10M cut to 3..6 leaves 4M.
void trimCigar(std::vector<uint32_t>& cigar, int32_t start, int32_t end) {
  std::vector<uint32_t> out;
  int64_t p = 0;
  for (uint32_t e : cigar) {
    const uint32_t op = e & 15;
    const int64_t len = e >> 4;
    // A deletion covers no query base, so it is judged by its position alone, and before the test
    // against `end`: 5M2D5M cut to 0..4 gives 5M2D.
    if (op == kD) {
      if (p >= start && len != 0) appendCigarOp(out, static_cast<uint32_t>(len), op);
      continue;
    }
    if (p > end) break;
    if (!aligned(op) && op != kI && op != kS) throw std::runtime_error("Unsupported cigar operator in trimCigar");
    const int64_t q = p + len;
    const int64_t kept = std::min<int64_t>(q - 1, end) - std::max<int64_t>(p, start) + 1;
    if (kept > 0) appendCigarOp(out, static_cast<uint32_t>(kept), op);
    p = q;
  }
  cigar.swap(out);
}

// Returns where the read starts, counted from the haplotype's start on the reference. `out` must
// come in empty, since elements are appended and an empty `out` marks that nothing is placed yet.
int32_t projectCigarToReference(const std::vector<uint32_t>& readCigar, const std::vector<uint32_t>& hapCigar,
                                std::vector<uint32_t>& out, int32_t readOffset) {
  int64_t refPos = 0, hapPos = 0;
  std::size_t h = 0;
  uint32_t hOp = 0;
  int64_t hLen = 0;
  // Finds the haplotype element that holds readOffset and what is left of it. With 5M2D10M and
  // offset 7, refPos reaches 17 and steps back 8 to 9, leaving 8M.
  for (; h < hapCigar.size(); ++h) {
    const uint32_t op = hapCigar[h] & 15;
    const int64_t len = hapCigar[h] >> 4;
    if (consumesRef(op)) refPos += len;
    if (!consumesQuery(op)) continue;
    hapPos += len;
    if (hapPos > readOffset) {
      if (consumesRef(op)) refPos -= hapPos - readOffset;
      hOp = op, hLen = hapPos - readOffset;
      break;
    }
  }
  // The read starts at or past the haplotype's end, so its CIGAR holds unchanged and the offset
  // goes on one for one.
  if (h == hapCigar.size()) {
    out = readCigar;
    return static_cast<int32_t>(refPos + (readOffset - hapPos));
  }
  if (readCigar.empty()) return static_cast<int32_t>(refPos);

  // A deletion while nothing has been emitted moves the start instead.
  auto emit = [&](uint32_t op, int64_t len) {
    if (len <= 0) return;
    if (op == kD && out.empty()) refPos += len;
    else appendCigarOp(out, static_cast<uint32_t>(len), op);
  };
  std::size_t r = 0;
  uint32_t rOp = readCigar[0] & 15;
  int64_t rLen = readCigar[0] >> 4;
  for (;;) {
    // Each round settles the overlap of the two current elements. A haplotype deletion uses up no
    // read bases, and a read insertion no haplotype bases. Where the read deletes bases the
    // haplotype inserted, the two cancel: 4M2D4M on 4M2I4M becomes 8M.
    const int64_t n = std::min(rLen, hLen);
    if (aligned(rOp)) {
      if (aligned(hOp)) emit(kM, n), rLen -= n, hLen -= n;
      else if (hOp == kI || hOp == kS) emit(kI, n), rLen -= n, hLen -= n;
      else if (hOp == kD) emit(kD, hLen), hLen = 0;
      else hLen = 0;
    } else if (rOp == kI || rOp == kS) {
      emit(rOp, rLen), rLen = 0;
    } else if (rOp == kD) {
      if (aligned(hOp)) emit(kD, n), rLen -= n, hLen -= n;
      else if (hOp == kI || hOp == kS) rLen -= n, hLen -= n;
      else if (hOp == kD) emit(kD, hLen), hLen = 0;
      else hLen = 0;
    } else {
      rLen = 0;
    }
    if (rLen <= 0) {
      // The read's end is tested before the haplotype moves on, so a haplotype deletion right
      // after the last read base is not emitted.
      if (++r == readCigar.size()) return static_cast<int32_t>(refPos);
      rOp = readCigar[r] & 15, rLen = readCigar[r] >> 4;
    }
    if (hLen <= 0) {
      if (++h == hapCigar.size()) {
        // The read goes on past the haplotype: its remaining elements as they are.
        for (;;) {
          if (rLen <= 0) break;
          emit(rOp, rLen);
          if (++r == readCigar.size()) break;
          rOp = readCigar[r] & 15, rLen = readCigar[r] >> 4;
        }
        return static_cast<int32_t>(refPos);
      }
      hOp = hapCigar[h] & 15, hLen = hapCigar[h] >> 4;
    }
  }
}

// Handles only a match followed by one indel. The indel moves left while the base before it equals
// its last base: 4M1D on CAAAAT becomes 1M1D3M. With checkRef, an insertion also stops at a read
// base that differs from the reference.
void leftShiftIndel(std::vector<uint32_t>& cigar, const char* ref, const char* read, bool checkRef) {
  if (cigar.size() != 2 || (cigar[0] & 15) != kM) return;
  const uint32_t op = cigar[1] & 15;
  if (op != kI && op != kD) return;
  const int64_t m = cigar[0] >> 4, k = cigar[1] >> 4;
  if (m < 1) return;
  int64_t d = 0;
  if (op == kI) {
    while (d < m && read[m - 1 - d] == read[m + k - 1 - d] && (!checkRef || read[m - 1 - d] == ref[m - 1 - d])) ++d;
  } else {
    while (d < m && ref[m - 1 - d] == ref[m + k - 1 - d]) ++d;
  }
  if (d == 0) return;
  const uint32_t indel = cigar[1];
  cigar.clear();
  // When the shift uses up the whole match, the CIGAR starts with the indel.
  if (m - d > 0) cigar.push_back(static_cast<uint32_t>(m - d) << 4 | kM);
  cigar.push_back(indel);
  cigar.push_back(static_cast<uint32_t>(d) << 4 | kM);
}

void leftAlignCigarSequentially(const std::vector<uint32_t>& in, const char* ref, std::size_t refLen,
                                const char* read, std::size_t readLen, int32_t refIndex, int32_t readIndex,
                                std::vector<uint32_t>& out, bool checkRef) {
  const std::vector<uint32_t> input = in;  // `out` may be `in`
  std::vector<uint32_t> result, block;
  int64_t refAt = refIndex, readAt = readIndex;
  for (uint32_t e : input) {
    const uint32_t op = e & 15;
    // Each block starts after the previous indel, so no indel can move past the one before it. A
    // block with more than two elements, such as 5S10M2I, stays unshifted.
    appendCigarOp(block, e >> 4, op);
    if (op != kI && op != kD) continue;
    const int64_t blockRef = cigarReferenceLength(block), blockRead = cigarQueryLength(block);
    // A block reaching outside either sequence is copied unshifted, because the shift would read
    // past the buffers.
    if (refAt >= 0 && readAt >= 0 && refAt + blockRef <= static_cast<int64_t>(refLen) &&
        readAt + blockRead <= static_cast<int64_t>(readLen))
      leftShiftIndel(block, ref + refAt, read + readAt, checkRef);
    for (uint32_t b : block) appendCigarOp(result, b >> 4, b & 15);
    refAt += blockRef;
    readAt += blockRead;
    block.clear();
  }
  for (uint32_t b : block) appendCigarOp(result, b >> 4, b & 15);
  // Shifting must not change how much reference is covered; the check runs before `out` is
  // touched.
  if (cigarReferenceLength(result) != cigarReferenceLength(input))
    throw std::runtime_error("leftAlignCigarSequentially failed for " + cigarElementsToString(input) + " " +
                             cigarElementsToString(result));
  out.swap(result);
}
