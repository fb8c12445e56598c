// StoppingBoundary.h: the sequential stopping boundary of the segmentation's
// permutation test. For each number of permuted statistics that reached the
// observed one, the permutation count at which the test may already declare
// the arc significant, chosen so that stopping early on a non-significant arc
// has probability eta.
#pragma once
#include <vector>

namespace cnv {

// The table for these parameters. With a = floor(nperm * alpha) + 1 it holds
// a * (a + 1) / 2 entries: block j (j = 1 .. a) has j entries from index
// j * (j - 1) / 2, its entry i being the permutation count at which a test
// allowed j - 1 exceedances stops with i. Throws std::invalid_argument when
// nperm * alpha is negative.
std::vector<int> buildStoppingBoundary(int nperm, double alpha, double eta);

// The same table, built once per set of parameters in the process and kept
// until exit: every permutation test of every segmentation of a run reads it,
// and the default one takes a tenth of a second to build. Safe from any
// thread; a caller asking while another builds the same table waits for it.
const std::vector<int>& sharedStoppingBoundary(int nperm, double alpha, double eta);

// Fills the k entries of a block for the threshold `eta` and returns the
// probability that the test stops early on them.
double exceedanceProbability(int nperm, int k, int* block, double eta);

// The smallest count n in (lo, hi] at which P(X <= i) <= eta for X
// hypergeometric (k marked among nperm, n drawn), by bisection; hi when none.
int boundarySearch(int lo, int hi, int k, int nperm, int i, double eta);

}  // namespace cnv
