// TNsv.h: the algorithm that gathers structural-variant evidence of a tumor
// sample (tested against its normal) into two sorted, indexed evidence files:
// soft-clip breakpoint candidates (".data.vcf.gz") and reads of abnormal
// pairs (".mat.vcf.gz"). Run alone it writes only these; a parent caller
// embeds it and reads the files back.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "algo/Algo.h"
#include "algo/sv/detect/OncoSVAlgoParam.h"

class VCFHeader;
class VcfSorter;

namespace sv {

class TNsv : public Algo {
 public:
  // The SV thresholds (OncoSVAlgoParam.h).
  using OncoSVAlgoParam = sv::OncoSVAlgoParam;

  class Engine;
  struct Result;

  // From the command segment (argv[0] is the name); std::invalid_argument on
  // bad options, samples or a run without reference or reads.
  TNsv(AlgoContext* context, int argc, char** argv);
  // For a parent caller: names are normal sample, tumor sample, output path,
  // data evidence path, mate evidence path (the last two may be empty: they
  // are then made in the run's temporary directory at init). An empty output
  // path gives a TNsv without files, whose engines must not be used.
  TNsv(AlgoContext* context, const char* name, const OncoSVAlgoParam& param, const std::string names[5]);
  ~TNsv() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  // The output an evidence part names (RunPart::output): the option that
  // names the file, TNsv's own when run alone, else its parent's.
  static const char* partOutput(bool mates, bool standalone);

  const OncoSVAlgoParam& param() const { return param_; }
  // Sample indexes of the merged input header; -1 when not found (normal only).
  int tumorIndex() const { return tumorIndex_; }
  int normalIndex() const { return normalIndex_; }
  // Empty until init for a parent caller that left them to the run.
  const std::string& dataPath() const { return dataPath_; }
  const std::string& matePath() const { return matePath_; }

 private:
  void checkSamples();
  void appendShardFile(const std::string& path, VcfSorter& sorter);
  // `header` with the description of this run's part, in a split run.
  VCFHeader partHeader(VCFHeader header, bool mates) const;

  OncoSVAlgoParam param_;
  std::string tumorSample_;
  std::string normalSample_;
  int tumorIndex_ = -1;
  int normalIndex_ = -1;
  std::string outputPath_;
  std::string matePath_;
  std::string dataPath_;
  bool standalone_ = false;
  std::unique_ptr<VcfSorter> dataSorter_;
  std::unique_ptr<VcfSorter> mateSorter_;
};

// One shard's two evidence files, appended to the sorters and removed by
// TNsv::processResult.
struct TNsv::Result : public Algo::Result {
  std::string dataPath;
  std::string matePath;
};

}  // namespace sv
