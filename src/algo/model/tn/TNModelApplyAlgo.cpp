// TNModelApplyAlgo.cpp: TNModelApply's options, output header, engines and
// the merge of the shards' files.
#include "algo/model/tn/TNModelApplyAlgo.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/Shard.h"
#include "algo/model/tn/TNModelApply.h"
#include "base/ErrorFormatCatalog.h"
#include "base/TemporaryFiles.h"
#include "base/ThreadCoop.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VCFWriter.h"

namespace model {

static TemplateAlgoBuilder<TNModelApplyAlgo> tnModelApplyBuilder("TNModelApply", "TNModelApply");

class TNModelApplyAlgo::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::string tempPath;
  std::unique_ptr<VariantModel::Result> modelResult;
};

class TNModelApplyAlgo::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, TNModelApplyAlgo* owner) : Algo::Engine(threadContext, owner), owner_(owner) {
    input_ = std::make_unique<VCFCache>(*owner->input_);
    model_ = owner->model_->clone();
    writer_ = owner->writer_->clone();
    thread_coop* pool = threadContext->pool;
    if (pool != nullptr && pool->workerCount() >= 2) writer_->enableAsync(pool);
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    input_->setContig(context_->shard.contig);
    tempPath_ = tempfile(owner_->outputPath_, 0);
    writer_->open(tempPath_);
    writer_->startContig(context_->shard.contig);
    model_->reset();
  }

  void process(std::uint32_t from, std::uint32_t to) override {
    events_.clear();
    input_->advance(from, to);
    input_->getEvents(from, to, events_);
    const std::vector<std::string>& samples = owner_->inputHeader_->samples;
    for (const VCFCache::Event* e : events_) {
      // A record is written in the window that holds its start.
      const auto start = static_cast<std::uint32_t>(e->pos);
      if (start < from || start >= to) continue;
      record_.clear();
      model_->apply(*e, record_);
      IOHandle* out = writer_->out();
      record_.write(out, samples);
      writer_->cache().add(start, e->end);
      if (out->error() != 0)
        throw std::runtime_error(owner_->name() + ": Failed to write to file " + tempPath_ + ", " + out->error_text());
    }
  }

  std::unique_ptr<Algo::Result> endShard() override {
    auto result = std::make_unique<TNModelApplyAlgo::Result>();
    result->tempPath = tempPath_;
    writer_->endContig(*result);
    writer_->close();
    result->modelResult = model_->getResult();
    return result;
  }

 private:
  TNModelApplyAlgo* owner_;
  std::unique_ptr<VCFCache> input_;
  std::unique_ptr<VariantModel> model_;
  std::unique_ptr<VCFWriter> writer_;
  std::vector<const VCFCache::Event*> events_;
  VCFRecord record_;
  std::string tempPath_;
};

TNModelApplyAlgo::TNModelApplyAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  const std::string& algo = name();
  OptionRows rows(algo);
  rows.action("model", [&](const char* path) {
        modelPath_ = path;
        if (::access(path, F_OK) != 0) throw std::invalid_argument(algo + ": Cannot access the model file");
      }, "Model File")
      .letter('m');
  rows.action("vcf", [&](const char* path) {
        inputPath_ = path;
        if (!checkVcfContigs(context->reference, inputPath_, true))
          throw std::invalid_argument(algo + ": Contigs in vcf " + inputPath_ + " are not compatible with reference");
      }, "Input VCF file for model prediction")
      .letter('v');
  rows.onUnknown([&]() { throw std::invalid_argument(algo + ": unkown option"); });
  if (context->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr,
                 "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n        --algo %s [algo_options] "
                 "--vcf/v input.vcf \\\n        --model/-m model.file output.vcf \n\n",
                 argv[0], argv[0]);
    rows.table().printHelp(stderr, "Options for %s:\n", argv[0]);
    return;
  }
  commandLine_ = "\"" + context->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) commandLine_ += std::string(" ") + argv[i];
  commandLine_ += "\"";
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
  input_ = std::make_unique<VCFCache>(inputPath_);
  inputHeader_ = std::make_unique<VCFHeader>();
  input_->readHeader(*inputHeader_);
  inputs_.push_back(inputHeader_.get());
  model_ = std::make_unique<TNModelApply>(inputs_, modelPath_);
  context->reference->getContigs(contigs_, contigIndex_);
  writer_ = std::make_unique<VCFWriter>(algo);
  writer_->param().format = "vcf";
  writer_->param().fullIndex = context->mode != kModeNormal;
}

TNModelApplyAlgo::~TNModelApplyAlgo() = default;

void TNModelApplyAlgo::init() {
  if (context()->mode == kModeHelp) return;
  VCFHeader header;
  input_->readHeader(header);
  header.addEntry("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"", nullptr);
  header.addInfo("ML_PROB", "1", "Float", "\"Machine learning probability\"");
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
  const std::string date = std::string("\"") + stamp + "\"";
  const std::string section = "KestrovaCommandLine." + name();
  header.addEntry(section.c_str(), name().c_str(), "Version", "\"kestrova-genomics-201808.07\"", "Date", date.c_str(),
                  "CommandLine", commandLine_.c_str(), nullptr);
  writer_->open(outputPath_);
  writer_->index()->setContigs(contigs_);
  thread_coop* pool = context()->pool;
  if (pool != nullptr && pool->workerCount() >= 2) writer_->enableAsync(pool);
  writer_->writeHeader(header);
  model_->reset();
}

std::unique_ptr<Algo::Engine> TNModelApplyAlgo::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

void TNModelApplyAlgo::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  writer_->mergeTempFile(r, r->tempPath);
  ::unlink(r->tempPath.c_str());
  dropTemporaryFile(r->tempPath);
  model_->mergeResult(shard, r->modelResult.get());
}

void TNModelApplyAlgo::close() {
  if (writer_) {
    std::unique_ptr<VCFWriter> writer = std::move(writer_);
    writer->close();
  }
  std::printf("Output File %s is produced\n%s\n", outputPath_.c_str(), model_->summary().c_str());
  std::fflush(stdout);
}

}  // namespace model
