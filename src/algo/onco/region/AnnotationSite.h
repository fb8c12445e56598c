// AnnotationSite.h: what a tumor-normal caller hands its annotators about one
// record's site, the same for every caller: the site's alleles and reads, the
// engine's reference window and sample columns, its header and context.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/vcf/Allele.h"

class AlgoContext;
class VCFHeader;
struct ReadClip;

namespace onco {

// Borrowed for one record's annotation.
struct AnnotationSite {
  std::uint32_t position = 0;                // 0-based
  const Allele* ref = nullptr;               // the site REF as the record's alleles see it
  std::vector<Allele>* alts = nullptr;       // the site's ALTs; a dropped one has length 0
  const std::vector<ReadClip>* reads = nullptr;
  std::uint32_t refStart = 0, refEnd = 0;    // the engine's reference window
  const std::vector<char>* refBases = nullptr;
  const std::vector<std::string>* samples = nullptr;  // output samples, tumor first
  const std::vector<std::int32_t>* inputIndexOfSample = nullptr;
  const std::vector<std::int32_t>* sampleOfInputIndex = nullptr;
  const VCFHeader* header = nullptr;
  const AlgoContext* context = nullptr;
  std::int32_t tumorSample = 0;
  std::int32_t normalSample = -1;  // -1: tumor only
};

}  // namespace onco
