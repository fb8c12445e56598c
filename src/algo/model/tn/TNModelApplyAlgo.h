// TNModelApplyAlgo.h: the TNModelApply algorithm: every record of an indexed
// VCF gets the trained filter's ML_PROB and its FILTER verdict, written in
// input order to the output VCF.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "readdata/ref/Contig.h"

class VCFCache;
class VCFHeader;
class VCFWriter;

namespace model {

class TNModelApply;

// Options --model/-m and --vcf/-v, then the output path. Option and input
// errors throw std::invalid_argument "<algo>: ..."; the model file is read
// and checked by the constructor. Engines write per-shard temporary VCFs that
// the merge thread appends in genome order; each record is written once, in
// the window that holds its start.
class TNModelApplyAlgo : public Algo {
 public:
  TNModelApplyAlgo(AlgoContext* context, int argc, char** argv);
  ~TNModelApplyAlgo() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

 private:
  class Engine;
  class Result;

  std::string inputPath_, outputPath_, modelPath_;
  std::unique_ptr<VCFCache> input_;
  std::unique_ptr<VCFHeader> inputHeader_;
  std::vector<const VCFHeader*> inputs_;
  std::unique_ptr<TNModelApply> model_;
  std::unique_ptr<VCFWriter> writer_;
  std::vector<Contig> contigs_;
  ContigNameIndex contigIndex_;
  std::string commandLine_;
};

}  // namespace model
