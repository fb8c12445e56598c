// CNVClose.cpp: CNV's close: the coverage file, and panel-of-normals creation
// from the counts (filters, a quality-control pass that drops suspicious
// samples, the final decomposition and the panel file).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "algo/cnv/CNV.h"
#include "algo/cnv/counts/TargetWeightMatrix.h"
#include "algo/cnv/counts/TextFiles.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "algo/cnv/panel/PanelOfNormalsFile.h"
#include "algo/cnv/panel/PanelPreparation.h"
#include "algo/cnv/panel/SuspiciousSamples.h"
#include "algo/cnv/panel/TangentResult.h"

namespace cnv {

namespace {

// Exactly 3 samples and 5 targets still pass. It runs on the counts and on the filtered copies
// made from them, since either filter can shrink a matrix too far.
void checkSize(const TargetWeightMatrix& m) {
  if (m.cols() < 3) {
    std::fprintf(stderr, "Only %d samples left after filtering.\n", m.cols());
    throw std::runtime_error("Not enough samples left to create Panel of Normals. Exiting...\n");
  }
  if (m.rows() < 5) {
    std::fprintf(stderr, "Only %d target probes left after filtering.\n", m.rows());
    throw std::runtime_error("Not enough target probes left to create Panel of Normals. Exiting...\n");
  }
}

// Tangent normals of `counts` against `panel`, its rows first put in the
// order of the panel's decomposed matrix.
std::unique_ptr<TangentResult> tangentOf(const TargetWeightMatrix& counts, const TargetWeightMatrix& decomposed,
                                         const PanelOfNormals& panel) {
  // Aligning changes the matrix, and the caller still needs its counts in their own row order, so
  // a copy is aligned.
  TargetWeightMatrix aligned(counts);
  aligned.alignTargets(decomposed.targets());
  return tangentNormalize(aligned, panel);
}

// Column totals summed as whole numbers, each partial sum cut toward zero.
std::int64_t columnTotal(const TargetWeightMatrix& m, int c) {
  std::int64_t total = 0;
  // Whole counts add up exactly; fractional values lose their fraction at each step: 1.5 and 1.5
  // give 1, then 2.
  for (int r = 0; r < m.rows(); ++r) total = static_cast<std::int64_t>(static_cast<double>(total) + m.get(r, c));
  return total;
}

}  // namespace

void CNV::close() {
  // Both exist when reads were counted and a coverage file was given too. countsView_ then points
  // to counts_, so the file written below holds the appended columns as well.
  if (loadedCoverage_ && counts_) {
    counts_->appendSamples(*loadedCoverage_);
    sampleList_ = counts_->sampleNames();
  }
  TargetWeightMatrix& counts = *countsView_;
  // Written before any filtering or scaling, so the coverage file keeps every sample and target
  // with its plain counts.
  writeReadCounts(counts, targetWeightsPath_);

  if (createPon_) {
    // The loaded coverage must not change under the caller: work on a copy.
    if (!counts_) {
      counts_ = std::make_unique<TargetWeightMatrix>(counts);
      countsView_ = counts_.get();
    }
    // Must come before the division below, where a column total of zero would be the divisor.
    dropEmptySamples();
    TargetWeightMatrix& m = *counts_;
    for (int c = 0; c < m.cols(); ++c) {
      // Single precision, as panels have always been normalised.
      const double total = static_cast<double>(static_cast<float>(columnTotal(m, c)));
      // Turns counts into shares of the sample's total, so samples of different depth compare: 30
      // and 70 become 0.3 and 0.7.
      for (int r = 0; r < m.rows(); ++r) m.set(r, c, m.get(r, c) / total);
    }
    createPanelOfNormals();
  } else if (!createCoverage_) {
    // callCopyNumber reorders and divides the rows in place, so it gets its own copy.
    TargetWeightMatrix sample(counts);
    callCopyNumber(sample);
  }
  // Entries of targetList_ can point into the panel or the loaded coverage, so the list must not
  // be read once these are released.
  panel_.reset();
  counts_.reset();
  countsView_ = nullptr;
  loadedCoverage_.reset();
}

void CNV::dropEmptySamples() {
  TargetWeightMatrix& m = *counts_;
  // Runs from the last column down, so a removal shifts only columns already checked.
  for (int c = m.cols() - 1; c >= 0; --c)
    if (columnTotal(m, c) == 0) {
      std::fprintf(stderr, "Sample %s has no reads on the targets; it is left out of the Panel of Normals.\n",
                   m.sampleNames()[static_cast<std::size_t>(c)].c_str());
      m.removeColumn(c);
    }
  sampleList_ = m.sampleNames();
}

void CNV::createPanelOfNormals() {
  TargetWeightMatrix& counts = *counts_;
  // At most 20, and no more than either side of the matrix: 12 samples over 5000 targets give 12.
  const int qcEigenSamples = std::min({20, counts.cols(), counts.rows()});
  // Factor i belongs to row i of the filtered counts. callCopyNumber pairs them by position, so
  // the rows must keep this order until the panel is saved.
  std::vector<double> factors = filterLowMedianTargets(counts, minMedianTargetPercentile_, debugLevel_);
  checkSize(counts);
  std::vector<NamedInterval> rawTargets;
  for (const NamedInterval* t : targetList_) rawTargets.push_back(*t);

  // Each call starts from a fresh copy of the counts, so the second pass filters anew without the
  // samples the first one rejected.
  auto prepared = [&] {
    checkSize(counts);  // the quality-control pass may have left too few samples
    auto qc = std::make_unique<TargetWeightMatrix>(counts);
    preparePanel(*qc, maxZeroSamplePercentile_, maxZeroTargetPercentile_, outlierMedianSamplePercentile_,
                 truncatePercentile_, debugLevel_);
    checkSize(*qc);
    return qc;
  };

  if (!noQc_) {
    std::unique_ptr<TargetWeightMatrix> qc = prepared();
    std::fprintf(stderr, "Starting QC with %d eigen-samples.\n", qcEigenSamples);
    std::unique_ptr<PanelOfNormals> panel = cnv::createPanelOfNormals(*qc, qcEigenSamples);
    std::fprintf(stderr, "SVD is done. Starting to apply PoN to calculate tangent normals.\n");
    // The counts are projected, not the prepared copy, so samples that preparation filtered out
    // are still judged.
    std::unique_ptr<TangentResult> tangent = tangentOf(counts, *qc, *panel);
    panel->targetVariances = tangent->tangentNormals.rowDeviations(true);
    std::fprintf(stderr,
                 "Tangent normals and target variances are calculated.\nStarting to identify suspicious samples.\n");
    panel->targetFactors = factors;
    panel->rawTargets = rawTargets;
    if (debugLevel_ != 0) {
      // Copied before the removals below, so the dumped QC panel still shows the suspicious
      // samples.
      panel->logNormals = std::make_unique<TargetWeightMatrix>(*qc);
      panel->fntControlMatrix = std::make_unique<TargetWeightMatrix>(counts);
    }
    std::vector<std::string> suspicious = findSuspiciousSamples(*tangent);
    if (!suspicious.empty()) {
      std::fprintf(stderr, "%u sample columns are removed.\n", static_cast<unsigned>(suspicious.size()));
      for (const std::string& name : suspicious) {
        counts.removeSample(name);
        qc->removeSample(name);
      }
      sampleList_ = counts.sampleNames();
    }
    if (debugLevel_ != 0) {
      const std::string prefix = outputPath_ + ".QC";
      std::fprintf(stderr, "Saving QC results into %s.\n", (prefix + ".*").c_str());
      writeMatrixText(*qc, prefix + ".logNorm.txt", "", {});
      writeMatrixText(counts, prefix + ".norm.txt", "", {});
      tangent->write(prefix, true);
      panel->dumpText(prefix);
    }
    // Only reports; the checkSize call inside prepared() below does the throwing, also for one or
    // two samples left.
    if (counts.cols() == 0)
      std::fprintf(stderr, "All samples are removed. No samples left to create Panel of Normals. Exiting...\n");
  }

  std::unique_ptr<TargetWeightMatrix> qc = prepared();
  panel_ = cnv::createPanelOfNormals(*qc, numEigenSamples_);
  std::fprintf(stderr, "SVD is done with %d eigen-samples. Starting to apply PoN to calculate tangent normals.\n",
               panel_->numEigenSamples);
  std::unique_ptr<TangentResult> tangent = tangentOf(counts, *qc, *panel_);
  std::fprintf(stderr, "Calculating target variances.\n");
  panel_->targetVariances = tangent->tangentNormals.rowDeviations(false);
  // Moved only now, because tangentOf above still reads its targets.
  panel_->logNormals = std::move(qc);
  panel_->fntControlMatrix = std::make_unique<TargetWeightMatrix>(counts);
  panel_->targetFactors = std::move(factors);
  panel_->rawTargets = std::move(rawTargets);
  std::fprintf(stderr, "Saving panel of normals to %s.\n", outputPath_.c_str());
  if (debugLevel_ != 0) {
    panel_->dumpText(outputPath_);
    tangent->write(outputPath_, true);
  }
  // Saved last, so a failure in any step above comes before the panel file is written.
  savePanelOfNormals(*panel_, outputPath_);
}

}  // namespace cnv
