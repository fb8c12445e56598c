// TNsnv.cpp: TNsnv's options, samples, tables, outputs (with its FILTER header
// lines and failure names) and shard assembly.
#include "algo/onco/TNsnv/TNsnv.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/RunPart.h"
#include "algo/onco/TNsnv/TNsnvEngine.h"
#include "algo/onco/common/SampleBinding.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/timing/ProfileTimer.h"
#include "base/files/RunFiles.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/TimerScope.h"
#include "base/text/TextPartLine.h"
#include "base/text/UrlText.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfPartLine.h"

namespace onco::tnsnv {

namespace {

// Turns the command line into a somatic calling run, or into a merge of partial outputs. The
// constructor parses the options and binds the samples; init then fills the shared tables, opens
// the requested outputs and writes their headers. Engines made by newEngine produce per-shard
// results, which processResult appends to the outputs in the order they arrive, and close finishes
// the files. A merge does all its work in init and leaves the other steps nothing to write. An
// empty path means that the output was not asked for.
const char* const kCallStatsColumns[] = {
    "contig", "position", "context", "ref_allele", "alt_allele", "tumor_name", "normal_name", "score",
    "dbsnp_site", "covered", "power", "tumor_power", "normal_power", "normal_power_nsp", "normal_power_wsp",
    "total_reads", "map_Q0_reads", "init_t_lod", "t_lod_fstar", "t_lod_fstar_forward", "t_lod_fstar_reverse",
    "tumor_f", "contaminant_fraction", "contaminant_lod", "t_q20_count", "t_ref_count", "t_alt_count",
    "t_ref_sum", "t_alt_sum", "t_ref_max_mapq", "t_alt_max_mapq", "t_ins_count", "t_del_count",
    "normal_best_gt", "init_n_lod", "normal_f", "n_q20_count", "n_ref_count", "n_alt_count", "n_ref_sum",
    "n_alt_sum", "power_to_detect_positive_strand_artifact", "power_to_detect_negative_strand_artifact",
    "strand_bias_counts", "tumor_alt_fpir_median", "tumor_alt_fpir_mad", "tumor_alt_rpir_median",
    "tumor_alt_rpir_mad", "observed_in_normals_count", "failure_reasons", "judgement"};

// Adds the quotes only and escapes nothing, so the text itself must not contain a double quote.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }  // header Description values

// The call_stats table's parts are told from the VCF's by this name.
constexpr char kCallStatsOutput[] = "call_stats_out";

}  // namespace

// The position in this array is the identity of a failure: buildVcfHeader pairs entry b with entry
// b of kFailureDescriptions, so both arrays have to change together.
const char* const kFailureNames[12] = {"fstar_tumor_lod",
                                       "nearby_gap_events",
                                       "possible_contamination",
                                       "germline_risk",
                                       "normal_lod",
                                       "alt_allele_in_normal",
                                       "clustered_read_position",
                                       "strand_artifact",
                                       "poor_mapping_region_mapq0",
                                       "poor_mapping_region_alternate_allele_mapq",
                                       "seen_in_panel_of_normals",
                                       "triallelic_site"};

static const char* const kFailureDescriptions[12] = {
    "Rejected due to low fstar tumor lod",
    "Rejected due to nearby indels",
    "Rejected due to possible contamination",
    "Rejected due to germline risk",
    "Rejected due to low normal lod",
    "Rejected due to alt allele in normal",
    "Rejected due to clustered read position",
    "Rejected due to strand artifact",
    "Rejected due to too many mapq0 reads in poor_mapping_region",
    "Rejected due to low alternate_allele_mapq in poor_mapping_region",
    "Rejected due to panel_of_normals has the same variant",
    "Rejected due to triallelic site"};

// Parsing happens here, so a bad option or a missing input throws before the object exists. The
// command line is recorded first, from the arguments as they were passed in.
TNsnv::TNsnv(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  addCommandLineHeader(argc, argv);
  parse(argc, argv);
}

// Closes the streams that close() did not reach, for instance after an exception. close() empties
// each slot before closing it, so no stream is closed twice.
TNsnv::~TNsnv() {
  for (std::FILE*& f : files_)
    if (f != nullptr) std::fclose(f);
}

// Takes one of three ways out: help prints the table and returns before any argument is read, a
// merge returns once its files are noted, and a calling run goes on to check the inputs and bind
// the samples.
void TNsnv::parse(int argc, char** argv) {
  OptionRows rows(name());
  // Single-precision options read into a double, then narrowed: the values
  // the tables and tests compare are the float ones.
  struct FloatRow {
    double value;
    float* target;
  };
  // Held by pointer because the option rows keep the address of each value; a vector of plain
  // structs would move them when it grows.
  std::vector<std::unique_ptr<FloatRow>> floats;
  // Starts from the field's current value, so an option that is not given keeps its default. The
  // returned row lets the caller chain a range check, which applies to the double.
  const auto real = [&](const char* option, float* target, const char* help) -> OptionRows::Row& {
    floats.push_back(std::make_unique<FloatRow>(FloatRow{*target, target}));
    FloatRow* f = floats.back().get();
    return rows.real(option, &f->value, help).andThen([f] { *f->target = static_cast<float>(f->value); });
  };
  // These locals start from the defaults and are copied back after rows.parse, so an option that
  // is absent leaves its field as it was.
  double minNormalLod = opt_.minNormalLod, powerAlleleFrac = opt_.powerAlleleFrac;
  std::int32_t maxAltMapq = opt_.maxAltMapq;
  std::int32_t minBaseQual = opt_.minBaseQual, maxIndel = opt_.maxIndel;
  std::int32_t maxNormalAltCnt = opt_.maxNormalAltCnt, maxNormalAltQsum = opt_.maxNormalAltQsum;

  rows.text("dbsnp", &opt_.dbsnp, "dbSNP file").letter('d');
  rows.text("normal_sample", &opt_.normalSample, "Normal sample name");
  rows.text("tumor_sample", &opt_.tumorSample, "Tumor sample name");
  // Appends rather than assigns, so several files can be given by repeating the option; the same
  // holds for pon.
  rows.action("cosmic", [this](const char* t) { opt_.cosmic.emplace_back(t); }, "Cosmic file");
  rows.action("pon", [this](const char* t) { opt_.pon.emplace_back(t); }, "Panel-of-normal file");
  rows.text("call_stats_out", &paths_[kCallStats], "Call stats output file");
  rows.text("stdcov_out", &paths_[kStdCov], "Standard coverage output file");
  rows.text("q20cov_out", &paths_[kQ20Cov], "Q20 coverage output file");
  rows.text("power_out", &paths_[kPower], "Power output file");
  rows.text("tumor_depth_out", &paths_[kTumorDepth], "Tumor read depth output file");
  rows.text("normal_depth_out", &paths_[kNormalDepth], "Normal read depth output file");
  rows.flag("detect_pon", &opt_.detectPon, "Turn on PON VCF generation mode");
  // Shares its target with tumor_sample, so if both are given the later assignment decides the
  // name.
  rows.text("pon_sample", &opt_.tumorSample);
  rows.flag("out_only_pass", &opt_.outOnlyPass);
  real("min_init_tumor_lod", &opt_.minInitTumorLod, "Minimum tumor LOD for candidate selection (default: 4.0)");
  real("min_tumor_lod", &opt_.minTumorLod, "Minimum tumor LOD (default: 6.3)");
  real("contamination_frac", &opt_.contaminationFrac, "Estimated contamination fraction (default: 0.02)")
      .range(0, 1);
  real("min_cell_mutation_frac", &opt_.minCellMutationFrac, "Minimum fraction of mutated cells (default: 0)")
      .range(0, 1);
  rows.real("min_normal_lod", &minNormalLod, "Minimum normal LOD (default: 2.2)");
  real("min_strand_bias_lod", &opt_.minStrandBiasLod, "Minimum strand bias LOD (default: 2.0)");
  real("min_strand_bias_power", &opt_.minStrandBiasPower, "Minimum strand bias power (default: 0.9)").range(0, 1);
  real("min_dbsnp_normal_lod", &opt_.minDbsnpNormalLod, "Minimum normal LOD at dbSNP locus (default: 5.5)");
  real("min_normal_allele_frac", &opt_.minNormalAlleleFrac, "Minimum normal allele fraction (default: 0)").range(0, 1);
  real("min_tumor_allele_frac", &opt_.minTumorAlleleFrac, "Minimum tumor allele frac (default: 0.005)").range(0, 1);
  rows.whole("min_base_qual", &minBaseQual, "Minimum base quality to consider (default: 5)").range(0, 255);
  rows.whole("max_indel", &maxIndel, "Maximum number of reads with nearby indel (default: 3)").atLeast(0);
  real("max_read_clip_frac", &opt_.maxReadClipFrac, "Maximum ratio of softclip reads (default: 0.3)").range(0, 1);
  real("max_mapq0_frac", &opt_.maxMapq0Frac, "Maximum ratio of mapqual 0 reads (default: 0.5)").range(0, 1);
  // Medians and MADs of offsets in a read, never negative.
  rows.real("min_pir_median", &opt_.minPirMedian, "Minimum median of in-read-offset (default: 10.)").atLeast(0);
  rows.real("min_pir_mad", &opt_.minPirMad, "Minimum MAD of in-read-offset (default: 3.)").atLeast(0);
  // The upper bound of 255 is what lets the value be narrowed to eight bits after parsing without
  // wrapping; 256 would become 0.
  rows.whole("max_alt_mapq", &maxAltMapq, "Minimum tumor max mapqual of alt allele reads\n(default: 20)")
      .range(0, 255);
  rows.whole("max_normal_alt_cnt", &maxNormalAltCnt, "Maximum number of normal alt allele reads (default: 2)")
      .atLeast(0);
  rows.whole("max_normal_alt_qsum", &maxNormalAltQsum, "Maximum normal alt allele qual score sum (default: 20)")
      .atLeast(0);
  rows.real("max_normal_alt_frac", &opt_.maxNormalAltFrac, "Maximum normal alt allele fraction (default: 0.03)")
      .range(0, 1);
  rows.real("power_allele_frac", &powerAlleleFrac, "Allele frac used in power calc (default: 0.3)").range(0, 1);
  rows.flag("out_all_locus", &opt_.outAllLocus);
  rows.flag("out_all_allele", &opt_.outAllAllele);
  rows.flag("verbose_wiggle_file", &opt_.verboseWiggle);
  rows.flag("more_info_in_vcf", &opt_.moreInfoInVcf);
  rows.flag("merge", &merge_);
  // This flag and the next set one switch in opposite directions, so the last one given wins.
  // Neither turns merging on; the switch is read only when merge is set.
  rows.flag("merge_vcf", [this] { mergeText_ = false; });
  rows.flag("merge_txt", [this] { mergeText_ = true; });
  // The mask built so far is passed back in, so a repeated option starts from the earlier result
  // instead of the default.
  rows.action("read_flag_mask", [this](const char* t) {
    opt_.readFlagMask = FlagFilter::parseMask(opt_.readFlagMask, t, opt_.readFlagMask2);
  });
  rows.onUnknown([this] { throw std::invalid_argument(name() + ": unknown option "); });

  // Help needs no output file, reference or reads, so it must return before the checks below. The
  // rows have to be declared by now, as the notes attach to them and the table prints them.
  if (context()->mode == kModeHelp) {
    rows.row("tumor_sample").note(onco::kTumorSampleNote);
    rows.row("normal_sample").note(onco::kNormalSampleNote);
    rows.row("detect_pon").note(onco::kDetectPonNote);
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                 "         --algo %s [algo_options] output.vcf[.gz]\n\n",
                 name().c_str(), name().c_str());
    rows.table().printHelp(stderr, "Options for %s:\n", name().c_str());
    return;
  }
  // The result is the index of the first argument that is not an option. With argc 6 and first 3,
  // argv[3] is the output and two arguments follow it: an error for a calling run, two partial
  // files for a merge.
  const int first = rows.parse(argc, argv);
  opt_.minNormalLod = minNormalLod;
  opt_.powerAlleleFrac = powerAlleleFrac;
  opt_.maxAltMapq = static_cast<std::uint8_t>(maxAltMapq);
  opt_.minBaseQual = minBaseQual;
  opt_.maxIndel = maxIndel;
  opt_.maxNormalAltCnt = maxNormalAltCnt;
  opt_.maxNormalAltQsum = maxNormalAltQsum;

  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  paths_[kVcf] = argv[first];
  if (!merge_) {
    if (argc - first > 1) throw std::invalid_argument(name() + ": extra argument after output");
  } else {
    if (context()->mode != kModePassthru)
      throw std::invalid_argument(name() + ": --merge must not have input reference or bam files");
    // The output counts as one, so at least two arguments are needed to have a single part to
    // merge.
    if (argc - first < 2) throw std::invalid_argument(name() + ": no partial files for merge");
    // Joined at init, after the run checked that the output is none of them.
    mergeParts_.assign(argv + first + 1, argv + argc);
    for (const std::string& p : mergeParts_) noteInput("partial file", p);
    // A merged text table gets no index beside it, unlike a merged VCF.
    noteOutput("output file", paths_[kVcf], mergeText_ ? IndexBeside::kNone : IndexBeside::kVariants);
    return;
  }
  // Both branches throw; the inner test only picks the message, so that a user who gave neither
  // input learns about both at once.
  if (context()->reference == nullptr) {
    if (context()->reads != nullptr)
      throw std::invalid_argument(formatErrorMessage("%s: Missing reference", name().c_str()));
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", name().c_str()));
  }
  if (context()->reads == nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name().c_str()));
  // Reached only by a calling run with both inputs present, so help and merge do not offer
  // sharding.
  addSupportedModes(modeBit(kModeSharded));
  // The larger of the two fractions serves as the contamination level: the defaults 0.02 and 0
  // give 0.02, while a mutated cell fraction of 0.1 raises it to 0.1. buildTables reads this
  // value, so it has to be set before init.
  contamination_ = std::max(opt_.contaminationFrac, opt_.minCellMutationFrac);

  noteInput("dbsnp", opt_.dbsnp);
  for (const std::string& p : opt_.cosmic) noteInput("cosmic", p);
  for (const std::string& p : opt_.pon) noteInput("pon", p);
  // Indexed by the output constants, so the order here must follow theirs.
  static const char* const kWhat[kOutputCount] = {"call_stats_out", "output file", "stdcov_out", "q20cov_out",
                                                  "power_out", "tumor_depth_out", "normal_depth_out"};
  for (int i = 0; i < kOutputCount; ++i)
    if (!paths_[i].empty()) noteOutput(kWhat[i], paths_[i], i == kVcf ? IndexBeside::kVariants : IndexBeside::kNone);

  debugLoci_ = activeregion::DebugLoci::fromEnvironment();
  // Comes after the option values are final, because the sample names given there steer the
  // binding.
  bindSamples();
}

// Fills the lookup tables and models that depend on the options. The jobs reach the local array
// and this object by reference, so runTasks has to finish the last of them before this method
// returns.
void TNsnv::buildTables() {
  static ProfileTimer* const timer = ProfileTimer::get("algo_cache_init");
  TimerScope timed(timer);
  // Independent tables, one pool job each: the power tables take tens of
  // milliseconds apiece, which every run would otherwise wait for in turn.
  const std::function<void()> fills[] = {
      [&] { tables_.fill(opt_.minBaseQual); },
      [&] {
        // Covers depths below kMaxPowerDepth; a deeper site is computed when it is asked for. The
        // threshold is the final tumor LOD, not the lower one used to select candidates.
        alleleFracPower_.init(kMaxPowerDepth, kErrorRate, contamination_, opt_.minTumorLod, opt_.powerAlleleFrac,
                              true);
      },
      [&] { strandPower_.init(kMaxPowerDepth, kErrorRate, 0, opt_.minStrandBiasLod, 1); },
      [&] { normalPower_.init(kMaxPowerDepth, kErrorRate, opt_.minNormalLod); },
      [&] { dbsnpNormalPower_.init(kMaxPowerDepth, kErrorRate, opt_.minDbsnpNormalLod); },
      [&] {
        // A fraction of 0.5 models a germline heterozygote, whose reads split evenly between the
        // alleles. The contamination model draws the other allele far more rarely, 2 reads in 100
        // at the default 0.02. Both leave out substitutions before sequencing.
        hetModel_.build(0.5, 0);
        contaminationModel_.build(contamination_, 0);
      }};
  runTasks(context()->pool, std::size(fills), [&](std::size_t k) { fills[k](); });
}

// Resolves the sample names against the read groups of the input and writes them back to the
// options, so that the VCF header and the part description carry the names actually bound. The
// onco:: prefix is required: without it the name would find this member instead of the free
// function.
void TNsnv::bindSamples() {
  const SampleBinding b = onco::bindSamples(name(), context()->reads->headerSet().readGroups(), opt_.tumorSample,
                                            opt_.normalSample, opt_.detectPon);
  opt_.tumorSample = b.tumorSample;
  tumorIndex_ = b.tumorIndex;
  normalIndex_ = b.normalIndex;
}

// Copies the run's part description and adds the output name and the samples, tumor first. It
// dereferences part(), so callers must check that it is not null.
RunPart TNsnv::described(const char* output) const {
  RunPart described = *part();
  described.output = output;
  described.samples = {opt_.tumorSample};
  if (hasNormal()) described.samples.push_back(opt_.normalSample);
  return described;
}

// Works in two passes: the description of each part is read and checked as a set, then the
// contents are joined in the order given. Text tables are copied line by line here, while VCF
// parts go through VCFWriter.
void TNsnv::mergePartialFiles() {
  const std::vector<std::string>& parts = mergeParts_;
  const std::string& out = paths_[kVcf];
  // Nothing is written until every file is known to be a part of one run and
  // they cover its genome once, in order.
  std::vector<GivenPart> given;
  for (const std::string& p : parts) {
    try {
      given.push_back({p, mergeText_ ? readTextPartLine(p) : readVcfPartLine(p)});
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(name() + ": " + e.what());  // a part that cannot be read, named by the merge
    }
  }
  // The last argument must equal the name init passed to described() when the part was written:
  // kCallStatsOutput for the table, an empty name for the VCF. This keeps a part of one kind from
  // being joined as the other.
  checkRunParts(name(), name(), given, PartOrder::kGenome, mergeText_ ? kCallStatsOutput : "");
  if (mergeText_) {
    // Opened only after the check, so a rejected set of parts leaves an existing output untouched.
    std::FILE* o = openOutputStream(out);
    if (o == nullptr) throw std::runtime_error(name() + ": Failed to open file " + out + ", " + std::strerror(errno));
    bool ok = true;
    for (std::size_t i = 0; i < parts.size() && ok; ++i) {
      std::FILE* in = std::fopen(parts[i].c_str(), "r");
      if (in == nullptr) {
        // Saved before fclose, which may overwrite errno and hide the reason the part could not be
        // opened.
        const int err = errno;
        std::fclose(o);
        throw std::runtime_error(name() + ": Failed to open file " + parts[i] + ", " + std::strerror(err));
      }
      char* line = nullptr;
      std::size_t cap = 0;
      int n = 0;
      // The two header lines of the first part and the lines of every part
      // after its header, but no part's description.
      while (getline(&line, &cap, in) > 0) {
        // Part descriptions are looked for only until two header lines are counted, so a data row
        // is never dropped by this test. A description does not raise n.
        if (n < 2 && isTextPartLine(line)) continue;
        // For the first part the title, the column names and the rows are all written. For the
        // second, the title is read at n = 0 and the column names at n = 1, both are skipped, and
        // rows follow from n = 2. Once a write fails, ok stays false and nothing more is written.
        if (i == 0 || n >= 2) ok = ok && std::fputs(line, o) >= 0;
        if (n < 2) ++n;
      }
      // getline reuses and enlarges one buffer for the whole file, so a single free after the loop
      // releases it.
      std::free(line);
      std::fclose(in);
    }
    // Closing can fail where the writes seemed to succeed, since buffered data may reach the disk
    // only now. If the close succeeds but an earlier write had failed, there is no error number
    // left and EIO is reported.
    const int error = closeOutputStream(o);
    if (error != 0 || !ok)
      throw std::runtime_error(name() + ": Failed to close file " + out + ", " + std::strerror(error ? error : EIO));
    return;
  }
  VCFWriter writer(name());
  writer.open(out);
  for (const std::string& p : parts) writer.merge(p);
  writer.close();
}

// Rebuilds the call as one quoted header value. argv[0] is the algorithm's name, so the text reads
// on from --algo. Arguments pass through maskUrlSecrets because the line ends up in the output
// file.
void TNsnv::addCommandLineHeader(int argc, char** argv) {
  std::string line = "\"" + context()->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) line += " " + maskUrlSecrets(argv[i]);
  line += "\"";
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // UTC, as the Z at the end of the format promises; local time here would make the stamp wrong.
  gmtime_r(&now, &tm);
  std::strftime(date, sizeof date, "\"%FT%TZ\"", &tm);
  const std::string section = "KestrovaCommandLine." + name();
  // The key and value pairs are read up to the closing nullptr, so an entry added here must keep
  // it last.
  header_.addEntry(section.c_str(), name().c_str(), "Version", "\"kestrova-genomics-201808.07\"", "Date", date,
                   "CommandLine", line.c_str(), nullptr);
}

// Needs the bound sample names, and has to run before writeHeader. The contig lines follow the
// order in which the reference lists them.
void TNsnv::buildVcfHeader() {
  FAHandle* ref = context()->reference;
  if (ref != nullptr) {
    std::vector<Contig> contigs;
    ref->getContigs(contigs);
    // Guessed from the reference's path alone, so renaming the file can change the assembly shown
    // for the contigs.
    const char* assembly = guessAssembly(ref->path().c_str());
    header_.reserveEntries("contig", contigs.size());
    for (const Contig& c : contigs) {
      const std::string length = std::to_string(c.end);
      header_.addEntry("contig", c.name, "length", length.c_str(), "assembly", assembly, nullptr);
    }
    header_.addLine("reference", "file://" + ref->path());
  }
  header_.addEntry("FILTER", "PASS", "Description", "\"Accept as a confident somatic mutation\"", nullptr);
  header_.addEntry("FILTER", "REJECT", "Description", "\"Rejected as a confident somatic mutation\"", nullptr);
  // Without this option only PASS and REJECT are declared, so the individual failure names are
  // known to the header only when it is on.
  if (opt_.moreInfoInVcf) {
    for (int b = 0; b < 12; ++b)
      header_.addEntry("FILTER", kFailureNames[b], "Description", quoted(kFailureDescriptions[b]).c_str(), nullptr);
    header_.addFormat("RLOWBQ", "1", "Float", "\"ratio of low base quality < 5 \"");
    header_.addFormat("RMAPQ0", "1", "Float", "\"ratio of mapq0 reads \"");
    header_.addFormat("RSC", "1", "Float", "\"ratio of softclip reads \"");
  }
  // Calls with a bare name leave the field's definition to the header class; the others spell out
  // count, type and description.
  header_.addFormat("AD");
  header_.addFormat("BQ", "A", "Float", "\"Average base quality for reads supporting alleles\"");
  header_.addFormat("DP", "1", "Integer", "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
  header_.addFormat("FA", "A", "Float", "\"Allele fraction of the alternate allele with regard to reference\"");
  header_.addFormat("GQ");
  header_.addFormat("GT");
  header_.addFormat("PL");
  header_.addFormat("SS", "1", "Integer",
                    "\"Variant status relative to non-adjacent Normal,0=wildtype,1=germline,2=somatic,3=LOH,"
                    "4=post-transcriptional modification,5=unknown\"");
  header_.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
  header_.addInfo("MQ0", "1", "Integer", "\"Total Mapping Quality Zero Reads\"");
  header_.addInfo("SOMATIC", "0", "Flag", "\"Somatic event\"");
  header_.addInfo("VT", "1", "String", "\"Variant type, can be SNP, INS or DEL\"");
  if (opt_.moreInfoInVcf) {
    header_.addInfo("NLOD", "1", "Float", "\"Normal LOD score\"");
    header_.addInfo("TLOD", "1", "Float", "\"Tumor LOD score\"");
  }
  // Tumor before normal, the same order described() uses for a part's samples.
  header_.addSample(opt_.tumorSample);
  if (hasNormal()) header_.addSample(opt_.normalSample);
}

// The order matters: a merge ends here, the base class is set up before the tables, and outputs
// are opened only once the tables and the known-site files have loaded, so a failure there creates
// no output file.
void TNsnv::init() {
  if (merge_) {
    mergePartialFiles();
    return;
  }
  if (context()->mode == kModePassthru || context()->mode == kModeHelp) return;
  Algo::init();
  // Here rather than with the options: the pool's workers exist now.
  buildTables();
  // Without a dbSNP file the pointer stays null, while the cosmic and panel lists simply stay
  // empty.
  if (!opt_.dbsnp.empty()) dbsnp_ = std::make_unique<VCFCache>(opt_.dbsnp, GenomeIndex::Param());
  for (const std::string& p : opt_.cosmic) cosmic_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  for (const std::string& p : opt_.pon) pon_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  for (int i = 0; i < kOutputCount; ++i) {
    if (paths_[i].empty()) continue;
    // The VCF goes through writer_ and its slot in files_ stays null, which is why processResult
    // and close treat it apart from the plain streams.
    if (i == kVcf) {
      writer_ = std::make_unique<VCFWriter>(name());
      writer_->param().format = "vcf";
      writer_->param().fullIndex = context()->mode == kModeSharded;
      try {
        writer_->open(paths_[i]);
      } catch (const std::exception& e) {
        // The detailed reason goes to stderr, since the exception thrown next only says that an
        // output could not be opened.
        std::fprintf(stderr, "%s\n", e.what());
        throw std::runtime_error(name() + ": failed to open output file");
      }
      continue;
    }
    files_[i] = openOutputStream(paths_[i]);
    if (files_[i] == nullptr) {
      std::perror(paths_[i].c_str());
      throw std::runtime_error(name() + ": failed to open output file");
    }
  }
  // mergePartialFiles relies on this layout: a title line, an optional part description and one
  // line of column names before the first row. Another header line would be taken for data when
  // parts are joined.
  if (files_[kCallStats] != nullptr) {
    std::fprintf(files_[kCallStats], "##kestova %s\n", name().c_str());
    // A part of a split run says so among the comment lines before the
    // column names, where the table's readers and its merge pass over it.
    if (part() != nullptr)
      std::fprintf(files_[kCallStats], "%s%s\n", kPartTextLinePrefix, described(kCallStatsOutput).text().c_str());
    // The bound must equal the number of entries in kCallStatsColumns. A tab goes before each name
    // but the first, so the line has no trailing separator.
    for (int c = 0; c < 51; ++c) std::fprintf(files_[kCallStats], c ? "\t%s" : "%s", kCallStatsColumns[c]);
    std::fputc('\n', files_[kCallStats]);
  }
  if (writer_) {
    buildVcfHeader();
    // A part of a split run says so, with its samples, for the merge to check.
    if (part() != nullptr) header_.addLine(kPartLineKey, described("").text());
    writer_->writeHeader(header_);
  }
  // Relies on the outputs from kStdCov onward all being wiggle tracks. The position headers come
  // later, from processResult.
  for (int i = kStdCov; i < kOutputCount; ++i)
    if (files_[i] != nullptr) std::fputs("track type=wiggle_0 name=SomaticCoverage\n", files_[i]);
}

// The engine keeps a pointer to this object for its options and tables, so it must not outlive it.
std::unique_ptr<Algo::Engine> TNsnv::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

// Appends one shard's temporary files to the outputs. It changes the wiggle state and the shared
// streams without a lock, so calls have to come one at a time and in the order the output should
// have.
void TNsnv::processResult(const Shard&, std::unique_ptr<Algo::Result> base, int) {
  auto* r = dynamic_cast<Result*>(base.get());
  if (r == nullptr) return;
  bool needHeader = false;
  if (!r->empty) {
    // A new position header is needed only when this run does not continue the last one. After a
    // run ending at 1000, one starting at 1000 on the same contig needs none, while a start at
    // 1200 does. Empty results leave the remembered end alone.
    if (firstResult_ || wiggleContig_ != r->runStartContig || wigglePos_ != r->runStart) needHeader = true;
    firstResult_ = false;
    if (opt_.verboseWiggle) needHeader = true;
    wiggleContig_ = r->runEndContig;
    wigglePos_ = r->runEnd;
  }
  for (int i = 0; i < kOutputCount; ++i) {
    const std::string& temp = r->tempPaths[i];
    // A missing temporary file means nothing to append for a plain output, but the VCF writer is
    // still handed the result.
    if (paths_[i].empty() || (temp.empty() && i != kVcf)) continue;
    if (i == kVcf) {
      writer_->mergeTempFile(r, temp);
    } else if (files_[i] != nullptr && !(i >= kStdCov && r->empty)) {
      // Wiggle positions count from 1 and runStart from 0, so a run starting at 1200 is announced
      // as start=1201. The header must precede the values it places.
      if (i >= kStdCov && needHeader)
        std::fprintf(files_[i], "fixedStep chrom=%s start=%lld step=1\n", r->runStartContig.c_str(),
                     static_cast<long long>(r->runStart + 1));
      const AppendFailure failure = appendFile(temp, files_[i]);
      if (failure.kind == AppendFailure::kOpen) {
        // perror reads errno, which later calls may have changed, so the recorded error is put
        // back first.
        errno = failure.error;
        std::perror(temp.c_str());
        throw std::runtime_error(name() + ": failed to open temp file");
      }
      // A part that could not be read whole is as lost as a failed write.
      if (failure.kind != AppendFailure::kNone)
        throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name().c_str(),
                                                    paths_[i].c_str(), std::strerror(failure.error)));
    }
    // Reached only after the append succeeded, since failures throw above. The file of an empty
    // wiggle run is removed too, though nothing was copied from it.
    runFiles().removeOwnFile(temp);
  }
}

// Write errors that surface only on closing are reported here, so a run has succeeded only once
// this returns. After a merge there is nothing to close.
void TNsnv::close() {
  if (writer_) {
    writer_->close();
    writer_.reset();
  }
  for (int i = 0; i < kOutputCount; ++i) {
    if (files_[i] == nullptr) continue;
    // The slot is cleared before the close, so if this throws the destructor skips this stream and
    // closes only the remaining ones.
    if (const int error = closeOutputStream(std::exchange(files_[i], nullptr)))
      throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", name().c_str(),
                                                  paths_[i].c_str(), std::strerror(error)));
  }
}

// The size is final only after close() has flushed the VCF. It is added to a list, so values
// already stored under the same key are kept.
void TNsnv::addProperties(RunProperties& properties) {
  if (paths_[kVcf].empty()) return;
  properties["output file size"].push_back(std::to_string(getFileSize(paths_[kVcf].c_str())));
}

// Nothing refers to this object; constructing it is what registers the algorithm under its name.
static TemplateAlgoBuilder<TNsnv> tnsnvBuilder("TNsnv", "TNsnv");

}  // namespace onco::tnsnv
