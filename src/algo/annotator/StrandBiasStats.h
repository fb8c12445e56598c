// StrandBiasStats.h: the statistics of a 2x2 table of read counts (REF/ALT by
// forward/reverse strand) that the strand-bias annotators report: the
// hypergeometric probability of a table, Fisher's exact test and the
// symmetric odds ratio.
#pragma once
#include <cstdint>

// A table is four counts in the order REF forward, REF reverse, ALT forward,
// ALT reverse, each at least 0. The routines below change the table they are
// given: pass a copy when the counts are still needed. All are pure and
// thread-safe.

// The probability of the table among the tables with its margins.
double hypergeometricProbability(const std::int32_t table[4]);

// The p-value of Fisher's exact test, in [0, 1]. A table of more than twice
// `*cap` reads is first scaled down to about `*cap` reads (cells truncated),
// so that the test stops growing more significant with depth alone.
// Two-sided unless `oneSided` (the somatic callers' form: the tail on the side
// where no table more probable than the observed one was met).
double fisherExactTest(const std::int32_t* cap, std::int32_t table[4], bool oneSided);

// ln((R + 1/R) x refRatio / altRatio) over the table with 1 added to every
// cell: R the odds ratio, refRatio and altRatio each row's smaller strand
// over its larger. Products are formed in 64 bits, so deep tables do not wrap.
double symmetricOddsRatio(std::int32_t table[4]);
