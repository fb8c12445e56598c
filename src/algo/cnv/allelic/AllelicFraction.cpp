// AllelicFraction.cpp: site regrouping, per-site signal, likelihoods and the
// maximum-likelihood fit of the allele-fraction model.
#include "algo/cnv/allelic/AllelicFraction.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <boost/math/special_functions/beta.hpp>

#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/cbs/Segments.h"
#include "algo/cnv/math/BrentOptimizer.h"

namespace cnv {

// The static is built on the first call, and the language makes that initialisation happen once
// even when several threads arrive together.
const BrentOptimizer& afOptimizer() {
  static const BrentOptimizer optimizer(1000, 0.001, 0.001);
  return optimizer;
}

// t1 gives the reference allele the fraction f, t2 gives it 1 - f. The two are added as logs with
// the larger factored out, so exp sees a value of at most 0 and deep sites do not underflow to
// log(0). With a = r = 1, lambda = 1 and f = 0.5 each phase is 0.25 and the result is log(0.5).
double fixedBiasSiteLogLikelihood(int a, int r, double lambda, double f) {
  const double n = static_cast<double>(a) + r;
  const double t1 = r * std::log(f * lambda) + a * std::log(1 - f) - n * std::log(1 - f + f * lambda);
  const double t2 = r * std::log((1 - f) * lambda) + a * std::log(f) - n * std::log((1 - f) * lambda + f);
  const double hi = std::max(t1, t2), lo = std::min(t1, t2);
  return std::log(std::exp(lo - hi) + 1) + hi;
}

namespace {

// lgamma_r: plain lgamma writes the global signgam, a race between two runs'
// modelling at the same time.
double lnGamma(double x) {
  int sign;
  return lgamma_r(x, &sign);
}

// The terms of a site's bias-integrated likelihood that depend only on the
// bias prior and the fraction: worked out once per segment sum instead of
// once per site, the same values entering the same sums in the same order.
struct BiasTerms {
  double alpha, beta, f;
  double alphaLogBeta;  // alpha * log(beta)
  double lgammaAlpha;
  double logF, logOneMinusF;
};

// The initialiser follows the field order of BiasTerms. A new field must be placed alike in both.
BiasTerms biasTerms(double alpha, double beta, double f) {
  return {alpha, beta, f, alpha * std::log(beta), lnGamma(alpha), std::log(f), std::log(1 - f)};
}

// lambda0 is the bias at which the integrand peaks, the positive root of beta(1-f)x^2 + gx -
// f(alpha+r-1) = 0. kappa is the second derivative of the log integrand there. The gamma of shape
// alphaNew and rate -kappa * lambda0 has the same mode and curvature, so its known integral stands
// in for the true one. With alpha = beta = 10, f = 0.5 and a = r = 10, g is 5.5, h is 220.25 and
// lambda0 is about 0.934.
double biasIntegrated(int a, int r, const BiasTerms& t) {
  const double alpha = t.alpha, beta = t.beta, f = t.f;
  const double n = static_cast<double>(a) + r;
  const double g = (a - alpha + 1) * (1 - f) + beta * f;
  const double h = 4 * beta * f * (1 - f) * (alpha + r - 1) + g * g;
  const double lambda0 = (std::sqrt(h) - g) / (2 * beta * (1 - f));
  const double y = (1 - f) / ((1 - f) * lambda0 + f);
  const double kappa = n * y * y - (alpha + r - 1) / (lambda0 * lambda0);
  const double alphaNew = 1 - kappa * lambda0 * lambda0;
  return (-kappa * lambda0 - beta) * lambda0 + t.alphaLogBeta - t.lgammaAlpha + a * t.logF + r * t.logOneMinusF +
         (alpha + r - alphaNew) * std::log(lambda0) - n * std::log((1 - f) * lambda0 + f) + lnGamma(alphaNew) -
         alphaNew * std::log(-kappa * lambda0);
}

}  // namespace

double biasIntegratedLogLikelihood(int a, int r, double alpha, double beta, double f) {
  return biasIntegrated(a, r, biasTerms(alpha, beta, f));
}

AllelicFraction::AllelicFraction() = default;
AllelicFraction::~AllelicFraction() = default;

// These are the values of the member initialisers, so each fitParameters call starts from the same
// point whatever the previous fit left behind.
void AllelicFraction::resetParameters() {
  signalCacheBias = 1.0;
  meanBias = 1.0;
  biasVariance = 0.1;
  outlierProbability = 0.01;
}

void AllelicFraction::sortSitesByContig() {
  contigs.clear();
  // Every run of a contig is gathered, not just its first, so that a contig
  // split into several runs loses and repeats no site.
  std::map<std::string, std::vector<std::size_t>> runsOf;
  // Points at the contig of the preceding raw site, so a run is noticed where the name changes.
  // For input chr2, chr1, chr2 the runs of chr2 start at 0 and 2, and contigs keeps the first-seen
  // order chr2, chr1.
  const std::string* previous = nullptr;
  for (std::size_t i = 0; i < rawSites.size(); ++i) {
    const std::string& c = rawSites[i].contig;
    if (!previous || c != *previous) {
      if (runsOf.find(c) == runsOf.end()) contigs.push_back(c);
      runsOf[c].push_back(i);
    }
    previous = &c;
  }
  sortedContigs = contigs;
  std::sort(sortedContigs.begin(), sortedContigs.end());
  sites.clear();
  sites.reserve(rawSites.size());
  // Each recorded start is followed until the name changes, so chr1 comes first here, then both
  // runs of chr2 back to back.
  for (const std::string& name : sortedContigs)
    for (std::size_t first : runsOf[name])
      for (std::size_t i = first; i < rawSites.size() && rawSites[i].contig == name; ++i) sites.push_back(rawSites[i]);
}

void AllelicFraction::prepareSites() {
  for (const HetSite& s : sites) {
    auto iv = std::make_unique<NamedInterval>();
    // This borrows the string inside the site. Adding to, sorting or rebuilding `sites` later
    // would leave the pointer dangling, so sortSitesByContig has to come before this.
    iv->contig = s.contig.c_str();
    iv->start = s.position;
    iv->end = s.position + 1;
    iv->name = s.contig + "_" + std::to_string(s.position);
    siteIntervals.push_back(std::move(iv));
  }
  // The cache is still empty on the first call, so siteSignal fits each site instead of returning
  // stored values.
  const std::vector<double> signal = siteSignal(signalCacheBias);
  signalCache.insert(signalCache.end(), signal.begin(), signal.end());
  // A fixed seed makes the draws for tied merges the same in each run on the same input.
  mergeRandom_.setSeed(42);
}

std::vector<double> AllelicFraction::siteSignal(double bias) const {
  // The cached values belong to signalCacheBias alone; another bias is fitted afresh and not
  // stored.
  if (!signalCache.empty() && std::fabs(bias - signalCacheBias) < 1e-8) {
    std::vector<double> cached(signalCache);
    for (double& v : cached) v = std::max(v, kMinSiteSignal);
    return cached;
  }
  std::vector<double> out;
  out.reserve(sites.size());
  for (const HetSite& s : sites) {
    const int a = s.altCount, r = s.refCount;
    // This needs a site with reads; readTumorHetPileup drops those where both counts are 0.
    const double p = static_cast<double>(a) / (static_cast<double>(a) + r);
    // The search starts from the observed fraction folded into the range 0 to 0.5: 8 alternate and
    // 2 reference reads give p = 0.8 and a start of 0.2.
    const double start = p < 0.5 ? p : 1 - p;
    out.push_back(afOptimizer()
                      .optimize([&](double f) { return fixedBiasSiteLogLikelihood(a, r, bias, f); }, false, 0, 0.5,
                                start)
                      .point);
    // A site without alternate reads fits 0; the floor keeps it through the
    // segmentation's log transform and the inverse signal of the merges.
    out.back() = std::max(out.back(), kMinSiteSignal);
  }
  return out;
}

int AllelicFraction::segmentCount() const {
  return snpSegments ? static_cast<int>(snpSegments->segments.size()) : 0;
}

const std::vector<double>& AllelicFraction::siteLogBeta() const {
  // Only the sizes are compared, so counts must not change once the cache is filled. An entry is
  // the log of the integral of x^a (1-x)^r over 0 to 1, the likelihood of a site whose fraction
  // may be anything; a = r = 1 gives log(1/6).
  if (siteLogBeta_.size() != sites.size()) {
    siteLogBeta_.clear();
    for (const HetSite& s : sites) {
      const int a = s.altCount, r = s.refCount;
      siteLogBeta_.push_back(lnGamma(a + 1.0) + lnGamma(r + 1.0) - lnGamma(a + r + 2.0));
    }
  }
  return siteLogBeta_;
}

// Callers must test first >= end, not equality: with 10 sites, a segment from 12 to 15 comes out
// as first 12 and end 10. Negative bounds become 0.
void AllelicFraction::segmentRange(int segment, int& first, int& end) const {
  const Segment& s = *snpSegments->segments[segment];
  first = std::max(s.start, 0);
  end = std::min(std::max(s.end, first), static_cast<int>(sites.size()));
}

double AllelicFraction::segmentLogLikelihood(int segment, double mu, double variance, double outlier,
                                             double f) const {
  int first, end;
  segmentRange(segment, first, end);
  // The gamma prior's shape and rate follow from its mean and variance: mean 1 and variance 0.1
  // give 10 and 10, so variance must be above 0.
  const double alpha = mu * mu / variance, beta = mu / variance;
  // The two phases share what the outliers leave: at an outlier probability of 0.01 each has
  // weight 0.495.
  const double inlierWeight = std::log((1 - outlier) * 0.5);
  const double logOutlier = std::log(outlier);
  const std::vector<double>& logBeta = siteLogBeta();
  const BiasTerms atF = biasTerms(alpha, beta, f), atOneMinusF = biasTerms(alpha, beta, 1 - f);
  double sum = 0;
  for (int j = first; j < end; ++j) {
    const int a = sites[j].altCount, r = sites[j].refCount;
    const double cOut = logOutlier + logBeta[j];
    const double cF = inlierWeight + biasIntegrated(a, r, atF);
    const double c1F = inlierWeight + biasIntegrated(a, r, atOneMinusF);
    // Each site is a mixture of three terms, added as logs relative to the largest so that small
    // likelihoods do not all underflow to 0.
    const double m = std::max({cOut, cF, c1F});
    // The largest term is exp(0), exactly 1, whenever m is finite.
    const bool finite = std::isfinite(m);
    auto scaled = [m, finite](double x) { return finite && x == m ? 1.0 : std::exp(x - m); };
    sum += m + std::log(scaled(cOut) + scaled(cF) + scaled(c1F));
  }
  return sum;
}

double AllelicFraction::logLikelihood(double mu, double variance, double outlier) const {
  double sum = 0;
  // minorFractions must already have an entry for each segment, from initialMinorFractions or an
  // earlier fit.
  for (int i = 0; i < segmentCount(); ++i) sum += segmentLogLikelihood(i, mu, variance, outlier, minorFractions[i]);
  return sum;
}

void AllelicFraction::initialMinorFractions() {
  minorFractions.clear();
  for (int i = 0; i < segmentCount(); ++i) {
    int first, end;
    segmentRange(i, first, end);
    if (first >= end) {
      // A segment without sites has nothing to estimate and gets the balanced value, which keeps
      // the vector aligned with the segment indices.
      minorFractions.push_back(0.5);
      continue;
    }
    double expectedMinor = 0, total = 0;
    for (int j = first; j < end; ++j) {
      const int a = sites[j].altCount, r = sites[j].refCount;
      // The chance that the alternate allele is the minor one.
      const double d = static_cast<double>(boost::math::ibeta(static_cast<long double>(a) + 1,
                                                              static_cast<long double>(r) + 1, 0.5L));
      // The site's minor count is weighted over both phases: a = 2 and r = 0 give d = 0.125 and an
      // expected 0.25 reads.
      expectedMinor += (1 - d) * r + d * a;
      total += static_cast<double>(a) + r;
    }
    // One added minor read and two added in total keep the start away from 0: the site above alone
    // gives 1.25 / 4 = 0.3125.
    minorFractions.push_back((1 + expectedMinor) / (total + 2));
  }
}

// This and the two fits below vary one parameter, start at its current value and hold the rest at
// the members' values. They return the optimum without storing it.
double AllelicFraction::fitMeanBias() const {
  return afOptimizer()
      .optimize([&](double mu) { return logLikelihood(mu, biasVariance, outlierProbability); }, false, 0, 5, meanBias)
      .point;
}

double AllelicFraction::fitBiasVariance() const {
  return afOptimizer()
      .optimize([&](double v) { return logLikelihood(meanBias, v, outlierProbability); }, false, 0, 1, biasVariance)
      .point;
}

double AllelicFraction::fitOutlierProbability() const {
  return afOptimizer()
      .optimize([&](double p) { return logLikelihood(meanBias, biasVariance, p); }, false, 0, 0.1,
                outlierProbability)
      .point;
}

// With the global parameters fixed, a segment's fraction affects only its own sites, so the
// segments are fitted one by one. The old fractions serve as starting points.
std::vector<double> AllelicFraction::fitMinorFractions() const {
  std::vector<double> out;
  for (int i = 0; i < segmentCount(); ++i)
    out.push_back(afOptimizer()
                      .optimize(
                          [&](double f) {
                            return segmentLogLikelihood(i, meanBias, biasVariance, outlierProbability, f);
                          },
                          false, 0, 0.5, minorFractions[i])
                      .point);
  return out;
}

void AllelicFraction::fitParameters() {
  ++fitRuns;
  resetParameters();
  initialMinorFractions();
  double previous = 0;
  for (int k = 1;; ++k) {
    fitIterations = k;
    const double mu = fitMeanBias();
    const double v = fitBiasVariance();
    const double pi = fitOutlierProbability();
    // The three results are stored only after all three fits, so each was found against the
    // previous round's values. Storing one earlier would change what the next fit sees. The minor
    // fractions below do use the new values.
    meanBias = mu;
    biasVariance = v;
    outlierProbability = pi;
    minorFractions = fitMinorFractions();
    double total = 0;
    for (int i = 0; i < segmentCount(); ++i)
      total += segmentLogLikelihood(i, meanBias, biasVariance, outlierProbability, minorFractions[i]);
    // The first round has no earlier total to compare with, as `previous` is only a placeholder 0.
    // After that a change under 0.5 in log-likelihood ends the fit. The round limit also ends it
    // when the total is NaN, for which the comparison is never true.
    if (k > 1 && (std::fabs(total - previous) < 0.5 || k == kMaxFitIterations)) return;
    previous = total;
  }
}

}  // namespace cnv
