// Datum.h: one call as the Gaussian mixtures see it: its annotation values,
// which of them are missing, and what training and scoring write back.
#pragma once
#include <vector>

namespace varcal {

class BayesianMultivariateGaussian;

// The recalibration's own call record derives from this one.
struct Datum {
  // One value per annotation. A missing value holds a finite filler, which
  // training uses as it is; scoring integrates over it instead.
  std::vector<double> annotations;
  // One flag per annotation, set where the value is missing. When empty, a NaN
  // annotation counts as missing instead.
  std::vector<bool> isNull;
  double prior = 0;  // log10 prior odds, read by the bad model's scoring
  double lod = 0;    // the good model's log10 likelihood, then the log-odds
  // The component nearest to the datum in the last k-means pass; null when
  // none was nearer than the largest double.
  const BayesianMultivariateGaussian* assignedGaussian = nullptr;
  int culprit = -1;  // the annotation that explains the score worst; -1 none
};

}  // namespace varcal
