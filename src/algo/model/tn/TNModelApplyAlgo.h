// TNModelApplyAlgo.h: the TNModelApply algorithm: every record of an indexed
// VCF gets the trained filter's ML_PROB and its FILTER verdict, written in
// input order to the output VCF.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/model/apply/ModelApplyAlgo.h"

class VCFHeader;

namespace model {

class TNModelApply;

// Options --model/-m and --vcf/-v, then the output path. Option and input
// errors throw std::invalid_argument "<algo>: ..."; the model file is read
// and checked by the constructor. Engines write per-shard temporary VCFs that
// the merge thread appends in genome order; each record is written once, in
// the window that holds its start.
class TNModelApplyAlgo : public ModelApplyAlgo {
 public:
  TNModelApplyAlgo(AlgoContext* context, int argc, char** argv);
  ~TNModelApplyAlgo() override;

  void init() override;
  void close() override;
  // Appends the shard's VCF and merges its counts into the run's summary.
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

 private:
  class Engine;
  class Result;

  std::vector<const VCFHeader*> inputs_;
  std::unique_ptr<TNModelApply> model_;
};

}  // namespace model
