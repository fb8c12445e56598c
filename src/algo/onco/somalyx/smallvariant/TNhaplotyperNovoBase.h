// TNhaplotyperNovoBase.h: the small-variant detector of Somalyx as far as it
// is an algorithm: samples, resources, tables, pair-HMM, VCF header and
// output, haplotype BAM and area-info file, and the append of each shard's
// parts. Never registered: only Somalyx builds and drives it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoFiles.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoParam.h"
#include "algo/onco/common/LodPowerTable.h"
#include "algo/onco/region/TumorNormalCaller.h"

namespace pairhmm {
class PairHMM;
}
class VCFCache;

namespace onco::somalyx {

// Built on the main thread (std::invalid_argument for samples, options and
// inputs; std::runtime_error for files). After init the engines read the
// record, the tables, the caches' indexes and the pair-HMM without locks.
class TNhaplotyperNovoBase : public TumorNormalCaller {
 public:
  using Param = TNhaplotyperNovoParam;

  TNhaplotyperNovoBase(AlgoContext* context, const std::string& name, const Param& param,
                       const TNhaplotyperNovoFiles& files);
  ~TNhaplotyperNovoBase() override;

  void init() override;
  // The detector's header lines, annotation keys and sample columns.
  virtual void initHeader();

  const Param& param() const { return param_; }
  std::int32_t tumorIndex() const { return tumorIndex_; }
  std::int32_t normalIndex() const { return normalIndex_; }  // -1: no normal
  const pairhmm::PairHMM& hmm() const { return *hmm_; }
  const LodPowerTable& powerTable() const { return powerTable_; }
  const std::vector<std::unique_ptr<VCFCache>>& cosmicCaches() const { return cosmicCaches_; }
  const std::vector<std::unique_ptr<VCFCache>>& ponCaches() const { return ponCaches_; }

 protected:
  pairhmm::PairHMM& mutableHmm() { return *hmm_; }
  Param param_;

 private:
  void setup();
  void bindSamples();

  std::int32_t tumorIndex_ = -1;
  std::int32_t normalIndex_ = -1;
  std::vector<std::string> cosmicPaths_;
  std::vector<std::string> ponPaths_;
  std::string commandLine_;
  std::unique_ptr<pairhmm::PairHMM> hmm_;
  std::vector<std::unique_ptr<VCFCache>> cosmicCaches_;
  std::vector<std::unique_ptr<VCFCache>> ponCaches_;
  LodPowerTable powerTable_;
};

}  // namespace onco::somalyx
