// ACNVModeller.cpp: joint fits, similar-segment merging and the three output
// files of the tumor's segment model.
#include "algo/cnv/modeller/ACNVModeller.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/cbs/Segments.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"

namespace cnv {

// For t = 2, interval widths of 0.1 and modes 0.15 apart, 0.2 > 0.15 and the two are similar. The
// comparison is strict, so equal modes with zero-width intervals are not.
bool isSimilarPosterior(double t, const Posterior& a, const Posterior& b) {
  if (std::isnan(a.mode) || std::isnan(b.mode)) return true;
  const double delta = std::fabs(a.mode - b.mode);
  return t * (a.hi - a.lo) > delta || t * (b.hi - b.lo) > delta;
}

Posterior combinePosteriors(const Posterior& a, const Posterior& b) {
  // When both modes are NaN this test fails and the next one returns a, so the result stays NaN.
  if (std::isnan(a.mode) && !std::isnan(b.mode)) return b;
  if (std::isnan(b.mode)) return a;
  // Half the interval width serves as the standard deviation, and each side weighs 1 / sd^2. Modes
  // 1.0 and 1.2 with widths 0.2 and 0.4 give sds 0.1 and 0.2, weights 100 and 25, w = 0.008, a
  // mode of 130 * 0.008 = 1.04 and a half-width of about 0.089, narrower than either input.
  const double sa = (a.hi - a.lo) / 2, sb = (b.hi - b.lo) / 2;
  const double w = 1 / (1 / (sa * sa) + 1 / (sb * sb));
  Posterior out = a;
  out.mode = (a.mode / (sa * sa) + b.mode / (sb * sb)) * w;
  out.lo = out.mode - std::sqrt(w);
  out.hi = out.mode + std::sqrt(w);
  return out;
}

// Only stores its arguments. The posterior vectors stay empty until fit or setPosteriors fills
// them, and mergeSimilarSegments needs them filled unless there are no segments.
ACNVModeller::ACNVModeller(std::vector<CnvSegment> segments, AllelicFraction& af, int numCopyRatioSamples,
                           int numCopyRatioBurnIn, int numAlleleFractionSamples, int numAlleleFractionBurnIn)
    : segments_(std::move(segments)),
      allelicFraction_(af),
      numCopyRatioSamples_(numCopyRatioSamples),
      numCopyRatioBurnIn_(numCopyRatioBurnIn),
      numAlleleFractionSamples_(numAlleleFractionSamples),
      numAlleleFractionBurnIn_(numAlleleFractionBurnIn) {}

ACNVModeller::~ACNVModeller() = default;

// Both vectors need one entry per segment, in segment order, because the merge pass indexes them
// with the segment's index.
void ACNVModeller::setPosteriors(std::vector<Posterior> copyRatio, std::vector<Posterior> minorFraction) {
  copyRatioPosteriors_ = std::move(copyRatio);
  minorFractionPosteriors_ = std::move(minorFraction);
}

// Refits everything from the current segments_, so it can be called again after a merge. The
// posteriors it stores replace any combined ones left by mergeSimilarSegments.
void ACNVModeller::fit() {
  ++fits_;
  if (!allelicFraction_.snpSegments) allelicFraction_.snpSegments = std::make_unique<Segments>();
  Segments& snp = *allelicFraction_.snpSegments;
  // A merge changes segments_, so the SNP segmentation is rebuilt here, ahead of the
  // allele-fraction initialize that depends on it.
  snp.setSegments(segments_);
  random_.setSeed(42);
  copyRatioModeller_.initialize(segments_);
  alleleFractionModeller_.initialize(segments_, allelicFraction_);
  copyRatioModeller_.run(random_, numCopyRatioSamples_, numCopyRatioBurnIn_);
  // Seeding again makes the allele-fraction chain independent of how many random numbers the
  // copy-ratio chain used up.
  random_.setSeed(42);
  alleleFractionModeller_.run(random_, numAlleleFractionSamples_, numAlleleFractionBurnIn_);
  copyRatioPosteriors_ = copyRatioModeller_.getMeanPosteriors(0.05);
  minorFractionPosteriors_ = alleleFractionModeller_.getMinorFractionPosteriors(0.05);
}

// Builds new lists and swaps them in at the end, so segments and posteriors stay aligned by index.
// The two modellers are not touched: their draws still belong to the segments of the last fit, so
// fit must run again before writeOutputs.
void ACNVModeller::mergeSimilarSegments(double tc, double ta) {
  if (segments_.empty()) return;
  std::vector<CnvSegment> outSegments{segments_[0]};
  std::vector<Posterior> outCopyRatio{copyRatioPosteriors_[0]};
  std::vector<Posterior> outMinor{minorFractionPosteriors_[0]};
  for (std::size_t i = 1; i < segments_.size(); ++i) {
    // Taken afresh on each turn, since the push_back below may reallocate the vector and leave an
    // older reference dangling.
    CnvSegment& last = outSegments.back();
    // The candidate is compared with the merged segment so far and its combined posterior, not
    // with its original left neighbour, so each merge affects the next decision. Segments on
    // different contigs are never joined. A NaN mode counts as similar, so a segment without a
    // minor fraction is judged on copy ratio alone.
    if (last.contig == segments_[i].contig && isSimilarPosterior(tc, outCopyRatio.back(), copyRatioPosteriors_[i]) &&
        isSimilarPosterior(ta, outMinor.back(), minorFractionPosteriors_[i])) {
      last = CnvSegment(last, segments_[i]);
      outCopyRatio.back() = combinePosteriors(outCopyRatio.back(), copyRatioPosteriors_[i]);
      outMinor.back() = combinePosteriors(outMinor.back(), minorFractionPosteriors_[i]);
    } else {
      outSegments.push_back(segments_[i]);
      outCopyRatio.push_back(copyRatioPosteriors_[i]);
      outMinor.push_back(minorFractionPosteriors_[i]);
    }
  }
  segments_ = std::move(outSegments);
  copyRatioPosteriors_ = std::move(outCopyRatio);
  minorFractionPosteriors_ = std::move(outMinor);
}

namespace {

// Ends with a tab because the deciles follow on the same row.
void printSummary(std::FILE* f, const Posterior& p) { std::fprintf(f, "%.8f\t%.8f\t%.8f\t", p.mode, p.lo, p.hi); }

void printParameterRow(std::FILE* f, const char* name, const Posterior& p) {
  std::fprintf(f, "%s\t", name);
  printSummary(f, p);
  for (int k = 0; k < 9; ++k) std::fprintf(f, k < 8 ? "%.8f\t\t" : "%.8f\t\n", p.deciles[k]);
}

void printParameterHeader(std::FILE* f) {
  std::fprintf(f, "Parameter\tPost_Mode\tPost_Lo Post_Hi\t");
  for (int p = 10; p <= 90; p += 10) std::fprintf(f, p < 90 ? "Post_%d\t" : "Post_%d\n", p);
}

// A non-zero result is used as an errno value for the message. The check matters because buffered
// data may reach the disk only at closing, so a full disk can first show up here.
void closeOutput(std::FILE* f, const std::string& path) {
  if (const int error = closeOutputStream(f))
    throw std::runtime_error(formatErrorMessage("Failed to close file %s: %s\n", path.c_str(), std::strerror(error)));
}

}  // namespace

// The rows come from the modellers' draws, not from the stored posteriors, so values given to
// setPosteriors or combined by a merge do not appear in the files. Draws and segments_ are matched
// by index, which holds only if the last fit used the present list.
void ACNVModeller::writeOutputs(const std::string& prefix, const std::string& sampleName) const {
  // An empty segment list writes the header lines only.
  const bool haveDraws = !segments_.empty();
  Posterior meanBias, biasVariance, afOutlier, crOutlier, variance;
  std::vector<Posterior> minor, copyRatio;
  // All summaries are computed before any file is opened, so an exception from a chain without
  // draws leaves existing output files untouched.
  if (haveDraws) {
    meanBias = alleleFractionModeller_.getMeanBiasPosterior(0.05);
    biasVariance = alleleFractionModeller_.getBiasVariancePosterior(0.05);
    afOutlier = alleleFractionModeller_.getOutlierProbabilityPosterior(0.05);
    minor = alleleFractionModeller_.getMinorFractionPosteriors(0.05);
    crOutlier = copyRatioModeller_.getOutlierProbabilityPosterior(0.05);
    copyRatio = copyRatioModeller_.getMeanPosteriors(0.05);
    variance = copyRatioModeller_.getVariancePosterior(0.05);
  }
  const std::string paths[3] = {prefix + ".seg", prefix + ".af.param", prefix + ".cr.param"};
  std::FILE* files[3];
  // All three opens are attempted before any result is checked, so every entry of the array is set
  // when the error path walks it to close the files that did open. The message names the first
  // path that failed, in the order of the array.
  for (int k = 0; k < 3; ++k) files[k] = openOutputStream(paths[k]);
  for (int k = 0; k < 3; ++k) {
    if (files[k] != nullptr) continue;
    for (std::FILE* f : files)
      if (f != nullptr) std::fclose(f);
    throw std::runtime_error("Failed to open file " + paths[k]);
  }
  std::FILE* seg = files[0];
  std::fprintf(seg,
               "Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\t"
               "Segment_Mean_Post_Lo\tSegment_Mean_Post_Hi\t");
  for (int p = 10; p <= 90; p += 10) std::fprintf(seg, "Segment_Mean_Post_%d\t", p);
  std::fprintf(seg, "MAF_Post_Mode\tMAF_Post_Lo\tMAF_Post_Hi\t");
  // The last decile of the minor fraction ends the line; the other columns end in a tab.
  for (int p = 10; p <= 90; p += 10) std::fprintf(seg, p < 90 ? "MAF_Post_%d\t" : "MAF_Post_%d\n", p);
  if (haveDraws) {
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      const CnvSegment& s = segments_[i];
      std::fprintf(seg, "%s\t%s\t%u\t%u\t%d\t%d\t", sampleName.c_str(), s.contig.c_str(), s.start, s.end,
                   s.targetCount, s.siteCount);
      printSummary(seg, copyRatio[i]);
      for (double d : copyRatio[i].deciles) std::fprintf(seg, "%.8f\t", d);
      printSummary(seg, minor[i]);
      for (int k = 0; k < 9; ++k) std::fprintf(seg, k < 8 ? "%.8f\t" : "%.8f\n", minor[i].deciles[k]);
    }
  }
  closeOutput(seg, paths[0]);

  printParameterHeader(files[1]);
  if (haveDraws) {
    printParameterRow(files[1], "MEAN_BIAS", meanBias);
    printParameterRow(files[1], "BIAS_VARIANCE", biasVariance);
    printParameterRow(files[1], "OUTLIER_PROBABILITY", afOutlier);
  }
  closeOutput(files[1], paths[1]);

  printParameterHeader(files[2]);
  if (haveDraws) {
    printParameterRow(files[2], "VARIANCE", variance);
    printParameterRow(files[2], "OUTLIER_PROBABILITY", crOutlier);
  }
  closeOutput(files[2], paths[2]);
}

}  // namespace cnv
