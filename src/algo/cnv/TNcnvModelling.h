// TNcnvModelling.h: the modelling that ends a tumor-normal copy-number run:
// SNP segmentation, the joint segmentation with the copy-ratio segments,
// small-segment merging, the model fits with similar-segment merging, and
// the .seg, .af.param and .cr.param files.
#pragma once
#include <string>
#include <vector>

#include "algo/cnv/allelic/HetSite.h"

namespace cnv {

class AllelicFraction;
class Segments;

struct TNcnvModellingOptions {
  bool noMergeNeutral = false;
  int maxSnpIterations = 25;
  int minSnpWidth = 3;
  int copyRatioSamples = 100;
  int copyRatioBurnIn = 50;
  int alleleFractionSamples = 200;
  int alleleFractionBurnIn = 100;
  double copyRatioThreshold = 2.0;
  double alleleFractionThreshold = 2.0;
  int mergingIterations = 2;
  int refitPeriod = 1;
};

// Runs once per AllelicFraction (it takes the tumor sites and keeps the
// segmentation); changes copyRatioSegments (neutral merge). Throws
// std::runtime_error naming `tumorSample` when there is no het site, before
// anything is modelled, and the errors of the output writers. Progress goes
// to stderr when the allele-fraction state's debugLevel is not 0. Returns the number of full fits.
int modelTumorSegments(const std::string& prefix, const std::string& tumorSample,
                       const std::vector<HetSite>& tumorSites, Segments& copyRatioSegments,
                       AllelicFraction& allelicFraction, const TNcnvModellingOptions& options);

}  // namespace cnv
