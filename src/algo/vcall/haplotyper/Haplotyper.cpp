// Haplotyper.cpp: the Haplotyper's options, shared set-up, results,
// registration and debug loci.
#include "algo/vcall/haplotyper/Haplotyper.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionTable.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/PairHMM.h"
#include "algo/vcall/haplotyper/HaplotyperEngine.h"
#include "algo/vcall/haplotyper/RefAltLikelihoodTable.h"
#include "base/ErrorFormatCatalog.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

const OptionSpec kOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file"},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", 1, 0, "Call only the variants given in a vcf file"},
    {"gq_bands", 1, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"indel_heterozygosity", 1, 0, nullptr},
    {"kmer_sizes", 1, 0, nullptr},
    {"kmer_missing_rate", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"max_alt_alleles", 1, 0, nullptr},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
    {"min_map_qual", 1, 0, nullptr},
    {"pcr_indel_model", 1, 0, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid in gvcf mode)"},
    {"phmm_chunk_size", 1, 0, nullptr},
    {"phmm_param", 1, 0, nullptr},
    {"ploidy", 1, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"refconf_margin", 1, 0, nullptr},
    {"snp_heterozygosity", 1, 0, nullptr},
    {"sample", 1, 0, nullptr},
    {"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
    {"assemble_mode", 1, 0, nullptr},
    {"assemble_qlen", 1, 0, nullptr},
    {"resample_depth", 1, 0, nullptr},
    {"resample_read_len", 1, 0, nullptr},
    {"fg_min_base_qual", 1, 0, nullptr},
    {"fg_min_depth", 1, 0, nullptr},
    {"fg_min_indel_support", 1, 0, nullptr},
    {"fg_min_indel_ratio", 1, 0, nullptr},
    {"fg_min_snp_support", 1, 0, nullptr},
    {"fg_min_snp_ratio", 1, 0, nullptr},
    {"fg_min_scaffold_support", 1, 0, nullptr},
    {"fg_max_haplotype", 1, 0, nullptr},
    {"fg_extend_softclip", 1, 0, nullptr},
    {"fg_extend_softclip_thresh", 1, 0, nullptr},
    {"bam_output", 1, 0, nullptr},
    {"max_region_size", 1, 0, nullptr},
    {"expect_dcov_MK", 1, 0, nullptr},
    {"output_assemble_metric", 0, 0, nullptr},
    {"clean_nocall_base", 1, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"coalign_hap", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Integer options read the leading decimal digits and nothing else.
std::int32_t intValue(const char* text) { return static_cast<std::int32_t>(std::strtol(text, nullptr, 10)); }

// The debug loci of `dbgloc`.
struct DebugLocus {
  std::string contig;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};
std::vector<DebugLocus> dbglocRegions;
int dbglocLevel = 0;

TemplateAlgoBuilder<Haplotyper> haplotyperBuilder("Haplotyper", "Haplotyper");

}  // namespace

void AssemblyMetrics::add(const AssemblyMetrics& o) {
  auto sum = [](std::vector<std::int64_t>& into, const std::vector<std::int64_t>& from) {
    for (std::size_t i = 0; i < into.size() && i < from.size(); ++i) into[i] += from[i];
  };
  sum(orgHapCount, o.orgHapCount);
  sum(unmatchedReadRatio, o.unmatchedReadRatio);
  sum(hapCount, o.hapCount);
  sum(poorReadRatio, o.poorReadRatio);
}

Haplotyper::Result::~Result() = default;

std::int64_t Haplotyper::Result::size() const { return inner ? inner->size() : Algo::Result::size(); }

std::int32_t defaultMaxAltAlleles(int ploidy) {
  // The smallest i from 2 whose genotype count binom(P + i, i) passes a
  // million; i - 1 alleles stay within it.
  // binom(P + i, i) = binom(P + i - 1, i - 1) * (P + i) / i, exactly.
  __int128 g = static_cast<__int128>(ploidy) + 1;  // i = 1
  for (std::int64_t i = 2;; ++i) {
    g = g * (ploidy + i) / i;
    if (g > 1000000) return static_cast<std::int32_t>(i - 1);
  }
}

void loadDbgloc(const char* value) {
  dbglocRegions.clear();
  dbglocLevel = 0;
  if (value == nullptr) return;
  dbglocLevel = 1;
  std::string text = value;
  const std::size_t hash = text.find('#');
  if (hash != std::string::npos) {
    dbglocLevel = static_cast<int>(std::strtol(text.c_str() + hash + 1, nullptr, 10));
    text.resize(hash);
  }
  std::vector<std::string> items;
  appendCommaPieces(text.c_str(), items);
  for (std::string& item : items) {
    Interval iv;
    if (item.empty() || !parseRegion(iv, item.data())) continue;
    dbglocRegions.push_back({iv.contig, iv.start, iv.end});
  }
}

int dbglocMatch(const char* contig, std::uint32_t start, std::uint32_t end) {
  for (const DebugLocus& d : dbglocRegions) {
    if (d.contig == "*") return dbglocLevel;
    if (contig != nullptr && d.contig == contig && d.start < end && start < d.end) return dbglocLevel;
  }
  return 0;
}

void splitByIntervals(int index, const Interval* q, const Interval& region, std::uint32_t L,
                      std::vector<Interval>& out) {
  if (index < 0 || q == nullptr || region.contig == nullptr || q->contig == nullptr) return;
  if (std::strcmp(region.contig, q->contig) != 0 || region.start >= q->end) return;
  // Walk back over the earlier intervals of the contig that reach past the start.
  const Interval* p = q;
  int i = index;
  while (i > 0 && p[-1].contig != nullptr && std::strcmp(p[-1].contig, q->contig) == 0 &&
         p[-1].end > region.start) {
    --p;
    --i;
  }
  const std::uint32_t step = std::max<std::uint32_t>(L, 1);
  for (; p <= q; ++p) {
    const std::uint32_t s0 = std::max(p->start, region.start);
    const std::uint32_t stop = std::min(p->end, region.end);
    for (std::uint64_t s = s0; s < stop; s += step)
      out.push_back({region.contig, static_cast<std::uint32_t>(s),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(s + step, stop))});
  }
}

std::vector<OptionSpec> Haplotyper::optionSpecs() {
  return std::vector<OptionSpec>(std::begin(kOptions), std::end(kOptions));
}

Haplotyper::Haplotyper(AlgoContext* context, int argc, char** argv)
    : Haplotyper(context, argc, argv, Variant{optionSpecs(), nullptr, nullptr, nullptr, true, false}) {}

Haplotyper::Haplotyper(AlgoContext* context, int argc, char** argv, const Variant& variant)
    : VariantCallAlgo(context, argv[0]) {
  const char* n = argv[0];
  if (variant.setDefaults) variant.setDefaults(param_);
  programCommandLine_ = context->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) programCommandLine_ += std::string(" ") + argv[i];
  recordCommandLine(argc, argv);
  applyModelOption(argc, argv);
  OptionTable table;
  table.add(variant.options.data());
  if (context->mode == kModeHelp) {
    printReadCallerHelp(table, n);
    return;
  }

  std::vector<std::string> annotationWords, sampleNames;
  std::string givenPath;
  bool merge = false;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0 && c != 'd') throw std::invalid_argument(name() + ": unknown option");
    const std::string option = c == 'd' ? "dbsnp" : table.specs()[static_cast<std::size_t>(index)].name;
    const char* value = optarg;
    if (variant.parseOption && variant.parseOption(param_, *this, option, value)) continue;
    if (parseCallOption(option, value, true)) continue;
    if (option == "annotation") {
      appendCommaPieces(value, annotationWords);
    } else if (option == "dbsnp") {
      dbsnpPath = value;
      noteInput("dbsnp", value);
    } else if (option == "given") {
      givenPath = value;
      noteInput("given", value);
    } else if (option == "gq_bands") {
      if (!parseGQBands(gqBands, value)) throw std::invalid_argument(name() + ": invalid GQ bands " + value);
    } else if (option == "indel_heterozygosity") {
      priors.indelHeterozygosity = std::strtod(value, nullptr);
    } else if (option == "kmer_sizes") {
      parseKmerSizes(value);
    } else if (option == "kmer_missing_rate") {
      param_.kmer_missing_rate = std::strtod(value, nullptr);
    } else if (option == "merge") {
      merge = true;
    } else if (option == "max_alt_alleles") {
      param_.max_alt_alleles = intValue(value);
      if (param_.max_alt_alleles < 0) throw std::invalid_argument(name() + ": invalid max_alt_alleles " + value);
    } else if (option == "min_base_qual" || option == "min_map_qual" || option == "fg_min_base_qual") {
      const long v = std::strtol(value, nullptr, 10);
      if (v < 0 || v > 255) throw std::invalid_argument(name() + ": invalid " + option + " " + value);
      if (option == "min_base_qual") {
        param_.min_base_qual = static_cast<std::int32_t>(v);
        if (variant.minBaseQualSetsAsm) param_.min_base_qual_asm = param_.min_base_qual;
      } else if (option == "min_map_qual") {
        param_.min_map_qual = static_cast<std::int32_t>(v);
      } else {
        param_.fg.fg_min_base_qual = static_cast<std::int32_t>(v);
      }
    } else if (option == "pcr_indel_model") {
      int v = wordIndex(value, {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"});
      if (v < 0) throw std::invalid_argument(name() + ": invalid PCR indel model " + value);
      param_.pcr_indel_model = v;
    } else if (option == "phasing") {
      param_.phasing = intValue(value);
    } else if (option == "phmm_chunk_size") {
      param_.phmm_chunk_size = intValue(value);
    } else if (option == "phmm_param") {
      if (!param_.phmm_param.empty()) param_.phmm_param += ",";
      param_.phmm_param += value;
    } else if (option == "ploidy") {
      const long v = std::strtol(value, nullptr, 10);
      if (v < 1 || v > INT32_MAX) throw std::invalid_argument(name() + ": invalid ploidy " + value);
      param_.ploidy = static_cast<std::int32_t>(v);
    } else if (option == "prune_factor") {
      param_.prune_factor = intValue(value);
    } else if (option == "refconf_margin") {
      param_.refconf_margin = intValue(value);
    } else if (option == "snp_heterozygosity") {
      priors.snpHeterozygosity = std::strtod(value, nullptr);
    } else if (option == "sample") {
      appendCommaPieces(value, sampleNames);
    } else if (option == "trim_soft_clip") {
      param_.clip_flags |= 1;
    } else if (option == "assemble_mode") {
      param_.assemble_mode = intValue(value);
    } else if (option == "assemble_qlen") {
      param_.assemble_qlen = intValue(value);
    } else if (option == "resample_depth") {
      param_.resample_depth = intValue(value);
    } else if (option == "resample_read_len") {
      param_.resample_read_len = intValue(value);
    } else if (option == "fg_min_depth") {
      param_.fg.fg_min_depth = intValue(value);
    } else if (option == "fg_min_indel_support") {
      param_.fg.fg_min_indel_support = intValue(value);
    } else if (option == "fg_min_indel_ratio") {
      param_.fg.fg_min_indel_ratio = std::strtod(value, nullptr);
    } else if (option == "fg_min_snp_support") {
      param_.fg.fg_min_snp_support = intValue(value);
    } else if (option == "fg_min_snp_ratio") {
      param_.fg.fg_min_snp_ratio = std::strtod(value, nullptr);
    } else if (option == "fg_min_scaffold_support") {
      param_.fg.fg_min_scaffold_support = intValue(value);
    } else if (option == "fg_max_haplotype") {
      param_.fg.fg_max_haplotype = intValue(value);
    } else if (option == "fg_extend_softclip") {
      param_.fg.fg_extend_softclip = intValue(value) == 1;
    } else if (option == "fg_extend_softclip_thresh") {
      param_.fg.fg_extend_softclip_thresh = intValue(value);
    } else if (option == "bam_output") {
      bamOutput_ = value;
    } else if (option == "max_region_size") {
      param_.max_region_size = intValue(value);
    } else if (option == "expect_dcov_MK") {
      param_.expect_dcov_MK = intValue(value);
    } else if (option == "output_assemble_metric") {
      param_.output_assemble_metric = true;
    } else if (option == "clean_nocall_base") {
      param_.clean_nocall_base = intValue(value) != 0;
    } else if (option == "read_flag_mask") {
      param_.read_flag_mask = FlagFilter::parseMask(param_.read_flag_mask, value, param_.read_flag_mask_base);
    } else if (option == "coalign_hap") {
      param_.coalign_hap = intValue(value) != 0;
    }
  }

  if (optind >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - optind > 1 && !merge) throw std::invalid_argument(name() + ": extra argument after output");
  outputPath = argv[optind];
  noteOutput("output file", outputPath, IndexBeside::kVariants);

  if (merge) {
    prepareMerge(context->mode, argv + optind + 1, argv + argc);
    return;
  }

  if (context->reference != nullptr && context->reads == nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", n));
  if (context->reference == nullptr && context->reads != nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference", n));
  if (context->reference == nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", n));

  if (!givenPath.empty()) {
    if (emitMode == kEmitGvcf)
      throw std::invalid_argument(name() + ": cannot specify a given vcf in gvcf emit mode");
    givenCache = std::make_unique<VCFCache>(givenPath);
    std::vector<Contig> contigs;
    ContigNameIndex names;
    context->reference->getContigs(contigs, names);
    if (!givenCache->checkContigs(contigs, names, false))
      throw std::invalid_argument(name() + ": contigs in vcf " + givenPath + " are not compatible with the reference");
  }
  if (!sampleNames.empty()) selectSamples(sampleNames);

  removeInfoAnnotation("MQ0");
  if (!annotationWords.empty()) setAnnotations(annotationWords);

  if (emitMode == kEmitGvcf) {
    callConf = emitConf = 0.0;
    for (const char* key : {"AC", "AF", "AN", "QD"}) removeInfoAnnotation(key);
  }
  if (emitMode == kEmitGvcf || variant.phaseInEveryMode) {
    if (param_.phasing == 0) {
      removeFormatAnnotation("PID");
      removeFormatAnnotation("PGT");
    } else if (param_.ploidy == 2) {
      addFormatAnnotation("PID");
      addFormatAnnotation("PGT");
    } else if (param_.phasing > 0) {
      throw std::invalid_argument(name() + ": phasing is only support for diploid samples");
    } else {
      param_.phasing = 0;
      removeFormatAnnotation("PID");
      removeFormatAnnotation("PGT");
    }
  } else {
    param_.phasing = 0;
    removeFormatAnnotation("PID");
    removeFormatAnnotation("PGT");
  }

  hmm_ = std::make_unique<PairHMM>(param_.pcr_indel_model);
  if (!param_.phmm_param.empty()) readPhmmParams();

  if (param_.max_alt_alleles == 0) param_.max_alt_alleles = defaultMaxAltAlleles(param_.ploidy);

  table_ = std::make_unique<RefAltLikelihoodTable>();
  table_->build(param_.ploidy);
  if (variant.afterTable) variant.afterTable(param_, *this);

  const std::int32_t minK = *std::min_element(param_.kmer_sizes.begin(), param_.kmer_sizes.end());
  try {
    param_.coverage.estimate(minK, param_.prune_factor, 0.5 / param_.ploidy, param_.kmer_missing_rate, 80.0);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(name() + ": " + e.what());
  }

  if (!bamOutput_.empty()) makeHapBamWriter();

  loadDbgloc(std::getenv("dbgloc"));
}

Haplotyper::~Haplotyper() = default;

void Haplotyper::init() {
  VariantCallAlgo::init();
  if (bamWriter_) bamWriter_->open(bamOutput_);
}

void Haplotyper::parseKmerSizes(const char* value) {
  const bool append = value[0] == '+';
  const char* list = append ? value + 1 : value;
  auto bad = [&]() { return std::invalid_argument(name() + ": kmer size list " + list); };
  std::vector<std::int32_t> sizes = append ? param_.kmer_sizes : std::vector<std::int32_t>{};
  // A size of 0 (an empty item) or below, or a list without sizes, would
  // only fail once a region is assembled: refuse it here.
  for (const char* p = list; *p != '\0';) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 0);
    if (end == p || (*end != ',' && *end != '\0') || errno != 0 || v <= 0 || v > INT32_MAX) throw bad();
    sizes.push_back(static_cast<std::int32_t>(v));
    p = *end == ',' ? end + 1 : end;
  }
  if (sizes.empty()) throw bad();
  param_.kmer_sizes = std::move(sizes);
}

void Haplotyper::readPhmmParams() {
  const std::string& text = param_.phmm_param;
  auto bad = [&]() { return std::invalid_argument(name() + ": invalid phmm_param format " + text); };
  PairHMM::Params params;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    const std::size_t eq = text.find('=', from);
    if (eq == std::string::npos || eq >= comma || eq + 1 >= comma) throw bad();
    const std::string number = text.substr(eq + 1, comma - eq - 1);
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size()) throw bad();
    params[text.substr(from, eq - from)] = v;
    from = comma + 1;
  }
  if (!hmm_->setParams(params)) throw std::invalid_argument(name() + ": invalid phmm_param settings " + text);
}

void Haplotyper::close() {
  VariantCallAlgo::close();
  if (bamWriter_) bamWriter_->close();
  if (param_.output_assemble_metric) printMetrics();
}

void Haplotyper::printMetrics() const {
  auto counts = [](const std::vector<std::int64_t>& h) {
    long total = 0;
    for (std::int64_t v : h) {
      std::printf("%ld\t", static_cast<long>(v));
      total += static_cast<long>(v);
    }
    return total;
  };
  std::printf("hist_org_hcnt : \n");
  long t = counts(metrics_.orgHapCount);
  std::printf("\ntot_cnt=%ld\nhist_unmatched_read_ratio : \n", t);
  t = counts(metrics_.unmatchedReadRatio);
  std::printf("\ntot_cnt=%ld\n", t);
  std::printf("hist_hcnt : \n");
  t = counts(metrics_.hapCount);
  std::printf("\ntot_cnt=%ld\nhist_poor_read_ratio : \n", t);
  t = counts(metrics_.poorReadRatio);
  std::printf("\ntot_cnt=%ld\n", t);
  std::fflush(stdout);
}

void Haplotyper::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  VariantCallAlgo::processResult(shard, std::move(r->inner), algoIndex);
  if (bamWriter_ && !r->bamPath.empty()) bamWriter_->merge(r->bamPath);
  if (param_.output_assemble_metric) metrics_.add(r->metrics);
}

std::unique_ptr<Algo::Engine> Haplotyper::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}
