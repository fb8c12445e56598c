// DNAModelApply.h: the algorithm that filters a germline caller's VCF with a
// trained germline model bundle: each record gets its booster's reject
// probability (INFO ML_PROB), the FILTER MLrejected when rejection is the
// most likely class, and a corrected genotype when the model says the call
// is heterozygous or homozygous. Engines write their shard's records to
// temporary files that the merge thread appends in genome order.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/model/apply/ModelApplyAlgo.h"
#include "algo/model/gbdt/GbdtPredictor.h"
#include "algo/model/germline/GermlineEncoders.h"

namespace model {

class DNAModelApply : public ModelApplyAlgo {
 public:
  // Option and input errors: std::invalid_argument, the algorithm name
  // followed by a fixed text.
  DNAModelApply(AlgoContext* context, int argc, char** argv);
  ~DNAModelApply() override;

  void close() override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

 private:
  class Engine;

  SnpEncoders snpEncoders_;
  IndelEncoders indelEncoders_;
  std::int32_t dbDeclared_ = 0;
  std::vector<std::string> snpFeatures_, indelFeatures_;
  // Read-only after construction: every engine predicts with them.
  std::unique_ptr<gbdt::GbdtPredictor> snpBooster_, indelBooster_;
};

}  // namespace model
