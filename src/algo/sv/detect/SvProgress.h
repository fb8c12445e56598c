// SvProgress.h: the progress lines of the long SV stages, printed when a
// shared counter crosses a multiple of 5 percent of its total.
#pragma once
#include <cstdint>
#include <cstdio>

namespace sv {

// Prints "<label>: progress P%, ..." to `err` when the counter, moved from
// `before` to `after`, crossed a multiple of 5 percent of `total`; nothing for
// a zero total. The caller holds its progress lock.
void reportProgress(std::FILE* err, const char* label, std::uint64_t before, std::uint64_t after,
                    std::uint64_t total, double startTime);

}  // namespace sv
