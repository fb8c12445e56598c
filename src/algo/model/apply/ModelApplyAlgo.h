// ModelApplyAlgo.h: the base of the algorithms that score every record of a
// VCF with a trained model and write the VCF again with the verdicts: their
// options, output header and per-shard temporary files, so that the
// algorithms themselves hold only the model and the scoring.
#pragma once
#include <memory>
#include <string>

#include "algo/Algo.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

class VCFCache;

namespace model {

// Options --model/-m and --vcf/-v, then the output path. Engines write their
// shard's records to temporary VCFs that the merge thread appends to the
// output in genome order. A derived algorithm loads its model in its own
// constructor (after this one, unless in help mode), writes the records in its
// Engine::process and prints its closing lines in close.
class ModelApplyAlgo : public Algo {
 public:
  class Engine;
  class Result;

  // What differs between the algorithms that share this frame.
  struct Settings {
    bool strictContigs = false;           // checkVcfContigs' strictness for --vcf
    const char* probDescription = "";     // the ML_PROB header line's Description, quoted
  };

  // The FILTER of a record the model rejects, declared in the output header.
  static constexpr char kRejectedFilter[] = "MLrejected";

  ~ModelApplyAlgo() override;

  // Writes the output's header (the input's, with the MLrejected FILTER, the
  // ML_PROB INFO line and this run's command line) and opens the output.
  void init() override;
  // Appends the shard's temporary VCF to the output; see appendShard.
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;

 protected:
  // Parses the segment (argv[0] is the algorithm's name): std::invalid_argument
  // "<algo>: ..." on a bad option, a missing or extra output, a missing
  // reference, --vcf or --model. In help mode prints the usage and sets nothing.
  ModelApplyAlgo(AlgoContext* context, int argc, char** argv, const Settings& settings);

  // Opens --vcf and reads its header into inputHeader_; std::runtime_error
  // naming the file when it cannot.
  void openInput();
  // Appends the shard's temporary VCF to the output and removes the file.
  void appendShard(Result& result);
  // Closes the output and its index; false when none was open (init never ran).
  bool closeOutput();

  std::string inputPath_, outputPath_, modelPath_;
  std::unique_ptr<VCFCache> input_;  // after openInput
  VCFHeader inputHeader_;            // after openInput
  std::unique_ptr<VCFWriter> writer_;  // from init to close

 private:
  Settings settings_;
  std::string commandLine_;  // quoted, for the header's command-line line
};

// One shard's temporary VCF, for the merge thread to append.
class ModelApplyAlgo::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::string tempPath;
};

// Holds the thread's own view of the input and a temporary writer; a derived
// engine writes its records through writer_ and ends the shard with
// finishShard.
class ModelApplyAlgo::Engine : public Algo::Engine {
 public:
  // Made after the owner's init, which opened the writer it clones.
  Engine(AlgoContext* threadContext, ModelApplyAlgo* owner);
  ~Engine() override;

  // Positions the input on the shard's contig and opens the shard's
  // temporary VCF; overrides call it first.
  void beginShard() override;

 protected:
  // Closes the shard's temporary VCF and hands it, with its index, to `result`.
  void finishShard(Result& result);

  std::unique_ptr<VCFCache> input_;
  std::unique_ptr<VCFWriter> writer_;
  std::string tempPath_;

 private:
  ModelApplyAlgo* owner_;
};

}  // namespace model
