// HaploModel.h: the pair-HMM model of the haplotype callers. Qualities are
// capped and thresholded, gap penalties are lowered in tandem repeats (the PCR
// indel error model), and finished rows are floored and reads that no
// haplotype explains are marked.
#pragma once
#include "algo/pairhmm/PairHMM.h"

#include <cstdint>
#include <vector>

namespace pairhmm {

class HaploModel final : public PairHMM::Model {
 public:
  // The PCR indel model index 0..3 (NONE, HOSTILE, AGGRESSIVE, CONSERVATIVE)
  // is the rate of the PCR gap-penalty table.
  explicit HaploModel(int pcrIndelModel);
  ~HaploModel() override;

  // The keys are the field names below.
  bool setParams(const PairHMM::Params& params) override;
  void prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
  // Floors every entry at the best non-reference entry plus log10MismapRate,
  // and writes NaN into entry 0 of a read that no haplotype explains within
  // the allowed errors (when filterPoorlyModeledRead is set).
  void adjustLikelihoods(const ReadClip& clip, double* row, int nHaps, int refIndex) const override;

  // The gap-open cap by tandem-repeat count 0..20: empty for a rate of 0 or less.
  static std::vector<uint8_t> pcrGapTable(double rate);
  // The repeat count at the boundary after position i (< len - 1) of `bases`:
  // copies of the shortest unit of up to 8 bases that repeats after it, plus
  // the copies of that unit that end at i.
  static int tandemRepeatCount(const char* bases, int len, int i);

  int32_t pcrIndelModel;
  double pcrErrorRate;
  std::vector<uint8_t> pcrGapPenalties;
  uint8_t insQualCap = 255;
  uint8_t delQualCap = 255;
  uint8_t constantGCP = 10;
  uint8_t mapQualCap = 0;  // 0: the read's mapping quality caps its base qualities
  uint8_t baseQualThresh = 18;
  double log10MismapRate = -4.5;
  double maxErrorRatePerBase = 0.02;
  double maxErrorsForRead = 2;
  double log10QualPerBase = -4;
  int32_t filterPoorlyModeledRead = 1;
};

}  // namespace pairhmm
