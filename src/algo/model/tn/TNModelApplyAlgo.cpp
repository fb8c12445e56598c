// TNModelApplyAlgo.cpp: TNModelApply's model, its engines that score and
// write the records, and the run's summary.
#include "algo/model/tn/TNModelApplyAlgo.h"

#include <cstdio>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/Shard.h"
#include "algo/model/tn/TNModelApply.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VCFWriter.h"

namespace model {

// Scores every record of the input with a trained model and writes the result. Each engine owns a
// clone of the owner's model: beginShard clears its counts, process scores and writes one window
// at a time, and endShard packs the clone's counts with the shard's output. processResult then
// appends that output and adds the counts to the owner's model_. close prints the summary of that
// master model, so it has to follow the last processResult.
static TemplateAlgoBuilder<TNModelApplyAlgo> tnModelApplyBuilder("TNModelApply", "TNModelApply");

class TNModelApplyAlgo::Result : public ModelApplyAlgo::Result {
 public:
  std::unique_ptr<VariantModel::Result> modelResult;
};

class TNModelApplyAlgo::Engine : public ModelApplyAlgo::Engine {
 public:
  Engine(AlgoContext* threadContext, TNModelApplyAlgo* owner)
      : ModelApplyAlgo::Engine(threadContext, owner), owner_(owner),
        model_(owner->model_->cloneApply()) {}

  void beginShard() override {
    ModelApplyAlgo::Engine::beginShard();
    model_->reset();
  }

  void process(std::uint32_t from, std::uint32_t to) override {
    events_.clear();
    input_->advance(from, to);
    input_->getEvents(from, to, events_);
    // A record is written in the window that holds its start.
    owned_.clear();
    // With a window of 1000 to 2000, a record from 990 to 1010 may come back from getEvents, but
    // it starts before `from` and is dropped here; the window before has written it.
    for (const VCFCache::Event* e : events_)
      if (const auto start = static_cast<std::uint32_t>(e->pos); start >= from && start < to) owned_.push_back(e);
    if (owned_.empty()) return;
    model_->applyAll(owned_, records_);
    const std::vector<std::string>& samples = owner_->inputHeader_.samples;
    IOHandle* out = writer_->out();
    // records_[i] belongs to owned_[i]. Both vectors are reused between windows, so the loop is
    // bounded by owned_.size().
    for (std::size_t i = 0; i < owned_.size(); ++i) {
      records_[i].write(out, samples);
      writer_->cache().add(static_cast<std::uint32_t>(owned_[i]->pos), owned_[i]->end);
      if (out->error() != 0)
        throw std::runtime_error(owner_->name() + ": Failed to write to file " + tempPath_ + ", " + out->error_text());
    }
  }

  std::unique_ptr<Algo::Result> endShard() override {
    auto result = std::make_unique<TNModelApplyAlgo::Result>();
    finishShard(*result);
    result->modelResult = model_->getResult();
    return result;
  }

 private:
  TNModelApplyAlgo* owner_;
  std::unique_ptr<TNModelApply> model_;
  std::vector<const VCFCache::Event*> events_, owned_;
  std::vector<VCFRecord> records_;
};

TNModelApplyAlgo::TNModelApplyAlgo(AlgoContext* context, int argc, char** argv)
    : ModelApplyAlgo(context, argc, argv, {true, "\"Machine learning probability\""}) {
  // In help mode model_ stays null, which is why init makes the same test before it uses model_.
  if (context->mode == kModeHelp) return;
  openInput();
  // The model keeps relying on inputs_ and inputHeader_; inputs_ is declared before model_, so it
  // is destroyed after it.
  inputs_.push_back(&inputHeader_);
  model_ = std::make_unique<TNModelApply>(inputs_, modelPath_);
}

TNModelApplyAlgo::~TNModelApplyAlgo() = default;

void TNModelApplyAlgo::init() {
  ModelApplyAlgo::init();
  if (context()->mode == kModeHelp) return;
  model_->reset();
}

std::unique_ptr<Algo::Engine> TNModelApplyAlgo::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

void TNModelApplyAlgo::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  appendShard(*r);
  model_->mergeResult(shard, r->modelResult.get());
}

void TNModelApplyAlgo::close() {
  // The output is closed first, so a failure there leaves the success message unprinted.
  closeOutput();
  std::printf("Output File %s is produced\n%s\n", outputPath_.c_str(), model_->summary().c_str());
  std::fflush(stdout);
}

}  // namespace model
