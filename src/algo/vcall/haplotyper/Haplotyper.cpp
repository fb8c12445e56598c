// Haplotyper.cpp: the Haplotyper's options, shared set-up, results,
// registration and debug loci.
#include "algo/vcall/haplotyper/Haplotyper.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/RunPart.h"
#include "algo/activeregion/HapBamWriter.h"
#include "algo/activeregion/KmerSizes.h"
#include "base/text/FieldParse.h"
#include "algo/pairhmm/PairHMM.h"
#include "algo/vcalgo/AlleleCountModels.h"
#include "algo/vcall/haplotyper/HaplotyperEngine.h"
#include "algo/vcall/haplotyper/RefAltLikelihoodTable.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/UrlText.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {


// Configures the caller from its command-line segment, supplies an engine for each thread and
// gathers their results. The constructor works in stages that depend on each other: defaults,
// model options, option rows, parsing, input checks, and then the models and tables built from the
// final parameters. A variant's hooks slot into these stages, which is how another caller reuses
// the whole set-up. Afterwards init opens the outputs, processResult takes each shard's result,
// and close finishes the files before any metrics are printed.
TemplateAlgoBuilder<Haplotyper> haplotyperBuilder("Haplotyper", "Haplotyper");

}  // namespace

Haplotyper::Result::~Result() = default;

// processResult moves the inner result out, so it can be null here; the base class's size then
// stands in.
std::int64_t Haplotyper::Result::size() const { return inner ? inner->size() : Algo::Result::size(); }

// The plain caller has no hooks, lets min_base_qual set the assembly threshold too, and phases
// only in gVCF mode.
Haplotyper::Haplotyper(AlgoContext* context, int argc, char** argv)
    : Haplotyper(context, argc, argv, Variant{nullptr, nullptr, nullptr, true, false}) {}

Haplotyper::Haplotyper(AlgoContext* context, int argc, char** argv, const Variant& variant)
    : VariantCallAlgo(context, argv[0]) {
  const char* n = argv[0];
  if (variant.setDefaults) variant.setDefaults(param_);
  // Taken before applyModelOption, which changes the segment, so the record shows the words as
  // they were given. Each word passes through maskUrlSecrets because this text goes into the
  // header of the output BAM.
  programCommandLine_ = context->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) programCommandLine_ += " " + maskUrlSecrets(argv[i]);
  recordCommandLine(argc, argv);
  applyModelOption(argc, argv);
  CallerWords words;
  OptionRows rows(name());
  addCallerRows(rows, words, kGvcfRows | kReadRows | kPriorRows);
  addOwnRows(rows, variant);
  // Comes after the common and own rows, so a variant can place its rows relative to them and
  // change ones that exist.
  if (variant.addRows) variant.addRows(rows, param_, *this);
  // Help needs no inputs. The object is left without its HMM and likelihood table, so it cannot be
  // used for calling.
  if (context->mode == kModeHelp) {
    printReadCallerHelp(rows.table(), n);
    return;
  }

  if (parseReadCallerSegment(rows, words, argc, argv)) return;

  if (context->reference != nullptr && context->reads == nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", n));
  if (context->reference == nullptr && context->reads != nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference", n));
  if (context->reference == nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", n));

  const std::string& givenPath = words.givenPath;
  if (!givenPath.empty()) {
    // Refused before the file is opened.
    if (emitMode == kEmitGvcf)
      throw std::invalid_argument(name() + ": cannot specify a given vcf in gvcf emit mode");
    givenCache = std::make_unique<VCFCache>(givenPath);
    std::vector<Contig> contigs;
    ContigNameIndex names;
    context->reference->getContigs(contigs, names);
    if (!givenCache->checkContigs(contigs, names, false))
      throw std::invalid_argument(name() + ": contigs in vcf " + givenPath + " are not compatible with the reference");
  }
  if (!words.samples.empty()) selectSamples(words.samples);

  // Removed before the user's annotations are applied, whereas the gVCF removals below come after
  // them and so win over a request.
  removeInfoAnnotation("MQ0");
  if (!words.annotations.empty()) setAnnotations(words.annotations);

  if (emitMode == kEmitGvcf) {
    callConf = emitConf = 0.0;
    for (const char* key : {"AC", "AF", "AN", "QD"}) removeInfoAnnotation(key);
  }
  // Phasing has three states: 0 is off, 1 is asked for, and a negative value, which the option's
  // range does not allow, means unset. At ploidy 4 an explicit 1 throws while unset quietly
  // becomes 0; at ploidy 2 both turn the annotations on.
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
    // Outside gVCF mode an explicit 1 is dropped without an error unless the variant phases in
    // every mode.
    param_.phasing = 0;
    removeFormatAnnotation("PID");
    removeFormatAnnotation("PGT");
  }

  // Must exist before readPhmmParams, which stores the parsed values in it.
  hmm_ = std::make_unique<pairhmm::PairHMM>(param_.pcr_indel_model);
  if (!param_.phmm_param.empty()) readPhmmParams();

  // Zero asks for a default that depends on the ploidy, so it can be resolved only after parsing.
  if (param_.max_alt_alleles == 0) param_.max_alt_alleles = defaultMaxAltAlleles(param_.ploidy);

  table_ = std::make_unique<RefAltLikelihoodTable>();
  table_->build(param_.ploidy);
  // Every option has its final value by now, so the hook can derive one setting from another.
  if (variant.afterTable) variant.afterTable(param_, *this);

  // The list must not be empty, as the smallest size is read through the iterator. At ploidy 2 the
  // third argument of the estimate is 0.25.
  const std::int32_t minK = *std::min_element(param_.kmer_sizes.begin(), param_.kmer_sizes.end());
  try {
    param_.coverage.estimate(minK, param_.prune_factor, 0.5 / param_.ploidy, param_.kmer_missing_rate, 80.0);
  } catch (const std::invalid_argument& e) {
    // Rethrown with the algorithm's name in front, as in the other option errors.
    throw std::invalid_argument(name() + ": " + e.what());
  }

  if (!bamOutput_.empty()) makeHapBamWriter();

  debugLoci_ = activeregion::DebugLoci::fromEnvironment();
}

// The rows store pointers into param_ and closures over this object, which are written to later,
// when the segment is parsed. The table must therefore not be used after the object is gone.
void Haplotyper::addOwnRows(OptionRows& rows, const Variant& variant) {
  Param& p = param_;
  rows.action("kmer_sizes", [this](const char* text) { parseKmerSizes(text); });
  rows.real("kmer_missing_rate", &p.kmer_missing_rate).range(0, 1);
  rows.whole("max_alt_alleles", &p.max_alt_alleles).atLeast(0).message("invalid max_alt_alleles");
  rows.whole("min_base_qual", &p.min_base_qual, "Minimum base quality to consider (default: 10)")
      .range(0, 255)
      .message("invalid min_base_qual")
      .andThen([&p, setsAsm = variant.minBaseQualSetsAsm]() {
        // For the plain caller one option sets both thresholds: --min_base_qual 20 makes them both
        // 20. The switch is copied into the closure, so it does not depend on the variant object
        // staying alive.
        if (setsAsm) p.min_base_qual_asm = p.min_base_qual;
      });
  rows.whole("min_map_qual", &p.min_map_qual).range(0, 255).message("invalid min_map_qual");
  rows.word("pcr_indel_model", &p.pcr_indel_model, {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"},
            "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)")
      .message("invalid PCR indel model");
  rows.whole("phasing", &p.phasing,
             "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid in gvcf mode)")
      .range(0, 1);
  rows.whole("phmm_chunk_size", &p.phmm_chunk_size);  // 0 or less: one job per region
  // Repeated options add up: "a=1" and then "b=2" are stored as "a=1,b=2", the form readPhmmParams
  // splits.
  rows.action("phmm_param", [&p](const char* text) {
    if (!p.phmm_param.empty()) p.phmm_param += ",";
    p.phmm_param += text;
  });
  // The likelihood tables grow with the ploidy.
  rows.whole("ploidy", &p.ploidy, "Sample ploidy (default: 2)\n(at most 1000)")
      .range(1, 1000)
      .message("invalid ploidy");
  rows.whole("prune_factor", &p.prune_factor, "Pruning factor in the kmer graph (default: 2)").atLeast(0);
  rows.whole("refconf_margin", &p.refconf_margin).atLeast(0);
  rows.flag("trim_soft_clip", [&p]() { p.clip_flags |= 1; }, "Trim off soft-clipped bases");
  rows.whole("assemble_mode", &p.assemble_mode).range(0, 15);
  rows.whole("assemble_qlen", &p.assemble_qlen);  // negative: twice the pool's threads
  rows.whole("resample_depth", &p.resample_depth).atLeast(0);
  // The depth tracker divides by it.
  rows.whole("resample_read_len", &p.resample_read_len).atLeast(1);
  rows.whole("fg_min_base_qual", &p.fg.fg_min_base_qual).range(0, 255).message("invalid fg_min_base_qual");
  rows.whole("fg_min_depth", &p.fg.fg_min_depth).atLeast(0);
  rows.whole("fg_min_indel_support", &p.fg.fg_min_indel_support).atLeast(0);
  // The ratios are a count over the depth.
  rows.real("fg_min_indel_ratio", &p.fg.fg_min_indel_ratio).range(0, 1);
  rows.whole("fg_min_snp_support", &p.fg.fg_min_snp_support).atLeast(0);
  rows.real("fg_min_snp_ratio", &p.fg.fg_min_snp_ratio).range(0, 1);
  rows.whole("fg_min_scaffold_support", &p.fg.fg_min_scaffold_support).atLeast(0);
  rows.whole("fg_max_haplotype", &p.fg.fg_max_haplotype);  // negative: every haplotype
  // Three switches, 0 or 1.
  rows.whole("fg_extend_softclip", [&p](std::int64_t on) { p.fg.fg_extend_softclip = on == 1; }).range(0, 1);
  rows.whole("fg_extend_softclip_thresh", &p.fg.fg_extend_softclip_thresh);
  rows.text("bam_output", &bamOutput_);
  // The engine reads twice this much past each shard, and assembles regions
  // this long.
  rows.whole("max_region_size", &p.max_region_size).range(1, 100000);
  rows.whole("expect_dcov_MK", &p.expect_dcov_MK).atLeast(0);
  rows.flag("output_assemble_metric", &p.output_assemble_metric);
  rows.whole("clean_nocall_base", [&p](std::int64_t on) { p.clean_nocall_base = on != 0; }).range(0, 1);
  // The mask so far is passed in, so a repeated option builds on the earlier ones.
  rows.action("read_flag_mask", [&p](const char* text) {
    p.read_flag_mask = FlagFilter::parseMask(p.read_flag_mask, text, p.read_flag_mask_base);
  });
  rows.whole("coalign_hap", [&p](std::int64_t on) { p.coalign_hap = on != 0; }).range(0, 1);
}

Haplotyper::~Haplotyper() = default;

void Haplotyper::init() {
  VariantCallAlgo::init();
  // The part's description is given to the writer before the file is opened.
  if (bamWriter_ && part()) bamWriter_->describePart(part()->text());
  if (bamWriter_) bamWriter_->open(bamOutput_);
}

void Haplotyper::parseKmerSizes(const char* value) {
  param_.kmer_sizes = activeregion::parseKmerSizeList(name(), value, param_.kmer_sizes);
}

// Splits "name=number" items at commas. A name given twice keeps its last value, and names are not
// checked here but left to setParams. One trailing comma is accepted, because the loop ends at the
// end of the text; an empty item in the middle is refused.
void Haplotyper::readPhmmParams() {
  const std::string& text = param_.phmm_param;
  auto bad = [&]() { return std::invalid_argument(name() + ": invalid phmm_param format " + text); };
  pairhmm::PairHMM::Params params;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    const std::size_t eq = text.find('=', from);
    // Refuses an item with no "=" of its own or nothing after it. In "a,b=2" the first "=" lies
    // beyond the comma, so "a" fails rather than borrowing the value of "b".
    if (eq == std::string::npos || eq >= comma || eq + 1 >= comma) throw bad();
    const std::string number = text.substr(eq + 1, comma - eq - 1);
    // A decimal number and nothing else: a blank before it, "nan" (which
    // passes every range test of the model) and hexadecimal are refused.
    double v = 0;
    try {
      v = fieldReal(number, -DBL_MAX, DBL_MAX, "phmm_param", "a value");
    } catch (const std::runtime_error&) {
      // Any number error becomes the one message that quotes the whole option text.
      throw bad();
    }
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
  // Prints the cells with tabs between them and returns their sum, which the caller prints on the
  // next line: cells 2, 0 and 3 give tot_cnt=5.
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
  // A null result or one of another type ends up null here and is ignored.
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  // Only the inner result is given away; the outer one is still owned here, so its BAM path and
  // metrics can be read below.
  VariantCallAlgo::processResult(shard, std::move(r->inner), algoIndex);
  // Shards are merged in the order in which their results arrive here.
  if (bamWriter_ && !r->bamPath.empty()) bamWriter_->merge(r->bamPath);
  if (param_.output_assemble_metric) metrics_.add(r->metrics);
}

std::unique_ptr<Algo::Engine> Haplotyper::newEngine(AlgoContext* threadContext, int) {
  // The engine is given a pointer to this algorithm and uses it while running, so the algorithm
  // must outlive its engines.
  return std::make_unique<Engine>(threadContext, this);
}
