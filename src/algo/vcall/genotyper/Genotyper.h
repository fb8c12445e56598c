// Genotyper.h: the pileup caller of small germline variants. SNPs are
// genotyped from the bases piled up at each position, indels by scoring the
// reads against the reference and candidate indel haplotypes with the
// pair-HMM; registered as "Genotyper".
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"

class BaseLikelihoodTable;
namespace pairhmm {
class PairHMM;
}

// Options are parsed by the constructor (std::invalid_argument on bad ones),
// which builds the pair-HMM too; init builds the base-likelihood table. Both
// are shared by every engine afterwards.
class Genotyper : public VariantCallAlgo {
 public:
  class Engine;

  // What every engine copies.
  struct Param {
    static constexpr std::int32_t kSnp = 1;
    static constexpr std::int32_t kIndel = 2;
    std::int32_t varTypes = kSnp;
    // Also the minimum mapping quality of the reads scored for indels.
    std::int32_t minBaseQual = 17;
    std::int32_t ploidy = 2;
    // Unmapped, secondary, QC-fail, duplicate and the read-status bits of a
    // bad mate and of a missing mapping quality.
    std::uint32_t readFlagMask = 0x50704;
    // Unmapped, QC-fail and no mapping quality: read_flag_mask cannot pass them.
    std::uint32_t lockedFlagBits = 0x40204;
    const pairhmm::PairHMM* hmm = nullptr;
    const BaseLikelihoodTable* table = nullptr;
  };

  // argv[0] is the algorithm name, then the segment's words.
  Genotyper(AlgoContext* context, int argc, char** argv);
  ~Genotyper() override;

  // The header and outputs (VariantCallAlgo::init), then the likelihood table.
  void init() override;

  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  const Param& param() const { return param_; }

 private:

  Param param_;
  std::unique_ptr<pairhmm::PairHMM> hmm_;
  std::unique_ptr<BaseLikelihoodTable> table_;
};
