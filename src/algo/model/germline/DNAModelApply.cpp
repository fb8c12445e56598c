// DNAModelApply.cpp: the model bundle and input checks, and the per-window
// prediction and writing.
#include "algo/model/germline/DNAModelApply.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/model/gbdt/GbdtModel.h"
#include "algo/model/germline/DNAModelData.h"
#include "algo/model/germline/ModelBundle.h"
#include "algo/model/germline/ParseVCFRecord.h"
#include "algo/model/germline/VcfAccess.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VCFWriter.h"

namespace model {

static TemplateAlgoBuilder<DNAModelApply> dnaModelApplyBuilder("DNAModelApply", "DNAModelApply");

namespace {

constexpr std::uint32_t kMargin = 1000;  // neighbour features look this far
constexpr int kClasses = 4;
// Windows are scored in runs of at least this many bases: a run parses the
// records within kMargin of it once, where single windows of the default size
// parsed every record three times, and the boosters get longer blocks of rows.
constexpr std::uint32_t kRunBases = 64000;

}  // namespace

class DNAModelApply::Engine : public ModelApplyAlgo::Engine {
 public:
  Engine(AlgoContext* threadContext, DNAModelApply* owner)
      : ModelApplyAlgo::Engine(threadContext, owner), owner_(owner) {}

  void beginShard() override {
    ModelApplyAlgo::Engine::beginShard();
    runFrom_ = runTo_ = 0;
  }

  // Extends the run of windows; scores it once long enough, or first when
  // this window does not follow it.
  void process(std::uint32_t from, std::uint32_t to) override {
    neededStart_ = to;  // no reads are needed
    if (from != runTo_) flushRun();
    if (runFrom_ == runTo_) runFrom_ = from;
    runTo_ = to;
    if (runTo_ - runFrom_ >= kRunBases) flushRun();
  }

  std::unique_ptr<Algo::Result> endShard() override {
    flushRun();
    auto result = std::make_unique<Result>();
    finishShard(*result);
    return result;
  }

 private:
  void flushRun() {
    if (runFrom_ < runTo_) score(runFrom_, runTo_);
    runFrom_ = runTo_ = 0;
  }
  // Predicts and writes the records that start in [from, to).
  void score(std::uint32_t from, std::uint32_t to);
  // The model's columns for SNPs or indels, found at the first record of the kind.
  const std::vector<std::size_t>& columns(bool indel) {
    std::optional<std::vector<std::size_t>>& c = columns_[indel ? 1 : 0];
    if (!c) c = featureColumns(indel ? owner_->indelFeatures_ : owner_->snpFeatures_, indel);
    return *c;
  }

  DNAModelApply* owner_;
  std::uint32_t runFrom_ = 0, runTo_ = 0;  // the windows not yet scored
  std::optional<std::vector<std::size_t>> columns_[2];
  std::vector<double> values_;
  std::vector<const VCFCache::Event*> events_;
  std::vector<VCFRecord> records_;
  std::vector<DNAModelData> data_;
  std::vector<double> snpRows_, indelRows_, snpProb_, indelProb_;
};

void DNAModelApply::Engine::score(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* collectTimer = ProfileTimer::get("collect_data");
  static ProfileTimer* rowTimer = ProfileTimer::get("write_data");
  static ProfileTimer* predictTimer = ProfileTimer::get("predict");
  static ProfileTimer* lookupTimer = ProfileTimer::get("get_predict");
  static ProfileTimer* writeTimer = ProfileTimer::get("write_vcf");
  const std::vector<std::string>& samples = owner_->inputHeader_.samples;
  // Per event of the window: its row in the SNP (>= 0) or INDEL (< 0, ~row)
  // matrix, so that every record takes its own prediction.
  std::vector<std::int64_t> rowOf;
  std::size_t firstData = 0;
  {
    TimerScope scope(collectTimer);
    const std::uint32_t lo = from > kMargin ? from - kMargin : 0, hi = to + kMargin;
    events_.clear();
    input_->advance(lo, hi);
    input_->getEvents(lo, hi, events_);
    if (events_.empty()) return;
    records_.resize(events_.size());
    data_.clear();
    std::size_t used = 0;
    for (std::size_t i = 0; i < events_.size(); ++i) {
      const VCFCache::Event* e = events_[i];
      if (static_cast<std::uint64_t>(e->pos) + kMargin < from) {
        ++firstData;
        continue;
      }
      parseVCFRecord(*e, owner_->inputHeader_, records_[used]);
      data_.emplace_back();
      extractFeatures(records_[used], owner_->inputHeader_, data_.back());
      ++used;
    }
    setDBPresent(data_, owner_->dbDeclared_);
    computeNeighborFeatures(data_);
  }
  {
    TimerScope scope(rowTimer);
    snpRows_.clear();
    indelRows_.clear();
    rowOf.assign(data_.size(), -1);
    std::size_t snpCount = 0, indelCount = 0;
    for (std::size_t i = 0; i < data_.size(); ++i) {
      const std::uint32_t pos = static_cast<std::uint32_t>(data_[i].pos);
      if (pos < from || pos >= to) continue;
      // Each record is encoded once, in the run that owns it.
      DNAModelData& d = data_[i];
      d.encodeCategories(owner_->snpEncoders_, owner_->indelEncoders_);
      values_.clear();
      d.appendValues(values_);
      std::vector<double>& rows = d.isIndel ? indelRows_ : snpRows_;
      for (std::size_t c : columns(d.isIndel != 0)) rows.push_back(values_[c]);
      rowOf[i] = d.isIndel ? ~static_cast<std::int64_t>(indelCount++) : static_cast<std::int64_t>(snpCount++);
    }
    snpProb_.assign(snpCount * kClasses, 0.0);
    indelProb_.assign(indelCount * kClasses, 0.0);
  }
  {
    TimerScope scope(predictTimer);
    if (!snpProb_.empty()) owner_->snpBooster_->predictProbabilities(snpRows_.data(), snpProb_.size() / kClasses, snpProb_.data());
    if (!indelProb_.empty())
      owner_->indelBooster_->predictProbabilities(indelRows_.data(), indelProb_.size() / kClasses, indelProb_.data());
  }
  TimerScope scope(writeTimer);
  IOHandle* out = writer_->out();
  for (std::size_t i = 0; i < data_.size(); ++i) {
    const VCFCache::Event* e = events_[firstData + i];
    if (static_cast<std::int64_t>(e->pos) < from || static_cast<std::int64_t>(e->pos) >= to) continue;
    int cls;
    double p;
    {
      TimerScope lookup(lookupTimer);
      const std::int64_t row = rowOf[i];
      const double* q = row >= 0 ? &snpProb_[row * kClasses] : &indelProb_[~row * kClasses];
      // The most probable class; a tie goes to the lower class.
      cls = 0;
      for (int k = 1; k < kClasses; ++k)
        if (q[k] > q[cls]) cls = k;
      p = q[0];
    }
    VCFRecord& record = records_[i];
    const std::string gt = getFormatString(record, samples[0], "GT", "./.");
    if (gt != "1/2" && (cls == 1 || cls == 2)) {
      VCFRecord::Values& values = record.samples[samples[0]]["GT"];
      values.assign(1, cls == 1 ? "0/1" : "1/1");
      // The allele count follows the new genotype, or the record would
      // contradict itself.
      if (auto ac = record.info.find("AC"); ac != record.info.end() && samples.size() == 1) {
        ac->second.assign(record.alts.size(), "0");
        if (!ac->second.empty()) ac->second[0].assign(1, cls == 1 ? '1' : '2');
      }
    }
    // One value: an input filtered before has its old one replaced.
    record.info.erase("ML_PROB");
    record.addInfo("ML_PROB", p);
    if (cls == 0) {
      record.filters.erase("PASS");  // a rejected call has not passed
      record.filters.insert(kRejectedFilter);
    }
    record.write(out, samples);
    writer_->cache().add(static_cast<std::uint32_t>(e->pos), e->end);
    if (out->error() != 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s, %s\n", owner_->name().c_str(),
                                                  tempPath_.c_str(), out->error_text()));
  }
}

DNAModelApply::DNAModelApply(AlgoContext* context, int argc, char** argv)
    : ModelApplyAlgo(context, argc, argv, {false, "\"Machine learning reject probability\""}) {
  if (context->mode == kModeHelp) return;
  const std::string& algo = name();
  ApplyModelBundle bundle;
  const std::string modelId = loadModelBundle(algo, modelPath_, bundle);
  snpFeatures_ = std::move(bundle.snpFeatures);
  indelFeatures_ = std::move(bundle.indelFeatures);
  snpBooster_ = std::make_unique<gbdt::GbdtPredictor>(gbdt::GbdtModel::parse(bundle.snpModel));
  indelBooster_ = std::make_unique<gbdt::GbdtPredictor>(gbdt::GbdtModel::parse(bundle.indelModel));

  openInput();
  if (!modelId.empty()) {
    int index = 0;
    const char* id = inputHeader_.findLine("KestrovaModelID", index);
    if (id == nullptr)
      throw std::invalid_argument(algo +
                                  ": The Germalyx output VCF does not contain a model ID. Please include the model "
                                  "file when running Germalyx.");
    if (modelId != id) throw std::invalid_argument(algo + ": The Model ID does not match. Please check your VCF input.");
  }
  // Genotypes are read and corrected in the first sample.
  if (inputHeader_.samples.empty())
    throw std::invalid_argument(algo + ": the input VCF " + inputPath_ +
                                " has no sample column; only calls with genotypes can be filtered");
  {
    VCFHeader scratch;
    std::vector<char> line;
    const VCFCache::Event* e = input_->readFirstRecord(scratch, line);
    if (e != nullptr) {
      VCFRecord record;
      parseVCFRecord(*e, inputHeader_, record);
      const std::string gt = getFormatString(record, inputHeader_.samples[0], "GT", "./.");
      if (std::count(gt.begin(), gt.end(), '/') + std::count(gt.begin(), gt.end(), '|') != 1)
        throw std::invalid_argument(algo + ": only accept diploid calls ");
    }
  }
  const char *number, *type, *description;
  dbDeclared_ = inputHeader_.getInfo("DB", &number, &type, &description) ? 1 : 0;
}

DNAModelApply::~DNAModelApply() = default;

std::unique_ptr<Algo::Engine> DNAModelApply::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

void DNAModelApply::close() {
  if (!closeOutput()) return;
  std::fprintf(stderr, "Output File %s is produced\n", outputPath_.c_str());
  std::fflush(stderr);
}

}  // namespace model
