// TNModelTrainAlgo.cpp: TNModelTrain's options and parameter file, its
// engines (the VCF pairs window by window) and the model file it writes.
#include "algo/model/tn/TNModelTrainAlgo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/Shard.h"
#include "algo/model/ModelFile.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/text/TextParsers.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace model {

// Reads pairs of truth and call VCFs, collects labelled feature rows and writes a model file with
// one forest per variant class. The constructor reads the parameters, opens the VCFs and builds
// the master model, from which each engine takes a clone. Engines feed their clone window by
// window, and processResult gathers the shards' rows in the master. Training waits for close,
// since it needs the rows of the whole run; close then writes the tuning notes and, last, the
// model file.
static TemplateAlgoBuilder<TNModelTrainAlgo> tnModelTrainBuilder("TNModelTrain", "_TNModelTrain_");

class TNModelTrainAlgo::Result : public Algo::Result {
 public:
  std::unique_ptr<VariantModel::Result> modelResult;
};

class TNModelTrainAlgo::Engine : public Algo::Engine {
 public:
  // Each engine makes its own readers from the owner's, since a reader is moved along by setContig
  // and advance. vcfs_ alternates truth and calls, so entries i and i + 1 form a pair and both
  // reader lists share the pair's index.
  Engine(AlgoContext* threadContext, TNModelTrainAlgo* owner) : Algo::Engine(threadContext, owner), owner_(owner) {
    for (std::size_t i = 0; i + 1 < owner->vcfs_.size(); i += 2) {
      truthReaders_.push_back(std::make_unique<VCFCache>(*owner->vcfs_[i].reader));
      inputReaders_.push_back(std::make_unique<VCFCache>(*owner->vcfs_[i + 1].reader));
    }
    model_ = owner->model_->clone();
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    for (auto& r : inputReaders_) r->setContig(context_->shard.contig);
    for (auto& r : truthReaders_) r->setContig(context_->shard.contig);
    // Clears rows and remembered truth records, so a record from another contig cannot confirm a
    // call by its coordinates alone.
    model_->reset();
  }

  void process(std::uint32_t from, std::uint32_t to) override {
    // Pairs are handled one after the other; the model keeps a separate truth record for each, so
    // they do not disturb one another.
    for (std::size_t pair = 0; pair < truthReaders_.size(); ++pair) {
      truth_.clear();
      calls_.clear();
      truthReaders_[pair]->advance(from, to);
      truthReaders_[pair]->getEvents(from, to, truth_);
      inputReaders_[pair]->advance(from, to);
      inputReaders_[pair]->getEvents(from, to, calls_);
      tagged_.clear();
      // The tags are indexes into inputs_: pair 3 gives 6 for its truth file and 7 for its calls.
      // addEvent gets the pair and the kind of record back from them.
      const int truthTag = static_cast<int>(2 * pair);
      for (const VCFCache::Event* e : truth_) tagged_.emplace_back(e, truthTag);
      // A call is taken in the window that holds its start only, so a call
      // spanning windows gives one row; every overlapping truth record is
      // handed over, so one that began earlier still labels its calls.
      for (const VCFCache::Event* e : calls_) {
        const auto start = static_cast<std::uint32_t>(e->pos);
        if (start >= from && start < to) tagged_.emplace_back(e, truthTag + 1);
      }
      // The tag is the last sort key, so a truth record at 100 to 101 with tag 0 precedes a call
      // at the same place with tag 1. In the other order the call would be compared with an older
      // truth record and labelled 0. The stable sort keeps the file's order among records equal in
      // all three keys.
      std::stable_sort(tagged_.begin(), tagged_.end(), [](const Tagged& a, const Tagged& b) {
        return std::make_tuple(static_cast<std::uint32_t>(a.first->pos), a.first->end, a.second) <
               std::make_tuple(static_cast<std::uint32_t>(b.first->pos), b.first->end, b.second);
      });
      for (const Tagged& t : tagged_) model_->addEvent(t.second, *t.first);
    }
  }

  std::unique_ptr<Algo::Result> endShard() override {
    auto result = std::make_unique<TNModelTrainAlgo::Result>();
    // getResult takes the rows out of the clone, so the engine can start its next shard while the
    // merge uses these.
    result->modelResult = model_->getResult();
    return result;
  }

 private:
  using Tagged = std::pair<const VCFCache::Event*, int>;
  TNModelTrainAlgo* owner_;
  std::vector<std::unique_ptr<VCFCache>> truthReaders_, inputReaders_;
  std::unique_ptr<VariantModel> model_;
  std::vector<const VCFCache::Event*> truth_, calls_;
  std::vector<Tagged> tagged_;
};

TNModelTrainAlgo::TNModelTrainAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  forests_.resize(kVariantClassCount);
  const std::string& algo = name();
  OptionRows rows(algo);
  rows.text("param", &paramFile_, "Model Parameter File").letter('p');
  rows.whole("seed", &seed_, "RandomTrees Seed").letter('s');
  rows.onUnknown([&]() { throw std::invalid_argument(algo + ": unkown option"); });
  // Help prints the option table and returns before any file is read. model_ stays null in this
  // mode, so init returns early too.
  if (context->mode == kModeHelp) {
    rows.row("param").note(
        "(required) JSON with \"TruthVCF\" and \"InputVCF\" (VCF\npaths, comma-separated, paired in order),\n"
        "\"Model_Params_File\" (the model to write), and\n\"Features\" or \"FeaturesSNP\" and \"FeaturesINDEL\"\n"
        "(expressions over VCF fields, e.g. QD,AD<1>[1]/DP);\noptional: \"Preset_Params\", \"Tuning_Info\"");
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr,
                 "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n        --algo %s [algo_options]  "
                 "\\\n        --param/-p modelParam.json \n\n",
                 argv[0], argv[0]);
    rows.table().printHelp(stderr, "Options for %s:\n", argv[0]);
    return;
  }
  const int first = rows.parse(argc, argv);
  // Input and output paths come from the parameter file, so no argument may follow the options.
  if (first < argc) throw std::invalid_argument(algo + ": extra argument");
  if (!context->reference) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", algo.c_str()));
  if (paramFile_.empty()) throw std::invalid_argument(algo + ": no param file available");
  noteInput("param", paramFile_);
  // This has to precede the seed drawing below, which needs the final maxTrees.
  readParams();
  // A generator of OpenCV's own kind, seeded here, gives the trees' seeds, so
  // they depend neither on the thread count nor on what else the run draws.
  cv::RNG treeSeedRandom(static_cast<std::uint64_t>(seed_));
  // Enough seeds for each class to have a block of its own: tree t of class k uses treeSeeds_[k *
  // maxTrees + t] when trees are trained as separate jobs. With 100 trees, class 1 starts at seed
  // 100.
  for (int i = 0; i < params_.maxTrees * kVariantClassCount; ++i)
    treeSeeds_.push_back(static_cast<int>(treeSeedRandom.next()));
}

TNModelTrainAlgo::~TNModelTrainAlgo() {
  // Covers a run that ends before close has taken the handle; close sets tuningOut_ to null, so
  // the file is not closed twice.
  if (tuningOut_) std::fclose(tuningOut_);
}

// Reads the parameter file and checks it before the long traversal starts. The VCFs are opened
// first, then the features and forest parameters are read, and the model is built last because it
// needs both. Malformed JSON or a value of the wrong type throws the JSON library's own exception.
void TNModelTrainAlgo::readParams() {
  const std::string& algo = name();
  std::ifstream in(paramFile_);
  // Said plainly, instead of the JSON reader's complaint about empty input.
  if (!in)
    throw std::invalid_argument(algo + ": Cannot read the parameter file " + paramFile_ + ": " + std::strerror(errno));
  nlohmann::json j = nlohmann::json::parse(in);
  if (!j.contains("TruthVCF") || !j.contains("InputVCF")) {
    std::string missing;
    // Names every missing key in one message: with both absent, the text reads "TruthVCF" and
    // "InputVCF", each in quotes.
    for (const char* key : {"TruthVCF", "InputVCF"})
      if (!j.contains(key)) missing += std::string(missing.empty() ? "\"" : " and \"") + key + "\"";
    throw std::invalid_argument("Missing required inputs in Model Parameters File. " + algo + ": " + paramFile_ +
                                " has no " + missing +
                                "; \"TruthVCF\" and \"InputVCF\" list the truth and call VCFs, comma-separated and "
                                "paired in order");
  }
  splitString(j["TruthVCF"].get<std::string>().c_str(), ",", truthFiles_);
  splitString(j["InputVCF"].get<std::string>().c_str(), ",", inputFiles_);
  if (truthFiles_.size() != inputFiles_.size())
    throw std::invalid_argument(algo + ": Number of thruth VCF files do not match number of training VCF files.");
  for (std::size_t i = 0; i < truthFiles_.size(); ++i) {
    // Both files of a pair are checked against the reference before either is opened.
    for (const std::string& path : {truthFiles_[i], inputFiles_[i]})
      if (!checkVcfContigs(context()->reference, path, true))
        throw std::invalid_argument(algo + ": Contigs in vcf " + path + " are not compatible with reference");
    // Truth goes first, which puts it at index 2i and its calls at 2i + 1. The engines' readers,
    // their tags and TNModelTrain's expression table all count on this order.
    for (int truth = 1; truth >= 0; --truth) {
      const std::string& path = truth ? truthFiles_[i] : inputFiles_[i];
      TrainingVcf vcf;
      vcf.reader = std::make_unique<VCFCache>(path);
      vcf.header = std::make_unique<VCFHeader>();
      vcf.reader->readHeader(*vcf.header);
      vcf.isTruth = truth;
      noteInput(truth ? "TruthVCF" : "InputVCF", path);
      vcfs_.push_back(std::move(vcf));
    }
  }
  // The header pointers stay valid because each header lives on the heap, however often vcfs_
  // moved its elements. TNModelTrain keeps a reference to inputs_, so the list must not change
  // once the model is built.
  for (const TrainingVcf& v : vcfs_) inputs_.push_back(TrainingInput{v.header.get(), v.isTruth, v.reader->path()});
  if (!j.contains("Model_Params_File"))
    throw std::invalid_argument(algo + ": Please provide a path to output model file by adding Model_Params_File.");
  modelFile_ = j["Model_Params_File"].get<std::string>();
  if (j.contains("Tuning_Info")) {
    tuning_ = true;
    tuningFile_ = j["Tuning_Info"].get<std::string>();
  }
  if (j.contains("Features")) {
    splitString(j["Features"].get<std::string>().c_str(), ",", snpFeatures_);
    // A single "Features" list serves both classes and takes precedence; the two separate lists
    // are then not read.
    indelFeatures_ = snpFeatures_;
  } else {
    // Without "Features" both lists are needed; one of them alone is refused.
    if (!j.contains("FeaturesINDEL") || !j.contains("FeaturesSNP"))
      throw std::invalid_argument(algo + ": Features should be specified in Model Parameters File.");
    splitString(j["FeaturesSNP"].get<std::string>().c_str(), ",", snpFeatures_);
    splitString(j["FeaturesINDEL"].get<std::string>().c_str(), ",", indelFeatures_);
  }
  // A class without features would fail only after the whole traversal.
  if (snpFeatures_.empty() || indelFeatures_.empty())
    throw std::invalid_argument(algo + ": The " + std::string(snpFeatures_.empty() ? "SNP" : "INDEL") +
                                " feature list in the Model Parameters File is empty.");
  // When the key is absent, an empty JSON value stands in. It is not an object, so the defaults of
  // params_ and trainingPercentage_ remain.
  const nlohmann::json& preset = j.contains("Preset_Params") ? j["Preset_Params"] : nlohmann::json();
  if (preset.is_object()) {
    // Converts the value to the type of the field it fills. A key that is absent leaves the
    // field's default.
    auto number = [&](const char* key, auto& target) {
      if (preset.contains(key)) target = preset[key].get<std::remove_reference_t<decltype(target)>>();
    };
    number("max_depth", params_.maxDepth);
    number("min_sample_count", params_.minSampleCount);
    number("regression_accuracy", params_.regressionAccuracy);
    number("use_surrogates", params_.useSurrogates);
    number("max_categories", params_.maxCategories);
    number("cal_var_importance", params_.calcVarImportance);
    number("nactive_vars", params_.nactiveVars);
    number("max_num_of_tree_in_the_forest", params_.maxTrees);
    number("forest_accuracy", params_.forestAccuracy);
    number("Training_Percentage", trainingPercentage_);
  }
  if (params_.maxTrees < 1)
    throw std::invalid_argument(algo + ": max_num_of_tree_in_the_forest must be at least 1 in the Model Parameters File.");
  // The value is a fraction, not a percentage: 0.5 trains on half of the rows, 1 selects a fixed
  // 80/20 split, and anything above 1, such as 70, trains and validates on all rows. The negated
  // test also refuses NaN.
  if (!(trainingPercentage_ > 0))
    throw std::invalid_argument(algo + ": Training_Percentage must be above 0 in the Model Parameters File.");
  noteOutput("Model_Params_File", modelFile_);
  if (tuning_) noteOutput("Tuning_Info", tuningFile_);
  // Compiling the expressions here reports an unknown field before any record is read.
  model_ = std::make_unique<TNModelTrain>(inputs_, snpFeatures_, indelFeatures_);
}

void TNModelTrainAlgo::init() {
  if (context()->mode == kModeHelp) return;
  model_->reset();
  // Outputs are opened once the run has checked and created them.
  if (tuning_) {
    tuningOut_ = openOutputStream(tuningFile_);
    if (!tuningOut_) throw std::runtime_error("Failed to open the tuning info file to write.");
  }
}

std::unique_ptr<Algo::Engine> TNModelTrainAlgo::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

void TNModelTrainAlgo::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  // Rows are appended in the order of these calls. The training shuffle works on row positions, so
  // this order influences the resulting forests.
  model_->mergeResult(shard, r->modelResult.get());
}

void TNModelTrainAlgo::close() {
  for (int k = 0; k < kVariantClassCount; ++k) checkClass(k);
  // The classes share one shuffle generator, so the second class continues its sequence where the
  // first stopped. Changing the order of the classes would change their splits.
  for (int k = 0; k < kVariantClassCount; ++k) {
    std::fprintf(stderr, "Start building %s Model.\n", kVariantClasses[k]);
    trainModel(k);
  }
  if (tuning_) {
    const std::string notes = tuningStream_.str();
    std::fwrite(notes.data(), 1, notes.size(), tuningOut_);  // a failed write fails the close, with its cause
    // The handle is cleared before the result is tested, so the destructor leaves it alone even
    // when this throws. The throw also comes before saveModel, so no model file is written after
    // failed tuning notes.
    if (const int error = closeOutputStream(std::exchange(tuningOut_, nullptr)))
      throw std::runtime_error(formatErrorMessage("%s: Failed to write file %s: %s\n", name().c_str(),
                                                  tuningFile_.c_str(), std::strerror(error)));
  }
  saveModel();
}

void TNModelTrainAlgo::saveModel() {
  const std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. Month and day get no leading
  // zero.
  const std::string header = "##Created on " + std::to_string(local.tm_year + 1900) + "-" +
                             std::to_string(local.tm_mon + 1) + "-" + std::to_string(local.tm_mday) +
                             " by Kestrova Inc \n";
  nlohmann::json j;
  for (int k = 0; k < kVariantClassCount; ++k) {
    const TrainedForest& t = forests_[static_cast<std::size_t>(k)];
    nlohmann::json& m = j["Models"][kVariantClasses[k]];
    // JSON has no number for infinity or NaN, so such a cutoff is stored as null.
    if (std::isfinite(t.cutoff))
      m["cutoff"] = static_cast<double>(t.cutoff);
    else
      m["cutoff"] = nullptr;
    m["ModelType"] = t.modelType;
    // The forest is stored under the name given in "ModelType": with "RF" there, a reader finds
    // the document under the key "RF".
    m[t.modelType] = writeForestDocument(*t.forest);
    // The list must be the one the class was trained with, in the same order, because the forest
    // knows its features by column position only.
    const std::vector<std::string>& features = k == 0 ? snpFeatures_ : indelFeatures_;
    std::string joined;
    for (const std::string& f : features) joined += f + ",";
    // Removes the last comma: "QD,DP," becomes "QD,DP". pop_back needs a non-empty string, which
    // readParams ensures by refusing empty feature lists.
    joined.pop_back();
    m["Features"] = joined;
  }
  if (!saveModelFile(modelFile_, header, j.dump()))
    throw std::runtime_error("Failed to open the model file to write.");
}

}  // namespace model
