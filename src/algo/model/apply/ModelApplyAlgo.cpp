// ModelApplyAlgo.cpp: the shared options and their checks, the output header,
// and the shards' temporary VCFs from opening to merging.
#include "algo/model/apply/ModelApplyAlgo.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "algo/OptionRows.h"
#include "algo/Shard.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/text/UrlText.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace model {

// Reads the options of a model-scoring algorithm and assembles its output VCF from per-shard
// temporary files. The constructor only checks and records paths; openInput must run before init,
// which reads the header through input_, and init must run before an Engine is made, since engines
// copy input_ and clone writer_. An engine writes a shard's records between beginShard and
// finishShard, and the Result then carries the file's path and index data to processResult, where
// appendShard merges it. closeOutput ends the sequence by giving up writer_.
ModelApplyAlgo::ModelApplyAlgo(AlgoContext* context, int argc, char** argv, const Settings& settings)
    : Algo(context, argv[0]), settings_(settings) {
  addSupportedModes(modeBit(kModeNormal));
  const std::string& algo = name();
  OptionRows rows(algo);
  rows.action("model", [&](const char* path) {
        // F_OK asks only whether the path exists; reading permission is not tested at this point.
        if (::access(path, F_OK) != 0) throw std::invalid_argument(algo + ": Cannot access the model file");
        modelPath_ = path;
      }, "Model File")
      .letter('m');
  rows.action("vcf", [&](const char* path) {
        inputPath_ = path;
        // Without a reference there is nothing to compare; the missing
        // reference is reported once the options are read.
        if (!checkVcfContigs(context->reference, inputPath_, settings_.strictContigs))
          throw std::invalid_argument(algo + ": Contigs in vcf " + inputPath_ + " are not compatible with reference");
      }, "Input VCF file for model prediction")
      .letter('v');
  rows.onUnknown([&] { throw std::invalid_argument(algo + ": unkown option"); });
  // The rows are registered before this test so that the help table can list them. Returning
  // before the parse leaves all the paths empty.
  if (context->mode == kModeHelp) {
    rows.row("model").note("(required)");
    rows.row("vcf").note("(required) bgzipped and indexed");
    std::fprintf(stderr,
                 "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n        --algo %s [algo_options] "
                 "--vcf/v input.vcf \\\n        --model/-m model.file output.vcf \n\n",
                 argv[0], argv[0]);
    rows.table().printHelp(stderr, "Options for %s:\n", argv[0]);
    addSupportedModes(modeBit(kModeHelp));
    return;
  }
  // The quote opened here is closed after the loop, and argv[0] supplies the name after "--algo".
  // The text ends up in the output header, so arguments pass through maskUrlSecrets first.
  commandLine_ = "\"" + context->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) commandLine_ += " " + maskUrlSecrets(argv[i]);
  commandLine_ += "\"";
  // `first` is the index of the first argument that is no option, and exactly one must remain:
  // with argc 6, first 5 is accepted, 6 means no output and 4 means an extra argument.
  const int first = rows.parse(argc, argv);
  if (first >= argc) throw std::invalid_argument(algo + ":missing output file");
  if (argc - first > 1) throw std::invalid_argument(algo + ": extra argument after output");
  if (!context->reference) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", algo.c_str()));
  if (inputPath_.empty()) throw std::invalid_argument(algo + ": no vcf file for analysis");
  if (modelPath_.empty()) throw std::invalid_argument(algo + ": no model file is provided");
  outputPath_ = argv[first];
  noteInput("vcf", inputPath_);
  noteInput("model", modelPath_);
  noteOutput("output file", outputPath_, IndexBeside::kVariants);
}

ModelApplyAlgo::~ModelApplyAlgo() = default;

void ModelApplyAlgo::openInput() {
  input_ = std::make_unique<VCFCache>(inputPath_);
  input_->readHeader(inputHeader_);
}

void ModelApplyAlgo::init() {
  // Help mode recorded no output path and no reference, both of which the steps below use.
  if (context()->mode == kModeHelp) return;
  VCFHeader header;
  // A separate copy receives the additions, so inputHeader_ stays as it was read.
  input_->readHeader(header);
  header.addEntry("FILTER", kRejectedFilter, "Description", "\"Rejected by machine learning model\"", nullptr);
  header.addInfo("ML_PROB", "1", "Float", settings_.probDescription);
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  // UTC, to agree with the literal Z in the format; gmtime_r fills the local struct instead of a
  // shared static one.
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
  const std::string date = std::string("\"") + stamp + "\"";
  const std::string section = "KestrovaCommandLine." + name();
  header.addEntry(section.c_str(), name().c_str(), "Version", "\"kestrova-genomics-201808.07\"", "Date", date.c_str(),
                  "CommandLine", commandLine_.c_str(), nullptr);
  writer_ = std::make_unique<VCFWriter>(name());
  writer_->param().format = "vcf";
  writer_->param().fullIndex = context()->mode != kModeNormal;
  writer_->open(outputPath_);
  std::vector<Contig> contigs;
  ContigNameIndex names;
  // The index numbers its contigs by the reference, not by the VCF header. The pointer cannot be
  // null here because the constructor throws without a reference.
  context()->reference->getContigs(contigs, names);
  writer_->index()->setContigs(contigs);
  writer_->enableAsync(context()->pool);
  writer_->writeHeader(header);
}

void ModelApplyAlgo::processResult(const Shard&, std::unique_ptr<Algo::Result> result, int) {
  // A null result or one of another type is ignored. `result` keeps ownership until the function
  // returns, so the raw pointer stays valid during the merge.
  auto* r = dynamic_cast<Result*>(result.get());
  if (r != nullptr) appendShard(*r);
}

void ModelApplyAlgo::appendShard(Result& result) {
  // The same object is passed as the VCFWriter::Result that endContig filled. The file is removed
  // only after the merge has returned, so a merge that throws leaves it in place.
  writer_->mergeTempFile(&result, result.tempPath);
  runFiles().removeOwnFile(result.tempPath);
}

bool ModelApplyAlgo::closeOutput() {
  if (!writer_) return false;
  // Moved out first: a failing close must not be retried by a second call.
  std::unique_ptr<VCFWriter> writer = std::move(writer_);
  writer->close();
  return true;
}

ModelApplyAlgo::Engine::Engine(AlgoContext* threadContext, ModelApplyAlgo* owner)
    : Algo::Engine(threadContext, owner), owner_(owner) {
  // Reading position and open temporary file are per-thread state, hence a copy of the input and a
  // clone of the writer for each engine.
  input_ = std::make_unique<VCFCache>(*owner->input_);
  writer_ = owner->writer_->clone();
  writer_->enableAsync(threadContext->pool);
}

ModelApplyAlgo::Engine::~Engine() = default;

void ModelApplyAlgo::Engine::beginShard() {
  Algo::Engine::beginShard();
  input_->setContig(context_->shard.contig);
  // A new temporary path is requested for each shard, based on the output path.
  tempPath_ = tempfile(owner_->outputPath_, 0);
  writer_->open(tempPath_);
  writer_->startContig(context_->shard.contig);
}

void ModelApplyAlgo::Engine::finishShard(Result& result) {
  result.tempPath = tempPath_;
  // Pairs with startContig in beginShard. The writer is closed before the result goes on to the
  // merge thread, which reads the file by its path.
  writer_->endContig(result);
  writer_->close();
}

}  // namespace model
