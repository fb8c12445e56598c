// Dedup.cpp: Dedup's options, library table, duplicate-name outputs, the
// merge of the shard results and the end of the run.
#include "algo/dedup/Dedup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/RunPart.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/filter/ReadNameFilter.h"
#include "readdata/filter/StringMdbSet.h"
#include "readdata/filter/StringSetBase.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/reads/ReadWriter.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfPartLine.h"

namespace {

// Replaces the optical distance when no metrics file is asked for; any value of 0 or less means no
// search.
constexpr std::int32_t kNoOpticalSearch = -1;

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

Dedup::Dedup(AlgoContext* context, int argc, char** argv) : ReadWriterAlgo(context, argv[0]) {
  // Recorded before the options are parsed, because getopt_long may reorder argv.
  commandLine_ = pgCommandLine(argc, argv);
  std::string fun = "dedup";
  std::int32_t readahead = 0, readbehind = 0;
  std::int32_t compression = 0;
  OptionRows rows(name());
  // An option no row names has been reported by getopt_long; it changes nothing.
  rows.onUnknown([] {});
  rows.action(
      "score_info",
      [this](const char* text) {
        // The option may be given several times and each file is kept in order. Noting it as an
        // input lets the run check that no output overwrites it.
        scorePaths_.push_back(text);
        noteInput("score_info", text);
      },
      "Input score info file, output from algo LocusCollector");
  rows.text("metrics", &metricsPath_, "Output dedup metrics file");
  rows.flag("rmdup", &rmdup_, "Remove duplicates");
  rows.whole("optical_dup_pix_dist", &opticalDistance_,
             "Optical duplicate distance (default: 100)\n(0 or less: no optical duplicate search)");
  rows.flag("optical_dup_histogram", &opticalHistogram_);
  rows.flag("fixmate", &mateFixing_);
  rows.flag("fixisize", &fixisize_);
  rows.text("fun", &fun);
  rows.whole("clip", &params_.clip).range(0, 1);
  rows.whole("pair_start_dist_thr", &params_.pairStartDistThr);  // 0 or less: no pair is near
  rows.whole("readahead", &readahead);  // 0 or less: the defaults
  rows.whole("readbehind", &readbehind);
  rows.flag("merge", &merge_);
  rows.flag("output_dup_read_name", [this] { params_.outputDupReadName = 1; }, "Output duplicated read name in output");
  rows.action(
      "dup_read_name",
      [this](const char* text) {
        nameListPaths_.push_back(text);
        noteInput("dup_read_name", text);
      },
      "Input file for duplicated read name");
  addWriterRows(rows, compression);
  // Help needs the complete option table, so it comes after the last row is added, and it returns
  // before parsing, since a help run need not name an output.
  if (context->mode == kModeHelp) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s --score_info "
                 "score.txt[.gz] [algo_options] output.bam\n\n",
                 argv[0], argv[0]);
    rows.table().printHelp(stderr, "Options for %s:\n", argv[0]);
    addSupportedModes(modeBit(kModeHelp));
    return;
  }

  const int first = rows.parse(argc, argv);
  if (fun != "dedup" && fun != "fixmate") throw std::invalid_argument("Dedup: unknown function " + fun);
  // A list of names decides the function by itself, even when --fun says fixmate; mate fixing is
  // then on only if its own flag was given.
  if (!nameListPaths_.empty()) {
    function_ = Function::kListed;
  } else if (fun == "fixmate") {
    function_ = Function::kFixMate;
    mateFixing_ = true;
  }
  // In SAM flags 0x900 is secondary (0x100) plus supplementary (0x800), and 0x904 adds unmapped
  // (0x4). Mate fixing leaves the unmapped bit out of the mask.
  readFlagMask_ = mateFixing_ ? 0x900 : 0x904;
  // The output path then names the duplicate names, yet these functions
  // write every read they keep: there would be nowhere to write them.
  if (params_.outputDupReadName && function_ != Function::kMark)
    throw std::invalid_argument(name() + ": --output_dup_read_name cannot be used with --fun fixmate or --dup_read_name");

  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  // Only a merge takes more than one positional argument: the first is its output and the rest are
  // the partial files.
  if (argc - first > 1 && !merge_) throw std::invalid_argument(name() + ": extra argument after output");
  outputPath_ = argv[first];
  // The one positional path now names the list of duplicate names. An empty outputPath_ makes
  // newEngine create no read writer, so such a run writes no reads.
  if (params_.outputDupReadName) {
    namesPath_ = outputPath_;
    outputPath_.clear();
  }
  addSupportedModes(modeBit(kModeNormal) | modeBit(kModeSharded) | modeBit(kModePassthru));

  if (context->mode == kModePassthru) {
    if (!merge_) return;
    // A merge produces only metrics, so its positional output becomes the metrics path and
    // replaces whatever --metrics gave. For "out.txt a.part b.part" the metrics go to out.txt and
    // the two others are summed.
    metricsPath_ = outputPath_;
    outputPath_.clear();
    namesPath_.clear();
    noteOutput("output file", metricsPath_);
    std::vector<std::string> partials(argv + first + 1, argv + argc);
    for (const std::string& partial : partials) noteInput("partial file", partial);
    if (partials.empty()) throw std::invalid_argument("Dedup: no partial files for merge");
    // Nothing is added until every file is known to be a part of one run
    // and they cover its genome once. The sum does not depend on the order,
    // but every merge takes the parts in genome order: one rule.
    std::vector<GivenPart> parts;
    for (const std::string& partial : partials) parts.push_back({partial, DedupMetrics::partDescription(partial)});
    checkRunParts(name(), name(), parts, PartOrder::kGenome);
    loadPartialMetrics(partials);
    return;
  }
  if (merge_) throw std::invalid_argument("Dedup: --merge must not have input reference or bam files");
  if (!context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name().c_str()));
  noteOutput("output file", outputPath_, IndexBeside::kReads);
  noteOutput("output file", namesPath_);
  // Needs the read headers, hence the check for input above, and has to precede the sizing of the
  // counters, which takes one entry per library name.
  buildLibraries();

  if (function_ == Function::kListed) {
    if (!scorePaths_.empty())
      throw std::invalid_argument(name() + ": --score_info and --dup_read_name are exclusive\n");
    // Several lists become one option value, such as "a.txt|b.txt"; exclude=true asks for the
    // reads named there to be dropped.
    const std::string list = joined(nameListPaths_, "|");
    nameFilter_ = std::make_unique<ReadNameFilter>();
    if (!nameFilter_->setOptions(("read_name_file=" + list + ",exclude=true").c_str()))
      throw std::invalid_argument(name() + ": Cannot open files " + list);
    // Returning here leaves the score readers and the counters empty; close() matches this by
    // returning before the metrics for the same function.
    return;
  }

  // Marking and fixmate both arrive here, so fixmate needs score files as well.
  if (scorePaths_.empty()) throw std::invalid_argument("Dedup: missing score_info file");
  noteOutput("metrics", metricsPath_);
  applyReadReachDefaults(readahead, readbehind);
  params_.readAhead = readahead;
  params_.readBehind = readbehind;
  for (const std::string& path : scorePaths_) scoreReaders_.push_back(std::make_unique<VCFCache>(path));
  checkScoreParts();
  // Overrides --optical_dup_pix_dist, since without a metrics file the search is switched off.
  if (metricsPath_.empty()) opticalDistance_ = kNoOpticalSearch;
  // Counters and histograms are indexed by library number and need the length of libraryNames
  // before any result is added.
  metrics_.counters.assign(metrics_.libraryNames.size(), LibraryCounters());
  metrics_.histograms.assign(metrics_.libraryNames.size(), DedupMetrics::newHistogram());
}

Dedup::~Dedup() = default;

void Dedup::init() {
  ReadWriterAlgo::init();
  // Opened here, not while the options are parsed: the run first checks that
  // it overwrites no input.
  if (!namesPath_.empty()) openNameOutput();
}

// Gives every read group, by its position in the header, the number of its library. Groups with
// libraries A, B, A yield the names {A, B} and libraryOf_ {0, 1, 0}; groups without a library
// share the empty name.
void Dedup::buildLibraries() {
  std::map<std::string, std::int32_t> numbers;
  for (const ReadGroup& group : context()->reads->headerSet().readGroups()) {
    const std::string library = group.library ? group.library : "";
    // The current count of names is the next free number; emplace leaves an existing entry alone,
    // so a repeated library keeps its first number.
    auto [it, added] = numbers.emplace(library, static_cast<std::int32_t>(metrics_.libraryNames.size()));
    if (added) metrics_.libraryNames.push_back(library);
    libraryOf_.push_back(it->second);
  }
}

void Dedup::checkScoreParts() const {
  std::vector<GivenPart> parts;
  bool split = false;
  for (const std::string& path : scorePaths_) {
    parts.push_back({path, readVcfPartLine(path)});
    // One file with a part line is enough to have the whole set checked; when none has one, they
    // are accepted as whole files.
    split = split || parts.back().description;
  }
  if (!split) return;
  // A window looks up the records filed at its reads by their mates, which
  // can lie anywhere: every shard needs every part, whatever its own shard.
  const std::string who = name() + ": --score_info";
  const std::vector<RunPart> runs = checkRunParts(who, "LocusCollector", parts, PartOrder::kAny);
  const InputHeaderSet& header = context()->reads->headerSet();
  // Starting from a copy of the first part makes every other field equal, so the comparison can
  // differ only in read groups and contigs. The first part can stand for all of them, as
  // checkRunParts has already compared the set.
  RunPart mine = runs.front();
  mine.readGroups = partReadGroups(header.readGroups());
  mine.contigs = partContigs(header.contigs());
  const std::string why = differentRun(runs.front(), mine, "this run");
  if (!why.empty())
    throw std::runtime_error(who + ": " + parts.front().path +
                             " is a part of a LocusCollector run over other inputs than this run's: " + why);
}

// The ending of the path picks the form: ".db" gives a keyed database, any other name a text file
// with one name per line. At most one of nameSet_ and nameText_ is set.
void Dedup::openNameOutput() {
  if (namesPath_.ends_with(".db")) {
    nameSet_ = std::make_unique<StringMdbSet>(namesPath_, "w", StringMdbSet::kInitialMapSize);
    nameSet_->open();
    return;
  }
  nameText_ = openIOHandle(namesPath_.c_str(), "w");
  if (!nameText_) throw std::runtime_error("Dedup: cannot open file " + namesPath_ + ", " + std::strerror(errno));
}

void Dedup::loadPartialMetrics(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) metrics_.loadPartial(path);
}

std::unique_ptr<Algo::Engine> Dedup::newEngine(AlgoContext* threadContext, int algoIndex) {
  std::unique_ptr<ReadWriter> writer;
  // The writer stays null when only duplicate names are written; otherwise each engine owns its
  // own writer.
  if (!outputPath_.empty())
    writer = ReadWriter::create(outputPath_, threadContext->reference, writerOptions_, outputFormat_);
  return std::make_unique<Engine>(threadContext, this, std::move(writer));
}

// Exclusion wins over inclusion, and with no include sets every read that is not excluded passes.
// Without a name filter all reads pass.
bool Dedup::filterRead(const Read& read) const {
  if (!nameFilter_) return true;
  for (const auto& set : nameFilter_->excludeSets())
    if (set->contains(read.name)) return false;
  const auto& include = nameFilter_->includeSets();
  return include.empty() || std::any_of(include.begin(), include.end(),
                                        [&](const auto& set) { return set->contains(read.name); });
}

// The part pointer looks into the result without owning it, so the counters and names have to be
// taken before the result is moved to the base class at the end.
void Dedup::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  if (auto* part = dynamic_cast<Dedup::Result*>(result.get())) {
    metrics_.add(part->counters, part->histograms);
    if (nameText_) {
      for (const std::string& read : part->dupNames)
        if (nameText_->printf("%s\n", read.c_str()) < 0)
          throw std::runtime_error("Dedup: Failed to write to file " + namesPath_ + ", " + nameText_->error_text());
    } else if (nameSet_ && !part->dupNames.empty()) {
      // All names of one result go in with a single call, and an empty result makes none.
      nameSet_->insertAll(std::vector<std::string>(part->dupNames.begin(), part->dupNames.end()));
    }
  }
  ReadWriterAlgo::processResult(shard, std::move(result), algoIndex);
}

void Dedup::close() {
  // The base class closes first, before the metrics are reported and the name output is finished.
  ReadWriterAlgo::close();
  if (function_ == Function::kListed) return;
  metrics_.report(stderr, opticalHistogram_);
  if (!metricsPath_.empty()) {
    std::optional<std::string> description;
    if (const RunPart* mine = part()) description = mine->text();
    // A sharded run marks its metrics as partial and adds the description of its part, if it has
    // one; a later --merge run reads that description to check that the files belong together
    // before adding them.
    metrics_.write(metricsPath_, context()->mode == kModeSharded, commandLine_, description);
  }
  scoreReaders_.clear();
  if (nameText_) {
    // Held by a local, the handle is released even if the throw below is taken. Buffered names may
    // fail to reach the disk only at flush or close, so both results are checked before the run
    // counts as complete.
    std::unique_ptr<IOHandle> text = std::move(nameText_);
    if (text->flush() != 0 || text->close() != 0)
      throw std::runtime_error("Dedup: Failed to write to file " + namesPath_ + ", " + text->error_text());
  }
  nameSet_.reset();
}

Dedup::Result::~Result() = default;

// An estimate of the memory held: every name adds its length and a fixed 48 bytes, so ten names of
// 30 characters add 780.
std::int64_t Dedup::Result::size() const {
  std::int64_t bytes = ReadWriterAlgo::Result::size();
  for (const std::string& name : dupNames) bytes += static_cast<std::int64_t>(name.size() + 48);
  return bytes;
}

// Nothing else here uses this object by name; its constructor runs during static initialisation,
// which ties the name "Dedup" to the class.
static TemplateAlgoBuilder<Dedup> dedupBuilder("Dedup", "Dedup");
