// PackedMatch.h: the sequence operations of breakpoint matching: reverse
// complement of letter texts and packed words, counts of equal bases over
// whole 64-bit words, the partial-match test around a breakpoint, and the
// extraction of the inserted bases of a new pair.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "algo/sv/detect/PackedSeqArena.h"
#include "algo/sv/detect/PointMtStruct.h"

namespace sv {

// k-mer value (first base lowest) -> its start positions in a
// reverse-complemented sequence.
using KmerPositionIndex = std::unordered_map<std::uint64_t, std::vector<std::int32_t>>;
// k-mer values, masked to 2 x seed-length bits.
using KmerSet = std::unordered_set<std::uint64_t>;

// `count` (1 to 32) bases from base index `start` of `words`, in the low bits.
std::uint64_t packedWindow(const BASE_BIN_TYPE* words, long start, long count);

// Characters reversed, A<->T and C<->G exchanged, N kept; another letter
// prints "unrecognized base X" on standard error and stays as it is.
std::string revCompText(std::string_view text);
// The complement; 'N' (after the message) for an unrecognized letter.
char complementBase(char c);

// Entry x: the reverse complement of the 8 bases packed in x. Built once, on
// first use; read-only after, so any thread may use it.
const std::array<std::uint16_t, 65536>& revCompTable8();

// Reverse complement of `words` packed words into `out` (not overlapping):
// n bases end up after 32 x words - n leading filler bases.
void revCompWords(const BASE_BIN_TYPE* in, std::size_t words, BASE_BIN_TYPE* out);

// Number of equal bases P[oP + i + t] == Q[j + t] from t = 0 on, at most n (0
// when n <= 0). Reads only the words that hold the compared bases.
int commonPrefix(const BASE_BIN_TYPE* p, long oP, long i, const BASE_BIN_TYPE* q, long j, long n);
// The same going downwards from P[oP + i] and Q[j]; indexes must stay >= 0.
int commonSuffix(const BASE_BIN_TYPE* p, long oP, long i, const BASE_BIN_TYPE* q, long j, long n);

// Places S2 against S1 so that S2[j] faces S1[o1 + j + shift] and tests the
// match around S2's breakpoint `e2`: false when they match (the out values
// then hold the overlap and the matched flanks), true otherwise. `minOverlap`
// must be at least 32, `o1` at least 0 and `e2` within 0..l2.
bool checkPartialMatch2(const BASE_BIN_TYPE* s1, int l1, int o1, const BASE_BIN_TYPE* s2, int l2,
                        int shift, int& start1, int& start2, int& overlap, int minOverlap, int d1,
                        int e2, int minFlank, int& right, int& left);

// The up to n inserted bases from base f + b of `words` when n > 0 and
// a + m - b > 0; each text reverse-complemented when its flag is set.
std::pair<std::string, std::string> extractInsert(int n, const BASE_BIN_TYPE* words, int a, int b,
                                                  int m, bool flip1, bool flip2, int filler);

// Where a seed occurrence extended into a match (`seedExtend`).
struct SeedHit {
  int targetStart = 0;
  int queryStart = 0;
  int total = 0;
  int left = 0;
  int right = 0;
  int offset = 0;  // bases between the two breakpoints; negative over a homology
};

// Extends each occurrence in `target` (a reverse-complemented sequence of nT
// bases after its filler) of the query's seed `key`, which starts at query
// base `seedStart`, into a match of at least `minTotal` bases with flanks of
// at least `minFlank`; `anchored` is the target's anchored length. Returns
// false on the first occurrence that matches, with `hit` filled and
// `position` moved over a homology for `side`; true when none matches.
bool seedExtend(const BASE_BIN_TYPE* target, int nT, const BASE_BIN_TYPE* query, int nQ,
                std::uint64_t key, const KmerPositionIndex& index, int seedStart, int k,
                int minTotal, int anchored, int minFlank, SeedHit& hit, char side, long& position);

// Seed-match test of the partner search: whether record `q` continues the
// clip of record `p` (given by its reverse-complemented words `pRev` of
// `pLen` bases and its k-mer index). On a pair `out` holds a new `BNDIndex`.
bool seedMatchPair(const KmerPositionIndex& index, PointMtStruct& p, const BASE_BIN_TYPE* pRev,
                   int pLen, PointMtStruct& q, std::uint32_t contigP, std::uint32_t contigQ,
                   bool pIsL, int minSvSize, int maxSvSize, std::unique_ptr<BNDIndex>& out,
                   int minMatch, int flank, int k, int pAnchored);

// Options of the third stage's pair test.
struct PartialMatchOptions {
  long minDistance = 0;  // same contig: the breakpoints lie further apart
  long maxDistance = 0;  // and at most this far
  int minLength = 40;    // at least 32, so that a match spans a whole word
  int minFlank = 10;
  int shiftRange = 60;
  int seedLength = 20;  // at most 32
  std::uint64_t seedMask = 0;
};

// Third-stage pair test of records `a` (its k-mer set, its reverse-complemented
// words of `aLen` bases after `aFiller` filler bases) and `b`; on a pair `out`
// holds a new `BNDIndex`, else it is left empty.
void partialMatchPair(PointMtStruct& a, PointMtStruct& b, const KmerSet& aKmers,
                      const BASE_BIN_TYPE* aRev, int aLen, int aFiller, std::uint32_t contigA,
                      std::uint32_t contigB, const GroupList& groups,
                      const PartialMatchOptions& options, std::unique_ptr<BNDIndex>& out);

// The shift order of a pair search: 0, -1, ..., -range, then 1, ..., range.
template <typename F>
void forEachShift(int range, F&& f) {
  if (range < 0) return;
  for (int i = 0; i >= -range; --i)
    if (f(i)) return;
  for (int i = 1; i <= range; ++i)
    if (f(i)) return;
}

}  // namespace sv
