// ReadEvidence.cpp: best allele of a read, short-fragment windows, rank sums.
#include "algo/annotator/ReadEvidence.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "base/math/RankSum.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"

namespace {

// One pass keeps the two highest values. The row must hold a value for REF and for each ALT. With
// row -1, -3, -1.5 the result is index 0 and margin 0.5. If REF is the only allele considered, a
// finite value gives an infinite margin.
int bestOf(const std::vector<Allele>& alts, const double* row, double& margin, bool skipEmpty) {
  if (std::isnan(row[0])) return -1;
  double best = -std::numeric_limits<double>::infinity(), second = best;
  int index = -1;
  for (std::size_t i = 0; i <= alts.size(); ++i) {
    // A skipped ALT does not become second best either, so it cannot shrink the margin.
    if (skipEmpty && i > 0 && alts[i - 1].length == 0) continue;
    double v = row[i];
    // The strict test keeps the earlier allele on a tie; the later one becomes second, the margin
    // is 0 and readCounts refuses the read.
    if (v > best) {
      second = best;
      best = v;
      index = static_cast<int>(i);
    } else {
      second = std::max(second, v);
    }
  }
  // Here the empty ALT did compete, so its win discards the read instead of passing it to the
  // runner-up.
  if (!skipEmpty && index > 0 && alts[index - 1].length == 0) index = -1;
  margin = best - second;
  return index;
}

}  // namespace

int bestAlleleOfRead(const std::vector<Allele>& alts, const double* row, double& margin) {
  return bestOf(alts, row, margin, false);
}

int bestCalledAlleleOfRead(const std::vector<Allele>& alts, const double* row, double& margin) {
  return bestOf(alts, row, margin, true);
}

bool alignedAt(const Read& read, std::uint32_t position) {
  if (position < read.pos || position >= read.end) return false;
  std::uint32_t at = read.pos;
  for (int i = 0; i < read.cigarLen; ++i) {
    const std::uint32_t word = read.cigarOp(i), op = word & 15, n = word >> 4;
    // Operations that use no reference, such as insertions and soft clips, do not move `at`. For a
    // read at 100 with 10M5N10M, position 112 falls in the skip and gives false, while 117 gives
    // true.
    if (!cigarConsumesRef(op)) continue;
    if (position < at + n) return op != kCigarRefSkip;
    at += n;
  }
  return false;
}

void overlapWindow(const Read& read, std::uint32_t& start, std::uint32_t& end) {
  const std::int64_t first = read.alignedStart(), last = read.alignedEnd();
  // If the read and the window do not meet, start can end up at or past end, which means an empty
  // window.
  start = std::max<std::uint32_t>(start, static_cast<std::uint32_t>(first));
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(last));
  const int isize = read.insertSize;
  const bool pairedBothMapped = (read.flag & 0x1) && !(read.flag & 0x4) && !(read.flag & 0x8);
  const bool opposite = ((read.flag & 0x10) != 0) != ((read.flag & 0x20) != 0);
  if (isize == 0 || isize > 100 || !pairedBothMapped || !opposite) return;
  const std::int64_t mateStart = read.matePos;
  if (!(read.flag & 0x10)) {
    if (first <= mateStart + isize) {
      // A forward read at 1000 with insert size 60 is cut at 1060, even if it aligns further. The
      // clamp to 0 keeps a negative cut from wrapping when it becomes unsigned.
      std::int64_t cut = first + std::llabs(isize);
      if (cut < end) end = static_cast<std::uint32_t>(std::max<std::int64_t>(cut, 0));
    }
  } else if (last > mateStart + 1) {
    // Comparing as signed 64-bit keeps a negative mate position from turning into a huge start.
    if (mateStart > static_cast<std::int64_t>(start)) start = static_cast<std::uint32_t>(mateStart);
  }
}

namespace {

// Ties grouped by value, in ascending order, handed to rankSumZScore.
template <class T>
double rankSumOfValues(const int* correction, const std::vector<T>& first, const std::vector<T>& second) {
  // Each value maps to its count in the first and in the second list. Lists {3, 5} and {5, 7} give
  // the groups (1,0), (1,1), (0,1).
  std::map<T, std::pair<int, int>> byValue;
  for (T v : first) ++byValue[v].first;
  for (T v : second) ++byValue[v].second;
  std::vector<std::pair<int, int>> groups;
  groups.reserve(byValue.size());
  for (const auto& entry : byValue) groups.push_back(entry.second);
  return rankSumZScore(correction, static_cast<int>(first.size()), static_cast<int>(second.size()),
                       groups);
}

}  // namespace

double rankSumOfCounts(const int* correction, const std::vector<std::int32_t>& first,
                       const std::vector<std::int32_t>& second) {
  return rankSumOfValues(correction, first, second);
}

double rankSumZScoreFromLists(const int* correction, const std::vector<double>& first,
                              const std::vector<double>& second) {
  // A NaN would break the map's ordering.
  const auto isNaN = [](double v) { return std::isnan(v); };
  if (std::any_of(first.begin(), first.end(), isNaN) || std::any_of(second.begin(), second.end(), isNaN))
    return std::numeric_limits<double>::quiet_NaN();
  return rankSumOfValues(correction, first, second);
}
