// IndelModel.h: the pair-HMM model of the pileup genotyper's indel calls. A
// read without insertion and deletion qualities gets gap penalties from the
// homopolymer runs of its bases; rows are left as computed.
#pragma once
#include "algo/pairhmm/PairHMM.h"

#include <cstdint>
#include <vector>

namespace pairhmm {

class IndelModel final : public PairHMM::Model {
 public:
  IndelModel(int gapOpen, int gapContinuation);
  ~IndelModel() override;

  // Keys indelGOP and indelGCP. A new indelGOP does not rebuild gapPenalties,
  // which keep the constructor's value.
  bool setParams(const PairHMM::Params& params) override;
  void prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
  void adjustLikelihoods(const ReadClip& clip, double* row, int nHaps, int refIndex) const override;

  // Gap-open Phred penalty by homopolymer run length (runs of 19 or more use
  // the last entry).
  std::vector<uint8_t> gapPenalties;
  uint8_t indelGOP;
  uint8_t indelGCP;
};

}  // namespace pairhmm
