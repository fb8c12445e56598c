// StoppingBoundary.h: the sequential stopping boundary of the segmentation's
// permutation test. For each number of permuted statistics that reached the
// observed one, the permutation count at which the test may already declare
// the arc significant, chosen so that stopping early on a non-significant arc
// has probability eta.
#pragma once
#include <vector>

namespace cnv {

// The process-wide table: empty until the first segmentation builds it; used
// on one thread at a time (the close thread), never locked. With
// a = floor(nperm * alpha) + 1 it holds a * (a + 1) / 2 entries: block j
// (j = 1 .. a) has j entries from index j * (j - 1) / 2, its entry i being the
// permutation count at which a test allowed j - 1 exceedances stops with i.
extern std::vector<int> stoppingBoundary;

// Fills `stoppingBoundary` for these parameters, replacing what it held.
// Throws std::invalid_argument when nperm * alpha is negative.
void buildStoppingBoundary(int nperm, double alpha, double eta);

// Builds the table when it is empty or too short for these parameters (a
// later segmentation allowing more exceedances than the first must not read
// past its end); otherwise leaves it as built.
void ensureStoppingBoundary(int nperm, double alpha, double eta);

// Number of entries the parameters need: a * (a + 1) / 2.
int stoppingBoundarySize(int nperm, double alpha);

// Fills the k entries of a block for the threshold `eta` and returns the
// probability that the test stops early on them.
double exceedanceProbability(int nperm, int k, int* block, double eta);

// The smallest count n in (lo, hi] at which P(X <= i) <= eta for X
// hypergeometric (k marked among nperm, n drawn), by bisection; hi when none.
int boundarySearch(int lo, int hi, int k, int nperm, int i, double eta);

}  // namespace cnv
