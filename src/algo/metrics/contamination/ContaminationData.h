// ContaminationData.h: one site's evidence of contamination in one category:
// the log-likelihood of every fraction of the grid, the allele counts and
// p(f>=0.5); and the estimate made from a category's sites.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

class thread_coop;

struct ContaminationData {
  const char* contig = nullptr;  // not owned: the shard's contig name
  std::int32_t position = 0;     // 0-based
  std::vector<double> bins;      // natural logs; bin j: fraction 1 - j/n
  std::uint64_t basesMatching = 0;     // the individual's (minor) allele
  std::uint64_t basesMismatching = 0;  // the population's major allele
  std::int64_t other = 0;
  double popFit = 0;
  double p = 0;  // p(f>=0.5)
};

// The grid of `precision` percent: ceil(100 / precision) + 1 bins.
int contaminationBins(double precision);

// Adds the evidence of `count` counted bases of one allele and one quality to
// `site`'s bins and pop fit: `error` is their error probability,
// `minorFrequency` the site's. Bases alike share their logarithms, which are
// most of the cost of a site.
void addBaseEvidence(ContaminationData& site, bool isMinor, double error, double minorFrequency,
                     std::int64_t count = 1);
// p(f>=0.5) from the allele counts.
double majorHalfProbability(std::uint64_t major, std::uint64_t minor);

struct ContaminationEstimate {
  double contamination = 0, width = 0, low = 0, high = 0;  // percent
  int sites = 0;
};

// Trims the sites most likely to be half major allele (at most
// floor(|sites| * trimFrac), each with p >= trimThresh), sums the others'
// bins, weighs the sums as 10^(S - max) and grows the 95 % interval around
// the largest. Sorts `sites` by p (stable, descending). `debug` (may be null)
// receives the dumps. std::runtime_error when the interval cannot be made.
// With a `pool`, its workers sum ranges of bins (each bin in site order, so
// the sums are the same).
ContaminationEstimate estimateContamination(std::vector<ContaminationData*>& sites, int bins, double trimFrac,
                                            double trimThresh, std::FILE* debug, thread_coop* pool = nullptr);
