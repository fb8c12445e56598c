// SampleBinding.h: which input sample is the tumor and which the normal, as the
// tumor-normal callers bind them from the SM tags of the merged input header.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class ReadGroup;

namespace onco {

// A value: the callers copy it into their parameter block once at start-up.
struct SampleBinding {
  std::string tumorSample;   // with `detectPon`, the SM text of the bound sample
  std::string normalSample;  // empty: tumor-only calling
  std::int32_t tumorIndex = -1;   // input sample index; always set after binding
  std::int32_t normalIndex = -1;  // -1 in tumor-only mode
};

// Walks the read groups in header order; read groups of a sample bound already
// are skipped, so several read groups of one sample bind it once. With
// `detectPon` the first sample is the tumor, whatever `tumorSample` says, and a
// second sample is an error. Otherwise SM texts are matched against the names.
// A read group without SM counts as a sample matching neither name.
// Throws std::invalid_argument whose text is `algoName` followed by
// ": multiple tumor sample id", ": multiple normal sample id",
// ": tumor sample SM tag \"<name>\" is not present in the bam file" (likewise
// for the normal) or ": the input bam file has SM tags that are not being used",
// the checks after the walk in that order.
SampleBinding bindSamples(const std::string& algoName, const std::vector<ReadGroup>& readGroups,
                          const std::string& tumorSample, const std::string& normalSample,
                          bool detectPon);

// Help lines under the callers' sample options: what binding needs of them.
inline constexpr char kTumorSampleNote[] = "(required: the SM of the tumor's read groups)";
inline constexpr char kDetectPonNote[] = "(the input's one sample is the tumor: no --tumor_sample)";
inline constexpr char kNormalSampleNote[] = "(required when the input holds a normal sample)";

}  // namespace onco
