// VarCalTraining.cpp: VarCal's close: annotation preparation, normalisation,
// the good and bad mixtures, scoring, and the hand-over to the outputs.
#include "algo/varcal/VarCal.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/system/HeapTuning.h"
#include "base/files/OutputStream.h"
#include "base/timing/ProfileTimer.h"
#include "base/files/RunFiles.h"
#include "base/timing/TimerScope.h"
#include "readdata/vcf/VCFCache.h"

namespace varcal {

namespace {

// Turns the collected calls into scores: shard data is joined into data_, annotations are jittered
// and normalised against the training sites, and a good and then a bad mixture are trained and
// evaluated. The lists passed between these steps hold pointers into data_, so that vector must
// not grow or be reordered once recalibrate has begun to collect them. The bad model's training
// set is chosen from the good model's scores, which fixes the order of the two. All random draws
// come from one generator, so changing the order of calls, dimensions or steps changes the
// results.
std::vector<Datum*> asDatums(const std::vector<VariantDatum*>& list) {
  return std::vector<Datum*>(list.begin(), list.end());
}

// Once isNull is filled it alone decides, because normalizeData overwrites the NaN of a missing
// value with noise; before that, NaN is the mark.
bool present(const Datum& d, std::size_t j) {
  return d.isNull.empty() ? !std::isnan(d.annotations[j]) : !d.isNull[j];
}

}  // namespace

// Walks forward and swaps element i with a uniformly chosen one in 0..i. Each i from 1 takes one
// draw even when nothing moves, so the list length alone fixes how far the generator advances.
// With i = 3 and a draw of 0.75, c is 4 and j is 3, so the element stays.
void shuffleData(std::vector<VariantDatum*>& list, JavaUtil::Random& random) {
  const std::size_t n = list.size();
  for (std::size_t i = 1; i < n; ++i) {
    const long long c = static_cast<long long>(i) + 1;
    const long long j = static_cast<long long>(random.nextDouble() * static_cast<double>(c)) % c;
    if (static_cast<std::size_t>(j) != i) std::swap(list[i], list[static_cast<std::size_t>(j)]);
  }
}

void VarCal::prepareAnnotations() {
  std::fprintf(stderr, "data size = %lu\n", static_cast<unsigned long>(data_.size()));
  std::vector<std::size_t> jitter;
  // Indices are gathered in the order of these names, not of the annotation options, so the draws
  // within a call do not depend on the option order.
  for (const char* name : {"HaplotypeScore", "FS", "InbreedingCoeff", "SQR"})
    for (std::size_t j = 0; j < annotations_.size(); ++j)
      if (strcasecmp(annotations_[j].c_str(), name) == 0) jitter.push_back(j);
  long mq = -1;
  for (std::size_t j = 0; j < annotations_.size(); ++j)
    if (strcasecmp(annotations_[j].c_str(), "MQ") == 0) mq = static_cast<long>(j);
  const double m = params_.max_mq;
  // The transformed value of an MQ exactly at the cap: with max_mq 60 it is log(60.01 / 0.01),
  // about 8.70, while an MQ of 30 maps to 0.
  const double logitMax = m > 0 ? std::log((m + 0.01) / 0.01) : 0.0;
  double largestMq = -DBL_MAX;
  for (VariantDatum& d : data_) {
    for (std::size_t j : jitter) {
      const double v = d.annotations[j];
      // Values piled up at or near zero would have almost no spread, so they get a small Gaussian
      // deviate. NaN is left alone and stays missing.
      if (!std::isnan(v) && std::fabs(v) < 0.01) d.annotations[j] = v + 0.01 * random_.nextGaussian();
    }
    if (mq < 0) continue;
    double& a = d.annotations[static_cast<std::size_t>(mq)];
    const double v = a;
    if (std::isnan(v)) continue;
    if (m > 0) {
      largestMq = std::max(largestMq, v);
      if (v >= m + 1e-6) {
        // An MQ above the cap would make the logit's denominator shrink to zero or below, so it
        // becomes missing; recalibrate later turns this NaN into an isNull bit.
        a = std::numeric_limits<double>::quiet_NaN();
      } else {
        // The logit spreads the pile of calls at the cap; the deviate breaks ties there.
        a = std::log((v + 0.01) / (m + 0.01 - v));
        if (std::fabs(a - logitMax) < 0.01) a += 0.05 * random_.nextGaussian();
      }
    } else if (std::fabs(v) < 0.01) {
      // Without a cap MQ stays on its raw scale, and only the values near zero are spread.
      a = v + 0.05 * random_.nextGaussian();
    }
  }
  if (m > 0 && largestMq >= m + 1e-6)
    std::fprintf(stderr, "maximum values of MQ in the vcf files is %f, bigger than --max_mq %f\n", largestMq, m);
}

// Appends the shards' calls to data_ in shard order. It has to run before any pointer into data_
// is taken, since the storage is replaced.
void VarCal::joinShardData() {
  if (shardData_.empty()) return;
  std::size_t total = data_.size();
  for (const auto& part : shardData_) total += part.size();
  std::vector<VariantDatum> joined;
  joined.reserve(total);
  // Hundreds of MB on a whole genome, filled once: on huge pages their first
  // touch costs a few hundred faults instead of a hundred thousand.
  adviseHugePages(joined.data(), total * sizeof(VariantDatum));
  joined.insert(joined.end(), std::make_move_iterator(data_.begin()), std::make_move_iterator(data_.end()));
  for (auto& part : shardData_) {
    joined.insert(joined.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    // Swapping with an empty vector frees this shard's storage at once, so the moved-out parts do
    // not all stay allocated until the end.
    std::vector<VariantDatum>().swap(part);
  }
  shardData_.clear();
  data_ = std::move(joined);
}

void VarCal::close() {
  // Help mode has no calls to train on, so no output is touched.
  if (context()->mode == kModeHelp) return;
  joinShardData();
  prepareAnnotations();
  try {
    recalibrate();
  } catch (...) {
    // The recalibration VCF is finished (and no longer removed by the run's
    // clean-up) before the tranches and plot are written: a later failure
    // must not leave it looking complete.
    for (const char* suffix : {"", ".tbi", ".idx"}) runFiles().discardOutput(outputPath_ + suffix);
    throw;
  }
  aggregateCaches_.clear();
  resources_.clear();
  inputCache_.reset();
}

void VarCal::recalibrate() {
  static ProfileTimer* recalibrateTimer = ProfileTimer::get("vqsr::recalibrate");
  static ProfileTimer* normalizeTimer = ProfileTimer::get("vqsr::normalizeData");
  static ProfileTimer* goodTimer = ProfileTimer::get("vqsr::trainGoodModel");
  static ProfileTimer* badTimer = ProfileTimer::get("vqsr::trainBadModel");
  TimerScope scope(recalibrateTimer);

  if (!plotFile_.empty()) {
    // A bad path fails now, before any training.
    std::FILE* f = openOutputStream(plotFile_);
    if (!f) throw std::invalid_argument("cannot open file " + plotFile_ + ", " + std::strerror(errno));
    if (const int error = closeOutputStream(f))
      throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", name().c_str(),
                                                  plotFile_.c_str(), std::strerror(error)));
  }
  const std::size_t n = annotations_.size();
  // Records which values are missing while NaN still marks them. This must follow
  // prepareAnnotations, which can add NaNs, and precede normalizeData, which replaces them.
  for (VariantDatum& d : data_) {
    d.isNull.assign(n, false);
    for (std::size_t j = 0; j < n; ++j) d.isNull[j] = std::isnan(d.annotations[j]);
  }
  // With no calls the outputs are still written, only empty, and the run ends without an error.
  if (data_.empty()) {
    writeRecalFile({});
    createTranches({});
    std::fprintf(stderr, "could not find training data. Skip the recalibration.\n");
    return;
  }
  {
    TimerScope normalizing(normalizeTimer);
    normalizeData();
  }
  std::vector<VariantDatum*> all, positive, negative, scored;
  all.reserve(data_.size());
  for (VariantDatum& d : data_) {
    all.push_back(&d);
    // Outliers are kept out of the training list, although they did count towards the means and
    // sigmas, which were computed before the flag was set.
    if (d.atTrainingSite && !d.failingSTDThreshold) positive.push_back(&d);
  }
  std::fprintf(stderr, "positive training data size %lu%s\n", static_cast<unsigned long>(positive.size()),
               static_cast<long>(positive.size()) < params_.min_training_variants
                   ? " (Warning: too few training variant sites!)"
                   : "");
  const int numAnnotations = static_cast<int>(n);
  GaussianMixtureModel good(params_.max_gaussians, numAnnotations, params_, &random_);
  good.setPool(context()->pool);
  {
    TimerScope training(goodTimer);
    good.train(asDatums(positive));
    good.evaluateData(asDatums(all), false);
  }
  for (VariantDatum& d : data_) {
    // A call joins the bad model's training set when the good model scores it below the threshold.
    // The isfinite test is needed because minus infinity would pass the comparison. Training sites
    // are not exempt, so a call can be in both lists.
    if (!d.failingSTDThreshold && std::isfinite(d.lod) && d.lod < params_.bad_lod_thresh) {
      d.atAntiTrainingSite = true;
      negative.push_back(&d);
    }
    // Aggregate calls can help to train the models but get no row in the recalibration file or
    // tranches.
    if (!d.isAggregate) scored.push_back(&d);
  }
  std::fprintf(stderr, "negative training data size %lu\n", static_cast<unsigned long>(negative.size()));
  // The bad mixture is never allowed more Gaussians than the good one.
  GaussianMixtureModel bad(std::min(params_.max_neg_gaussians, params_.max_gaussians), numAnnotations, params_,
                           &random_);
  bad.setPool(context()->pool);
  {
    TimerScope training(badTimer);
    bad.train(asDatums(negative));
    bad.evaluateData(asDatums(scored), true);
  }
  // Unusable scores fail the run (and its clean-up removes the outputs)
  // rather than ending it as a success.
  if (!good.isValid() || !bad.isValid()) throw std::runtime_error("VarCal failed\n");
  findCulprit(asDatums(scored), good, bad);
  writeRecalFile(scored);
  if (params_.debug != 0) {
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (const VariantDatum* d : scored) {
      lo = std::min(lo, d->lod);
      hi = std::max(hi, d->lod);
    }
    std::fprintf(stderr, "srand %ld training size %ld/%ld vqslod range [%.4f, %.4f]\n", static_cast<long>(seed_),
                 static_cast<long>(positive.size()), static_cast<long>(negative.size()), lo, hi);
  }
  createTranches(scored);
  if (plotFile_.empty()) return;

  std::vector<VariantDatum*> nonTraining;
  for (VariantDatum& d : data_)
    if (!d.atTrainingSite && !d.failingSTDThreshold) nonTraining.push_back(&d);
  // After shuffling, the front of each list is a random sample. Doing it this late leaves the
  // order in which the models saw their training data unchanged.
  shuffleData(nonTraining, random_);
  shuffleData(positive, random_);
  shuffleData(negative, random_);
  std::vector<VariantDatum*> sample;
  const std::size_t size = static_cast<std::size_t>(plotSampleSize_);
  // Takes up to plotSampleSize_ calls from each list: with a size of 1000 and lists of 5000, 300
  // and 1200 that is 2300 before duplicates go.
  for (const auto* list : {&nonTraining, &positive, &negative})
    sample.insert(sample.end(), list->begin(), list->begin() + static_cast<long>(std::min(size, list->size())));
  // Pointers into the one data vector: their order is the list order.
  std::sort(sample.begin(), sample.end());
  // A low-scoring call can sit in the negative list and in one of the others, so it may have been
  // sampled twice.
  sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
  // Sorting put the sample back into data order; this mixes it again.
  shuffleData(sample, random_);
  writePlotData(sample, good, bad);
}

// Scales each annotation to mean 0 and deviation 1 over the training sites, flags outliers, then
// reorders the dimensions. Throws when an annotation has no training values or practically no
// spread in them.
void VarCal::normalizeData() {
  const std::size_t n = annotations_.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  means_.assign(n, 0.0);
  sigmas_.assign(n, 0.0);
  std::vector<double> sums(n, 0.0);
  std::vector<long> counts(n, 0);
  for (const VariantDatum& d : data_) {
    if (!d.atTrainingSite) continue;
    for (std::size_t j = 0; j < n; ++j)
      if (present(d, j)) {
        sums[j] += d.annotations[j];
        ++counts[j];
      }
  }
  // NaN marks an annotation that no training site has; the check further down turns it into an
  // error.
  for (std::size_t j = 0; j < n; ++j) means_[j] = counts[j] > 0 ? sums[j] / counts[j] : nan;
  std::fill(sums.begin(), sums.end(), 0.0);
  for (const VariantDatum& d : data_) {
    if (!d.atTrainingSite) continue;
    for (std::size_t j = 0; j < n; ++j)
      if (present(d, j)) {
        const double diff = d.annotations[j] - means_[j];
        sums[j] += diff * diff;
      }
  }
  // Divides by the count, not the count less one: training values 1 and 3 give mean 2 and sigma 1.
  for (std::size_t j = 0; j < n; ++j) sigmas_[j] = counts[j] > 0 ? std::sqrt(sums[j] / counts[j]) : nan;
  // Annotation-major order fixes the order of the random draws.
  for (std::size_t j = 0; j < n; ++j)
    for (VariantDatum& d : data_) {
      if (present(d, j))
        d.annotations[j] = (d.annotations[j] - means_[j]) / sigmas_[j];
      else
        d.annotations[j] = 0.1 * random_.nextGaussian();
    }
  for (std::size_t j = 0; j < n; ++j) {
    const char* a = annotations_[j].c_str();
    if (params_.debug != 0) std::fprintf(stderr, "an[%d] %s: mean = %f sigma = %f\n", static_cast<int>(j), a, means_[j], sigmas_[j]);
    // Tested before sigma, because a NaN sigma would slip through the comparison below.
    if (std::isnan(means_[j]))
      throw std::runtime_error(formatErrorMessage(
          "There is no training data for annotation %s for var_type %s. Please remove %s from annotations\n", a,
          varTypeText_.c_str(), a));
    // The division above has already used this sigma, but the throw keeps its results from
    // reaching a model.
    if (sigmas_[j] < 1e-5)
      throw std::runtime_error(formatErrorMessage(
          "Training data is constant for annotation %s for var_tpe %s. Please remove %s from annotations\n", a,
          varTypeText_.c_str(), a));
  }
  // Values are now in units of training sigmas, and a single annotation beyond the threshold is
  // enough to flag the call, training site or not.
  for (VariantDatum& d : data_)
    for (std::size_t j = 0; j < n; ++j)
      if (std::fabs(d.annotations[j]) > params_.std_thresh) {
        d.failingSTDThreshold = true;
        break;
      }

  // Order the dimensions by how far the other calls sit from the training
  // mean, so that the model does not depend on the option order. The key
  // compares the raw training mean with a normalised mean, as it always has.
  std::vector<double> otherSums(n, 0.0);
  std::vector<long> otherCounts(n, 0);
  for (const VariantDatum& d : data_) {
    if (d.atTrainingSite) continue;
    for (std::size_t j = 0; j < n; ++j)
      if (present(d, j)) {
        otherSums[j] += d.annotations[j];
        ++otherCounts[j];
      }
  }
  std::vector<std::pair<double, std::size_t>> keys(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double other = otherCounts[j] > 0 ? otherSums[j] / otherCounts[j] : nan;
    // Negated so that the ascending sort puts the largest distance first: distances 0.5 and 2.0
    // give keys -0.5 and -2.0, and the second annotation leads.
    keys[j] = {-std::fabs(means_[j] - other), j};
  }
  // A NaN key (no other call has the value) sorts last.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    // NaN compares false with everything, which would break the ordering the sort relies on, so it
    // is handled apart. Equal keys keep their index order.
    const bool an = std::isnan(a.first), bn = std::isnan(b.first);
    if (an != bn) return bn;
    if (!an && a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });
  std::vector<std::size_t> order(n);
  // order[i] is the old index of the annotation that moves to place i.
  for (std::size_t i = 0; i < n; ++i) order[i] = keys[i].second;
  auto permute = [&](auto& v) {
    auto copy = v;
    for (std::size_t i = 0; i < n; ++i) v[i] = copy[order[i]];
  };
  // Means, sigmas, names and every call's values and null bits must move together; from here on an
  // index means the new dimension.
  permute(means_);
  permute(sigmas_);
  permute(annotations_);
  std::vector<double> values(n);
  std::vector<bool> nulls(n);
  for (VariantDatum& d : data_) {
    for (std::size_t i = 0; i < n; ++i) values[i] = d.annotations[order[i]];
    std::copy(values.begin(), values.end(), d.annotations.begin());
    if (d.isNull.empty()) continue;
    for (std::size_t i = 0; i < n; ++i) nulls[i] = d.isNull[order[i]];
    for (std::size_t i = 0; i < n; ++i) d.isNull[i] = nulls[i];
  }
  if (params_.debug != 0) {
    std::fprintf(stderr, "reorder annotations by order of ");
    for (std::size_t i = 0; i < n; ++i) std::fprintf(stderr, "%s(%f) ", annotations_[i].c_str(), sigmas_[i]);
    std::fprintf(stderr, "\n");
  }
}

// Undoes the scaling in place, so it must run only once per call: 1.5 with sigma 2 and mean 10
// becomes 13. A value that was missing comes back as noise around the mean, not as NaN.
void VarCal::denormalize(const std::vector<VariantDatum*>& data) const {
  for (VariantDatum* d : data)
    for (std::size_t j = 0; j < d->annotations.size() && j < means_.size(); ++j)
      d->annotations[j] = d->annotations[j] * sigmas_[j] + means_[j];
}

}  // namespace varcal
