// TNhaplotyper.cpp: TNhaplotyper's options, sample binding, resources,
// header, area-info table and merge of the shards' outputs; its registration.
#include "algo/onco/TNhaplotyper/TNhaplotyper.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/activeregion/KmerSizes.h"
#include "algo/onco/TNhaplotyper/TNhaplotyperEngine.h"
#include "algo/onco/common/SampleBinding.h"
#include "algo/onco/region/TumorNormalAssemblyRows.h"
#include "algo/onco/common/SomaticHeader.h"
#include "algo/pairhmm/PairHMM.h"
#include "base/math/Log10Math.h"
#include "base/text/UrlText.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace onco::tnhaplotyper {
namespace {

// Turns the words of one --algo segment into a ready somatic caller. The constructor builds the
// option rows, then either prints help, stops early for a merge, or runs setup, which opens the
// resources, binds the samples and builds the strand-power table and the pair-HMM. init runs
// later: it merges in pass-through mode, and otherwise defines the header, starts the annotators
// and opens the outputs, in that order. newEngine then gives out engines that read the settings
// stored here. The parameter block is the shared state: option rows write it, setup completes it
// with sample indexes and the read mask, and the header code reads it.
TemplateAlgoBuilder<TNhaplotyper> tnhaplotyperBuilder("TNhaplotyper", "TNhaplotyper");

// The two constants fix the size and error rate of the strand-power table that setup builds.
constexpr std::uint32_t kPowerTableDepth = 1024;
// The value is single-precision 0.001 widened to double, about 0.0010000000475, so writing a plain
// 0.001 here would slightly change the table's input.
constexpr double kPowerTableError = static_cast<double>(0.001f);

// A file that cannot be made in its directory (or rewritten where it is).
bool creatable(const std::string& path) {
  // An existing path is judged by its own write permission; its directory is looked at only when
  // the path does not exist yet.
  if (::access(path.c_str(), F_OK) == 0) return ::access(path.c_str(), W_OK) == 0;
  // A bare name such as "info.tsv" has an empty parent path, which stands for the current
  // directory.
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  // Making an entry in a directory takes both write and search permission on it. Nothing is
  // created by this test.
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

// Help and merge both return early, so in those modes no resource is opened and members such as
// the pair-HMM stay null.
TNhaplotyper::TNhaplotyper(AlgoContext* context, int argc, char** argv) : TumorNormalCaller(context, argv[0]) {
  const char* n = argv[0];
  // The text is built before any option is parsed and is kept for the haplotype BAM writer made at
  // the end. Each word goes through maskUrlSecrets, so the copy in that header is the masked one.
  programCommandLine_ = context->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) programCommandLine_ += " " + maskUrlSecrets(argv[i]);
  recordCommandLine(argc, argv);
  // The merge row keeps a pointer to this local, so it must live until parseSegment has applied
  // the options.
  bool merge = false;
  OptionRows rows(name());
  addRows(rows, merge);
  if (context->mode == kModeHelp) {
    rows.row("tumor_sample").note(onco::kTumorSampleNote);
    rows.row("normal_sample").note(onco::kNormalSampleNote);
    rows.row("detect_pon").note(onco::kDetectPonNote);
    printReadCallerHelp(rows.table(), n);
    return;
  }
  if (parseSegment(rows, merge, argc, argv)) return;
  setup();
  // The BAM is noted after setup, so a resource or sample that fails there throws before this
  // output is recorded.
  if (!bamOutput_.empty()) noteOutput("bam_output", bamOutput_, IndexBeside::kReads);
  makeHapBamWriter(programCommandLine_);
}

// Defined here because the header only forward-declares PairHMM and VCFCache, and destroying their
// unique_ptr members needs the complete types.
TNhaplotyper::~TNhaplotyper() = default;

// Ties each option to its field in param_ or to a member, with its allowed range. Rows with a help
// text come first, in listing order, and the rest follow without one. An option that is not given
// leaves the default from Param. Setting min_base_qual also copies its value to
// clip_min_base_qual, so the two move together.
void TNhaplotyper::addRows(OptionRows& rows, bool& merge) {
  Param& p = param_;
  // A filter-flags option, 0 or 1, sets or clears its bit.
  auto flagBit = [&rows, &p](const char* option, FilterFlag bit, const char* help = nullptr) -> OptionRows::Row& {
    // Only the option's own bit changes. From the default flags 4, filter_strand_bias 1 gives 20,
    // and filter_str_contraction 0 after that gives 16.
    return rows.whole(option, [&p, bit](std::int64_t on) {
      if (on) p.filter_flags |= bit;
      else p.filter_flags &= ~static_cast<std::uint32_t>(bit);
    }, help).range(0, 1);
  };
  auto single = [&rows](const char* option, float* target, const char* help = nullptr) -> OptionRows::Row& {
    // The value is narrowed to float as the defaults are, so giving 6.3 on the command line yields
    // exactly the default 6.3f. Stored as a double it would differ slightly from that default.
    return rows.real(option, [target](double value) { *target = static_cast<float>(value); }, help);
  };
  // The rows with a help text, in the order help lists them.
  rows.whole("min_base_qual", &p.min_base_qual, "Minimum base quality to consider (default: 10)")
      .range(0, 255)
      .message("invalid min_base_qual")
      .andThen([&p]() { p.clip_min_base_qual = p.min_base_qual; });
  // The order of the words matters: the setting is the word's index, so HOSTILE is 1, the default
  // in Param.
  rows.word("pcr_indel_model", &p.pcr_indel_model, {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"},
            "PCR indel error model: none, hostile, aggressive,\nor conservative (default: hostile)")
      .message("invalid PCR indel model");
  rows.whole("phasing", [&p](std::int64_t on) { p.phasing = on != 0; }, "Disable/enable phasing: 0 or 1 (default: 1)")
      .range(0, 1);
  rows.whole("prune_factor", &p.prune_factor, "Pruning factor in the kmer graph (default: 2)").atLeast(0);
  rows.text("normal_sample", &normalSample_, "Normal sample name");
  rows.text("tumor_sample", &tumorSample_, "Tumor sample name");
  rows.text("dbsnp", &dbsnpFile_, "dbSNP file").letter('d');
  // Every COSMIC and panel-of-normals file given is used, in the order given.
  rows.action("cosmic", [this](const char* text) { cosmicPaths_.emplace_back(text); }, "Cosmic file");
  rows.action("pon", [this](const char* text) { ponPaths_.emplace_back(text); }, "Panel-of-normal file");
  rows.flag("detect_pon", &p.detect_pon, "Turn on PON VCF generation mode");
  single("min_init_tumor_lod", &p.min_init_tumor_lod, "Minimum tumorLOD for candidate selection (default: 4.0)");
  rows.real("min_init_normal_lod", &p.min_init_normal_lod, "Minimum normalLOD for candidate selection (default: 0.5)");
  single("min_tumor_lod", &p.min_tumor_lod, "Minimum tumorLOD (default: 6.3)");
  rows.real("min_normal_lod", &p.min_normal_lod, "Minimum normalLOD (default: 2.2)");
  single("min_dbsnp_normal_lod", &p.min_dbsnp_normal_lod, "Minimum normalLOD at dbSNP site (default: 5.5)");
  rows.real("tumor_contamination_frac", &p.tumor_contamination_frac,
            "Estimated tumor contamination fraction (default: 0.)")
      .range(0, 1);
  rows.real("normal_contamination_frac", &p.normal_contamination_frac,
            "Estimated normal contamination fraction (default: 0.)")
      .range(0, 1);
  flagBit("filter_clustered_read_position", kFilterClusteredReadPosition,
          "Disable/enable clustered read position filter: 0 or 1 \n(default: 0)");
  // Medians and MADs of offsets in a read, never negative.
  rows.real("min_pir_median", &p.min_pir_median,
            "Threshold of median read position for clustered \nread position filter (default: 10.)")
      .atLeast(0);
  rows.real("min_pir_mad", &p.min_pir_mad,
            "Threshold of MAD read position for clustered read \nposition filter (default: 3.)")
      .atLeast(0);
  flagBit("filter_strand_bias", kFilterStrandBias, "Disable/enable strand bias filter: 0 or 1 (default: 0)");
  single("min_strand_bias_lod", &p.min_strand_bias_lod, "Minimum strand bias LOD (default: 2.0)");
  single("min_strand_bias_power", &p.min_strand_bias_power, "Minimum strand bias power (default: 0.9)").range(0, 1);
  // Bit 0 is added to the default 2, giving 3; the other bit stays set.
  rows.flag("trim_soft_clip", [&p]() { p.trim_flags |= 1; }, "Trim off soft-clipped bases");

  rows.whole("phmm_chunk_size", &p.phmm_chunk_size);  // 0 or less: one job per region
  addTumorNormalAssemblyRows(rows, p);
  rows.whole("max_normal_alt_cnt", &p.max_normal_alt_cnt).atLeast(0);
  rows.whole("max_normal_alt_qsum", &p.max_normal_alt_qsum).atLeast(0);
  rows.real("max_normal_alt_frac", &p.max_normal_alt_frac).range(0, 1);
  single("min_tumor_allele_frac", &p.min_tumor_allele_frac).range(0, 1);
  rows.whole("contamination_downsample_mode", &p.contamination_downsample_mode).range(0, 1);
  // The current list is handed to the parser along with the text, and its result replaces the
  // list.
  rows.action("kmer_sizes", [this](const char* text) {
    param_.kmer_sizes = activeregion::parseKmerSizeList(name(), text, param_.kmer_sizes);
  });
  rows.whole("min_map_qual", &p.min_map_qual).range(0, 255);
  flagBit("no_mapq_cap", kNoMapqCap);
  flagBit("ignore_normal_lod_loc", kIgnoreNormalLodLoc);
  flagBit("filter_str_contraction", kFilterStrContraction);
  rows.flag("output_original_names", [this]() {
    std::perror("output_original_names");
    throw std::invalid_argument(name() + ": unknown option");
  });
  rows.real("max_error_per_read", &p.max_error_per_read).atLeast(0);
  rows.whole("clip_by_minbq", [&p](std::int64_t on) { p.clip_by_minbq = on != 0; }).range(0, 1);
  rows.real("filter_t_alt_frac", &p.filter_t_alt_frac).range(0, 1);
  rows.real("min_normalLOD_active", &p.min_normal_lod_active);
  rows.whole("max_normalAlt_active", &p.max_normal_alt_active).atLeast(0);
  rows.text("area_info", &areaInfoPath_);
  rows.flag("merge", &merge);
  // The text is checked as soon as it is read, so a malformed mask fails during parsing; setup
  // applies it to the fetch mask later.
  rows.text("read_flag_mask", &readFlagMask_).andThen([this]() { FlagFilter::checkMask(readFlagMask_.c_str()); });
  rows.text("bam_output", &bamOutput_);
}

// Options take effect in order of name, not in command-line order, with pon and cosmic named as
// the ones that may repeat. The inputs are noted once their paths are known, and takeOutput then
// handles the words from `first` on.
bool TNhaplotyper::parseSegment(OptionRows& rows, const bool& merge, int argc, char** argv) {
  // Every COSMIC and PoN file given counts.
  const int first = applyInNameOrder(rows, argc, argv, {"pon", "cosmic"});
  noteInput("dbsnp", dbsnpFile_);
  for (const std::string& path : cosmicPaths_) noteInput("cosmic", path);
  for (const std::string& path : ponPaths_) noteInput("pon", path);
  return takeOutput(merge, first, argc, argv);
}

void TNhaplotyper::setup() {
  // The option's text is applied on top of the default fetch mask, and without the option that
  // default stands.
  if (!readFlagMask_.empty())
    param_.read_fetch_mask = FlagFilter::parseMask(param_.read_fetch_mask, readFlagMask_.c_str(), 0x40204);
  // This has to come before the sample binding, which reads the read groups through ctx->reads.
  requireReferenceAndReads();
  AlgoContext* ctx = context();

  // Unreadable or mismatched resources fail here, before any output exists.
  if (!dbsnpFile_.empty()) dbsnp_ = openResource(dbsnpFile_, true);
  for (const std::string& path : cosmicPaths_) cosmic_.push_back(openResource(path, false));
  for (const std::string& path : ponPaths_) pons_.push_back(openResource(path, false));

  // The table depends on min_strand_bias_lod, so it can be built only after the options are
  // applied. callSite looks up both strands' power in it.
  strandPower_.init(kPowerTableDepth, kPowerTableError, 0.0, static_cast<double>(param_.min_strand_bias_lod), 0.0);
  debugLoci_ = activeregion::DebugLoci::fromEnvironment();

  // The sample names are matched with the input's read groups. A normal index of -1 means
  // tumor-only, and the calling code tests that index to decide whether normal evidence exists.
  const SampleBinding b =
      bindSamples(name(), ctx->reads->headerSet().readGroups(), tumorSample_, normalSample_, param_.detect_pon);
  // The bound name replaces the option's text because the tumor's output column is named from it
  // later.
  tumorSample_ = b.tumorSample;
  param_.tumor_sample_index = b.tumorIndex;
  param_.normal_sample_index = b.normalIndex;

  if (!areaInfoPath_.empty()) {
    if (!creatable(areaInfoPath_)) throw std::runtime_error(name() + ": failed to create area info file.");
    noteOutput("area_info", areaInfoPath_);
  }

  // The model needs the normal's index, so it is made after the binding.
  hmm_ = std::make_unique<pairhmm::PairHMM>(param_.pcr_indel_model, param_.normal_sample_index);
  if (param_.flag(kNoMapqCap)) hmm_->setParams({{"tumor:mapQualCap", 60.0}});
  useSomaticRecords();
}

// Declares what the engines may write. The strand and read-position entries depend on the same
// flag bits that callSite tests, so a field added under a flag there needs its definition under
// that flag here.
void TNhaplotyper::addHeaderDefinitions() {
  addSomaticFilters(header);
  header.addFormat("AF", "1", "Float", "\"Allele fraction of the event in the tumor\"");
  header.addFormat("DP", "1", "Integer", "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
  for (const char* id : {"GQ", "GT", "PL"}) header.addFormat(id);
  addSomaticInfo(header);
  for (const char* key : {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS"})
    addFormatAnnotation(key);
  for (const char* key : {"RPA", "RU", "STR"}) addInfoAnnotation(key);
  // With phasing off the keys are removed, not merely left out, so a request for them made
  // elsewhere does not survive.
  for (const char* key : {"PID", "PGT"}) {
    if (param_.phasing) addFormatAnnotation(key);
    else removeFormatAnnotation(key);
  }

  // Sample columns: the tumor first, then the normal when there is one.
  clearSampleColumns();
  addSampleColumn(tumorSample_, param_.tumor_sample_index);
  if (param_.normal_sample_index >= 0) addSampleColumn(normalSample_, param_.normal_sample_index);

  if (param_.flag(kFilterClusteredReadPosition)) {
    header.addEntry("FILTER", "clustered_read_position", "Description",
                    "\"Evidence for somatic variant clusters near the ends of reads\"", nullptr);
    for (const char* key : {"MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET", "MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET"})
      addInfoAnnotation(key);
  }
  if (param_.flag(kFilterStrandBias)) {
    header.addEntry("FILTER", "strand_artifact", "Description",
                    "\"Evidence for alt allele comes from one read direction only\"", nullptr);
    header.addInfo("TLOD_FWD", "1", "Float", "\"TLOD from forward reads only\"");
    header.addInfo("TLOD_REV", "1", "Float", "\"TLOD from reverse reads only\"");
    header.addInfo("TUMOR_SB_POWER_FWD", "1", "Float", "\"Strand bias power for forward reads\"");
    header.addInfo("TUMOR_SB_POWER_REV", "1", "Float", "\"Strand bias power for reverse reads\"");
  }
}

// The extra modes are added before the base init runs. Help stops right after it, and pass-through
// merges the shards' outputs and returns without defining a header or opening outputs here.
// Otherwise the header definitions come first, because they also choose the annotation keys that
// initAnnotators works from.
void TNhaplotyper::init() {
  addSupportedModes(modeBit(kModeSharded) | modeBit(kModePassthru));
  Algo::init();
  const int mode = context()->mode;
  if (mode == kModeHelp) return;
  if (mode == kModePassthru) {
    mergeAction();
    return;
  }
  growLog10Tables(5);
  addHeaderDefinitions();
  initAnnotators();
  openOutputs();
}

// The engine keeps a pointer to this object and reads the power table through it while calling, so
// the algorithm must outlive its engines.
std::unique_ptr<Algo::Engine> TNhaplotyper::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

}  // namespace onco::tnhaplotyper
