// Segment.h: one piece of a signal under circular binary segmentation: its
// probe range, a working copy of its values, the parameters it is tested
// with, and the arc statistics and permutation tests that decide its splits.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace cnv {

class Segments;

// The parameters of the segmentation; every segment carries a copy of its
// owner's.
struct CbsParameters {
  int minWidth = 2;                // shortest arc
  double alpha = 0.01;             // significance level
  int nperm = 10000;               // permutations per test
  std::string pMethod = "hybrid";  // "hybrid" allows hybrid mode; anything else is brute force
  int kmax = 25;                   // longest short arc in hybrid mode
  int nmin = 200;                  // hybrid mode above this many probes
  double eta = 0.05;               // early-stopping error of the boundary
  double trim = 0.025;             // trimming fraction of the trimmed SD
  double undoPrune = 0.05;         // tolerance of the "prune" undo rule
  int undoSD = 3;                  // threshold of the "sdundo" undo rule, in trimmed SDs
};

// Probe indices are absolute indices into the owner's working signal; the
// owner must outlive the segment. Not for concurrent use: the permutation
// tests draw from the process-wide generator.
class Segment {
 public:
  // Over [start, end); values copied from the owner's working signal.
  Segment(std::string name, int start, int end, const Segments* owner);
  // Over [start, end) with the given values (end - start of them).
  Segment(std::string name, int start, int end, const Segments* owner, std::vector<double> values);
  // Name, owner and parameters of `other`, over [start, end), values from the owner.
  Segment(const Segment& other, int start, int end);
  // The owner and its parameters; no range, no values.
  explicit Segment(const Segments* owner);
  Segment(const Segment&) = default;
  Segment& operator=(const Segment&) = default;

  // Re-reads the owner's signal when the start moves or the end grows;
  // otherwise keeps the first end - start current (maybe centred) values.
  void resize(int newStart, int newEnd);
  // Throws std::invalid_argument outside [start, end) or without values.
  double valueAt(int index) const;

  // Centres the values on their mean, sets tss, and chooses hybrid mode.
  void centre();
  // The best arc of the centred values as a new segment whose statistic is
  // the arc's; an empty range when all partial sums are equal.
  std::unique_ptr<Segment> findMaxArc() const;
  double maxArcStatistic() const;
  // The best statistic over arcs (or complements) of kmax or fewer values.
  // Falls back to maxArcStatistic when count < kmax (no whole block).
  double maxShortArcStatistic(int kmax) const;
  // Copies count values from `source` (unless null), then shuffles them.
  void permute(const double* source);
  // Two-sample permutation p-value of the first nLeft against the next
  // nRight of `data`; 1 when either side holds one value.
  double tPermutationPValue(int nLeft, int nRight, const double* data) const;

  std::string name;
  const Segments* owner = nullptr;
  int start = 0;
  int end = 0;
  int count = 0;
  double statistic = -1;
  double tss = 0;
  std::vector<double> values;
  double mean = 0;
  double sum = 0;     // scratch of the "prune" rule
  double median = 0;  // scratch of the "sdundo" rule
  CbsParameters params;
  bool hybrid = false;
  double delta = 0;
  int ngrid = 100;
  double tol = 1e-6;
  int call = 0;  // -1 loss, 0 neutral, +1 gain
};

using SegmentList = std::vector<std::unique_ptr<Segment>>;

// Decides whether `seg` holds a change of level and splits it, recursively;
// returns the leaf segments left to right (seg itself, resized, is the first).
SegmentList splitSegment(std::unique_ptr<Segment> seg);

// The analytic tail probability of the maximal statistic's root b over m
// probes in hybrid mode.
double tailProbability(double b, double delta, int ngrid, int m, double tol);

}  // namespace cnv
