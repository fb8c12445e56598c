// Somalyx.h: the combined tumor-normal caller, registered as "Somalyx". Each
// shard goes to its small-variant detector (TNhaplotyperNovo) and its SV
// detector (TNsv), small variants first; after the last shard the SVs are
// called from the gathered evidence and merged into the small-variant VCF.
// A genome can be split over sharded runs, merge runs and one SV-solver run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/somalyx/SomalyxOptions.h"

namespace sv {
class TNsv;
}

namespace onco::somalyx {

class TNhaplotyperNovo;

// Built on the main thread from the segment (std::invalid_argument for flow
// errors, std::runtime_error for bad values; the detectors' own failures pass
// through). Construction leaves one of four shapes: help (nothing built),
// merge (the parts are joined at init, no detector), SV solver (no detector,
// evidence of earlier runs), detector run.
class Somalyx : public Algo {
 public:
  class Engine;
  class Result;

  Somalyx(AlgoContext* context, int argc, char** argv);
  ~Somalyx() override;

  void init() override;
  // Closes both detectors; outside a sharded run, calls the SVs and merges them
  // into the output.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  void addProperties(RunProperties& properties) override;

  const SomalyxOptions& options() const { return o_; }
  TNhaplotyperNovo* snvDetector() const { return snvDetector_.get(); }
  sv::TNsv* svDetector() const { return svDetector_.get(); }
  // The SV calls VCF of the last SV calling step (empty before).
  const std::string& svVcfPath() const { return svVcfPath_; }

 private:
  // The merge run: joins o_.partialFiles into the output once they are known
  // to be one run's parts of the output of the merge's kind, whole, once and
  // in order.
  void mergePartialFiles();
  // The SV solver run: std::runtime_error for an input that is still a part.
  void refuseParts() const;
  void runSVCalling(int tumorIndex, const sv::OncoSVAlgoParam& closeParam);
  void mergeSvVcf();
  // --keep_tmp_output: the intermediates stay under their plain names.
  void keepIntermediates();

  SomalyxOptions o_;
  std::unique_ptr<TNhaplotyperNovo> snvDetector_;
  std::unique_ptr<sv::TNsv> svDetector_;
  std::string svVcfPath_;
};

// One shard's pair of results; each detector takes its own.
class Somalyx::Result : public Algo::Result {
 public:
  ~Result() override;

  std::unique_ptr<Algo::Result> snvResult;  // a TNhaplotyperNovoBase::Result, or null
  std::unique_ptr<Algo::Result> svResult;   // a TNsv::Result, or null
};

}  // namespace onco::somalyx
