// SampleBinding.cpp: binding the tumor and normal samples to SM tags.
#include "algo/onco/common/SampleBinding.h"

#include <stdexcept>

#include "readdata/header/ReadGroup.h"

namespace onco {

SampleBinding bindSamples(const std::string& algoName, const std::vector<ReadGroup>& readGroups,
                          const std::string& tumorSample, const std::string& normalSample,
                          bool detectPon) {
  SampleBinding b{tumorSample, normalSample, -1, -1};
  bool leftOver = false;
  for (const ReadGroup& group : readGroups) {
    // A read group without SM has no sample index: it can never be bound, and
    // its reads would belong to neither sample.
    if (group.sample == nullptr || group.sampleIndex < 0) {
      leftOver = true;
      continue;
    }
    if (group.sampleIndex == b.tumorIndex || group.sampleIndex == b.normalIndex) continue;
    if (detectPon || b.tumorSample == group.sample) {
      if (b.tumorIndex >= 0) throw std::invalid_argument(algoName + ": multiple tumor sample id");
      b.tumorIndex = group.sampleIndex;
      if (detectPon) b.tumorSample = group.sample;
    } else if (!b.normalSample.empty() && b.normalSample == group.sample) {
      if (b.normalIndex >= 0) throw std::invalid_argument(algoName + ": multiple normal sample id");
      b.normalIndex = group.sampleIndex;
    } else {
      leftOver = true;
    }
  }
  if (b.tumorIndex < 0)
    throw std::invalid_argument(algoName + ": tumor sample SM tag \"" + b.tumorSample +
                                "\" is not present in the bam file");
  if (!b.normalSample.empty() && b.normalIndex < 0)
    throw std::invalid_argument(algoName + ": normal sample SM tag \"" + b.normalSample +
                                "\" is not present in the bam file");
  if (leftOver)
    throw std::invalid_argument(algoName + ": the input bam file has SM tags that are not being used");
  return b;
}

}  // namespace onco
