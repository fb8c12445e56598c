// CNV.cpp: the CNV algorithm's options, their checks, its usage and its
// registration. Targets and samples are set up in CNVInit.cpp, reads counted in
// CNVCounting.cpp, and the jobs run in CNVClose.cpp.
#include "algo/cnv/CNV.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/cnv/counts/TargetWeightMatrix.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/TextParsers.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/ref/IntervalList.h"

namespace cnv {

namespace {

// Unmapped and QC-failed reads are never counted, whatever read_flag_mask says.
constexpr std::uint32_t kFixedMaskBits = 0x204;

// Each of the three %s takes the algorithm's name from the call in parseOptions, so adding one
// here needs another argument there.
const char kUsage[] =
    "Usage for %s: Two algo modes: \n  1. Create Panel of Normal:\n      driver -r reference.fasta -i "
    "BAM_file1 [-i BAM_file2] [driver_options] \\\n         --algo %s [algo_options] --target "
    "target.bed \\\n         --create_pon output_PoN.h5\n  2. Call Copy Number Variant:\n      driver "
    "-r reference.fasta -i BAM_file1 [-i BAM_file2] [driver_options] \\\n         --algo %s "
    "[algo_options] \\\n         --pon input_pon.h5 output_vcall\n";

}  // namespace

// All options are parsed and checked during construction, so a bad command line surfaces as an
// exception from here and no CNV object comes into being. Normal mode is declared before parsing;
// help mode is added by parseOptions when it is asked for.
CNV::CNV(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  parseOptions(argc, argv);
}

// Defined here, where IntervalList is a complete type, as the unique_ptr holding the targets needs
// when it is destroyed.
CNV::~CNV() = default;

// Registers a row for each option, then either prints the help or parses, checks and perhaps
// prints the parameters. The rows write straight into the members, so an option that is not given
// leaves its member's initial value in place.
void CNV::parseOptions(int argc, char** argv) {
  const std::string algo = name();
  OptionRows rows(algo);
  rows.onUnknown([algo] { throw std::invalid_argument(algo + ": invalid option"); });

  // The numbers' messages as they have always read ("value", a closing
  // period), and whole numbers in C syntax.
  rows.readPrefixedWholeNumbers();
  // Three cases are told apart: no reason means the text could not be read as a number, a row
  // without bounds means the value is out of range in general, and otherwise the reason completes
  // the sentence.
  rows.refusalText([algo](const OptionRows::Row& row, const char* text, const std::string& reason) {
    const char* option = row.spec.name;
    if (reason.empty())
      return std::string(formatErrorMessage("%s: Invalid %s value %s.\n", algo.c_str(), option, text));
    if (!row.hasLow && !row.hasHigh)
      return std::string(formatErrorMessage("%s: %s value %s is out of range.\n", algo.c_str(), option, text));
    return std::string(
        formatErrorMessage("%s: %s value %s is %s.\n", algo.c_str(), option, text, reason.c_str()));
  });

  // The file is loaded while the options are being read, so an unreadable target file is reported
  // before checkOptions can object to the combination of options. Giving the option again replaces
  // the list loaded before.
  rows.action(
      "target",
      [this](const char* text) {
        targetPath_ = text;
        targetIntervals_ = std::make_unique<IntervalList>();
        // The loader has said on stderr what was wrong with the file.
        if (!targetIntervals_->load(targetPath_))
          throw std::invalid_argument(
              formatErrorMessage("%s: cannot load target file %s", name().c_str(), targetPath_.c_str()));
      },
      "Target file (Required)");
  rows.whole("target_padding", &targetPadding_, "Target padding. Default 250 bps").atLeast(0);
  // This bound lets 0 to 9 through; checkOptions refuses them, since -1 is the one accepted value
  // below 10.
  rows.whole("target_min_split", &targetMinSplit_,
             "Target minimum split size. Default 500 bps. Set to -1 to disable merge and split.")
      .atLeast(-1);
  rows.flag("create_pon", &createPon_, "Create Panel of Normals from input BAMs");
  rows.flag("create_coverage", &createCoverage_);
  rows.text("coverage", &coveragePath_, "Path to target coverage file.");
  rows.text("pon", &ponPath_, "Panel of Normals file");
  rows.real("min_median_target_percentile", &minMedianTargetPercentile_).range(0, 100);
  rows.real("max_zero_sample_percentile", &maxZeroSamplePercentile_).range(0, 100);
  rows.real("max_zero_target_percentile", &maxZeroTargetPercentile_).range(0, 100);
  rows.real("outlier_median_sample_percentile", &outlierMedianSamplePercentile_).range(0, 50);
  rows.real("truncate_percentile", &truncatePercentile_).range(0, 49);
  rows.whole("num_eigen_samples", &numEigenSamples_);
  rows.flag("no_qc", &noQc_);
  // A significance level, and the fraction trimmed off each end of the
  // signal before its spread is taken.
  rows.real("alpha", &alpha_).range(0, 1);
  rows.whole("nperm", &nperm_).atLeast(100);
  rows.whole("min_target_per_segment", &minTargetPerSegment_).range(2, 5);
  // kmax and nmin have no bounds of their own because the limit of one depends on the other;
  // checkOptions compares them once both are known. With kmax 25, nmin must be at least 101, as 4
  // * 25 = 100 is still refused.
  rows.whole("kmax", &kmax_);
  rows.whole("nmin", &nmin_);
  rows.real("trim", &trim_).range(0, 0.5);
  // The comparison is exact, so "Prune" is refused as well.
  rows.action("undo_splits", [this](const char* text) {
    undoSplits_ = text;
    if (undoSplits_ != "prune" && undoSplits_ != "sdundo")
      throw std::invalid_argument(
          formatErrorMessage("%s: undoSplits option can only be 'prune' or 'sdundo'.", name().c_str()));
  });
  rows.real("undo_prune", &undoPrune_);
  rows.whole("undo_SD", &undoSD_).atLeast(1);
  rows.real("outlier_cutoff", &outlierCutoff_);
  rows.real("neutral_threshold", &neutralThreshold_);
  rows.flag("dump_pon", &dumpPon_);
  rows.whole("debug", &debugLevel_);
  // The action runs only when the option is given, and it hands over the mask held so far together
  // with the fixed bits.
  rows.action("read_flag_mask",
              [this](const char* text) { readFlagMask_ = FlagFilter::parseMask(readFlagMask_, text, kFixedMaskBits); });

  // This has to come after the rows are registered, since the table prints them, and before
  // parsing, so that help can be had without an output file or any required option.
  if (context()->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr, kUsage, algo.c_str(), algo.c_str(), algo.c_str());
    std::fprintf(stderr,
                 "  Mode 2 takes the targets from the panel and writes the segments to\n"
                 "  output_vcall, the tangent-normalised copy ratios to output_vcall.tn.tsv\n"
                 "  and the read counts to output_vcall.targetWeights; mode 1 writes the\n"
                 "  counts to output_PoN.h5.targetWeights too.\n");
    // The notes are attached by option name, so these names must match the rows registered above.
    rows.row("target").note("(to create a panel; with --pon or --coverage the\ntargets come from that file: leave it out)");
    rows.row("pon").note("(HDF5, made by --create_pon)");
    rows.table().printHelp(stderr, "Options for %s:\n", algo.c_str());
    return;
  }
  int positional = rows.parse(argc, argv);
  checkOptions(positional, argc, argv);
  // The printout comes after checkOptions because that is where outputPath_ and targetWeightsPath_
  // are filled in.
  if (debugLevel_ != 0) printParameters(stderr);
}

// The first check that fails decides the message, so the order of the checks is what the user
// sees. Paths and flags are set between the checks as soon as they are valid, and later checks
// read them; inputs and outputs are noted at the end, once nothing can be refused here any more.
void CNV::checkOptions(int positional, int argc, char** argv) {
  const char* algo = name().c_str();
  // Signed 32-bit arithmetic, as the segmentation reads these.
  if (static_cast<std::int32_t>(static_cast<std::uint32_t>(kmax_) * 4u) >= nmin_)
    throw std::invalid_argument(formatErrorMessage("%s: nmin should be larger than 4 * kmax.", algo));
  if (targetMinSplit_ != -1 && targetMinSplit_ < 10)
    throw std::invalid_argument(formatErrorMessage("%s: Split size is too small to be feasible for CNV.", algo));
  // --target is accepted only when neither --coverage nor --pon is given. Those two may be
  // combined with each other, and at least one of the three must be present.
  if (!coveragePath_.empty() && !targetPath_.empty())
    throw std::invalid_argument(
        formatErrorMessage("%s: No need to specify --target when coverage file is specified.", algo));
  if (coveragePath_.empty() && !ponPath_.empty() && !targetPath_.empty())
    throw std::invalid_argument(
        formatErrorMessage("%s: No need to specify --target when Panel of Normal (PoN) file is specified.", algo));
  if (coveragePath_.empty() && ponPath_.empty() && targetPath_.empty())
    throw std::invalid_argument(formatErrorMessage("%s: missing target file.", algo) +
                                std::string(" Give --pon PANEL.h5 to call a sample against a panel (the panel holds the "
                                            "targets), or --target TARGETS.bed with --create_pon to build a panel."));
  // Together with the next check this leaves exactly one positional argument, which makes the read
  // of argv[positional] valid.
  if (positional >= argc) throw std::invalid_argument(formatErrorMessage("%s: missing output file", algo));
  if (argc - positional > 1) throw std::invalid_argument(formatErrorMessage("%s: extra argument after output", algo));
  outputPath_ = argv[positional];
  if (!context()->reference) throw std::invalid_argument(formatErrorMessage("%s: missing reference", algo));
  noReadInput_ = context()->reads == nullptr;
  if (createPon_ && !ponPath_.empty())
    throw std::invalid_argument(
        formatErrorMessage("%s: You should not define input Panel of Normals(PoN) file to create PoN.", algo));
  // From here on, a run that creates neither a panel nor a coverage file is a calling run and has
  // a panel. --create_coverage may also go with --pon, which then supplies the targets.
  if (!createPon_ && !createCoverage_ && ponPath_.empty())
    throw std::invalid_argument(formatErrorMessage(
        "%s: You need to define the file of Panel of Normals to run CNV, or use --create_pon option to create "
        "Panel of Normals.",
        algo));
  // For the output name s1.vcall the counts go to s1.vcall.targetWeights; with --create_coverage
  // the counts are the result and take the output name itself.
  targetWeightsPath_ = createCoverage_ ? outputPath_ : outputPath_ + ".targetWeights";
  // Counts must come from somewhere: without reads, a coverage file has to supply them.
  if (noReadInput_ && coveragePath_.empty())
    throw std::invalid_argument(formatErrorMessage(
        "%s: You need to specify either the input BAM file(s) or input target weight file (use --coverage algo "
        "option).",
        algo));

  if (!targetPath_.empty()) noteInput("target", targetPath_);
  if (!coveragePath_.empty()) noteInput("coverage", coveragePath_);
  if (!ponPath_.empty()) noteInput("pon", ponPath_);
  // Every job writes the coverage file; panel creation adds the panel, calling
  // the segment file and the tangent normals. Giving both --create_pon and
  // --create_coverage names one file twice, which the run refuses before
  // anything is written.
  noteOutput("target weights", targetWeightsPath_);
  if (createPon_) noteOutput("output file", outputPath_);
  // The same condition as in the panel check above, so ponPath_ is set whenever these outputs are
  // noted.
  if (!createPon_ && !createCoverage_) {
    noteOutput("output file", outputPath_);
    noteOutput("tangent normals", outputPath_ + ".tn.tsv");
  }
  // The dumps for debugging, named after the output.
  std::vector<std::string> dumps;
  // --dump_pon works on the panel read in, so it has no effect while one is being created; there
  // the debug level brings the panel's dumps, under the .QC prefix.
  if (dumpPon_ && !ponPath_.empty()) dumps = PanelOfNormals::dumpNames(outputPath_ + ".pon");
  // A name missing from these lists would escape the output checks, so a new debug file has to be
  // added to the branch of the job that writes it.
  if (debugLevel_ != 0 && createPon_) {
    const std::string qc = outputPath_ + ".QC";
    for (const char* suffix : {".logNorm.txt", ".norm.txt", ".tn.tsv", ".betaHats.txt", ".preTangent.txt"})
      dumps.push_back(qc + suffix);
    for (const std::string& name : PanelOfNormals::dumpNames(qc)) dumps.push_back(name);
  } else if (debugLevel_ != 0 && !createCoverage_) {
    for (const char* suffix : {"fnt.txt", ".betaHats.txt", ".preTangent.txt"}) dumps.push_back(outputPath_ + suffix);
  }
  // The processed targets go to the working folder under a fixed name: an
  // output like the others, so that it is never an input it would replace.
  if (debugLevel_ != 0) dumps.push_back(kProcessedBed);
  for (const std::string& dump : dumps) noteSideOutput("debug dump", dump);
}

// Prints a selection: the segmentation settings such as alpha, nperm and kmax are not among the
// lines. %g keeps six significant digits, so 12.3456789 shows as 12.3457.
void CNV::printParameters(std::FILE* out) const {
  std::fprintf(out, "cmdline = %s.\n", context()->commandLine.c_str());
  std::fprintf(out, "target = %s.\n", targetPath_.c_str());
  std::fprintf(out, "padding = %d.\n", targetPadding_);
  std::fprintf(out, "split size = %d.\n", targetMinSplit_);
  std::fprintf(out, "createPON = %s.\n", createPon_ ? "True" : "False");
  std::fprintf(out, "pon = %s.\n", ponPath_.c_str());
  std::fprintf(out, "minTargetMedianPercentile = %g.\n", minMedianTargetPercentile_);
  std::fprintf(out, "max_zero_percentile_by_sample = %g.\n", maxZeroSamplePercentile_);
  std::fprintf(out, "max_Zero_percentile_by_target = %g.\n", maxZeroTargetPercentile_);
  std::fprintf(out, "outlier_sample_median_percentile = %g.\n", outlierMedianSamplePercentile_);
  std::fprintf(out, "truncate_percentile = %g.\n", truncatePercentile_);
  std::fprintf(out, "numEigenSamples = %d.\n", numEigenSamples_);
  std::fprintf(out, "output file = %s.\n", outputPath_.c_str());
  std::fprintf(out, "targetWeights = %s.\n", targetWeightsPath_.c_str());
}

namespace {
// Nothing refers to this object by name; its constructor does the work during static
// initialisation. In a static library the linker may leave out an object file that nothing refers
// to, and the registration with it.
TemplateAlgoBuilder<CNV> cnvBuilder("CNV", "CNV");
}  // namespace

}  // namespace cnv
