// RankSum.h: the Wilcoxon rank-sum (Mann-Whitney) z-score of two groups.
#pragma once
#include <utility>
#include <vector>

// The z-score of group 1 against group 2: positive when group 1 ranks higher.
// `groups` has one pair per distinct value, in ascending order of value: (how
// many of group 1 have that value, how many of group 2); the first counts add
// up to m1, the second to m2. With both groups of 9 or fewer, the z-score is the
// normal quantile of the exact mid-p value; otherwise the normal approximation
// with tie correction and a continuity correction towards 0, or away from the
// sign of `*direction` when it is given and not 0 (a null `direction` counts as
// 0). NaN when a group is empty or the counts do not add up to m1 and m2; 0
// when every value is tied.
double rankSumZScore(const int* direction, int m1, int m2, const std::vector<std::pair<int, int>>& groups);
