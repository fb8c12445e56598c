// TNcnv.cpp: TNcnv's options and their checks, its usage, init (the
// tangent-normal column, the target order, the copy-ratio segments and the
// samples), close (the het pileup files, then the modelling) and its
// registration. The het-site pileup is in TNcnvPileup.cpp.
#include "algo/cnv/TNcnv.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/cnv/TNcnvModelling.h"
#include "algo/cnv/cbs/Segments.h"
#include "algo/cnv/counts/TargetWeightMatrix.h"
#include "algo/cnv/counts/TextFiles.h"
#include "base/files/OutputStream.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/ref/IntervalList.h"

namespace cnv {

namespace {

// Unmapped and QC-failed reads are never counted, whatever read_flag_mask says.
constexpr std::uint32_t kFixedMaskBits = 0x204;

const char kUsage[] =
    "Usage for %s: \n      driver -r reference.fasta -i input.bam [driver_options] \\\n         --algo %s "
    "[algo_options] output.tsv\n";

}  // namespace

// The function-local static is filled once, on the first call, and the language makes that
// initialisation thread-safe. Afterwards the table is only read, so the engine threads share it
// without a lock. Index it with an unsigned char: a negative char would fall outside the 256
// entries.
const std::array<std::uint8_t, 256>& baseIndexTable() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t;
    t.fill(4);
    t['A'] = t['a'] = 0;
    t['C'] = t['c'] = 1;
    t['G'] = t['g'] = 2;
    t['T'] = t['t'] = 3;
    return t;
  }();
  return table;
}

TNcnv::TNcnv(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  baseIndexTable();
  parseOptions(argc, argv);
}

// Defined here rather than in the header, where Segments and TargetWeightMatrix are only declared:
// the unique_ptr members need the complete types to destroy them.
TNcnv::~TNcnv() = default;

// Ties each option to the member it fills, then uses the same rows either to print the help or to
// parse argv. Parsing ends in checkOptions, so an object constructed outside help mode has its
// required inputs.
void TNcnv::parseOptions(int argc, char** argv) {
  const std::string algo = name();
  OptionRows rows(algo);
  rows.onUnknown([algo] { throw std::invalid_argument(algo + ": invalid option"); });

  rows.text("tumor_sample", &tumorSample_, "Tumor sample name");
  rows.text("normal_sample", &normalSample_, "Normal sample name");
  rows.whole("debug", &allelicFraction_.debugLevel);
  rows.action(
      "tan_normal",
      [this](const char* text) {
        // The file is read while the options are parsed, so its errors surface in the constructor
        // and not in init. The path is kept for noteInput and for the message in buildTargetOrder.
        tangentNormalPath_ = text;
        // Target starts in the file are 1-based.
        tangentNormal_ = std::make_unique<TargetWeightMatrix>(readTargetWeights(tangentNormalPath_, true));
      },
      "Input tangent normal file for the tumor sample.");
  rows.text("cnv", &cnvPath_, "Input CNV variant call result file for the tumor sample.");
  rows.whole("min_map_qual", &settings_.minMapQual, "Minimum mapping quality (default: 30)").range(0, 255);
  rows.whole("min_base_qual", &settings_.minBaseQual, "Minimum base quality (default: 20)").range(0, 255);
  rows.whole("min_raw_reads", &settings_.minRawReads, "Minimum number of reads at a locus (default: 15)").atLeast(0);
  rows.real("pThresh", &settings_.pThresh,
            "p-value threshold for binomial test for heterozygous\nSNPs in the normal sample  (default: 0.05)")
      .range(0, 1);
  rows.flag("no_merge_neutral", &noMergeNeutral_, "Whether to merge neutral segments from the CNV result.");
  rows.whole("max_snp_iter", &maxSnpIterations_, "Maximum number of iteration for SNP segmentation.").atLeast(1);
  rows.whole("min_snp_width", &minSnpWidth_, "Mininum SNP segment width.").range(2, 5);
  rows.text("tumor_het", &tumorHetPath_, "Tumor pileup file.");
  // The chains keep every draw past the burn-in, for every segment.
  rows.whole("num_copyratio_samples", &copyRatioSamples_,
             "Number of copy ratio MCMC sampling iterations.\n(at most 100000)")
      .range(2, 100000);
  rows.whole("num_allelefraction_samples", &alleleFractionSamples_,
             "Number of allele fraction MCMC sampling iterations.\n(at most 100000)")
      .range(2, 100000);
  rows.whole("num_copyratio_burnin", &copyRatioBurnIn_, "Number of copy ratio burn-ins to discard.").atLeast(0);
  rows.whole("num_allelefraction_burnin", &alleleFractionBurnIn_, "Number of allele fraction burn-ins to discard.")
      .atLeast(0);
  rows.real("copyratio_thresh", &copyRatioThreshold_,
            "Number of 95% credible interval widths to use for copy\nratio segment merging.")
      .atLeast(0);
  rows.real("allelefraction_thresh", &alleleFractionThreshold_,
            "Number of 95% credible interval widths to use for allele\nfraction segment merging.")
      .atLeast(0);
  rows.whole("segment_merging_iter", &mergingIterations_,
             "Maximum number of similar segment merging iterations.\n(0 or less: no merging)");
  rows.whole("resample_after_iterations", &refitPeriod_,
             "Number of iterations after which MCMC sampling is\nupdated.\n(0: no periodic update)")
      .atLeast(0);
  rows.action("read_flag_mask",
              [this](const char* text) { readFlagMask_ = FlagFilter::parseMask(readFlagMask_, text, kFixedMaskBits); });

  // Help returns before any parsing or checking, so it works without a reference, targets or
  // sample names. The object then has neither a matrix nor intervals and must not reach init,
  // which dereferences both.
  if (context()->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr, kUsage, algo.c_str(), algo.c_str());
    std::fprintf(stderr,
                 "  The driver's --interval with the capture targets (BED) is required.\n"
                 "  output.tsv is a prefix: the run writes output.tsv.seg, output.tsv.cr.param,\n"
                 "  output.tsv.af.param, output.tsv_normal.het and output.tsv_tumor.het.\n");
    for (const char* sample : {"tumor_sample", "normal_sample"}) rows.row(sample).note("(required)");
    rows.row("tan_normal").note("(required) the tumor's output.tn.tsv of a CNV run");
    rows.row("cnv").note("(required) the tumor's segment file: a CNV run's output");
    rows.table().printHelp(stderr, "Options for %s:\n", algo.c_str());
    return;
  }
  // Has to be set before rows.parse, because read_flag_mask changes the value found here. In SAM
  // flag terms 0xF04 is 0x4 unmapped, 0x100 secondary, 0x200 QC-failed, 0x400 duplicate and 0x800
  // supplementary, so it already includes kFixedMaskBits.
  readFlagMask_ = 0xF04;
  const int positional = rows.parse(argc, argv);
  checkOptions(positional, argc, argv);
}

// Throws at the first problem found, so a run reports one at a time. Once it returns, the
// reference, intervals_ and tangentNormal_ are non-null, which init relies on without testing
// again.
void TNcnv::checkOptions(int positional, int argc, char** argv) {
  const std::string& algo = name();
  if (positional >= argc) throw std::invalid_argument(algo + ": missing output file");
  // Exactly one argument may remain: with argc 6, positional 5 leaves argv[5] as the prefix, while
  // positional 4 leaves two arguments and is refused.
  if (argc - positional > 1) throw std::invalid_argument(algo + ": extra argument after output");
  outputPrefix_ = argv[positional];
  if (!context()->reference) throw std::invalid_argument(algo + ": missing reference");
  // Absent reads are not an error: this flag makes init load the tumor_het file, keeps the engines
  // from counting and stops close from writing het files.
  noReadInput_ = context()->reads == nullptr;
  if (allelicFraction_.debugLevel != 0) printSettings(stderr);
  intervals_ = context()->intervals;
  if (!intervals_)
    throw std::invalid_argument(algo + ": missing interval list or bed file. Give the capture targets to the driver, "
                                       "before --algo: --interval targets.bed");
  if (tumorSample_.empty() || normalSample_.empty())
    throw std::invalid_argument(algo + ": required to specify tumor and normal sample name.");
  if (!tangentNormal_) throw std::invalid_argument(algo + ": missing tangent normal input file");
  if (cnvPath_.empty()) throw std::invalid_argument(algo + ": missing CNV variant call input file");
  // A burn-in that keeps no draws would fail only after the whole pileup.
  auto checkChain = [&](const char* samplesOption, std::int32_t samples, const char* burnInOption,
                        std::int32_t burnIn) {
    // Equality is refused too: 100 samples with a burn-in of 50 pass, but a burn-in of 100 would
    // leave no draw.
    if (samples <= burnIn)
      throw std::invalid_argument(algo + ": " + samplesOption + " (" + std::to_string(samples) +
                                  ") must be at least 2 and above " + burnInOption + " (" +
                                  std::to_string(burnIn) + ").");
  };
  checkChain("num_copyratio_samples", copyRatioSamples_, "num_copyratio_burnin", copyRatioBurnIn_);
  checkChain("num_allelefraction_samples", alleleFractionSamples_, "num_allelefraction_burnin",
             alleleFractionBurnIn_);

  noteInput("tan_normal", tangentNormalPath_);
  noteInput("cnv", cnvPath_);
  if (noReadInput_ && !tumorHetPath_.empty()) noteInput("tumor_het", tumorHetPath_);
  if (!noReadInput_) {
    noteOutput("normal het pileup", outputPrefix_ + "_normal.het");
    noteOutput("tumor het pileup", outputPrefix_ + "_tumor.het");
  }
  noteOutput("segments", outputPrefix_ + ".seg");
  noteOutput("allele-fraction parameters", outputPrefix_ + ".af.param");
  noteOutput("copy-ratio parameters", outputPrefix_ + ".cr.param");
}

void TNcnv::printSettings(std::FILE* out) const {
  std::fprintf(out, "cmdline = %s.\n", context()->commandLine.c_str());
  std::fprintf(out, "tumor_sample = %s.\n", tumorSample_.c_str());
  std::fprintf(out, "normal_sample = %s.\n", normalSample_.c_str());
}

// Null means either that init has not run yet or that the contig has no targets; the engines skip
// the window on null. The vector belongs to the run's interval list.
const std::vector<NamedInterval>* TNcnv::findTargets(const char* contig) const {
  if (!targetsByContig_) return nullptr;
  auto it = targetsByContig_->find(contig);
  return it == targetsByContig_->end() ? nullptr : &it->second;
}

// The steps depend on each other: the targets are put in reference order first, and only then are
// the coverage read and the segments attached, so that both follow the aligned targets. The het
// sites come last, from the file here or, with reads, from the traversal.
void TNcnv::init() {
  Algo::init();
  const std::vector<std::string>& samples = tangentNormal_->sampleNames();
  int column = -1;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (samples[i] == tumorSample_) column = static_cast<int>(i);  // the last equal column wins
  if (column < 0) throw std::invalid_argument(name() + ": Tumor sample is not found in the tangent norm input file.");

  targetsByContig_ = &intervals_->getTargets();
  buildTargetOrder();
  const std::vector<NamedInterval>& matrixTargets = tangentNormal_->targets();
  // Compares addresses, not contents: targetOrder_ points into the matrix's own vector, so entry i
  // equals &matrixTargets[i] only when nothing moved. The size check catches targets left out
  // because the reference lacks their contig or they stand in a later run.
  bool inMatrixOrder = targetOrder_.size() == matrixTargets.size();
  for (std::size_t i = 0; inMatrixOrder && i < targetOrder_.size(); ++i)
    inMatrixOrder = targetOrder_[i] == &matrixTargets[i];
  if (inMatrixOrder) {
    // The usual file, in reference order: no copy of every target.
    tangentNormal_->alignTargets(matrixTargets);
  } else {
    std::vector<NamedInterval> ordered;
    ordered.reserve(targetOrder_.size());
    for (const NamedInterval* t : targetOrder_) ordered.push_back(*t);
    tangentNormal_->alignTargets(ordered);
  }
  // Read after alignTargets, so that value i belongs to aligned target i. readSegmentFile below
  // receives the values and the target pointers as parallel arrays and depends on that pairing.
  tumorCoverage_ = tangentNormal_->getColumn(column);
  // The segments point into the matrix's own targets, which stay as they are
  // from here on: no copy of every target.
  const std::vector<NamedInterval>& aligned = tangentNormal_->targets();
  segmentTargetPtrs_.clear();
  segmentTargetPtrs_.reserve(aligned.size());
  for (const NamedInterval& t : aligned) segmentTargetPtrs_.push_back(&t);
  copyRatioSegments_ = readSegmentFile(tumorSample_, cnvPath_, segmentTargetPtrs_, tumorCoverage_.data());

  // In this mode only the tumor sites are loaded and normalSites_ stays empty. The return skips
  // checkSamples, which needs the headers of the reads.
  if (noReadInput_) {
    if (tumorHetPath_.empty())
      throw std::invalid_argument(
          "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files.");
    tumorSites_ = readTumorHetPileup(tumorHetPath_);
    std::vector<Contig> contigs;
    ContigNameIndex contigIndex;
    context()->reference->getContigs(contigs, contigIndex);
    for (const HetSite& site : tumorSites_) {
      auto it = contigIndex.find(site.contig);
      // Positions are 0-based, so the end itself is already outside: on a contig of length 1000,
      // position 999 passes and 1000 is refused, reported 1-based as 1001.
      if (it != contigIndex.end() && site.position >= contigs[static_cast<std::size_t>(it->second)].end)
        throw std::runtime_error(name() + ": tumor pileup file " + tumorHetPath_ + ": site " + site.contig + ":" +
                                 std::to_string(site.position + 1u) + " lies past the end of " + site.contig +
                                 " (length " + std::to_string(contigs[static_cast<std::size_t>(it->second)].end) +
                                 ")");
    }
    return;
  }
  checkSamples();
}

// Notes where each contig's first run starts, then walks the reference's contigs and appends that
// run. With matrix targets on chr2, chr2, chr1 and a reference listing chr1 before chr2, the
// starts are chr2 at 0 and chr1 at 2, and the resulting order is 2, 0, 1. The entries point into
// the matrix, so this runs before alignTargets.
void TNcnv::buildTargetOrder() {
  // The matrix's targets by contig run; a contig's later runs are left out.
  const std::vector<NamedInterval>& targets = tangentNormal_->targets();
  std::map<std::string, std::size_t> firstOfContig;
  // emplace leaves an existing key alone, so a contig that reappears after another one keeps the
  // index of its first run.
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (i == 0 || std::strcmp(targets[i].contig, targets[i - 1].contig) != 0)
      firstOfContig.emplace(targets[i].contig, i);
  std::vector<Contig> contigs;
  ContigNameIndex contigIndex;
  context()->reference->getContigs(contigs, contigIndex);
  targetOrder_.clear();
  for (const Contig& c : contigs) {
    auto it = firstOfContig.find(c.name);
    if (it == firstOfContig.end()) continue;
    // The run ends at the first target on another contig. A target ending exactly at the contig's
    // end is accepted, since ends are exclusive.
    for (std::size_t i = it->second; i < targets.size() && std::strcmp(targets[i].contig, c.name) == 0; ++i) {
      // Coverage past a contig's end comes from no run on this reference.
      if (targets[i].end > c.end)
        throw std::runtime_error(name() + ": tangent normal file " + tangentNormalPath_ + ": target " +
                                 targets[i].name + " on " + c.name + " ends at " + std::to_string(targets[i].end) +
                                 ", past the end of " + c.name + " (length " + std::to_string(c.end) + ")");
      targetOrder_.push_back(&targets[i]);
    }
  }
}

// Called only when there are reads, so their header set can be used without a null test. One
// header sample may satisfy both names if they are equal. When both names are missing, the tumor
// is the one reported.
void TNcnv::checkSamples() {
  const std::vector<const char*>& samples = context()->reads->headerSet().samples();
  if (samples.empty()) throw std::invalid_argument("Tumor sample not found in the input BAM file.");
  bool haveTumor = false, haveNormal = false;
  for (const char* s : samples) {
    if (tumorSample_ == s) haveTumor = true;
    if (normalSample_ == s) haveNormal = true;
    if (haveTumor && haveNormal) return;
  }
  if (!haveTumor) throw std::invalid_argument("Tumor sample not found in the input BAM file.");
  throw std::invalid_argument("Normal sample not found in the input BAM file.");
}

namespace {

// The exact text of a het file that cannot be created; writeHetPileup then
// reports failed writes.
void createHetFile(const std::string& path, const char* which) {
  // Opened and closed at once, only to learn whether the path can be created; writeHetPileup is
  // then given the path, not this stream.
  std::FILE* f = openOutputStream(path);
  if (f == nullptr) throw std::invalid_argument(std::string("Failed to create ") + which + " pileup output file " + path);
  std::fclose(f);
}

}  // namespace

// Expects processResult to have gathered the sites of all shards, or init to have read them. The
// het files are written before the modelling, so they remain on disk even when the modelling
// throws, for example because the tumor has no het site.
void TNcnv::close() {
  if (!noReadInput_) {
    // A later run without reads models from the tumor file.
    const std::string normalPath = outputPrefix_ + "_normal.het";
    createHetFile(normalPath, "normal");
    writeHetPileup(normalPath, normalSites_, true);
    const std::string tumorPath = outputPrefix_ + "_tumor.het";
    createHetFile(tumorPath, "tumor");
    writeHetPileup(tumorPath, tumorSites_, false);
  }
  TNcnvModellingOptions options;
  options.noMergeNeutral = noMergeNeutral_;
  options.maxSnpIterations = maxSnpIterations_;
  options.minSnpWidth = minSnpWidth_;
  options.copyRatioSamples = copyRatioSamples_;
  options.copyRatioBurnIn = copyRatioBurnIn_;
  options.alleleFractionSamples = alleleFractionSamples_;
  options.alleleFractionBurnIn = alleleFractionBurnIn_;
  options.copyRatioThreshold = copyRatioThreshold_;
  options.alleleFractionThreshold = alleleFractionThreshold_;
  options.mergingIterations = mergingIterations_;
  options.refitPeriod = refitPeriod_;
  // Timed on its own: it is single-threaded, and the run's other steps are
  // the pileup that the traversal parallelises.
  static ProfileTimer* const timer = ProfileTimer::get("tncnv::model");
  TimerScope timing(timer);
  // Works on this object's own state: the neutral merge changes *copyRatioSegments_, and
  // allelicFraction_ takes the sites and carries the debug level. Both are used up by the call, so
  // close is meant to run once.
  modelTumorSegments(outputPrefix_, tumorSample_, tumorSites_, *copyRatioSegments_, allelicFraction_, options);
}

namespace {
// A namespace-scope object, so its constructor runs during static initialisation and no code has
// to call it by name.
TemplateAlgoBuilder<TNcnv> tncnvBuilder("TNcnv", "_TNcnv");
}  // namespace

}  // namespace cnv
