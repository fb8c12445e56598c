// TumorNormalModel.cpp: routing reads to the normal or the tumor HaploModel.
#include "algo/pairhmm/TumorNormalModel.h"

#include "readdata/header/ReadGroup.h"
#include "readdata/reads/ReadClip.h"

#include <cstring>

namespace pairhmm {

// Holds two HaploModels and passes the per-read calls to one of them. modelFor picks by the sample
// of the clip's read group, so prepareRead and adjustLikelihoods reach the same model for the same
// clip.
TumorNormalModel::TumorNormalModel(int pcrIndelModel, int normalSample)
    : normalSample(normalSample), tumorModel(pcrIndelModel), normalModel(pcrIndelModel) {
  normalModel.setParams({{"mapQualCap", 60}});
}

TumorNormalModel::~TumorNormalModel() = default;

bool TumorNormalModel::setParams(const PairHMM::Params& params) {
  static constexpr char kNormal[] = "normal:";
  static constexpr char kTumor[] = "tumor:";
  PairHMM::Params normal, tumor;
  for (const auto& [key, value] : params) {
    // sizeof counts the closing NUL, hence the - 1. With "mapQualCap" at 50 and
    // "normal:mapQualCap" at 20, the prefixed key comes later and leaves the normal model at 20,
    // the tumor model at 50.
    if (key.compare(0, sizeof kNormal - 1, kNormal) == 0) {
      normal[key.substr(sizeof kNormal - 1)] = value;
    } else if (key.compare(0, sizeof kTumor - 1, kTumor) == 0) {
      tumor[key.substr(sizeof kTumor - 1)] = value;
    } else {
      normal[key] = value;
      tumor[key] = value;
    }
  }
  return tumorModel.setParams(tumor) && normalModel.setParams(normal);
}

const HaploModel& TumorNormalModel::modelFor(const ReadClip& clip) const {
  const ReadGroup* group = clip.read->readGroup;
  // A read without a group counts as sample -1, which selects the tumor model unless normalSample
  // is itself -1.
  int sample = group ? group->sampleIndex : -1;
  return sample == normalSample ? normalModel : tumorModel;
}

void TumorNormalModel::prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const {
  modelFor(clip).prepareRead(clip, engine, debug);
}

void TumorNormalModel::adjustLikelihoods(const ReadClip& clip, double* row, int nHaps, int refIndex) const {
  modelFor(clip).adjustLikelihoods(clip, row, nHaps, refIndex);
}

}  // namespace pairhmm
