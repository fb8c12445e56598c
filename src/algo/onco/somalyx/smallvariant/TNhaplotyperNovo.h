// TNhaplotyperNovo.h: Somalyx's small-variant detector: the base's set-up with
// the given-alleles file, its own header keys and the temporary output that
// the final merge reads. Its engine is TNhaplotyperNovoEngine.h.
#pragma once
#include <memory>
#include <string>

#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoBase.h"

namespace onco::somalyx {

class TNhaplotyperNovo : public TNhaplotyperNovoBase {
 public:
  class Engine;

  // std::invalid_argument for a given-alleles VCF whose contigs are not the
  // reference's, and everything the base throws.
  TNhaplotyperNovo(AlgoContext* context, const std::string& name, const Param& param,
                   const TNhaplotyperNovoFiles& files);
  ~TNhaplotyperNovo() override;

  // Names the temporary output (when the output path was left empty), then
  // the base's init.
  void init() override;
  void initHeader() override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  // "<output>_pre.vcf.gz", or empty when the output was named.
  const std::string& tempOutputName() const { return tempOutputName_; }

 private:
  std::string tempOutputName_;
};

}  // namespace onco::somalyx
