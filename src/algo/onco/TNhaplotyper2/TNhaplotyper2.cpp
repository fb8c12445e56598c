// TNhaplotyper2.cpp: TNhaplotyper2's options, sample binding, header, caches
// and merge of the shards' outputs; its registration.
#include "algo/onco/TNhaplotyper2/TNhaplotyper2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/activeregion/HapBamWriter.h"
#include "algo/activeregion/KmerSizes.h"
#include "algo/onco/TNhaplotyper2/TNhaplotyper2Engine.h"
#include "algo/onco/common/SampleBinding.h"
#include "algo/pairhmm/PairHMM.h"
#include "base/ErrorFormatCatalog.h"
#include "base/Log10Math.h"
#include "base/ThreadCoop.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/reads/InputHeaderSet.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace onco {
namespace {

TemplateAlgoBuilder<TNhaplotyper2> tnhaplotyper2Builder("TNhaplotyper2", "TNhaplotyper2");

}  // namespace

TNhaplotyper2::Result::~Result() = default;

TNhaplotyper2::TNhaplotyper2(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
  const char* n = argv[0];
  programCommandLine_ = context->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) programCommandLine_ += std::string(" ") + argv[i];
  recordCommandLine(argc, argv);
  bool merge = false;
  OptionRows rows(name());
  addRows(rows, merge);
  if (context->mode == kModeHelp) {
    printReadCallerHelp(rows.table(), n);
    return;
  }
  if (parseSegment(rows, merge, argc, argv)) return;
  finishSetup();
  if (!bamOutput_.empty()) {
    noteOutput("bam_output", bamOutput_, IndexBeside::kReads);
    OutputHeader header;
    header.inputSet = &context->reads->headerSet();
    header.addProgram("kestrova-" + name(), programCommandLine_, "");
    bamWriter_ = std::make_unique<activeregion::HapBamWriter>(context->reads->headerSet(), header,
                                                              activeregion::HapBamWriter::Options{});
  }
}

TNhaplotyper2::~TNhaplotyper2() = default;

void TNhaplotyper2::addRows(OptionRows& rows, bool& merge) {
  Param& p = param_;
  rows.whole("min_base_qual", &p.min_base_qual, "Minimum base quality to consider (default: 10)")
      .range(0, 255)
      .message("invalid min_base_qual")
      .andThen([&p]() { p.clip_min_base_qual = p.min_base_qual; });
  rows.word("pcr_indel_model", &p.pcr_indel_model, {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"},
            "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)")
      .message("invalid PCR indel model");
  rows.action("phasing", [&rows, &p](const char* text) {
    p.phasing = rows.wholeValue(rows.row("phasing"), text) != 0;
  });
  rows.whole("phmm_chunk_size", &p.phmm_chunk_size);
  rows.whole("prune_factor", &p.prune_factor, "Pruning factor in the kmer graph (default: 2)");
  rows.whole("assemble_mode", &p.assemble_mode);
  rows.whole("resample_depth", &p.resample_depth);
  // The window tracker divides by it.
  rows.whole("resample_read_len", &p.resample_read_len).atLeast(1).message("invalid resample_read_len");
  rows.whole("fg_min_base_qual", &p.fg_min_base_qual).range(0, 255).message("invalid fg_min_base_qual");
  rows.whole("fg_min_depth", &p.fg_min_depth);
  rows.whole("fg_min_indel_support", &p.fg_min_indel_support);
  rows.real("fg_min_indel_ratio", &p.fg_min_indel_ratio);
  rows.whole("fg_min_snp_support", &p.fg_min_snp_support);
  rows.real("fg_min_snp_ratio", &p.fg_min_snp_ratio);
  rows.whole("fg_min_scaffold_support", &p.fg_min_scaffold_support);
  rows.whole("fg_max_haplotype", &p.fg_max_haplotype);
  rows.action("fg_extend_softclip", [&rows, &p](const char* text) {
    p.fg_extend_softclip = rows.wholeValue(rows.row("fg_extend_softclip"), text) == 1;
  });
  rows.whole("fg_extend_softclip_thresh", &p.fg_extend_softclip_thresh);
  rows.text("normal_sample", &normalSample_, "Normal sample name");
  rows.text("tumor_sample", &tumorSample_, "Tumor sample name");
  rows.action("germline_vcf", [this](const char* text) {
    germlinePath_ = text;
    openVcf(germlinePath_, germlineCache_, true);
  }, "Germline VCF file contains allele frequency");
  rows.real("default_af", &p.default_af, "Default af value if allele is not found in \ngermline vcf (default: 0.001)");
  rows.real("max_germline_af", &p.max_germline_af,
            "Maximum germline allele frequency in \ntumor-only mode (default: 0.01)");
  // Every panel of normals given is used, in the order given.
  rows.action("pon", [this](const char* text) { ponPaths_.emplace_back(text); }, "Panel-of-normal file");
  rows.flag("call_pon_sites", &p.call_pon_sites, "Whether to call candidates even in the PoN");
  rows.flag("detect_pon", &p.detect_pon);
  rows.action("min_init_tumor_lod", [&rows, &p](const char* text) {
    p.min_init_tumor_lod = static_cast<float>(rows.realValue(rows.row("min_init_tumor_lod"), text));
  }, "Minimum tumorLOD for candidate selection (default: 2.0)");
  rows.real("min_normal_lod", &p.min_normal_lod, "Minimum normalLOD (default: 2.2)");
  rows.real("tumor_contamination_frac", &p.tumor_contamination_frac,
            "Estimated tumor contamination fraction (default: 0.)");
  rows.real("normal_contamination_frac", &p.normal_contamination_frac,
            "Estimated normal contamination fraction (default: 0.)");
  rows.whole("contamination_downsample_mode", &p.contamination_downsample_mode);
  rows.action("kmer_sizes", [this](const char* text) { parseKmerSizes(text); });
  rows.whole("min_map_qual", &p.min_map_qual);
  rows.flag("output_original_names", [this]() {
    std::perror("output_original_names");
    throw std::invalid_argument(name() + ": unknown option");
  });
  rows.real("max_error_per_read", &p.max_error_per_read);
  rows.action("clip_by_minbq", [&rows, &p](const char* text) {
    p.clip_by_minbq = rows.wholeValue(rows.row("clip_by_minbq"), text) != 0;
  });
  rows.real("filter_t_alt_frac", &p.filter_t_alt_frac);
  rows.flag("merge", &merge);
  rows.text("read_flag_mask", &readFlagMask_);
  rows.text("bam_output", &bamOutput_);
  rows.flag("trim_soft_clip", [&p]() { p.trim_flags |= 1; }, "Trim off soft-clipped bases");
}

void TNhaplotyper2::parseKmerSizes(const char* value) {
  param_.kmer_sizes = activeregion::parseKmerSizeList(name(), value, param_.kmer_sizes);
}

bool TNhaplotyper2::parseSegment(OptionRows& rows, const bool& merge, int argc, char** argv) {
  // The options are gathered first and applied in ascending order of name,
  // so that of two bad options the one whose name sorts first is reported.
  OptionTable gather;
  for (const OptionSpec& spec : rows.table().specs()) gather.add(spec);
  std::map<std::string, std::vector<std::string>> given;
  int index = 0;
  for (int c; (c = gather.parse(argc, argv, &index)) != -1;) {
    if (c == '?') throw std::invalid_argument(name() + ": unknown option ");
    const OptionSpec& spec = gather.specs()[static_cast<std::size_t>(index)];
    given[spec.name].emplace_back(spec.hasArg != 0 && optarg != nullptr ? optarg : "");
  }
  const int first = optind;
  std::vector<std::string> words{argv[0]};
  for (auto& [option, values] : given) {
    const bool hasArg = rows.row(option.c_str()).spec.hasArg != 0;
    // A repeated option keeps its last value; every panel of normals counts.
    const std::size_t from = option == "pon" ? 0 : values.size() - 1;
    for (std::size_t i = from; i < values.size(); ++i)
      words.push_back("--" + option + (hasArg ? "=" + values[i] : std::string()));
  }
  std::vector<char*> sorted;
  for (std::string& w : words) sorted.push_back(w.data());
  sorted.push_back(nullptr);
  rows.parse(static_cast<int>(words.size()), sorted.data());

  for (const std::string& path : ponPaths_) noteInput("pon", path);
  noteInput("germline_vcf", germlinePath_);
  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - first > 1 && !merge) throw std::invalid_argument(name() + ": extra argument after output");
  outputPath = argv[first];
  noteOutput("output file", outputPath, IndexBeside::kVariants);
  if (!merge) return false;
  prepareMerge(context()->mode, argv + first + 1, argv + argc);
  return true;
}

void TNhaplotyper2::openVcf(const std::string& path, std::unique_ptr<VCFCache>& cache, bool checkContigs) {
  cache = std::make_unique<VCFCache>(path);
  FAHandle* reference = context()->reference;
  if (!checkContigs || reference == nullptr) return;
  std::vector<Contig> contigs;
  ContigNameIndex names;
  reference->getContigs(contigs, names);
  // A resource that names none of the reference's contigs would silently give
  // nothing: refused like one whose contig lengths disagree.
  bool shared = false;
  for (const Contig& c : cache->getContigs()) shared = shared || names.count(c.name) > 0;
  if (!cache->checkContigs(contigs, names, false) || !shared)
    throw std::invalid_argument(name() + ": Contigs in vcf " + path + " are not compatible with reference");
}

void TNhaplotyper2::finishSetup() {
  const char* n = name().c_str();
  if (!readFlagMask_.empty())
    param_.read_fetch_mask = FlagFilter::parseMask(param_.read_fetch_mask, readFlagMask_.c_str(), 0x40204);
  AlgoContext* ctx = context();
  if (ctx->reference == nullptr && ctx->reads == nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", n));
  if (ctx->reference == nullptr) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", n));
  if (ctx->reads == nullptr) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", n));

  debugLoci_ = activeregion::DebugLoci::fromEnvironment();

  const SampleBinding b =
      bindSamples(name(), ctx->reads->headerSet().readGroups(), tumorSample_, normalSample_, param_.detect_pon);
  tumorSample_ = b.tumorSample;
  param_.tumor_sample_index = b.tumorIndex;
  param_.normal_sample_index = b.normalIndex;

  // Unreadable panels fail here, before any output exists.
  for (const std::string& path : ponPaths_) {
    std::unique_ptr<VCFCache> cache;
    openVcf(path, cache, false);
    ponCaches_.push_back(std::move(cache));
  }

  hmm_ = std::make_unique<pairhmm::PairHMM>(param_.pcr_indel_model);
  emitMode = kEmitVariant;
  for (const char* key : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
                          "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
    removeInfoAnnotation(key);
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
  for (const char* key : {"PID", "PGT"}) {
    if (param_.phasing) addFormatAnnotation(key);
    else removeFormatAnnotation(key);
  }

  // Sample columns: the tumor alone, or both ordered by name.
  const std::size_t inputSamples = context()->reads->headerSet().samples().size();
  samples.clear();
  inputIndexOfSample.clear();
  sampleOfInputIndex.assign(inputSamples, -1);
  auto addColumn = [this](const std::string& sample, std::int32_t index) {
    sampleOfInputIndex[static_cast<std::size_t>(index)] = static_cast<std::int32_t>(samples.size());
    samples.push_back(sample);
    inputIndexOfSample.push_back(index);
  };
  if (param_.normal_sample_index < 0) {
    addColumn(tumorSample_, param_.tumor_sample_index);
    header.addLine("tumor_sample", tumorSample_);
  } else {
    const std::string normal = normalSample_.empty() ? "NORMAL" : normalSample_;
    if (std::strcmp(normal.c_str(), tumorSample_.c_str()) < 0) {
      addColumn(normal, param_.normal_sample_index);
      addColumn(tumorSample_, param_.tumor_sample_index);
    } else {
      addColumn(tumorSample_, param_.tumor_sample_index);
      addColumn(normal, param_.normal_sample_index);
    }
    header.addLine("tumor_sample", tumorSample_);
    header.addLine("normal_sample", normal);
  }
  for (const std::string& s : samples) header.addSample(s);
}

void TNhaplotyper2::init() {
  addSupportedModes(modeBit(kModeSharded) | modeBit(kModePassthru));
  Algo::init();
  const int mode = context()->mode;
  if (mode == kModeHelp) return;
  if (mode == kModePassthru) {
    mergeAction();
    return;
  }
  growLog10Tables(5);
  setupHeader();
  initAnnotators();
  GenomeIndex::Param param;
  param.format = "vcf";
  param.fullIndex = mode == kModeSharded;
  writer = createVCFWriter(name(), outputPath, {}, header, param);
  std::map<std::string, std::vector<Contig>> byAssembly = header.getContigs();
  if (!byAssembly.empty()) writer->index()->setContigs(byAssembly.begin()->second);
  thread_coop* pool = context()->pool;
  if (pool != nullptr && pool->workerCount() >= 2) writer->enableAsync(pool);
  writer->writeHeader(header);
  if (bamWriter_) bamWriter_->open(bamOutput_);
}

void TNhaplotyper2::close() {
  VariantCallAlgo::close();
  if (bamWriter_) bamWriter_->close();
}

void TNhaplotyper2::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  VariantCallAlgo::processResult(shard, std::move(r->inner), algoIndex);
  if (bamWriter_ && !r->bamPath.empty()) bamWriter_->merge(r->bamPath);
}

std::unique_ptr<Algo::Engine> TNhaplotyper2::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

}  // namespace onco
