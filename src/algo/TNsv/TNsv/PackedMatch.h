// PackedMatch.h: the sequence operations of breakpoint matching: reverse
// complement of letter texts and packed words, counts of equal bases over
// whole 64-bit words, the partial-match test around a breakpoint, and the
// extraction of the inserted bases of a new pair.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "algo/TNsv/TNsv/PackedSeqArena.h"

namespace sv {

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
// must be at least 32.
bool checkPartialMatch2(const BASE_BIN_TYPE* s1, int l1, int o1, const BASE_BIN_TYPE* s2, int l2,
                        int shift, int& start1, int& start2, int& overlap, int minOverlap, int d1,
                        int e2, int minFlank, int& right, int& left);

// The up to n inserted bases from base f + b of `words` when n > 0 and
// a + m - b > 0; each text reverse-complemented when its flag is set.
std::pair<std::string, std::string> extractInsert(int n, const BASE_BIN_TYPE* words, int a, int b,
                                                  int m, bool flip1, bool flip2, int filler);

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
