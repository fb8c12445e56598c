// DARAreded.h: joint genotyping of the gVCF files of many samples into one
// multi-sample VCF; registered as "DARAreded".
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"

class VCFCache;

// Options are parsed by the constructor (std::invalid_argument on bad ones);
// init opens every input, merges their headers into the output header and
// fills the lists below, which the engines then read without locks.
class DARAreded : public VariantCallAlgo {
 public:
  class Engine;

  struct Param {
    std::int32_t maxAltAlleles = 100;  // 0: never prune
    // Shortest shared BNDHAP sequence for two breakend alleles to merge.
    std::int32_t minBndOverlap = 20;
    bool uniquifySamples = false;
  };

  // argv[0] is the algorithm name, then the segment's words.
  DARAreded(AlgoContext* context, int argc, char** argv);
  ~DARAreded() override;

  void init() override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  void addProperties(RunProperties& properties) override;

  // Opens the inputs (in parallel chunks on the pool), checks that each is a
  // gVCF of the reference's contigs, merges their headers into `header` in
  // input order and fills caches, sampleMaps and ploidies; then the duplicate
  // sample check, the header edits and the annotation keys of the output.
  void mergeVCFHeaders();

  Param param;
  std::vector<std::string> inputs;       // in command-line order; repeats stay
  std::vector<std::string> annotations;  // the items of every --annotation
  // Per input, the merged sample index of each of its sample columns.
  std::vector<std::vector<std::int32_t>> sampleMaps;
  std::vector<std::unique_ptr<VCFCache>> caches;  // one per input
  std::vector<std::int32_t> ploidies;             // per merged sample

 private:
  // Raises the soft open-file limit to what the readers of every engine
  // need; std::runtime_error when the hard limit is lower.
  void reserveFileDescriptors() const;

};
