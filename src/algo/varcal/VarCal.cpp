// VarCal.cpp: VarCal's options, resources, and the engines that collect the
// calls with their resource flags shard by shard.
#include "algo/varcal/VarCal.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/math/RandomSeed.h"
#include "base/text/TextParsers.h"
#include "base/text/UrlText.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace varcal {

// Sets up a variant recalibration run and gathers the calls it will train on and score. The
// constructor reads the options and keeps paths and texts, and init opens a cache for each input,
// aggregate and resource VCF. Each engine then works on its own copies of those caches: process
// collects the calls of a window and marks them from the resource records at the same positions,
// and endShard hands them over as one result. processResult stores the results shard by shard.
// Engines copy what init opened, so init has to run before newEngine.
static TemplateAlgoBuilder<VarCal> varCalBuilder("VarCal", "VarCal");

namespace {

// The result doubles as a bit mask: 3 for BOTH is 1 | 2, so the test against varType_ in
// collectVariants lets both classes through. Zero means an unknown word, which the caller turns
// into an error.
int varTypeIndex(const char* text) {
  if (strcasecmp(text, "SNP") == 0) return 1;
  if (strcasecmp(text, "INDEL") == 0) return 2;
  if (strcasecmp(text, "BOTH") == 0) return 3;
  return 0;
}

[[noreturn]] void invalidValue(const std::string& algo, const char* option, const char* value) {
  throw std::invalid_argument(formatErrorMessage("%s: Invalid %s value %s\n", algo.c_str(), option, value));
}

}  // namespace

// Runs twice on every parameter text: in the constructor on a scratch Resource, to refuse bad
// values early, and in init on the Resource that is kept. For "sites,training=true,prior=12" the
// name becomes "sites", training is set and the prior is 12; fields not mentioned keep their
// defaults.
void parseResourceParam(Resource& resource, const std::string& text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos)
    throw std::runtime_error(formatErrorMessage("%s: Failed to parse training data source %s\n", "ValCal",
                                                text.c_str()));
  resource.name = text.substr(0, comma);
  std::map<std::string, std::string> params;
  // The pairs land in an ordered map, so they are applied, and the first bad one reported, in key
  // order rather than in the order of the text.
  parseKeyValueMap(text.c_str() + comma + 1, ",", "=", params);
  for (const auto& [key, value] : params) {
    // Keys are matched exactly, case included. A null pointer here means that the key is no flag:
    // it is then either "prior" or one that is skipped without an error.
    bool* flag = key == "known"      ? &resource.known
                 : key == "training" ? &resource.training
                 : key == "bad"      ? &resource.bad
                 : key == "truth"    ? &resource.truth
                 : key == "consensus" ? &resource.consensus
                                      : nullptr;
    int rc = 0;
    if (flag)
      rc = parseBool(value.c_str(), *flag);
    else if (key == "prior")
      rc = parseExactDouble(value.c_str(), resource.prior);
    else
      continue;
    // An overflowing prior would read as the largest double.
    if (rc != 0)
      throw std::runtime_error(
          formatErrorMessage("%s: Invalid %s value %s\n", "resource_param", key.c_str(), value.c_str()));
  }
}

// Declares the option rows first, since both the help listing and the parser work from them. The
// handlers capture locals of this constructor by reference, so parsing has to finish before it
// returns. Checks that need the whole command line come after the parse.
VarCal::VarCal(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  const std::string& algo = name();
  // Together these carry a --resource path until its --resource_param arrives. Whether one is
  // waiting is told by the flag, not by the path being empty.
  std::string waitingResource;
  bool resourceWaiting = false;
  double tranche = 0;
  OptionRows rows(algo);
  rows.action("vcf", [&](const char* path) {
        vcf_ = path;
        if (!checkVcfContigs(context->reference, vcf_, true))
          throw std::invalid_argument(algo + ": Contigs in vcf " + vcf_ + " are not compatible with reference");
      }, "VCF file")
      .letter('v');
  rows.action("var_type", [&](const char* text) {
        varTypeText_ = text;
        varType_ = varTypeIndex(text);
        if (varType_ == 0) invalidValue(algo, "var_type", text);
      }, "Variant type: SNP, INDEL, or BOTH (default: SNP)");
  // A second --resource before the first has its parameters is refused here, which keeps paths and
  // parameters strictly paired.
  rows.action("resource", [&](const char* path) {
        if (resourceWaiting) throw std::invalid_argument(algo + ": --resource_param need follow --resource");
        if (!checkVcfContigs(context->reference, path, false))
          throw std::invalid_argument(algo + ": Contigs in vcf " + path + " are not compatible with reference");
        waitingResource = path;
        resourceWaiting = true;
      }, "Resource VCF file name");
  rows.action("resource_param", [&](const char* text) {
        if (!resourceWaiting) throw std::invalid_argument(algo + ": --resource_param need follow --resource");
        // Read now as well, so that a bad value ends the run before any output exists.
        Resource check;
        // The parser reports a bad text as std::runtime_error; it is rethrown so that option
        // errors leave the constructor as std::invalid_argument.
        try {
          parseResourceParam(check, text);
        } catch (const std::runtime_error& e) {
          throw std::invalid_argument(e.what());
        }
        // The raw text is stored, not the parsed values, because init builds the real Resource
        // from it. Pairs keep command-line order, which is also the order in which resources are
        // opened and matched.
        resourcePairs_.emplace_back(waitingResource, text);
        resourceWaiting = false;
      }, "Resource params, must be paired with --resource");
  rows.action("aggregate_data", [&](const char* path) { aggregatePaths_.emplace_back(path); }, "Aggregate VCF file");
  // The comparison is case-sensitive, so only an exact repeat is refused. The order in which the
  // names are given is the order passed to fillDatum.
  rows.action("annotation", [&](const char* text) {
        for (const std::string& a : annotations_)
          if (a == text) throw std::invalid_argument(algo + ": --annotation " + text + " duplicated");
        annotations_.emplace_back(text);
      }, "Annotation");
  // All occurrences share one scratch variable, and the follow-up step copies it into tranches_.
  // Without any level the list stays empty, and createTranches puts in the defaults.
  rows.real("tranche", &tranche, "truth sensitivity level (default: [90,99,99.9,100])")
      .range(0, 100)
      .andThen([&] { tranches_.push_back(tranche); });
  rows.action("all_poly", [&](const char* text) {
    if (parseBool(text, allPoly_) != 0) invalidValue(algo, "all_poly", text);
  });
  // Names from several uses of the option add up in one set. The text "q10,.,LowQual" adds q10 and
  // LowQual; "." is left out because in VCF it marks a missing value and is no filter name.
  rows.action("ignore_input_filters", [&](const char* text) {
    std::vector<std::string> pieces;
    splitString(text, ",", pieces);
    for (std::string& p : pieces)
      if (p != ".") ignoredFilters_.insert(std::move(p));
  });
  // Every training round visits every datum once per component.
  rows.whole("max_gaussians", &params_.max_gaussians,
             "Maximum of gaussians for the positive model\n(default: 8/SNP, 4/INDEL)\n(at most 100)")
      .range(1, 100);
  rows.whole("max_neg_gaussians", &params_.max_neg_gaussians,
             "Maximum of gaussians for the negative model (default: 2)\n(at most 100)")
      .range(1, 100);
  rows.whole("srand", &seed_, "random seed");
  rows.flag("consistent", [this] { params_.consistent = 1; });
  rows.whole("partsize", &params_.partsize).atLeast(1);
  // Prior weights and counts.
  rows.real("shrinkage", &params_.shrinkage).atLeast(0);
  rows.real("dirichlet", &params_.dirichlet).atLeast(0);
  rows.real("prior_counts", &params_.prior_counts).atLeast(0);
  rows.real("max_mq", &params_.max_mq, "Maximum MQ").atLeast(0);
  rows.whole("kmeans_iter", &params_.kmeans_iter).atLeast(0);
  // Iteration counts below one would leave the mixtures unscored.
  rows.whole("max_iter", &params_.max_iter, "Maximum of VBEM iterations (default: 150)").atLeast(1);
  rows.whole("min_iter", &params_.min_iter).atLeast(0);
  rows.inOrder("min_iter", "max_iter");
  rows.whole("min_training_variants", &params_.min_training_variants).atLeast(0);
  rows.real("std_thresh", &params_.std_thresh).atLeast(0);
  rows.real("prob_tol", &params_.prob_tol).atLeast(0);
  rows.real("min_accept_lod", &params_.min_accept_lod);
  rows.real("bad_lod_thresh", &params_.bad_lod_thresh);
  rows.text("tranches_file", &tranchesFile_, "Tranches output file");
  rows.whole("plot_sample_size", &plotSampleSize_).atLeast(0);
  // The plot data hold (steps + 1)^2 rows for every pair of annotations.
  rows.whole("plot_simu_steps", &plotSimuSteps_).range(1, 1000);
  rows.text("plot_file", &plotFile_, "Plot data output file");
  rows.real("target_titv", &targetTiTv_).atLeast(0);
  rows.whole("iter_for_marginal", &params_.iter_for_marginal).atLeast(1);
  rows.whole("iter_for_marginal_mode", &params_.iter_for_marginal_mode).range(0, 1);
  rows.whole("debug", &params_.debug);

  // Help needs the rows but no valid command line, so it leaves before parsing and before the
  // checks for required options. The object then has no paths or contigs, which is why init also
  // returns early in this mode.
  if (context->mode == kModeHelp) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                 "         --algo %s --vcf input.vcf --var_type SNP \\\n"
                 "         --resource resource.vcf --resource_param resource_params \\\n"
                 "         --annotation AN1 --annotation AN2 --plot_file plot_data_output \\\n"
                 "         --tranches_file tranches_file [algo_options] recal.vcf\n\n",
                 argv[0], argv[0]);
    rows.table().printHelp(stderr, "Options for %s:\n", argv[0]);
    addSupportedModes(modeBit(kModeHelp));
    return;
  }

  // The text is kept for the header of the recalibration VCF, where it is a quoted value, hence
  // the quote opened here and closed after the loop. The loop starts at argument 0 because that is
  // the algorithm name that follows "--algo".
  commandLineText_ = "\"" + context->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) {
    commandLineText_ += ' ';
    commandLineText_ += maskUrlSecrets(argv[i]);
  }
  commandLineText_ += '"';

  // The handlers above run inside this call. It returns the index of the first argument that is
  // not an option, which must be the output path and the last argument.
  const int first = rows.parse(argc, argv);
  // A final --resource with nothing after it can be noticed only once all options are read.
  if (resourceWaiting) throw std::invalid_argument(algo + ": --resource_param need follow --resource");
  // The accepted range starts at 1, so a negative count can only mean that the option was not
  // given. The default is chosen after parsing because it depends on the variant type, which may
  // come later on the command line: 4 for INDEL, 8 for SNP and BOTH.
  if (params_.max_gaussians < 0) params_.max_gaussians = varType_ == 2 ? 4 : 8;
  std::fprintf(stderr, "maxGaussians = %d\n", params_.max_gaussians);

  if (first >= argc) throw std::invalid_argument(algo + ": missing output file");
  if (argc - first > 1) throw std::invalid_argument(algo + ": extra argument after output");
  if (!context->reference) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", algo.c_str()));
  if (vcf_.empty()) throw std::invalid_argument(algo + ": missing input vcf file");
  if (resourcePairs_.empty()) throw std::invalid_argument(algo + ": missing options --resource and --resource_param");
  if (tranchesFile_.empty()) throw std::invalid_argument(algo + ": missing option --tranches_file");
  if (annotations_.empty()) throw std::invalid_argument(algo + ": missing option --annotation");

  outputPath_ = argv[first];
  noteInput("vcf", vcf_);
  for (const auto& [path, text] : resourcePairs_) noteInput("resource", path);
  for (const std::string& path : aggregatePaths_) noteInput("aggregate_data", path);
  noteOutput("output file", outputPath_, IndexBeside::kVariants);
  noteOutput("tranches_file", tranchesFile_);
  noteOutput("plot_file", plotFile_);
  // contigs_ and contigIndex_ have to describe the same list: fillDatum gets the index to place a
  // call, and the output code uses the resulting number to look up the name in contigs_.
  context->reference->getContigs(contigs_, contigIndex_);

  // A seed of 0 asks for a fresh one. It replaces the stored value, so seed() reports the seed
  // really used.
  if (seed_ == 0) seed_ = randomSeed();
  random_.setSeed(seed_);
  // The first draw of the run is the 802nd step of the sequence.
  for (int i = 0; i < 801; ++i) random_.next(32);
}

// Defined here because the members own VCFCache objects through unique_ptr, and the header only
// forward-declares that class; deleting them needs the full definition.
VarCal::~VarCal() = default;

void VarCal::init() {
  Algo::init();
  if (context()->mode == kModeHelp) return;
  // The annotations each call is scored on are read as numbers from the calls
  // and the aggregate data: text there is refused with its line.
  auto annotationCheck = [names = annotations_](const VCFCache::Event& e) { return annotationFault(e, names); };
  for (const std::string& path : aggregatePaths_) {
    aggregateCaches_.push_back(std::make_unique<VCFCache>(path));
    aggregateCaches_.back()->setRecordCheck(annotationCheck);
  }
  // Resource caches get no annotation check, since only position, alleles and filter of their
  // records are used.
  for (const auto& [path, text] : resourcePairs_) {
    auto resource = std::make_unique<Resource>();
    parseResourceParam(*resource, text);
    resource->cache = std::make_unique<VCFCache>(path);
    resources_.push_back(std::move(resource));
  }
  inputCache_ = std::make_unique<VCFCache>(vcf_);
  inputCache_->setRecordCheck(annotationCheck);
}

class VarCal::Result : public Algo::Result {
 public:
  explicit Result(std::vector<VariantDatum> data) : data(std::move(data)) {}
  std::int64_t size() const override {
    // An estimate of the memory held: a fixed 1024 bytes plus the data's own size. Storage that a
    // datum owns elsewhere is not counted.
    return 1024 + static_cast<std::int64_t>(data.size()) * static_cast<std::int64_t>(sizeof(VariantDatum));
  }
  std::vector<VariantDatum> data;
};

// One worker with caches of its own, because setContig and advance move a cache's position and
// engines must not disturb each other. The owner's options and contig index are read through
// owner_, so they have to stay unchanged while engines run.
class VarCal::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, VarCal* owner) : Algo::Engine(threadContext, owner), owner_(owner) {
    for (const auto& cache : owner->aggregateCaches_) aggregates_.push_back(std::make_unique<VCFCache>(*cache));
    for (const auto& r : owner->resources_) {
      // Resource owns its cache and cannot be copied as a whole, so the fields are copied one by
      // one. A field added to Resource has to be added here too, or the engines will see its
      // default.
      auto copy = std::make_unique<Resource>();
      copy->known = r->known;
      copy->training = r->training;
      copy->bad = r->bad;
      copy->truth = r->truth;
      copy->consensus = r->consensus;
      copy->prior = r->prior;
      copy->name = r->name;
      copy->cache = std::make_unique<VCFCache>(*r->cache);
      resources_.push_back(std::move(copy));
    }
    if (owner->inputCache_) input_ = std::make_unique<VCFCache>(*owner->inputCache_);
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    const char* contig = context_->shard.contig;
    for (auto& cache : aggregates_) cache->setContig(contig);
    for (auto& r : resources_) r->cache->setContig(contig);
    if (input_) input_->setContig(contig);
  }

  void process(std::uint32_t from, std::uint32_t to) override;

  std::unique_ptr<Algo::Result> endShard() override {
    // Until now prior holds the largest Phred-scaled value of the matching resources. It is
    // converted once, after the last window, because process compares it with further Phred
    // values.
    for (VariantDatum& d : data_) d.prior = priorLog10Odds(d.prior);
    auto result = std::make_unique<VarCal::Result>(std::move(data_));
    // A moved-from vector has no specified content; clearing it gives the next shard an empty
    // list.
    data_.clear();
    return result;
  }

 private:
  void collectVariants(std::uint32_t from, std::uint32_t to, bool isAggregate);

  VarCal* owner_;
  std::vector<std::unique_ptr<VCFCache>> aggregates_;
  std::vector<std::unique_ptr<Resource>> resources_;
  std::unique_ptr<VCFCache> input_;
  std::vector<const VCFCache::Event*> events_;
  std::vector<VariantDatum> data_;
};

void VarCal::Engine::collectVariants(std::uint32_t from, std::uint32_t to, bool isAggregate) {
  for (std::size_t i = 0; i < events_.size(); ++i) {
    // The window is half open: for 1000 to 2000, a record at 1000 is taken and one at 2000 is left
    // to the next window. The end is compared in 64 bits so that a very large one does not turn
    // negative.
    const VCFCache::Event* e = events_[i];
    // A record spanning windows is collected once, where it starts; a line
    // given twice is one call, trained and scored once.
    if (e->pos < static_cast<std::int32_t>(from) || e->pos >= static_cast<std::int64_t>(to)) continue;
    if (repeatsEarlierRecord(events_, i)) continue;
    VariantDatum d;
    d.isAggregate = isAggregate;
    int count = 0;
    d.variantType = static_cast<std::uint16_t>(classifyAlleles(e->line + e->refOffset, e->line + e->altOffset, &count));
    d.altCount = static_cast<std::uint16_t>(count);
    if (d.variantType == 0) continue;
    // Any type with the indel bit counts as INDEL, even a mixed one, and all others count as SNP.
    // With varType_ 2, class 1 gives 1 & 2 = 0 and the call is dropped; with 3 both classes pass.
    const int cls = (d.variantType & kTypeIndel) ? 2 : 1;
    if ((cls & owner_->varType_) == 0) continue;
    if (!fillDatum(*e, d, owner_->annotations_, owner_->contigIndex_, owner_->ignoredFilters_)) continue;
    data_.push_back(std::move(d));
  }
}

// Collects the window's calls first and matches the resources afterwards, since a resource record
// can only mark data that already exist. events_ is a shared buffer that is refilled for each
// file.
void VarCal::Engine::process(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* timer = ProfileTimer::get("fetch_db");
  TimerScope scope(timer);
  if (!input_) return;
  // data_ grows over the whole shard; this mark separates the current window's data from those of
  // earlier windows.
  const std::size_t windowBegin = data_.size();
  input_->advance(from, to);
  events_.clear();
  input_->getEvents(from, to, events_);
  collectVariants(from, to, false);
  for (auto& cache : aggregates_) {
    cache->advance(from, to);
    events_.clear();
    cache->getEvents(from, to, events_);
    collectVariants(from, to, true);
  }
  if (data_.size() == windowBegin) return;
  // Data are collected in position order per file, so the window's data
  // (all that a resource record in the window can match) sorted by start
  // stand in for the position map; equal starts keep collection order.
  std::vector<std::pair<std::int32_t, std::size_t>> byStart;
  byStart.reserve(data_.size() - windowBegin);
  for (std::size_t i = windowBegin; i < data_.size(); ++i) byStart.emplace_back(data_[i].start, i);
  std::stable_sort(byStart.begin(), byStart.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& r : resources_) {
    r->cache->advance(from, to);
    events_.clear();
    r->cache->getEvents(from, to, events_);
    for (std::size_t i = 0; i < events_.size(); ++i) {
      // A resource line given twice counts once towards the consensus.
      if (repeatsEarlierRecord(events_, i)) continue;
      const VCFCache::Event* e = events_[i];
      // Finds the first datum at or after the record's position. With starts 100, 150, 150 and
      // 200, position 150 lands on the first 150 and the loop below visits both; position 120 also
      // lands there, but the starts differ and the record is skipped.
      auto it = std::lower_bound(byStart.begin(), byStart.end(), e->pos,
                                 [](const auto& a, std::int32_t pos) { return a.first < pos; });
      if (it == byStart.end() || it->first != e->pos) continue;
      const char* ref = e->line + e->refOffset;
      const char* alt = e->line + e->altOffset;
      const int type = classifyAlleles(ref, alt);
      const char* filter = e->line + e->filterOffset;
      // Only a record with a real variant and a filter that is empty, "." or PASS may lend its
      // flags and prior to a call.
      const bool usable = type != 0 && std::strcmp(alt, ".") != 0 &&
                          (*filter == '\0' || std::strcmp(filter, ".") == 0 || strcasecmp(filter, "PASS") == 0);
      for (; it != byStart.end() && it->first == e->pos; ++it) {
        VariantDatum& d = data_[it->second];
        // A bad resource marks the call whatever its record's alleles or filter.
        if (r->bad) d.atAntiTrainingSite = true;
        // The exclusive or leaves the indel bit set when exactly one side is an indel, so an indel
        // resource record does not mark a SNP call at the same position. The alleles themselves
        // are not compared.
        if (!usable || ((type ^ d.variantType) & kTypeIndel) != 0) continue;
        d.isKnown |= r->known;
        d.atTruthSite |= r->truth;
        d.atTrainingSite |= r->training;
        // Counts matching records, not resources: two different records of one consensus resource
        // at this position add two.
        if (r->consensus) ++d.consensusCount;
        // The highest prior wins whatever the order of the resources: after matches with 2 and 15,
        // the 2 has no effect.
        d.prior = std::max(d.prior, r->prior);
      }
    }
  }
}

std::unique_ptr<Algo::Engine> VarCal::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

// Takes the data over by move and leaves the result empty. Shards without data are not stored, so
// the number of lists can be smaller than the number of shards.
void VarCal::processResult(const Shard&, std::unique_ptr<Algo::Result> result, int) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  if (!r->data.empty()) shardData_.push_back(std::move(r->data));
}

}  // namespace varcal
