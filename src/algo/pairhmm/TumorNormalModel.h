// TumorNormalModel.h: the pair-HMM model of the tumor-normal callers: one
// HaploModel for the reads of the normal sample and one for all other reads.
#pragma once
#include "algo/pairhmm/HaploModel.h"

namespace pairhmm {

class TumorNormalModel final : public PairHMM::Model {
 public:
  // Both models as HaploModel(pcrIndelModel); the normal one caps base
  // qualities at mapping quality 60.
  TumorNormalModel(int pcrIndelModel, int normalSample);
  ~TumorNormalModel() override;

  // Keys prefixed "normal:" or "tumor:" go to that model alone, others to
  // both; for one target key the later key in byte order wins. The normal
  // model is only set when the tumor model took every value.
  bool setParams(const PairHMM::Params& params) override;
  void prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
  void adjustLikelihoods(const ReadClip& clip, double* row, int nHaps, int refIndex) const override;

  // The model of the clip's read, by the sample of its read group.
  const HaploModel& modelFor(const ReadClip& clip) const;

  int32_t normalSample;
  HaploModel tumorModel;
  HaploModel normalModel;
};

}  // namespace pairhmm
