// ApplyVarCal.cpp: ApplyVarCal's options, its recalibration models and their
// loading, and the output writer's life.
#include "algo/varcal/ApplyVarCal.h"

#include <strings.h>
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/varcal/RecalRecord.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/StringFormat.h"
#include "base/text/TextParsers.h"
#include "base/text/UrlText.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace varcal {

// Turns options into recalibration models, loads them, and opens and closes the files around the
// traversal. The constructor only parses and checks; both ways of describing a model, one text per
// model or separate options, end as key-value pairs in parseModelParams(). init() then has
// loadModel() read the tranches and settle the cutoff, and filterForScore() depends on that state.
// close() reports calls left without a score before it releases the models and finishes the
// output.
static TemplateAlgoBuilder<ApplyVarCal> applyVarCalBuilder("ApplyVarCal", "VarCal");

namespace {

const char* const kModelKeys[] = {"var_type", "recal", "tranches_file", "sensitivity", "vqslod_cutoff"};

// The results are bits, so BOTH (3) overlaps SNP (1) and INDEL (2), which the constructor uses to
// find conflicting models. 0 marks an unknown name.
int varTypeIndex(const std::string& text) {
  if (strcasecmp(text.c_str(), "SNP") == 0) return 1;
  if (strcasecmp(text.c_str(), "INDEL") == 0) return 2;
  if (strcasecmp(text.c_str(), "BOTH") == 0) return 3;
  return 0;
}

}  // namespace

// Keeps going after a problem so that one run reports all of them. `model.name` must be set before
// the call, since it starts each message.
bool parseModelParams(RecalModel& model, const std::map<std::string, std::string>& params) {
  bool ok = true;
  const char* name = model.name.c_str();
  for (const auto& [key, value] : params) {
    const char* k = key.c_str();
    const char* v = value.c_str();
    if (key == "var_type") {
      model.varType = varTypeIndex(value);
      if (model.varType == 0) {
        std::fprintf(stderr, lookupErrorFormat("%s: Invalid %s value %s\n"), name, k, v);
        ok = false;
      }
    } else if (key == "recal") {
      model.recalPath = value;
    } else if (key == "tranches_file") {
      model.tranchesPath = value;
    } else if (key == "sensitivity") {
      const int rc = parseExactDouble(v, model.sensitivity);
      // A result of 22 is reported as an invalid value; any other non-zero result counts as out of
      // range, together with numbers outside 0 to 100.
      if (rc == 22) {
        std::fprintf(stderr, lookupErrorFormat("%s: Invalid %s value %s\n"), name, k, v);
        ok = false;
      } else if (rc != 0 || model.sensitivity < 0 || model.sensitivity > 100) {
        std::fprintf(stderr, lookupErrorFormat("%s: %s val %s is out of range [%g, %g]\n"), name, k, v, 0.0, 100.0);
        ok = false;
      }
    } else if (key == "vqslod_cutoff") {
      const int rc = parseExactDouble(v, model.vqslodCutoff);
      if (rc == 22) {
        std::fprintf(stderr, lookupErrorFormat("%s: Invalid %s value %s\n"), name, k, v);
        ok = false;
      } else if (rc != 0) {
        std::fprintf(stderr, lookupErrorFormat("%s: %s val %s is out of range [%g, %g]\n"), name, k, v, -DBL_MAX,
                     DBL_MAX);
        ok = false;
      }
    } else {
      std::fprintf(stderr, lookupErrorFormat("%s: Unknown param %s\n"), name, k);
      ok = false;
    }
  }
  // Only the presence of a key is tested here, so a key given with an empty value is not reported
  // as missing.
  for (const char* key : {"recal", "var_type", "tranches_file"})
    if (params.count(key) == 0) {
      std::fprintf(stderr, lookupErrorFormat("%s: Missing param %s\n"), name, key);
      ok = false;
    }
  // The text is kept for later messages: the constructor looks up `var_type` in an accepted model
  // with at(), which cannot throw because a model without that key was refused above.
  model.params = params;
  return ok;
}

bool loadModel(RecalModel& model) {
  bool ok = true;
  // Parsing refuses negative sensitivities, so a value of 0 or more means that one was given.
  const bool hasSensitivity = model.sensitivity >= 0;
  if (hasSensitivity && model.vqslodCutoff != -DBL_MAX) {
    std::fprintf(stderr, lookupErrorFormat("%s: Cannot set both --sensitivity and --vqslod_cutoff\n"),
                 model.name.c_str());
    ok = false;
  } else if (!hasSensitivity && model.vqslodCutoff == -DBL_MAX) {
    // With neither option given, the cutoff becomes 0: a score of -0.1 is filtered and 0 passes.
    model.vqslodCutoff = 0.0;
  }
  // Reading goes on after the conflict above, and the function still returns false at the end.
  // `ok` also keeps the missing-tranche exception from replacing that result.
  TrancheList read = readTranchesFile(model.tranchesPath);
  model.tranches.clear();
  // For sensitivity 99 and tranches at 99.9, 99 and 90, the first two stay. The file reader's
  // order is kept, and filterForScore() needs it to be highest sensitivity first.
  for (auto& t : read)
    if (!hasSensitivity || t->targetTruthSensitivity >= model.sensitivity) model.tranches.push_back(std::move(t));
  if (model.tranches.empty()) {
    // Without a tranche at or above it, a sensitivity would let every call
    // pass: refuse it rather than filter nothing.
    if (hasSensitivity && ok) {
      char level[64];
      std::snprintf(level, sizeof level, "%.2f", model.sensitivity);
      throw std::invalid_argument(model.name + ": no tranche at or above sensitivity " + level +
                                  " in the tranches file " + model.tranchesPath);
    }
    std::fprintf(stderr, "Warning: no tranche in the tranches file %s\n", model.tranchesPath.c_str());
  }
  // An empty path leaves `recalCache` null.
  if (!model.recalPath.empty()) {
    model.recalCache = std::make_unique<VCFCache>(model.recalPath);
    model.recalCache->setRecordCheck(recalRecordFault);
  }
  return ok;
}

// Must be called in genome order, because `first` is taken from the earliest part that has a
// count. Adding an empty part to an empty total leaves the count at 0, so the next part can still
// supply `first`.
void ApplyVarCal::Unscored::add(const Unscored& later) {
  if (count == 0) first = later.first;
  count += later.count;
}

// Suppose the kept tranches, front to back, are A (minimum -3), B (-1) and C (1.5). A score of 2
// reaches C and passes, 0 gets B, -2 gets A, and -5 gets "A+".
std::string filterForScore(const RecalModel& model, double x) {
  std::string filter;
  const TrancheList& t = model.tranches;
  if (model.sensitivity >= 0 && !t.empty()) {
    if (x >= t.back()->minVQSLod) {
      filter = "PASS";
    } else {
      // Starts at the last tranche but one, since the last was tested above, and moves towards
      // lower minimums, so the first match is the strictest tranche the score reaches. With a
      // single tranche the body never runs, and the unsigned index is not used after wrapping.
      for (std::size_t i = t.size() - 1; i-- > 0;)
        if (x >= t[i]->minVQSLod) {
          filter = t[i]->name;
          break;
        }
      if (filter.empty()) filter = t.front()->name + "+";
    }
  } else {
    // Used when no sensitivity was given; the tranches then play no part, and a score equal to the
    // cutoff passes.
    filter = x < model.vqslodCutoff ? "LOW_VQSLOD" : "PASS";
  }
  return filter.empty() ? "PASS" : filter;
}

ApplyVarCal::ApplyVarCal(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  const std::string& algo = name();
  // Collects the separate model options as text. The handlers below hold references to this map,
  // so parsing has to finish inside the constructor.
  std::map<std::string, std::string> single;
  std::vector<std::unique_ptr<RecalModel>> parsed;
  OptionRows rows(algo);
  rows.action("vcf", [&](const char* path) {
        inputPath_ = path;
        if (!checkVcfContigs(context->reference, inputPath_, true))
          throw std::invalid_argument(algo + ": Contigs in vcf " + inputPath_ + " are not compatible with reference");
      }, "VCF file")
      .letter('v');
  rows.action("var_type", [&](const char* text) { single["var_type"] = text; },
              "Variant type: SNP, INDEL, or BOTH (default: SNP)");
  rows.action("recal", [&](const char* text) { single["recal"] = text; },
              "Recalibration file, output from algo VarCal ");
  rows.action("vqsr_model", [&](const char* text) {
    auto model = std::make_unique<RecalModel>();
    // A provisional name for parse messages, replaced once the variant type is known.
    model->name = "recal_mode";
    std::map<std::string, std::string> params;
    parseKeyValueMap(text, ",", "=", params);
    if (!parseModelParams(*model, params)) {
      // Built whole: the model text has no length limit.
      KESTROVA_REGISTER_ERROR_FORMAT("%s: Failed to parse recal model \"%s\"\n");
      throw std::invalid_argument("Error: " + algo + ": Failed to parse recal model \"" + text + "\"\n");
    }
    const std::string typeText = params["var_type"];
    model->name = "vqsl_model_" + typeText;
    // SNP and INDEL models can stand together because 1 & 2 is 0, while BOTH with SNP gives 3 & 1
    // = 1 and is refused. Equal types would fail that test too, so they are checked first to get
    // the more exact message.
    for (const auto& other : models_) {
      if (other->varType == model->varType)
        throw std::invalid_argument(formatErrorMessage("%s: Duplicated vqsr model for var_type %s\n", algo.c_str(),
                                                       typeText.c_str()));
      if ((other->varType & model->varType) != 0)
        throw std::invalid_argument(formatErrorMessage(
            "%s: vqsr model for var_type %s is conflicting with some other vqsr model var_type %s\n", algo.c_str(),
            typeText.c_str(), other->params.at("var_type").c_str()));
    }
    models_.push_back(std::move(model));
  });
  rows.action("ignore_input_filters", [&](const char* text) {
    std::vector<std::string> pieces;
    splitString(text, ",", pieces);
    for (std::string& p : pieces)
      if (p != ".") ignoredFilters_.insert(std::move(p));
  });
  rows.action("tranches_file", [&](const char* text) { single["tranches_file"] = text; },
              "Tranches file, output from algo VarCal");
  // Checked here, handed on as text like the other model parameters; %.17g
  // gives the same double back.
  const auto asText = [&single](const char* key) {
    return [&single, key](double value) { single[key] = formatText("%.17g", value); };
  };
  rows.real("sensitivity", asText("sensitivity"), "Truth sensitivity level").range(0, 100);
  rows.real("vqslod_cutoff", asText("vqslod_cutoff"));

  // Comes after the options are registered, because the help is printed from their table.
  // Returning here leaves `writer_` null, which close() allows for.
  if (context->mode == kModeHelp) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                 "         --algo %s --vcf input.vcf --var_type SNP \\\n"
                 "         --recal recal.vcf --sensitivity 99 \\\n"
                 "         --tranches_file tranches_file [algo_options] output.recal.vcf\n\n",
                 argv[0], argv[0]);
    rows.table().printHelp(stderr, "Options for %s:\n", argv[0]);
    addSupportedModes(modeBit(kModeHelp));
    return;
  }
  commandLine_ = context->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) {
    commandLine_ += ' ';
    // This text is kept for the output header, so secrets inside URL arguments are masked before
    // they are stored.
    commandLine_ += maskUrlSecrets(argv[i]);
  }
  // `first` is the index of the first argument that is not an option; exactly one must remain, the
  // output path.
  const int first = rows.parse(argc, argv);
  if (first >= argc) throw std::invalid_argument(algo + ": missing output file");
  if (argc - first > 1) throw std::invalid_argument(algo + ": extra argument after output");
  if (!context->reference) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", algo.c_str()));
  if (inputPath_.empty()) throw std::invalid_argument(algo + ": missing input vcf file");
  // Without --vqsr_model, the separate options make up a single model. Only `var_type` has a
  // default; the recalibration and tranche files must still be given. Once a model text was given,
  // even one separate option is an error, since nothing says which model it would belong to.
  if (models_.empty()) {
    auto model = std::make_unique<RecalModel>();
    model->name = algo;
    if (single.count("var_type") == 0) single["var_type"] = "SNP";
    if (!parseModelParams(*model, single))
      throw std::invalid_argument(formatErrorMessage("%s: Failed to parse recal model\n", algo.c_str()));
    models_.push_back(std::move(model));
  } else if (!single.empty()) {
    throw std::invalid_argument(formatErrorMessage(
        "%s: --vqsr_model and other options in [var_type, recal, tranches_file, sensitivity, vqslod_cutoff] are "
        "exclusive\n",
        algo.c_str()));
  }
  outputPath_ = argv[first];
  noteInput("vcf", inputPath_);
  for (const auto& m : models_) {
    noteInput("recal", m->recalPath);
    noteInput("tranches_file", m->tranchesPath);
  }
  noteOutput("output file", outputPath_, IndexBeside::kVariants);
  context->reference->getContigs(contigs_, contigIndex_);
  // Created here but opened in init(), so a rejected option never gets as far as opening the
  // output.
  writer_ = std::make_unique<VCFWriter>(algo);
  writer_->param().format = "vcf";
  writer_->param().fullIndex = context->mode == kModeSharded;
}

// Defined here because the header only forward-declares the cache and writer classes, and
// destroying their unique_ptr needs the complete types.
ApplyVarCal::~ApplyVarCal() = default;

void ApplyVarCal::init() {
  // No mode check: a sharded run writes a partial output through the
  // writer's own flag.
  if (context()->mode == kModeHelp) return;
  inputCache_ = std::make_unique<VCFCache>(inputPath_);
  inputCache_->setRecordCheck(inputScoreFault);
  // One slot per model, in the order of `models_`; close() pairs the two by index.
  unscored_.assign(models_.size(), Unscored{});
  for (auto& model : models_)
    if (!loadModel(*model))
      throw std::invalid_argument(formatErrorMessage("%s: Failed to load vqsr model\n", model->name.c_str()));
  // Opened only after every model has loaded, so a bad tranche file stops the run before this
  // point.
  writer_->open(outputPath_);
  writer_->index()->setContigs(contigs_);
  writer_->enableAsync(context()->pool);
  writeHeader();
}

void ApplyVarCal::close() {
  // The recalibration VCF scores every call VarCal collected from this input;
  // a call without a record is left as it was, but not without a word (the
  // peer refuses such a run).
  for (std::size_t i = 0; i < unscored_.size() && i < models_.size(); ++i)
    if (unscored_[i].count > 0)
      std::fprintf(stderr,
                   "Warning: %s: %lld %s no record in the recalibration file %s and no VQSLOD of %s own; "
                   "%s FILTER is left as it was (the first: %s). Were VarCal and ApplyVarCal run on the same "
                   "calls?\n",
                   name().c_str(), unscored_[i].count, unscored_[i].count == 1 ? "call has" : "calls have",
                   models_[i]->recalPath.c_str(), unscored_[i].count == 1 ? "its" : "their",
                   unscored_[i].count == 1 ? "its" : "their", unscored_[i].first.c_str());
  // Must follow the warnings, which read the paths of the models. With the models cleared and
  // `writer_` null, a second call does nothing.
  inputCache_.reset();
  models_.clear();
  if (writer_) {
    // Moved out first, so `writer_` is already null if closing throws and the same writer is not
    // closed again from here.
    std::unique_ptr<VCFWriter> writer = std::move(writer_);
    writer->close();
  }
}

void ApplyVarCal::addProperties(RunProperties& properties) {
  // The size is read from the file itself, so it is final only after close() has finished the
  // writer.
  properties["output file size"].push_back(std::to_string(getFileSize(outputPath_.c_str())));
}

}  // namespace varcal
