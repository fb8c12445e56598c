// Genotyper.cpp: the Genotyper's options, set-up and registration.
#include "algo/vcall/Genotyper.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionTable.h"
#include "algo/vcall/BaseLikelihoodTable.h"
#include "algo/vcall/GenotyperEngine.h"
#include "algo/vcall/PairHMM.h"
#include "base/ErrorFormatCatalog.h"
#include "base/ProfileTimer.h"
#include "base/TimerScope.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Sets up a genotyper that calls variants from reads against a reference. The constructor parses
// the options, returns early for help and merge runs, then checks that reads and reference are
// there, applies the given sites, samples and annotations, and builds the likelihood table last.
// param_ ends up with plain pointers to the pair HMM and the table, which this object owns.
// newEngine then gives each engine a pointer to this object.
const OptionSpec kOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file"},
    {"var_type", 1, 0, "Variant type to call: snp, indel or both (default: snp)"},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 17)"},
    {"ploidy", 1, 0, "Sample ploidy (default: 2)"},
    {"given", 1, 0, "Call only the variants given in a vcf file"},
    {"merge", 0, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"sample", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<Genotyper> genotyperBuilder("Genotyper", "Genotyper");

}  // namespace

// On a help or merge run hmm_ and table_ stay null, as do the pointers in param_, so only a full
// calling run may use them.
Genotyper::Genotyper(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
  recordCommandLine(argc, argv);
  OptionTable table;
  table.add(kOptions);
  const char* n = argv[0];
  if (context->mode == kModeHelp) {
    printReadCallerHelp(table, n);
    return;
  }

  // These words are only gathered during the parse and applied after it, so option order does not
  // matter, repeats add up and a merge never acts on them.
  std::vector<std::string> annotationWords, sampleNames;
  std::string givenPath;
  bool merge = false;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0 && c != 'd') throw std::invalid_argument(name() + ": unknown option");
    const std::string option = c == 'd' ? "dbsnp" : table.specs()[static_cast<std::size_t>(index)].name;
    const char* value = optarg;
    // call_conf, emit_conf, emit_mode and genotype_model have no branch below, so they have to be
    // taken here.
    if (parseCallOption(option, value, false)) continue;
    if (option == "annotation") {
      appendCommaPieces(value, annotationWords);
    } else if (option == "dbsnp") {
      dbsnpPath = value;
      noteInput("dbsnp", value);
    } else if (option == "var_type") {
      int v = wordIndex(value, {"snp", "indel", "both", "all"});
      if (v < 0) throw std::invalid_argument(name() + ": unknown variant type " + value);
      // "both" and "all" are places 2 and 3 in the list, and either one sets both bits; "indel" is
      // place 1 and sets kIndel alone.
      param_.varTypes = v == 0 ? Param::kSnp : v == 1 ? Param::kIndel : Param::kSnp | Param::kIndel;
    } else if (option == "min_base_qual") {
      long v = std::strtol(value, nullptr, 10);
      if (v < 0 || v > 255) throw std::invalid_argument(name() + ": invalid min_base_qual " + value);
      param_.minBaseQual = static_cast<std::int32_t>(v);
    } else if (option == "ploidy") {
      long v = std::strtol(value, nullptr, 10);
      // The upper bound keeps the cast to 32 bits from changing the value.
      if (v < 1 || v > INT32_MAX) throw std::invalid_argument(name() + ": invalid ploidy " + value);
      param_.ploidy = static_cast<std::int32_t>(v);
    } else if (option == "given") {
      givenPath = value;
      noteInput("given", value);
    } else if (option == "merge") {
      merge = true;
    } else if (option == "read_flag_mask") {
      // Each use starts from the mask left by the one before, so repeated options build on one
      // another.
      param_.readFlagMask = FlagFilter::parseMask(param_.readFlagMask, value, param_.lockedFlagBits);
    } else if (option == "sample") {
      appendCommaPieces(value, sampleNames);
    }
  }

  if (optind >= argc) throw std::invalid_argument(name() + ": missing output file");
  // Reads come from the driver, so a word after the output has a meaning only as a partial file.
  if (argc - optind > 1 && !merge) throw std::invalid_argument(name() + ": extra argument after output");
  outputPath = argv[optind];
  noteOutput("output file", outputPath, IndexBeside::kVariants);

  if (merge) {
    prepareMerge(context->mode, argv + optind + 1, argv + argc);
    return;
  }

  // The nested test only picks the message: one names the reference alone, the other both missing
  // inputs.
  if (context->reference == nullptr) {
    if (context->reads != nullptr)
      throw std::invalid_argument(formatErrorMessage("%s: Missing reference", n));
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", n));
  }
  if (context->reads == nullptr) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", n));

  if (!givenPath.empty()) {
    // Opened only now because the contig check needs the reference, which the test above has shown
    // to be present.
    givenCache = std::make_unique<VCFCache>(givenPath);
    std::vector<Contig> contigs;
    ContigNameIndex names;
    context->reference->getContigs(contigs, names);
    if (!givenCache->checkContigs(contigs, names, false))
      throw std::invalid_argument(name() + ": contigs in vcf " + givenPath +
                                  " are not compatible with the reference");
  }
  // Without --sample the sample lists stay as they are.
  if (!sampleNames.empty()) selectSamples(sampleNames);
  if (!annotationWords.empty()) setAnnotations(annotationWords);

  hmm_ = std::make_unique<PairHMM>(PairHMM::IndelGaps{45, 10});
  // A borrowed pointer: hmm_ keeps ownership, so it must not be replaced while engines use param_.
  param_.hmm = hmm_.get();
  {
    // The timer is looked up once per process. The enclosing braces end TimerScope right after the
    // build, so nothing later is counted.
    static ProfileTimer* const timer = ProfileTimer::get("init_lookup");
    TimerScope timed(timer);
    table_ = std::make_unique<BaseLikelihoodTable>();
    // The table is built for one ploidy and one minimum quality, so it must follow the parse;
    // changing either field afterwards would leave it out of step.
    table_->build(param_.ploidy, param_.minBaseQual);
  }
  param_.table = table_.get();
}

// Defined here, where PairHMM and BaseLikelihoodTable are complete types, as deleting them through
// unique_ptr requires.
Genotyper::~Genotyper() = default;

// The engine keeps a pointer to this object, which must therefore outlive it; the int argument is
// not used.
std::unique_ptr<Algo::Engine> Genotyper::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}
