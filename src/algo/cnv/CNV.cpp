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
#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/TargetWeightMatrix.h"
#include "base/ErrorFormatCatalog.h"
#include "base/TextParsers.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/ref/IntervalList.h"

namespace cnv {

namespace {

// Unmapped and QC-failed reads are never counted, whatever read_flag_mask says.
constexpr std::uint32_t kFixedMaskBits = 0x204;

std::string intRangeText(std::int32_t low, std::int32_t high) {
  char text[64];
  if (high == INT_MAX && low != INT_MIN)
    std::snprintf(text, sizeof text, "not an integer >= %d", low);
  else if (low == INT_MIN && high != INT_MAX)
    std::snprintf(text, sizeof text, "not an integer <= %d", high);
  else
    std::snprintf(text, sizeof text, "out of range [%d, %d]", low, high);
  return text;
}

std::string doubleRangeText(double low, double high) {
  // Bounds of at most a few hundred digits: %f of DBL_MAX is never printed.
  std::string text(400, '\0');
  int n = high == DBL_MAX ? std::snprintf(text.data(), text.size(), "not a double >= %f", low)
                          : std::snprintf(text.data(), text.size(), "out of range [%f, %f]", low, high);
  text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return text;
}

const char kUsage[] =
    "Usage for %s: Two algo modes: \n  1. Create Panel of Normal:\n      driver -r reference.fasta -i "
    "BAM_file1 [-i BAM_file2] [driver_options] \\\n         --algo %s [algo_options] --target "
    "target.bed \\\n         --create_pon output_PoN.h5\n  2. Call Copy Number Variant:\n      driver "
    "-r reference.fasta -i BAM_file1 [-i BAM_file2] [driver_options] \\\n         --algo %s "
    "[algo_options] --target target.bed \\\n         --pon input_pon.h5 output_vcall\n";

}  // namespace

CNV::CNV(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  parseOptions(argc, argv);
}

CNV::~CNV() = default;

void CNV::parseOptions(int argc, char** argv) {
  const std::string algo = name();
  OptionRows rows(algo);
  rows.onUnknown([algo] { throw std::invalid_argument(algo + ": invalid option"); });

  // Numbers are read with their own messages, which name the option and value.
  auto invalid = [algo](const char* option, const char* text) {
    return std::invalid_argument(formatErrorMessage("%s: Invalid %s value %s.\n", algo.c_str(), option, text));
  };
  auto intIn = [&](const char* option, std::int32_t* target, std::int32_t low, std::int32_t high) {
    rows.action(option, [=](const char* text) {
      int rc = parseIntInRange(text, low, high, *target);
      if (rc == EINVAL) throw invalid(option, text);
      if (rc != 0)
        throw std::invalid_argument(formatErrorMessage("%s: %s value %s is %s.\n", algo.c_str(), option, text,
                                                       intRangeText(low, high).c_str()));
    });
  };
  auto intAny = [&](const char* option, std::int32_t* target) {
    rows.action(option, [=](const char* text) {
      int rc = parseInt(text, *target);
      if (rc == EINVAL) throw invalid(option, text);
      if (rc != 0)
        throw std::invalid_argument(
            formatErrorMessage("%s: %s value %s is out of range.\n", algo.c_str(), option, text));
    });
  };
  auto realIn = [&](const char* option, double* target, double low, double high) {
    rows.action(option, [=](const char* text) {
      int rc = parseDoubleInRange(text, low, high, *target);
      if (rc == EINVAL) throw invalid(option, text);
      if (rc != 0)
        throw std::invalid_argument(formatErrorMessage("%s: %s value %s is %s.\n", algo.c_str(), option, text,
                                                       doubleRangeText(low, high).c_str()));
    });
  };
  auto realAny = [&](const char* option, double* target) {
    rows.action(option, [=](const char* text) {
      int rc = parseDouble(text, *target);
      if (rc == EINVAL) throw invalid(option, text);
      if (rc != 0)
        throw std::invalid_argument(
            formatErrorMessage("%s: %s value %s is out of range.\n", algo.c_str(), option, text));
    });
  };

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
  intIn("target_padding", &targetPadding_, 0, INT_MAX);
  rows.row("target_padding").help("Target padding. Default 250 bps");
  intIn("target_min_split", &targetMinSplit_, -1, INT_MAX);
  rows.row("target_min_split")
      .help("Target minimum split size. Default 500 bps. Set to -1 to disable merge and split.");
  rows.flag("create_pon", &createPon_, "Create Panel of Normals from input BAMs");
  rows.flag("create_coverage", &createCoverage_);
  rows.text("coverage", &coveragePath_, "Path to target coverage file.");
  rows.text("pon", &ponPath_, "Panel of Normals file");
  realIn("min_median_target_percentile", &minMedianTargetPercentile_, 0, 100);
  realIn("max_zero_sample_percentile", &maxZeroSamplePercentile_, 0, 100);
  realIn("max_zero_target_percentile", &maxZeroTargetPercentile_, 0, 100);
  realIn("outlier_median_sample_percentile", &outlierMedianSamplePercentile_, 0, 50);
  realIn("truncate_percentile", &truncatePercentile_, 0, 49);
  intAny("num_eigen_samples", &numEigenSamples_);
  rows.flag("no_qc", &noQc_);
  realAny("alpha", &alpha_);
  intIn("nperm", &nperm_, 100, INT_MAX);
  intIn("min_target_per_segment", &minTargetPerSegment_, 2, 5);
  intAny("kmax", &kmax_);
  intAny("nmin", &nmin_);
  realAny("trim", &trim_);
  rows.action("undo_splits", [this](const char* text) {
    undoSplits_ = text;
    if (undoSplits_ != "prune" && undoSplits_ != "sdundo")
      throw std::invalid_argument(
          formatErrorMessage("%s: undoSplits option can only be 'prune' or 'sdundo'.", name().c_str()));
  });
  realAny("undo_prune", &undoPrune_);
  intIn("undo_SD", &undoSD_, 1, INT_MAX);
  realAny("outlier_cutoff", &outlierCutoff_);
  realAny("neutral_threshold", &neutralThreshold_);
  rows.flag("dump_pon", &dumpPon_);
  intAny("debug", &debugLevel_);
  rows.action("read_flag_mask",
              [this](const char* text) { readFlagMask_ = FlagFilter::parseMask(readFlagMask_, text, kFixedMaskBits); });

  if (context()->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr, kUsage, algo.c_str(), algo.c_str(), algo.c_str());
    rows.table().printHelp(stderr, "Options for %s:\n", algo.c_str());
    return;
  }
  int positional = rows.parse(argc, argv);
  checkOptions(positional, argc, argv);
  if (debugLevel_ != 0) printParameters(stderr);
}

void CNV::checkOptions(int positional, int argc, char** argv) {
  const char* algo = name().c_str();
  // Signed 32-bit arithmetic, as the segmentation reads these.
  if (static_cast<std::int32_t>(static_cast<std::uint32_t>(kmax_) * 4u) >= nmin_)
    throw std::invalid_argument(formatErrorMessage("%s: nmin should be larger than 4 * kmax.", algo));
  if (targetMinSplit_ != -1 && targetMinSplit_ < 10)
    throw std::invalid_argument(formatErrorMessage("%s: Split size is too small to be feasible for CNV.", algo));
  if (!coveragePath_.empty() && !targetPath_.empty())
    throw std::invalid_argument(
        formatErrorMessage("%s: No need to specify --target when coverage file is specified.", algo));
  if (coveragePath_.empty() && !ponPath_.empty() && !targetPath_.empty())
    throw std::invalid_argument(
        formatErrorMessage("%s: No need to specify --target when Panel of Normal (PoN) file is specified.", algo));
  if (coveragePath_.empty() && ponPath_.empty() && targetPath_.empty())
    throw std::invalid_argument(formatErrorMessage("%s: missing target file.", algo));
  if (positional >= argc) throw std::invalid_argument(formatErrorMessage("%s: missing output file", algo));
  if (argc - positional > 1) throw std::invalid_argument(formatErrorMessage("%s: extra argument after output", algo));
  outputPath_ = argv[positional];
  if (!context()->reference) throw std::invalid_argument(formatErrorMessage("%s: missing reference", algo));
  noReadInput_ = context()->reads == nullptr;
  if (createPon_ && !ponPath_.empty())
    throw std::invalid_argument(
        formatErrorMessage("%s: You should not define input Panel of Normals(PoN) file to create PoN.", algo));
  if (!createPon_ && !createCoverage_ && ponPath_.empty())
    throw std::invalid_argument(formatErrorMessage(
        "%s: You need to define the file of Panel of Normals to run CNV, or use --create_pon option to create "
        "Panel of Normals.",
        algo));
  targetWeightsPath_ = createCoverage_ ? outputPath_ : outputPath_ + ".targetWeights";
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
  if (!createPon_ && !createCoverage_) {
    noteOutput("output file", outputPath_);
    noteOutput("tangent normals", outputPath_ + ".tn.tsv");
  }
}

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
TemplateAlgoBuilder<CNV> cnvBuilder("CNV", "CNV");
}  // namespace

}  // namespace cnv
