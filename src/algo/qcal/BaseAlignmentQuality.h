// BaseAlignmentQuality.h: the base alignment quality (BAQ) of read bases: the
// posterior probability that each base is aligned where the read says, from a
// banded glocal pair HMM run forward and backward over a reference window.
#pragma once
#include <cstdint>
#include <vector>

// One per counting thread: keeps its matrices between reads, so a thread stops
// allocating once it has seen its longest read. Not thread-safe.
class BaseAlignmentQuality {
 public:
  // Gap open 1e-4 (Phred 40), gap extension 0.1, band width 7.
  BaseAlignmentQuality();

  // Aligns the read `query` (qualities `quals`, any value 0-255) to the whole of
  // `ref` and, for every read base i, writes the most probable state into
  // state[i] (reference offset << 2, then 0 for a match or 1 for an insertion)
  // and the Phred value of that state's posterior probability, capped at 99
  // when above 100, into baq[i]. Letters other than A, C, G, T (either case)
  // match anything. Returns false, leaving the outputs alone, when either
  // sequence is empty.
  bool compute(const char* ref, int refLength, const char* query, const std::uint8_t* quals,
               int queryLength, std::int32_t* state, std::uint8_t* baq);

  // The same in steps, for callers that need the last bases only: start runs
  // the forward pass (false for an empty sequence), then finishDownTo(first)
  // writes state and baq of the read bases first .. queryLength - 1, going on
  // from where an earlier call stopped. The sequences and qualities must stay
  // unchanged until the last finishDownTo.
  bool start(const char* ref, int refLength, const char* query, const std::uint8_t* quals, int queryLength);
  // Whether the band of such an alignment holds at most kMaxCells cells:
  // compute and start refuse (return false for) one that does not.
  static bool fits(int refLength, int queryLength);
  void finishDownTo(int first, std::int32_t* state, std::uint8_t* baq);

  static constexpr double kGapOpen = 1e-4;
  static constexpr double kGapExtension = 0.1;
  static constexpr int kBandWidth = 7;
  static constexpr int kLowestQuality = 4;  // emission error floor, and the lowest BAQ used
  // The band spans the difference of the two lengths: a read whose length and
  // reference span differ by tens of thousands of bases would need tens of
  // GB for its six matrices (48 bytes a cell); this many take 12 GB.
  static constexpr std::int64_t kMaxCells = std::int64_t{1} << 28;

 private:
  // For quality q: {probability of one given mismatching base, of a match}.
  struct Emission {
    double mismatch;
    double match;
  };
  Emission emission_[256];
  // The alignment under way: its sequences, band and transitions.
  const char* query_ = nullptr;
  const std::uint8_t* quals_ = nullptr;
  int lr_ = 0, lq_ = 0, bw_ = 0, width_ = 0;
  int nextRow_ = 0;  // the next row (1-based read base) finishDownTo completes
  double sM_ = 0, sI_ = 0, mm_ = 0, mi_ = 0, md_ = 0, im_ = 0, ii_ = 0, dm_ = 0, dd_ = 0;
  // Per state, rows of band + 2 columns (a zero guard on either side), one
  // row per read base; forward and backward.
  std::vector<double> fM_, fI_, fD_, bM_, bI_, bD_;
  std::vector<double> scale_;
  std::vector<std::int8_t> refCodes_;  // 0-3, 4 for anything else
};
