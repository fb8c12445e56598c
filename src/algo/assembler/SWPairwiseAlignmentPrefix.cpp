// SWPairwiseAlignmentPrefix.cpp: alignment of two mostly equal sequences
// through their differing middle only.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/SmithWaterman.h"

namespace SMITHWATERMAN {

namespace {

// Skips the equal start of two sequences, and in some modes their equal end, has another aligner
// work on what lies between, and puts the skipped bases back as match runs. The align method
// decides how much may be skipped, then prependPrefixMatch and appendSuffixMatch extend the CIGAR
// in result and report on a gap that touches the joint. With redo_on_flag set, such a report or a
// tie flag discards the result for a full alignment.
constexpr int kM = 0, kI = 1, kD = 2;

int32_t commonPrefix(const char* a, const char* b, int32_t n) {
  int32_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

int32_t commonSuffix(const char* a, int32_t aLen, const char* b, int32_t bLen) {
  const int32_t n = std::min(aLen, bLen);
  int32_t s = 0;
  while (s < n && a[aLen - 1 - s] == b[bLen - 1 - s]) ++s;
  return s;
}

}  // namespace

// A gap counts as movable when its last base equals the base just before it, so that it could
// slide one place left into the prefix. With a = 3 and a leading insertion of 2, read[4] is
// compared with reference[2]. The test must precede the change to the CIGAR, which puts a match
// run in front of the gap.
bool prependPrefixMatch(std::vector<uint32_t>& cigar, int32_t a, const char* reference, const char* read) {
  if (a <= 0) return false;
  bool movable = false;
  if (!cigar.empty()) {
    const uint32_t op = cigar.front() & 15;
    const int32_t len = static_cast<int32_t>(cigar.front() >> 4);
    if (op == kI) movable = read[a + len - 1] == reference[a - 1];
    else if (op == kD) movable = reference[a + len - 1] == read[a - 1];
  }
  // The length sits above the four operation bits, so adding a << 4 lengthens a leading match in
  // place.
  if (!cigar.empty() && (cigar.front() & 15) == kM) cigar.front() += static_cast<uint32_t>(a) << 4;
  else cigar.insert(cigar.begin(), static_cast<uint32_t>(a) << 4 | kM);
  return movable;
}

bool appendSuffixMatch(std::vector<uint32_t>& cigar, int32_t s, const char* reference, int32_t refLen,
                       const char* read, int32_t readLen) {
  if (s <= 0) return false;
  bool movable = false;
  if (!cigar.empty()) {
    const uint32_t op = cigar.back() & 15;
    const int32_t len = static_cast<int32_t>(cigar.back() >> 4);
    // An index before the start of its sequence means there is no base to compare.
    if (op == kI) {
      const int64_t q = int64_t{readLen} - s - len - 1, r = int64_t{refLen} - s - 1;
      movable = q >= 0 && r >= 0 && read[q] == reference[r];
    } else if (op == kD) {
      const int64_t r = int64_t{refLen} - s - len - 1, q = int64_t{readLen} - s - 1;
      movable = q >= 0 && r >= 0 && reference[r] == read[q];
    }
  }
  pushCigar(cigar, kM, s);
  return movable;
}

void SWPairwiseAlignmentPrefix::align(SWAlignmentResult& result, const char* reference, int32_t refLen,
                                      const char* read, int32_t readLen, const SWParameters& params,
                                      const char* alphabet, int32_t alphabetLen) {
  auto full = [&] {
    SWPairwiseAlignment aligner(overhand_strategy == LOCAL, overhand_strategy);
    aligner.align(result, reference, refLen, read, readLen, params, alphabet, alphabetLen);
  };
  // One offset serves both sequences because the skipped prefix has the same length in each. The
  // trace-back reverses the whole CIGAR, so result.cigar has to be empty when this is called.
  auto part = [&](int32_t offset, int32_t mref, int32_t mread, int32_t strategy) {
    if (use_alter_path_a || use_alter_path_b || use_alter_path_c) {
      SWPairwiseAlignmentWithAlterPath aligner(false, strategy);
      aligner.align(result, reference + offset, mref, read + offset, mread, params, alphabet, alphabetLen);
    } else {
      SWPairwiseAlignment aligner(false, strategy);
      aligner.align(result, reference + offset, mref, read + offset, mread, params, alphabet, alphabetLen);
    }
  };

  bool trimmed = true;
  bool suffixMode = overhand_strategy == GLOBAL;
  // Strategies other than GLOBAL and GAPPED_START trim only behind a reference that begins with
  // PAD; the length test keeps memcmp inside the reference.
  if (overhand_strategy != GLOBAL && overhand_strategy != GAPPED_START)
    suffixMode = refLen >= kPadLength && std::memcmp(reference, PAD, kPadLength) == 0;
  if (overhand_strategy != GLOBAL && overhand_strategy != GAPPED_START && !suffixMode) trimmed = false;

  int32_t p = trimmed ? commonPrefix(reference, read, std::min(refLen, readLen)) : 0;
  if (trimmed && p == readLen) {
    pushCigar(result.cigar, kM, readLen);
    result.alignment_offset = 0;
  } else if (trimmed && p == refLen) {
    pushCigar(result.cigar, kI, readLen - p);
    result.edge_indel_flag = prependPrefixMatch(result.cigar, p, reference, read);
    result.alignment_offset = 0;
  } else {
    if (trimmed) {
      if (shrink_prefix) {
        // The prefix gives back as many bases as the lengths differ: p = 10 with lengths 50 and 46
        // leaves 6, while p = 4 would turn trimming off.
        const int32_t d = std::abs(refLen - readLen);
        if (d >= p) trimmed = false;
        else p -= d;
      } else if (p == 0) {
        trimmed = false;
      }
    }
    if (!trimmed) {
      full();
    } else if (suffixMode && reference[refLen - 1] == read[readLen - 1]) {
      const int32_t s = commonSuffix(reference, refLen, read, readLen);
      // Prefix and suffix can overlap in the shorter sequence, so q is cut to what the suffix
      // leaves. Reference CAAAG and read CAAG have p = 3 and s = 3; q becomes 1, mref 1 and mread
      // 0, which is a deletion of one base.
      const int32_t q = std::min(p, std::min(refLen, readLen) - s);
      const int32_t mref = refLen - q - s, mread = readLen - q - s;
      if (mref == 0 || mread == 0) {
        if (mref == 0) pushCigar(result.cigar, kI, mread);
        else pushCigar(result.cigar, kD, mref);
      } else {
        part(q, mref, mread, GLOBAL);
        // The partial aligner scored the middle alone, so the matches on both sides are added
        // here.
        result.score += (q + s) * params.match;
      }
      // Both calls are made, so both runs are always added.
      const bool before = q > 0 && prependPrefixMatch(result.cigar, q, reference, read);
      const bool after = appendSuffixMatch(result.cigar, s, reference, refLen, read, readLen);
      result.edge_indel_flag = before || after;
      result.alignment_offset = 0;
    } else {
      part(p, refLen - p, readLen - p, GAPPED_START);
      result.edge_indel_flag = prependPrefixMatch(result.cigar, p, reference, read);
      result.score += p * params.match;
      result.alignment_offset = 0;
    }
  }

  if (redo_on_flag && (result.tie_flag_minor || result.tie_flag_major || result.edge_indel_flag)) {
    // Without the reset the full alignment would append its runs to the CIGAR of the first
    // attempt.
    result.reset();
    full();
  }
}

}  // namespace SMITHWATERMAN
