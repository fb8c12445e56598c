// DNAModelTrain.cpp: options and input checks, the data files, the training
// of both boosters and the model bundle.
#include "algo/model/germline/DNAModelTrain.h"

#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/model/germline/BoosterTrainer.h"
#include "algo/model/germline/DNAModelData.h"
#include "algo/model/germline/GermlineFeatureNames.h"
#include "algo/model/germline/ModelBundle.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"
#include "base/threads/ThreadCoop.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace model {

static TemplateAlgoBuilder<DNAModelTrain> dnaModelTrainBuilder("DNAModelTrain", "_DNAModelTrain_");

// Index order matters here: even entries are SNP and odd ones INDEL, 0 to 5 are the train, valid
// and test rows, and entry i + 6 holds the weights of entry i. makeDataFile relies on the distance
// of 6, and train() on steps of 2 between train, valid and test, so reordering this table means
// changing both.
const char* const kDataSuffixes[12] = {
    ".SNP.train",        ".INDEL.train",        ".SNP.valid",        ".INDEL.valid",
    ".SNP.test",         ".INDEL.test",         ".SNP.train.weight", ".INDEL.train.weight",
    ".SNP.valid.weight", ".INDEL.valid.weight", ".SNP.test.weight",  ".INDEL.test.weight"};

// Builds one text row with the label first and then the values in the order of `names`, for
// example "1,0.5,-999", with no line end. When `names` is empty, appendFeatureRow fills it with
// all the record's names, so a caller that passes the same list again gets the same columns.
std::string formatFeatureRow(const DNAModelData& data, std::vector<std::string>& names) {
  std::vector<double> row;
  appendFeatureRow(data, row, names);
  std::string text = std::to_string(data.label);
  char buffer[32];
  for (double v : row) {
    // %g keeps six significant digits, so 1234567 is written as 1.23457e+06. Its longest output
    // with the comma fits well inside 32 bytes, and a missing or undefined value prints as nan or
    // inf.
    std::snprintf(buffer, sizeof buffer, ",%g", v);
    text += buffer;
  }
  return text;
}

// Chooses the training class from the two decisions and genotypes. A TP is classed by the query's
// own genotype, so "0/1" gives 1, "1/1" gives 2, and any other text, "1/2" among them, gives 3. An
// FP is classed by what the truth holds: query FP against truth FN with genotype "0|1" gives 1. A
// query decision that is neither TP nor FP yields -1, the value an unset label has.
int comparisonLabel(const std::string& queryBD, const std::string& truthBD, const std::string& queryGT,
                    const std::string& truthGT) {
  if (queryBD == "TP") {
    // Only the unphased texts count for a true positive.
    if (queryGT == "0/1") return 1;
    if (queryGT == "1/1") return 2;
    return 3;
  }
  if (queryBD != "FP") return -1;
  // The call is false and the truth missed nothing here, so it belongs to class 0. When the truth
  // does say FN, a variant exists but was called with the wrong genotype, and the truth's genotype
  // decides below.
  if (truthBD != "FN") return 0;
  for (const char* het : {"0/1", "0/2", "0|1", "1|0", "0|2", "2|0"})
    if (truthGT == het) return 1;
  for (const char* hom : {"1/1", "2/2", "1|1", "2|2", "3|3", "3/3"})
    if (truthGT == hom) return 2;
  return queryGT == "1/2" ? 3 : -1;
}

// Does the option parsing and input checks for three kinds of run. Help prints and returns,
// passthru packages a description and returns, and a normal run goes on to load the stencil and
// open the VCF caches. Bad input therefore ends the run before init() creates any data file. In a
// normal run the repeated options are paired by position: the n-th truth file and the n-th weight
// belong to the n-th --vcf.
DNAModelTrain::DNAModelTrain(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  const std::string& algo = name();
  std::string paramPath, stencilPath, hyperPath;
  OptionRows rows(algo);
  rows.action("truth", [&](const char* v) { truthPaths_.push_back(v); }, "Truth File").letter('t');
  rows.action("vcf", [&](const char* v) { trainingPaths_.push_back(v); }, "Input VCF file for model prediction")
      .letter('v');
  rows.action("param", [&](const char* v) { paramPath = v; }).letter('p');
  rows.action("model", [&](const char* v) { stencilPath = v; }, "Model Stencil").letter('m');
  // Held in single precision, so no larger than its largest value.
  rows.real("weight", [&](double w) {
        // Written as a negation so that NaN is refused as well; `w <= 0` would be false for it and
        // let it through.
        if (!(w > 0)) throw std::invalid_argument(algo + ": Invalid weights input, weight must be positive");
        weights_.push_back(static_cast<float>(w));
      }, "Sample weights")
      .range(0, FLT_MAX)
      .letter('w');
  rows.action("hyper_param", [&](const char* v) { hyperPath = v; }, "Model hyperparameters").letter('h');
  rows.action("out_mat", [&](const char* v) {
    if (std::strcmp(v, "true") == 0)
      matricesOnly_ = true;
    else if (std::strcmp(v, "false") == 0)
      matricesOnly_ = false;
    else
      throw std::invalid_argument(algo + ": Set true or false for argument out_mat");
  });
  rows.action("holdout", [&](const char* v) { holdout_ = v; }, "The holdout chromosome for testing");
  rows.onUnknown([&] { throw std::invalid_argument(algo + ": Unkown option"); });

  // Help is handled after the options are declared, because it prints their table, and before
  // parsing, so it needs no output path or input files.
  if (context->mode == kModeHelp) {
    std::fprintf(stderr,
                 "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n        --algo %s [algo_options]  "
                 "\\\n        output_model \n\n",
                 argv[0], argv[0]);
    std::fprintf(stderr,
                 "  A stencil is packaged without traversal from a JSON file holding\n"
                 "  \"model_ID\", \"algo_name\" and \"algo_param\" (the caller and its options):\n"
                 "    driver -r reference.fasta --passthru --algo %s \\\n"
                 "           --param stencil.json stencil.model\n\n",
                 argv[0]);
    rows.row("vcf").note("(required; repeatable) calls made by Germalyx with\nthe stencil (--model)");
    rows.row("truth").note("(one per --vcf) comparison VCF: samples TRUTH and\nQUERY, FORMAT GT:BD (TP, FP, FN); "
                           "without it the\nlabels come from the calls' INFO LABEL");
    rows.row("model").note("(required) the stencil, packaged as above");
    rows.row("hyper_param").note("(required) JSON object of LightGBM parameters, e.g.\n{\"num_trees\": 100} ({} keeps the defaults)");
    addSupportedModes(modeBit(kModeHelp));
    rows.table().printHelp(stderr, "Options for %s:\n", argv[0]);
    return;
  }
  addSupportedModes(modeBit(kModeNormal));
  // `first` is the index of the output path, which must be the last argument. With argc 6, a
  // `first` of 5 is accepted, 6 means the path is missing, and 4 means there is an extra argument.
  const int first = rows.parse(argc, argv);
  if (first >= argc) throw std::invalid_argument(algo + ":Missing output file");
  if (argc - first > 1) throw std::invalid_argument(algo + ": Extra argument after output");
  outputPath_ = argv[first];
  noteInput("param", paramPath);

  if (context->mode == kModePassthru) {
    std::ifstream in(paramPath);
    if (paramPath.empty() || !in) throw std::invalid_argument(algo + ": Missing parameter file");
    // Packaged now, so that a bad description ends the run at start-up, and
    // written at close, once the run has checked and staged the output.
    const nlohmann::json description = nlohmann::json::parse(in);
    bundle_ = packageBundle(algo, description);
    // Both keys are optional in the description. Where one is present its value must be a string,
    // since get throws for another JSON type.
    for (const char* key : {"SNP_model", "INDEL_model"})
      if (description.contains(key)) noteInput(key, description.at(key).get<std::string>());
    noteOutput("output file", outputPath_);
    return;
  }

  {
    std::ifstream in(paramPath);
    if (!paramPath.empty() && in) {
      const nlohmann::json doc = nlohmann::json::parse(in);
      if (!doc.is_object() || !doc.contains("SNP_features") || !doc.contains("INDEL_features"))
        throw std::invalid_argument(algo + ": The parameter file does not contain features information.");
      snpFeatures_ = doc.at("SNP_features").get<std::vector<std::string>>();
      indelFeatures_ = doc.at("INDEL_features").get<std::vector<std::string>>();
    } else {
      snpFeatures_ = defaultSnpFeatureNames();
      indelFeatures_ = defaultIndelFeatureNames();
    }
  }
  if (!context->reference) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", algo.c_str()));
  hyper_ = readHyperParameters(algo, hyperPath);
  checkHyperparameters(algo, hyper_.snp);
  checkHyperparameters(algo, hyper_.indel);

  // Without one the loader would report a file with no name.
  if (stencilPath.empty())
    throw std::invalid_argument(algo +
                                ": Failed to load the model file. No model stencil given: package one from a JSON "
                                "file holding \"model_ID\", \"algo_name\" and \"algo_param\" with --passthru --algo "
                                "DNAModelTrain --param stencil.json stencil.model, make the calls with Germalyx "
                                "--model stencil.model, and give the stencil here with --model");
  TrainModelBundle stencil;
  const std::string modelId = loadModelBundle(algo, stencilPath, stencil, bundle_);
  snpFeatures_ = stencil.snpFeatures;
  indelFeatures_ = stencil.indelFeatures;

  // Problems with individual VCF files are printed and collected in this flag rather than thrown,
  // so one run can report several bad files before it stops.
  bool invalid = false;
  // Ties each input to the stencil: its KestrovaModelID header line must equal the stencil's ID. A
  // stencil with an empty ID turns this comparison off.
  if (!modelId.empty()) {
    for (const std::string& path : trainingPaths_) {
      VCFCache cache(path);
      VCFHeader header;
      cache.readHeader(header);
      int index = 0;
      const char* id = header.findLine("KestrovaModelID", index);
      if (id == nullptr) {
        std::fprintf(stderr,
                     "%s: The Germalyx output VCF %s does not contain a model ID. Please include the model file when "
                     "running Germalyx.\n",
                     algo.c_str(), path.c_str());
        invalid = true;
      } else if (modelId != id) {
        std::fprintf(stderr, "%s: The Model ID does not match. Please check your VCF input. %s\n", algo.c_str(),
                     path.c_str());
        invalid = true;
      }
    }
  }
  // Without --weight each input counts as 1. Otherwise there must be one weight per --vcf, so
  // three files with two weights are refused.
  if (weights_.empty())
    weights_.assign(trainingPaths_.size(), 1.0f);
  else if (weights_.size() != trainingPaths_.size())
    throw std::invalid_argument(algo + ": Number of weights does not match number of training VCF files.");
  comparison_ = !truthPaths_.empty();
  if (comparison_ && truthPaths_.size() != trainingPaths_.size())
    throw std::invalid_argument(algo + ": Number of truth VCF files does not match number of training VCF files.");
  auto checkContigs = [&](const std::string& path) {
    if (!checkVcfContigs(context->reference, path, false)) {
      std::fprintf(stderr, "%s: Contigs in vcf %s are not compatible with reference\n", algo.c_str(), path.c_str());
      invalid = true;
    }
  };
  // Fills the caches in the order of the paths, so index i means the same input in the paths,
  // weights, truth and training caches, and in dbDeclared_ below.
  for (std::size_t i = 0; i < trainingPaths_.size(); ++i) {
    if (comparison_) {
      checkContigs(truthPaths_[i]);
      truthCaches_.push_back(std::make_unique<VCFCache>(truthPaths_[i]));
      noteInput("truth", truthPaths_[i]);
    }
    checkContigs(trainingPaths_[i]);
    trainingCaches_.push_back(std::make_unique<VCFCache>(trainingPaths_[i]));
    noteInput("vcf", trainingPaths_[i]);
  }
  if (invalid) throw std::invalid_argument(algo + ": Invalid input files");
  // Records 1 or 0 per input for whether its header declares INFO DB, the same meaning as
  // DB_present in DNAModelData.
  for (auto& cache : trainingCaches_) {
    VCFHeader header;
    cache->readHeader(header);
    const char *number, *type, *description;
    dbDeclared_.push_back(header.getInfo("DB", &number, &type, &description) ? 1 : 0);
  }
  noteInput("model", stencilPath);
  noteInput("hyper_param", hyperPath);
  // The data files are the outputs only when the matrices are all that is
  // asked for; a training run makes its own and leaves what is there alone.
  if (matricesOnly_)
    for (const char* suffix : kDataSuffixes) noteOutput("output file", outputPath_ + suffix);
  else
    noteOutput("output file", outputPath_);
  // Must follow the loading of the stencil, which sets the final feature lists. Marks made from
  // earlier lists could describe other columns than the ones trained on.
  snpCategorical_ = markCategoricalFeatures(snpFeatures_);
  indelCategorical_ = markCategoricalFeatures(indelFeatures_);
}

// Closes the streams that close() did not take over, as when a run ends early. close() clears each
// entry it takes, so no stream is closed twice.
DNAModelTrain::~DNAModelTrain() {
  for (std::FILE*& f : files_)
    if (f) std::fclose(f);
}

void DNAModelTrain::init() {
  // No mode check: a sharded run trains on its part of the genome.
  const int mode = context()->mode;
  if (mode == kModeHelp || mode == kModePassthru) return;
  // The ascending order is needed: entries 6 to 11 are named after dataPaths_[i - 6], which this
  // same loop has to have filled first.
  for (int i = 0; i < 12; ++i) {
    // Beside the model, where a failed training leaves them to be looked at.
    dataPaths_[i] = matricesOnly_ ? outputPath_ + kDataSuffixes[i] : makeDataFile({}, outputPath_, i, dataPaths_);
    if (dataPaths_[i].empty())
      throw std::runtime_error(name() + ": cannot create a data file beside " + outputPath_ + ": " +
                               std::strerror(errno));
    files_[i] = openOutputStream(dataPaths_[i]);
    if (!files_[i])
      throw std::invalid_argument(name() + ": failed to create output file " + outputPath_ + ": " +
                                  std::strerror(errno));
  }
}

// Adds a shard's twelve part files to the open streams, index by index. Rows and weights are
// matched by line, so a shard's data and weight files have to be appended in the same call; a null
// or foreign result adds nothing to either. Needs init() to have opened the streams.
void DNAModelTrain::processResult(const Shard&, std::unique_ptr<Algo::Result> result, int) {
  if (!result) return;
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  for (int i = 0; i < 12; ++i) appendTempFile(name(), r->paths[i], files_[i], dataPaths_[i]);
}

// Finishes the run. Passthru writes the bundle the constructor packaged. A normal run first closes
// all twelve data files, because the trainer reads them by path and must find them complete, then
// either stops with the matrices as its output or trains and removes them.
void DNAModelTrain::close() {
  const int mode = context()->mode;
  if (mode == kModeHelp) return;
  if (mode == kModePassthru) {
    saveBundle(bundle_, outputPath_);
    return;
  }
  for (int i = 0; i < 12; ++i) {
    std::FILE* f = files_[i];
    // Cleared before the call below, so that if closing throws, the destructor does not touch the
    // same stream again.
    files_[i] = nullptr;
    closeDataFile(name(), dataPaths_[i], f);
  }
  if (comparison_ && unmatched_ > 0)
    std::fprintf(stderr,
                 "%s: %llu calls have no entry at their position in the comparison VCF and were not used\n",
                 name().c_str(), static_cast<unsigned long long>(unmatched_.load()));
  if (matricesOnly_) return;
  try {
    train();
  } catch (const std::exception& e) {
    // Rethrows with the original message plus where the data files went. The removal after this
    // block is reached only when training succeeded.
    throw std::runtime_error(std::string(e.what()) + "; the training data files are kept for inspection: " +
                             keepDataFiles());
  }
  for (const std::string& path : dataPaths_) runFiles().removeOwnFile(path);
}

// Creates data file i and returns its path, empty on failure. Entries below 6 get a fresh
// temporary name ending in their suffix. The weight files are companions, as LightGBM looks for
// weights at the data file's name plus ".weight"; entry 8, for example, is made from made[2], the
// SNP validation rows.
std::string DNAModelTrain::makeDataFile(const std::string& dir, const std::string& stem, int i,
                                        const std::string* made) {
  if (i >= 6) return runFiles().makeCompanion(made[i - 6], ".weight");
  const std::string suffix = kDataSuffixes[i];
  return Algo::tempfile(dir, stem + suffix, static_cast<int>(suffix.size()));
}

// Keeps the data files under the names a matrices-only run would give them and returns a
// comma-separated list for the error message. A file that cannot be kept is listed with its
// reason, and the loop carries on with the others.
std::string DNAModelTrain::keepDataFiles() {
  std::string kept;
  for (int i = 0; i < 12; ++i) {
    const std::string at = runFiles().keep(dataPaths_[i], outputPath_ + kDataSuffixes[i]);
    kept += (i == 0 ? "" : ", ") +
            (at.empty() ? outputPath_ + kDataSuffixes[i] + " could not be kept (" + std::strerror(errno) + ")" : at);
  }
  return kept;
}

// Trains the SNP booster and then the INDEL booster, putting each model's text into the bundle
// that came from the stencil. The bundle is saved only after both have finished, so a failure in
// either one leaves no half-filled model written here.
void DNAModelTrain::train() {
  const int threads = context()->pool ? context()->pool->workerCount() : 1;
  struct Model {
    const char* key;
    const char* kind;
    const ParamMap& user;
    const std::vector<std::int32_t>& categorical;
    // 0 or 1, the offset into dataPaths_ of this kind's training rows. INDEL starts at 1 and so
    // reads entries 1, 3 and 5 as train, valid and test.
    int firstFile;
  };
  const Model models[] = {{"SNP_model", "SNP", hyper_.snp, snpCategorical_, 0},
                          {"INDEL_model", "INDEL", hyper_.indel, indelCategorical_, 1}};
  for (const Model& m : models) {
    BoosterTrainer trainer;
    trainer.init(boosterParameters(m.user, m.firstFile == 1, threads), datasetParameters(m.categorical),
                 dataPaths_[m.firstFile], dataPaths_[m.firstFile + 2], dataPaths_[m.firstFile + 4]);
    trainer.train();
    bundle_[m.key] = trainer.modelText();
  }
  saveBundle(bundle_, outputPath_);
}

}  // namespace model
