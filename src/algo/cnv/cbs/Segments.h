// Segments.h: a signal of one value per target probe, prepared and cut into
// segments by circular binary segmentation, the gain/loss/neutral call of each
// segment, and the segment file that hands them to the tumor-normal modeller.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/math/MTRandom.h"
#include "readdata/ref/Interval.h"

namespace cnv {

struct CnvSegment;

// Life cycle: construct, setParameters, prepare, segment, callSegments,
// writeSegmentFile. The targets and the caller's signal are not owned and
// must outlive the object. One thread uses an object; objects on different
// threads segment side by side, each drawing from its own generator.
class Segments {
 public:
  Segments() = default;
  // One probe per target; a non-null `signal` (targets.size() values) is
  // copied into the working signal.
  Segments(std::vector<const NamedInterval*> targets, const double* signal);
  virtual ~Segments();
  Segments(const Segments&) = delete;
  Segments& operator=(const Segments&) = delete;

  // undoSD is truncated to whole standard deviations.
  void setParameters(int minWidth, double alpha, int nperm, int kmax, int nmin, double eta, double trim,
                     std::string undoSplits, double undoPrune, double undoSD);

  // Log transform (optional), contig runs, outlier smoothing (optional), the
  // trimmed SD, and the stopping boundary of the parameters. Once.
  void prepare(bool smooth, bool logTransform);
  // Drops the probes whose values are not positive, then takes log2.
  void logTransform();
  void smoothOutliers();
  // Trimmed standard deviation of consecutive differences; a negative
  // fraction means the `trim` parameter. 0 for fewer than two probes.
  double trimmedSD(double trimFraction = -1) const;

  // Segments every contig run (in name order, so the draws follow the
  // names), undoes weak splits as `undoSplits` says, appends the segments in
  // signal order and gives each its mean. Every probe lands in one segment.
  void segment();
  void undoByPrune(SegmentList& list) const;
  void undoBySD(SegmentList& list) const;

  // neutralBound: log2 bound of the segments pooled as neutral (one-sided);
  // keepFactor: standard deviations of the pool's outlier filter.
  void callSegments(double neutralBound, double keepFactor);
  // Throws std::runtime_error when the file cannot be written.
  void writeSegmentFile(const std::string& path, const std::string& sampleName,
                        const std::vector<std::string>& contigNames) const;

  void mergeNeutralNeighbours();
  // Replaces the segments by one per record over its site range.
  void setSegments(const std::vector<CnvSegment>& records);

  int numProbes = 0;
  std::vector<const NamedInterval*> targets;
  const double* signal = nullptr;
  std::vector<double> workingSignal;
  std::string algoName = "CNV";
  CbsParameters params;
  int outlierSDScale = 4;
  int smoothSDScale = 2;
  int smoothRegion = 10;
  double trimmedSDValue = 0;
  std::string undoSplits;
  SegmentList segments;
  std::vector<std::pair<std::string, int>> contigRuns;
  // Not 0: the segmentation's progress on stderr (2: each permutation test's end too).
  int debugLevel = 0;
  // The permutations' generator, reseeded with 25 by every segment() call:
  // the draws of a segmentation never depend on what ran before it.
  mutable MTRandom random{25};
};

// Reads a segment file written for `sampleName` over the same targets, with
// values from `signal`. Throws std::invalid_argument when the file cannot be
// opened and std::runtime_error on an ill-formed line, another sample's name
// or segments that do not fall on the targets.
std::unique_ptr<Segments> readSegmentFile(const std::string& sampleName, const std::string& path,
                                          const std::vector<const NamedInterval*>& targets, const double* signal);

}  // namespace cnv
