// TNhaplotyper2.cpp: TNhaplotyper2's options, sample binding, header, caches
// and merge of the shards' outputs; its registration.
#include "algo/onco/TNhaplotyper2/TNhaplotyper2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/activeregion/KmerSizes.h"
#include "algo/onco/TNhaplotyper2/TNhaplotyper2Engine.h"
#include "algo/onco/common/SampleBinding.h"
#include "algo/onco/region/TumorNormalAssemblyRows.h"
#include "algo/pairhmm/PairHMM.h"
#include "base/math/Log10Math.h"
#include "base/text/UrlText.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/vcf/VCFCache.h"

namespace onco::tnhaplotyper2 {
namespace {

// Sets up the tumor-normal caller from its command-line segment, and either prepares a calling run
// or merges shard outputs. The constructor registers the option rows, applies them and then
// finishes the setup, leaving early for help and for a merge. init later takes the matching path:
// nothing for help, the merge alone, or log tables, header, annotators and outputs in that order.
// The option rows write into param_, finishSetup adds the sample indexes to it, and the header
// depends on both.
TemplateAlgoBuilder<TNhaplotyper2> tnhaplotyper2Builder("TNhaplotyper2", "TNhaplotyper2");

}  // namespace

TNhaplotyper2::TNhaplotyper2(AlgoContext* context, int argc, char** argv) : TumorNormalCaller(context, argv[0]) {
  const char* n = argv[0];
  programCommandLine_ = context->commandLine + " --algo";
  // The command line is rebuilt word by word so that secrets inside URLs are masked before the
  // text reaches the haplotype BAM header.
  for (int i = 0; i < argc; ++i) programCommandLine_ += " " + maskUrlSecrets(argv[i]);
  recordCommandLine(argc, argv);
  bool merge = false;
  OptionRows rows(name());
  addRows(rows, merge);
  // Help comes after addRows because it prints the table those rows fill. It returns before
  // finishSetup, so no sample is bound and hmm_ stays null.
  if (context->mode == kModeHelp) {
    rows.row("tumor_sample").note(onco::kTumorSampleNote);
    rows.row("normal_sample").note(onco::kNormalSampleNote);
    rows.row("germline_vcf").note("(bgzipped and indexed; INFO AF holds each ALT's\npopulation allele frequency)");
    printReadCallerHelp(rows.table(), n);
    std::fprintf(stderr,
                 "\nThe calls are unfiltered: every FILTER is \".\". Filter them on their\n"
                 "annotations (TLOD, NLOD, P_GERMLINE, IN_PON and the others).\n");
    return;
  }
  // A merge ends here, which also leaves hmm_ null and the samples unbound.
  if (parseSegment(rows, merge, argc, argv)) return;
  finishSetup();
  if (!bamOutput_.empty()) noteOutput("bam_output", bamOutput_, IndexBeside::kReads);
  makeHapBamWriter(programCommandLine_);
}

// Defined here because the header only forward-declares PairHMM and VCFCache, and unique_ptr needs
// the complete types to delete them.
TNhaplotyper2::~TNhaplotyper2() = default;

void TNhaplotyper2::addRows(OptionRows& rows, bool& merge) {
  Param& p = param_;
  // The clipping threshold follows this option: min_base_qual 20 sets both fields to 20, and
  // without the option both keep their default of 10.
  rows.whole("min_base_qual", &p.min_base_qual, "Minimum base quality to consider (default: 10)")
      .range(0, 255)
      .message("invalid min_base_qual")
      .andThen([&p]() { p.clip_min_base_qual = p.min_base_qual; });
  // The stored value is the word's place in this list, from 0 for NONE to 3 for CONSERVATIVE, so
  // the order must agree with the default in Param.
  rows.word("pcr_indel_model", &p.pcr_indel_model, {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"},
            "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)")
      .message("invalid PCR indel model");
  rows.whole("phasing", [&p](std::int64_t on) { p.phasing = on != 0; }).range(0, 1);
  rows.whole("phmm_chunk_size", &p.phmm_chunk_size);  // 0 or less: one job per region
  rows.whole("prune_factor", &p.prune_factor, "Pruning factor in the kmer graph (default: 2)").atLeast(0);
  addTumorNormalAssemblyRows(rows, p);
  rows.text("normal_sample", &normalSample_, "Normal sample name");
  rows.text("tumor_sample", &tumorSample_, "Tumor sample name");
  // The germline cache is opened as soon as the option is applied, whereas pon only collects paths
  // that finishSetup opens later.
  rows.action("germline_vcf", [this](const char* text) {
    germlinePath_ = text;
    germlineCache_ = openResource(germlinePath_, true);
  }, "Germline VCF file contains allele frequency");
  rows.real("default_af", &p.default_af, "Default af value if allele is not found in \ngermline vcf (default: 0.001)")
      .range(0, 1);
  rows.real("max_germline_af", &p.max_germline_af,
            "Maximum germline allele frequency in \ntumor-only mode (default: 0.01)")
      .range(0, 1);
  // Every panel of normals given is used, in the order given.
  rows.action("pon", [this](const char* text) { ponPaths_.emplace_back(text); }, "Panel-of-normal file");
  rows.flag("call_pon_sites", &p.call_pon_sites, "Whether to call candidates even in the PoN");
  rows.flag("detect_pon", &p.detect_pon);
  rows.real("min_init_tumor_lod", [&p](double lod) { p.min_init_tumor_lod = static_cast<float>(lod); },
            "Minimum tumorLOD for candidate selection (default: 2.0)");
  rows.real("min_normal_lod", &p.min_normal_lod, "Minimum normalLOD (default: 2.2)");
  rows.real("tumor_contamination_frac", &p.tumor_contamination_frac,
            "Estimated tumor contamination fraction (default: 0.)")
      .range(0, 1);
  rows.real("normal_contamination_frac", &p.normal_contamination_frac,
            "Estimated normal contamination fraction (default: 0.)")
      .range(0, 1);
  rows.whole("contamination_downsample_mode", &p.contamination_downsample_mode).range(0, 1);
  rows.action("kmer_sizes", [this](const char* text) { parseKmerSizes(text); });
  rows.whole("min_map_qual", &p.min_map_qual).range(0, 255);
  rows.flag("output_original_names", [this]() {
    std::perror("output_original_names");
    throw std::invalid_argument(name() + ": unknown option");
  });
  rows.real("max_error_per_read", &p.max_error_per_read).atLeast(0);
  rows.whole("clip_by_minbq", [&p](std::int64_t on) { p.clip_by_minbq = on != 0; }).range(0, 1);
  rows.real("filter_t_alt_frac", &p.filter_t_alt_frac).range(0, 1);
  rows.flag("merge", &merge);
  // The text is only checked at this point; finishSetup parses it together with the default
  // read_fetch_mask.
  rows.text("read_flag_mask", &readFlagMask_).andThen([this]() { FlagFilter::checkMask(readFlagMask_.c_str()); });
  rows.text("bam_output", &bamOutput_);
  // Setting bit 0 keeps the other bits, so the default 2 becomes 3.
  rows.flag("trim_soft_clip", [&p]() { p.trim_flags |= 1; }, "Trim off soft-clipped bases");
}

void TNhaplotyper2::parseKmerSizes(const char* value) {
  param_.kmer_sizes = activeregion::parseKmerSizeList(name(), value, param_.kmer_sizes);
}

// merge is taken by reference because its row sets it only while the options are applied. A copy
// made at the call would still hold false when takeOutput reads it.
bool TNhaplotyper2::parseSegment(OptionRows& rows, const bool& merge, int argc, char** argv) {
  // Every panel of normals given counts.
  const int first = applyInNameOrder(rows, argc, argv, {"pon"});
  for (const std::string& path : ponPaths_) noteInput("pon", path);
  noteInput("germline_vcf", germlinePath_);
  return takeOutput(merge, first, argc, argv);
}

void TNhaplotyper2::finishSetup() {
  if (!readFlagMask_.empty())
    param_.read_fetch_mask = FlagFilter::parseMask(param_.read_fetch_mask, readFlagMask_.c_str(), 0x40204);
  // This check has to precede bindSamples, which is given the read groups through ctx->reads.
  requireReferenceAndReads();
  AlgoContext* ctx = context();

  debugLoci_ = activeregion::DebugLoci::fromEnvironment();

  const SampleBinding b =
      bindSamples(name(), ctx->reads->headerSet().readGroups(), tumorSample_, normalSample_, param_.detect_pon);
  // The bound tumor name replaces the option's text because setupHeader writes it to the sample
  // column and header line. The normal name is not written back, and setupHeader supplies one if
  // it is empty.
  tumorSample_ = b.tumorSample;
  param_.tumor_sample_index = b.tumorIndex;
  param_.normal_sample_index = b.normalIndex;

  // Unreadable panels fail here, before any output exists.
  for (const std::string& path : ponPaths_) ponCaches_.push_back(openResource(path, false));

  // Built only after the options are applied, since the chosen PCR indel model is fixed at
  // construction.
  hmm_ = std::make_unique<pairhmm::PairHMM>(param_.pcr_indel_model);
  useSomaticRecords();
}

void TNhaplotyper2::setupHeader() {
  header.addFormat("AF", "A", "Float", "\"Allele fractions of alternate alleles in the tumor\"");
  for (const char* id : {"GQ", "GT", "PL"}) header.addFormat(id);
  header.addInfo("ECNT", "1", "Integer", "\"Number of events in this haplotype\"");
  header.addInfo("NLOD", "A", "Float", "\"Normal LOD score\"");
  header.addInfo("N_ART_LOD", "A", "Float", "\"log odds of artifact in normal with same allele fraction as tumor\"");
  header.addInfo("IN_PON", "0", "Flag", "\"site found in panel of normals\"");
  header.addInfo("TLOD", "A", "Float", "\"Tumor LOD score\"");
  for (const char* key : {"RPA", "RU", "STR"}) addInfoAnnotation(key);
  header.addInfo("POP_AF", "A", "Float", "\"population allele frequencies of alt alleles\"");
  header.addInfo("P_GERMLINE", "A", "Float", "\"Posterior probability for alt allele to be germline variants\"");
  // DP and AD are this caller's own counts of the informative reads.
  addInfoAnnotation("DP");
  for (const char* key : {"AD", "MBQ", "MFRL", "MMQ", "MPOS", "F1R2", "F2R1", "SA_MAP_AF", "SA_POST_PROB"})
    addFormatAnnotation(key);
  // With phasing=0 the two phasing keys are removed, matching callRegion, which then creates no
  // phaser.
  for (const char* key : {"PID", "PGT"}) {
    if (param_.phasing) addFormatAnnotation(key);
    else removeFormatAnnotation(key);
  }

  // Sample columns: the tumor alone, or both ordered by name.
  clearSampleColumns();
  if (param_.normal_sample_index < 0) {
    addSampleColumn(tumorSample_, param_.tumor_sample_index);
    header.addLine("tumor_sample", tumorSample_);
  } else {
    // An unnamed normal still needs a column. strcmp orders by byte value, so "NORMAL" comes
    // before a tumor called "TUMOR" but after one called "A1"; equal names put the tumor first.
    // The two header lines below keep tumor before normal whatever the column order.
    const std::string normal = normalSample_.empty() ? "NORMAL" : normalSample_;
    if (std::strcmp(normal.c_str(), tumorSample_.c_str()) < 0) {
      addSampleColumn(normal, param_.normal_sample_index);
      addSampleColumn(tumorSample_, param_.tumor_sample_index);
    } else {
      addSampleColumn(tumorSample_, param_.tumor_sample_index);
      addSampleColumn(normal, param_.normal_sample_index);
    }
    header.addLine("tumor_sample", tumorSample_);
    header.addLine("normal_sample", normal);
  }
}

void TNhaplotyper2::init() {
  addSupportedModes(modeBit(kModeSharded) | modeBit(kModePassthru));
  Algo::init();
  const int mode = context()->mode;
  if (mode == kModeHelp) return;
  // A merge works on finished shard outputs, so it needs no log tables, annotators or calling
  // header.
  if (mode == kModePassthru) {
    mergeAction();
    return;
  }
  growLog10Tables(5);
  // setupHeader settles which annotation keys are wanted, so it runs before initAnnotators, and
  // the outputs open only once the header has been filled.
  setupHeader();
  initAnnotators();
  openOutputs();
}

// Each engine gets its own thread's context but a plain pointer to this one algorithm, whose
// parameters all engines share.
std::unique_ptr<Algo::Engine> TNhaplotyper2::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

}  // namespace onco::tnhaplotyper2
