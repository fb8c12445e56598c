// AllelicFraction.h: the allele-fraction state of a tumor-normal copy-number
// run: the tumor's het sites grouped by contig, their per-site signal, the
// SNP segmentation, and the model that explains each site's counts by its
// segment's minor-allele fraction, a gamma-distributed reference bias and an
// outlier probability, with the maximum-likelihood fit of its parameters.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/cnv/allelic/HetSite.h"
#include "base/math/JavaUtilRandom.h"
#include "readdata/ref/Interval.h"

namespace cnv {

class BrentOptimizer;
class Segments;
struct CnvSegment;

// The optimizer of every fit here (1000 steps, tolerances 0.001): it holds
// only its settings, so one serves every thread.
const BrentOptimizer& afOptimizer();

// Natural logarithms without the counts' binomial coefficient. `a` is the
// alternate count, `r` the reference count, `f` the minor fraction.
// Both phases at bias `lambda`, with equal weight and no factor 1/2.
double fixedBiasSiteLogLikelihood(int a, int r, double lambda, double f);
// One phase (f is the alternate allele's fraction), the bias integrated over
// a gamma distribution of shape `alpha` and rate `beta` by matching a gamma
// shape at the integrand's mode.
double biasIntegratedLogLikelihood(int a, int r, double alpha, double beta, double f);

// Life cycle: fill rawSites, sortSitesByContig, prepareSites (once), then
// segmentations and fits. One thread only.
class AllelicFraction {
 public:
  AllelicFraction();
  virtual ~AllelicFraction();
  AllelicFraction(const AllelicFraction&) = delete;
  AllelicFraction& operator=(const AllelicFraction&) = delete;

  void resetParameters();

  // Rebuilds sites (grouped by contig, contigs in byte order, every run of
  // a contig in input order), contigs and sortedContigs from rawSites.
  void sortSitesByContig();
  // One interval per site, the signal at bias 1 cached, the merge generator
  // seeded with 42. Appends: call once.
  void prepareSites();
  // One value per site: its maximum-likelihood minor fraction at `bias`,
  // from the cache when `bias` is the cached one, never below
  // kMinSiteSignal (the optimiser's tolerance), so that its log and inverse
  // are finite.
  std::vector<double> siteSignal(double bias) const;

  // Log-likelihood of segment `segment`'s sites (0 without sites).
  double segmentLogLikelihood(int segment, double meanBias, double biasVariance, double outlierProbability,
                              double minorFraction) const;
  // Sum over the segments, each at its own minorFractions entry.
  double logLikelihood(double meanBias, double biasVariance, double outlierProbability) const;

  // Coordinate ascent over the global parameters and the minor fractions,
  // at least two and at most 50 rounds.
  void fitParameters();
  void initialMinorFractions();
  double fitMeanBias() const;
  double fitBiasVariance() const;
  double fitOutlierProbability() const;
  std::vector<double> fitMinorFractions() const;

  static constexpr double kMinSiteSignal = 0.001;

  // One segmentation of the sites by siteSignal(meanBias); replaces
  // snpSegments. Throws std::runtime_error without sites.
  void runSegmentation();
  // Alternates segmentation and fitParameters until a breakpoint set repeats
  // (then segments once more) or maxIterations segmentations were made.
  void segmentSNPs(int maxIterations);
  // TNcnv's --debug: not 0 prints the modelling's progress on stderr and
  // writes the segmentation dumps.
  int debugLevel = 0;
  // Where the two debug dumps go (made unique beside it) when debugLevel is
  // not 0; the run's output prefix.
  std::string debugPrefix;
  int segmentationRuns = 0;  // segmentations since construction
  int fitRuns = 0;           // fitParameters calls since construction

  // Weights (left, right) of joining `middle` to a neighbour on its contig;
  // (-1, -1) from a step that lacks data. Throws std::runtime_error "Failed
  // to estimate Alt allele fraction." for a site without reads.
  std::pair<double, double> mergeDirection(const CnvSegment& left, const CnvSegment& middle,
                                           const CnvSegment& right) const;
  std::pair<double, double> alleleFractionWeights(const CnvSegment& left, const CnvSegment& middle,
                                                  const CnvSegment& right) const;
  std::pair<double, double> copyRatioWeights(const CnvSegment& left, const CnvSegment& middle,
                                             const CnvSegment& right) const;
  // The merge decision: true joins left. Equal (or NaN) weights draw one
  // boolean from mergeRandom(); differing weights draw nothing.
  bool joinsLeft(const CnvSegment& left, const CnvSegment& middle, const CnvSegment& right) const;

  int segmentCount() const;
  // The merge decisions' generator: this run's own, so that its draws never
  // depend on another run's modelling at the same time.
  JavaUtil::Random& mergeRandom() const { return mergeRandom_; }
  static constexpr int kMaxFitIterations = 50;
  // Rounds of the last fitParameters call.
  int fitIterations = 0;

  std::vector<HetSite> sites;
  std::vector<HetSite> rawSites;
  std::vector<std::string> contigs;
  std::vector<std::string> sortedContigs;
  // Their contig fields point into `sites`, which must not change after.
  std::vector<std::unique_ptr<NamedInterval>> siteIntervals;
  std::unique_ptr<Segments> snpSegments;  // null until the first segmentation
  std::vector<double> minorFractions;     // by segment index
  std::vector<double> signalCache;
  double signalCacheBias = 1.0;
  double meanBias = 1.0;
  double biasVariance = 0.1;
  double outlierProbability = 0.01;

 private:
  // ln B(a + 1, r + 1) per site, the outlier term, made on first use: the
  // samplers evaluate every site's likelihood many thousand times.
  const std::vector<double>& siteLogBeta() const;
  mutable std::vector<double> siteLogBeta_;
  mutable JavaUtil::Random mergeRandom_{0};

  // Site index range [first, end) of a segment; empty for none.
  void segmentRange(int segment, int& first, int& end) const;
};

}  // namespace cnv
