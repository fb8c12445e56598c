// TNhaplotyperNovoBase.h: the small-variant detector of Somalyx as far as it
// is an algorithm: samples, resources, tables, pair-HMM, VCF header and
// output, haplotype BAM and area-info file, and the append of each shard's
// parts. Never registered: only Somalyx builds and drives it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/activeregion/DebugLoci.h"
#include "algo/onco/ZIdeda/TNhaplotyperNovoFiles.h"
#include "algo/onco/ZIdeda/TNhaplotyperNovoParam.h"
#include "algo/onco/common/LodPowerTable.h"
#include "algo/vcalgo/VariantCallAlgo.h"

namespace activeregion {
class HapBamWriter;
}
namespace pairhmm {
class PairHMM;
}
class VCFCache;

namespace onco {

// Built on the main thread (std::invalid_argument for samples, options and
// inputs; std::runtime_error for files). After init the engines read the
// record, the tables, the caches' indexes and the pair-HMM without locks.
class TNhaplotyperNovoBase : public VariantCallAlgo {
 public:
  using Param = TNhaplotyperNovoParam;
  class Result;

  TNhaplotyperNovoBase(AlgoContext* context, const std::string& name, const Param& param,
                       const TNhaplotyperNovoFiles& files);
  ~TNhaplotyperNovoBase() override;

  void init() override;
  // The output (index written), the haplotype BAM and the area-info file;
  // std::runtime_error when the area-info tail cannot be written.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  // The detector's header lines, annotation keys and sample columns.
  virtual void initHeader();

  const Param& param() const { return param_; }
  const std::string& tumorSample() const { return tumorSample_; }
  const std::string& normalSample() const { return normalSample_; }
  std::int32_t tumorIndex() const { return tumorIndex_; }
  std::int32_t normalIndex() const { return normalIndex_; }  // -1: no normal
  const pairhmm::PairHMM& hmm() const { return *hmm_; }
  const LodPowerTable& powerTable() const { return powerTable_; }
  const activeregion::DebugLoci& debugLoci() const { return debugLoci_; }
  const std::vector<std::unique_ptr<VCFCache>>& cosmicCaches() const { return cosmicCaches_; }
  const std::vector<std::unique_ptr<VCFCache>>& ponCaches() const { return ponCaches_; }
  // Null without bam_output; engines make their partial copies from it.
  const activeregion::HapBamWriter* hapBamWriter() const { return bamWriter_.get(); }
  const std::string& areaInfoPath() const { return areaInfoPath_; }
  const std::string& hapBamOutput() const { return bamOutput_; }

 protected:
  pairhmm::PairHMM& mutableHmm() { return *hmm_; }
  Param param_;

 private:
  void setup();
  void bindSamples();

  std::string tumorSample_;
  std::string normalSample_;
  std::int32_t tumorIndex_ = -1;
  std::int32_t normalIndex_ = -1;
  std::string areaInfoPath_;
  std::string bamOutput_;
  std::vector<std::string> cosmicPaths_;
  std::vector<std::string> ponPaths_;
  std::string commandLine_;
  std::unique_ptr<pairhmm::PairHMM> hmm_;
  std::vector<std::unique_ptr<VCFCache>> cosmicCaches_;
  std::vector<std::unique_ptr<VCFCache>> ponCaches_;
  LodPowerTable powerTable_;
  activeregion::DebugLoci debugLoci_;
  struct FileCloser {
    void operator()(std::FILE* f) const;
  };
  std::unique_ptr<std::FILE, FileCloser> areaInfo_;
  std::unique_ptr<activeregion::HapBamWriter> bamWriter_;
};

// One shard's parts, appended in genome order by processResult.
class TNhaplotyperNovoBase::Result : public Algo::Result {
 public:
  ~Result() override;

  std::string areaInfoPath;            // empty without area_info
  std::unique_ptr<Algo::Result> inner;  // the shard's VariantCallAlgo::Result
  std::string bamPath;                 // empty without bam_output
};

}  // namespace onco
