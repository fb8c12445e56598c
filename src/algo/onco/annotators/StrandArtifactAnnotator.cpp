// StrandArtifactAnnotator.cpp: the strand-artifact model of the tumor's ALT
// reads. The allele fraction f and the artifact's own fraction e are
// integrated out with Gauss-Legendre rules; e has a Beta(1, 6) prior.
#include "algo/onco/annotators/StrandArtifactAnnotator.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <typeinfo>

#include "algo/annotator/RawData.h"
#include "algo/onco/annotators/AnnotationContextMutect2.h"
#include "algo/onco/annotators/InformativeReads.h"
#include "base/math/Log10Math.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco_annotation {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNewtonTolerance = 2.220446049250313e-16;
// Newton's method settles in a handful of steps; the cap only guards against
// a last-bit oscillation that would never meet the tolerance.
constexpr int kMaxNewtonSteps = 100;
constexpr int kMaxRulePoints = 100;
constexpr int kGridSteps = 1000;  // MAP fractions on k / 1000, k = 0..1000
// Hypotheses in output order: forward-strand artifact, reverse-strand
// artifact, no artifact.
constexpr double kPriors[3] = {0.025, 0.025, 0.95};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Rule {
  std::vector<double> abscissa;
  std::vector<double> weight;
};

// Created with its 100 empty rules on first use in a thread, released at the
// thread's end.
std::vector<Rule>& abscissaWeights() {
  thread_local std::vector<Rule> abscissa_weights(kMaxRulePoints);
  return abscissa_weights;
}

const Rule& ruleOf(int n) {
  std::vector<Rule>& abscissa_weights = abscissaWeights();
  assert(n >= 1);
  assert(static_cast<std::size_t>(n) <= abscissa_weights.size() && "n <= abscissa_weights.size()");
  return abscissa_weights[static_cast<std::size_t>(n - 1)];
}

// log10 of the Beta(1, 6) density's normaliser B(1, 6).
double log10BetaNormaliser() {
  static const double value = [] {
    int sign;  // lgamma_r: plain lgamma writes the global signgam
    return 0.4342944819032518 * (lgamma_r(1, &sign) + lgamma_r(6, &sign) - lgamma_r(7, &sign));
  }();
  return value;
}

// log10 of the probability of k ALT reads among n at probability p, from
// log10 p and log10(1 - p). The caller hands in log10(1 - p) because on the
// artifact's strand 1 - p = (1 - e)(1 - f): a sum of logs it has at hand,
// which also keeps its precision where p is close to 1.
struct BinomialTerm {
  BinomialTerm(int n, int k) : n(n), k(k), logChoose(log10Binomial(n, k)) {}
  double at(double lp, double lq) const {
    double r = logChoose;
    if (k != 0) r += k * lp;  // no occurrence contributes 1, even at p = 0
    if (n != k) r += (n - k) * lq;
    return r;
  }
  int n, k;
  double logChoose;
};

// The probability of an ALT read on the artifact's strand: the artifact's
// fraction of the reads the true allele leaves, plus the true fraction.
double artifactProbability(double e, double f) { return std::min(e * (1 - f) + f, 1.0); }

void writeValues(const Annotator& a, VCFRecord& record, const std::string& sample, const char* key,
                 const double (&values)[3]) {
  if (!a.isFormatEnabled(key)) return;
  for (double v : values) {
    if (std::isfinite(v))
      record.addFormat(sample, key, "%.3f", v);
    else
      record.addFormat(sample, key, "%s", ".");
  }
}

}  // namespace

const AnnotationDescriptor StrandArtifactAnnotator::kKeys[] = {
    {AnnotationDescriptor::kFormat, "SA_POST_PROB", "3", "Float",
     "\"posterior probabilities of the presence of strand artifact\""},
    {AnnotationDescriptor::kFormat, "SA_MAP_AF", "3", "Float", "\"MAP estimates of allele fraction given z\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

StrandArtifactAnnotator::~StrandArtifactAnnotator() = default;

std::unique_ptr<Annotator::RawData> StrandArtifactAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

void StrandArtifactAnnotator::Gauss_Legendre::compute_abscissa_weight(int n) {
  Rule& rule = abscissaWeights()[static_cast<std::size_t>(n - 1)];
  rule.abscissa.assign(static_cast<std::size_t>(n), 0);
  rule.weight.assign(static_cast<std::size_t>(n), 0);
  // The roots are symmetric: find the upper half by Newton's method from
  // Chebyshev-like starting points, mirror them.
  for (int i = 0; i < (n + 1) / 2; ++i) {
    double z = std::cos(kPi * (i + 0.75) / (n + 0.5));
    double z1 = z, d = 0;
    for (int step = 0; step < kMaxNewtonSteps; ++step) {
      double p = 1, previous = 0;  // P(j) and P(j - 1), from P(0) = 1, P(-1) = 0
      for (int j = 1; j <= n; ++j) {
        const double before = previous;
        previous = p;
        p = ((2.0 * j - 1) * z * previous - (j - 1.0) * before) / j;
      }
      d = n * (z * p - previous) / (z * z - 1);
      z1 = z - p / d;
      if (!(std::fabs(z1 - z) > kNewtonTolerance)) break;
      z = z1;
    }
    const std::size_t lo = static_cast<std::size_t>(i), hi = static_cast<std::size_t>(n - 1 - i);
    rule.abscissa[lo] = -z1;
    rule.abscissa[hi] = z1;
    rule.weight[lo] = rule.weight[hi] = 2 / ((1 - z1 * z1) * d * d);
  }
}

const std::vector<double>& StrandArtifactAnnotator::Gauss_Legendre::get_abscissa(int n) {
  const Rule& rule = ruleOf(n);
  if (rule.abscissa.size() != static_cast<std::size_t>(n)) compute_abscissa_weight(n);
  return rule.abscissa;
}

const std::vector<double>& StrandArtifactAnnotator::Gauss_Legendre::get_weight(int n) {
  const Rule& rule = ruleOf(n);
  if (rule.weight.size() != static_cast<std::size_t>(n)) compute_abscissa_weight(n);
  return rule.weight;
}

int StrandArtifactAnnotator::artifactRulePoints(int n) { return std::min((n + 5) / 2 + 1, kMaxRulePoints); }

int StrandArtifactAnnotator::fractionRulePoints(int n) { return std::min(n / 2 + 1, kMaxRulePoints); }

StrandArtifactAnnotator::Estimate StrandArtifactAnnotator::estimate(const StrandCounts& counts) {
  const int n = counts.nFwd + counts.nRev;
  const BinomialTerm fwd(counts.nFwd, counts.altFwd), rev(counts.nRev, counts.altRev);
  const int m = artifactRulePoints(n), q = fractionRulePoints(n);
  const std::vector<double>& x = Gauss_Legendre::get_abscissa(m);
  const std::vector<double>& w = Gauss_Legendre::get_weight(m);
  const std::vector<double>& fx = Gauss_Legendre::get_abscissa(q);
  const std::vector<double>& fw = Gauss_Legendre::get_weight(q);

  // The artifact's fraction at each of its abscissas and the log10 prior
  // there; the density's first exponent, 1 - 1, adds nothing.
  std::vector<double> e(static_cast<std::size_t>(m)), logNotE(e.size()), logBeta(e.size());
  for (std::size_t j = 0; j < e.size(); ++j) {
    e[j] = 0.5 * x[j] + 0.5;
    logNotE[j] = std::log10(1 - e[j]);
    logBeta[j] = 5 * logNotE[j] - log10BetaNormaliser();
  }

  // The three marginal likelihoods; [-1, 1] maps onto [0, 1] with factor 0.5
  // per integrated variable.
  double sums[3] = {0, 0, 0};
  for (std::size_t i = 0; i < fx.size(); ++i) {
    const double f = 0.5 * fx[i] + 0.5, lf = std::log10(f), lqf = std::log10(1 - f);
    const double fwdAtF = fwd.at(lf, lqf), revAtF = rev.at(lf, lqf);
    sums[2] += std::pow(10.0, fwdAtF + revAtF) * 0.5 * fw[i];
    for (std::size_t j = 0; j < e.size(); ++j) {
      const double lp = std::log10(artifactProbability(e[j], f)), lqp = logNotE[j] + lqf;
      const double weight = 0.25 * fw[i] * w[j];
      sums[0] += std::pow(10.0, fwd.at(lp, lqp) + revAtF + logBeta[j]) * weight;
      sums[1] += std::pow(10.0, fwdAtF + rev.at(lp, lqp) + logBeta[j]) * weight;
    }
  }
  Estimate out;
  double total = 0;
  for (int h = 0; h < 3; ++h) total += sums[h] *= kPriors[h];
  if (total > 0) {
    out.hasPosterior = true;
    for (int h = 0; h < 3; ++h) out.posterior[h] = sums[h] / total;
  }

  // MAP fractions on the grid, given an artifact on either strand: the
  // artifact integrated out at each grid point. f = 0 is an ordinary point
  // (no ALT read at probability 0 is certain), and the scan keeps the first
  // of equal values.
  int bestFwd = 0, bestRev = 0;
  double topFwd = kNaN, topRev = kNaN;
  for (int k = 0; k <= kGridSteps; ++k) {
    const double f = static_cast<double>(k) / kGridSteps, lf = std::log10(f), lqf = std::log10(1 - f);
    const double fwdAtF = fwd.at(lf, lqf), revAtF = rev.at(lf, lqf);
    double a = 0, b = 0;
    for (std::size_t j = 0; j < e.size(); ++j) {
      const double lp = std::log10(artifactProbability(e[j], f)), lqp = logNotE[j] + lqf;
      const double weight = 0.5 * w[j];
      a += std::pow(10.0, fwd.at(lp, lqp) + revAtF + logBeta[j]) * weight;
      b += std::pow(10.0, fwdAtF + rev.at(lp, lqp) + logBeta[j]) * weight;
    }
    if (k == 0 || a > topFwd) {
      topFwd = a;
      bestFwd = k;
    }
    if (k == 0 || b > topRev) {
      topRev = b;
      bestRev = k;
    }
  }
  out.mapFraction[0] = static_cast<double>(bestFwd) / kGridSteps;
  out.mapFraction[1] = static_cast<double>(bestRev) / kGridSteps;
  out.mapFraction[2] = n > 0 ? static_cast<double>(counts.altFwd + counts.altRev) / n : kNaN;
  return out;
}

void StrandArtifactAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
  const auto& c = dynamic_cast<const AnnotationContextMutect2&>(context);
  if (c.reads == nullptr) return;
  if (c.tumorSample < 0 || static_cast<std::size_t>(c.tumorSample) >= c.sampleOfInputIndex->size()) return;
  const std::int32_t col = (*c.sampleOfInputIndex)[static_cast<std::size_t>(c.tumorSample)];
  if (col < 0 || static_cast<std::size_t>(col) >= c.samples->size()) return;
  const std::size_t column = static_cast<std::size_t>(col);

  // The ALT of the largest TLOD (the first on ties), counted among the ALTs
  // with bases; without one of that rank, the first ALT.
  std::size_t rank = 0;
  auto tlod = record.info.find("TLOD");
  if (tlod != record.info.end()) {
    double top = -1;
    for (std::size_t i = 0; i < tlod->second.size(); ++i) {
      const double v = std::strtod(tlod->second[i].c_str(), nullptr);
      if (v > top) {
        top = v;
        rank = i;
      }
    }
  }
  std::size_t chosen = 0;
  for (std::size_t j = 0, seen = 0; j < c.alts->size(); ++j) {
    if ((*c.alts)[j].length == 0) continue;
    if (seen++ == rank) {
      chosen = j;
      break;
    }
  }

  StrandCounts counts;
  const std::vector<std::int32_t> alleles = informativeAlleles(c, (*c.inputIndexOfSample)[column]);
  for (std::size_t i = 0; i < alleles.size(); ++i) {
    if (alleles[i] < 0) continue;
    const bool reverse = isReverseStrand(*(*c.reads)[i].read);
    const bool supports = static_cast<std::size_t>(alleles[i]) == chosen + 1;
    ++(reverse ? counts.nRev : counts.nFwd);
    if (supports) ++(reverse ? counts.altRev : counts.altFwd);
  }
  const Estimate est = estimate(counts);
  const std::string& name = (*c.samples)[column];
  if (est.hasPosterior) writeValues(*this, record, name, "SA_POST_PROB", est.posterior);
  writeValues(*this, record, name, "SA_MAP_AF", est.mapFraction);
}

}  // namespace onco_annotation
