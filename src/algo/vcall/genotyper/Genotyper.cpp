// Genotyper.cpp: the Genotyper's options, set-up and registration.
#include "algo/vcall/genotyper/Genotyper.h"

#include <cstdio>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/pairhmm/PairHMM.h"
#include "algo/vcall/genotyper/BaseLikelihoodTable.h"
#include "algo/vcall/genotyper/GenotyperEngine.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Turns one command-line segment into a configured Genotyper and prepares what its engines share.
// The constructor parses the options, checks the inputs and creates the pair-HMM; init then builds
// the likelihood table, and newEngine makes engines whose constructor reads that table. An engine
// can therefore be made only after init has got past its early return. The unique_ptr members own
// the pair-HMM and the table, while param_ carries plain pointers to them.
TemplateAlgoBuilder<Genotyper> genotyperBuilder("Genotyper", "Genotyper");

}  // namespace

Genotyper::Genotyper(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
  recordCommandLine(argc, argv);
  CallerWords words;
  OptionRows rows(name());
  addCallerRows(rows, words, kReadRows);
  std::int32_t varType = 0;
  rows.word("var_type", &varType, {"snp", "indel", "both", "all"},
            "Variant type to call: snp, indel or both (default: snp)")
      .message("unknown variant type")
      .andThen([&]() {
        // varType is the index of the chosen word: 0 gives kSnp (1), 1 gives kIndel (2), and both
        // 2 and 3 ("both", "all") give 1 | 2 = 3.
        param_.varTypes = varType == 0 ? Param::kSnp : varType == 1 ? Param::kIndel : Param::kSnp | Param::kIndel;
      });
  rows.moveAfter("var_type", "dbsnp");
  rows.whole("min_base_qual", &param_.minBaseQual, "Minimum base quality to consider (default: 17)")
      .range(0, 255)
      .message("invalid min_base_qual");
  // The base likelihood table holds 1024 rows of one value per genotype:
  // about 400 MB at ploidy 64.
  rows.whole("ploidy", &param_.ploidy, "Sample ploidy (default: 2)\n(at most 64)")
      .range(1, 64)
      .message("invalid ploidy");
  rows.moveAfter("given", "ploidy");
  rows.action("read_flag_mask", [this](const char* text) {
    param_.readFlagMask = FlagFilter::parseMask(param_.readFlagMask, text, param_.lockedFlagBits);
  });
  const char* n = argv[0];
  if (context->mode == kModeHelp) {
    printReadCallerHelp(rows.table(), n);
    return;
  }

  // A true result ends construction here, with hmm_ still null and the inputs unchecked.
  if (parseReadCallerSegment(rows, words, argc, argv)) return;

  if (context->reference == nullptr) {
    if (context->reads != nullptr)
      throw std::invalid_argument(formatErrorMessage("%s: Missing reference", n));
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", n));
  }
  if (context->reads == nullptr) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", n));

  const std::string& givenPath = words.givenPath;
  if (!givenPath.empty()) {
    givenCache = std::make_unique<VCFCache>(givenPath);
    std::vector<Contig> contigs;
    ContigNameIndex names;
    context->reference->getContigs(contigs, names);
    if (!givenCache->checkContigs(contigs, names, false))
      throw std::invalid_argument(name() + ": contigs in vcf " + givenPath +
                                  " are not compatible with the reference");
  }
  if (!words.samples.empty()) selectSamples(words.samples);
  if (!words.annotations.empty()) setAnnotations(words.annotations);

  hmm_ = std::make_unique<pairhmm::PairHMM>(pairhmm::PairHMM::IndelGaps{45, 10});
  param_.hmm = hmm_.get();
  // A ploidy whose table could never be held is a start-up error.
  BaseLikelihoodTable::genotypeCount(param_.ploidy);
}

void Genotyper::init() {
  VariantCallAlgo::init();
  const int mode = context()->mode;
  // In these modes table_ and param_.table stay null, and the engine constructor dereferences that
  // pointer.
  if (mode == kModeHelp || mode == kModePassthru) return;
  static ProfileTimer* const timer = ProfileTimer::get("init_lookup");
  TimerScope timed(timer);
  table_ = std::make_unique<BaseLikelihoodTable>();
  table_->build(param_.ploidy, param_.minBaseQual);
  // Set only once build has returned: it can throw std::bad_alloc, and param_ must not point to a
  // half-filled table.
  param_.table = table_.get();
}

// Defined here because the header only forward-declares PairHMM and BaseLikelihoodTable, and
// unique_ptr needs the complete types to delete them.
Genotyper::~Genotyper() = default;

std::unique_ptr<Algo::Engine> Genotyper::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}
