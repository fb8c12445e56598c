// Dedup.cpp: Dedup's options, library table, duplicate-name outputs, the
// merge of the shard results and the end of the run.
#include "algo/dedup/Dedup.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionTable.h"
#include "base/ErrorFormatCatalog.h"
#include "base/TemporaryFiles.h"
#include "base/TextParsers.h"
#include "readdata/filter/ReadNameFilter.h"
#include "readdata/filter/StringMdbSet.h"
#include "readdata/filter/StringSetBase.h"
#include "readdata/reads/InputHeaderSet.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadWriter.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

const OptionSpec kOptions[] = {
    {"score_info", 1, 0, "Input score info file, output from algo LocusCollector"},
    {"metrics", 1, 0, "Output dedup metrics file"},
    {"rmdup", 0, 0, "Remove duplicates"},
    {"optical_dup_pix_dist", 1, 0, "Optical duplicate distance (default: 100)"},
    {"optical_dup_histogram", 0, 0, nullptr},
    {"fixmate", 0, 0, nullptr},
    {"fixisize", 0, 0, nullptr},
    {"fun", 1, 0, nullptr},
    {"clip", 1, 0, nullptr},
    {"pair_start_dist_thr", 1, 0, nullptr},
    {"readahead", 1, 0, nullptr},
    {"readbehind", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"output_dup_read_name", 0, 0, "Output duplicated read name in output"},
    {"dup_read_name", 1, 0, "Input file for duplicated read name"},
    {"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", 1, 0, nullptr},
    {"cram_write_options", 1, 0, "CRAM output options"},
    {nullptr, 0, 0, nullptr},
};

constexpr std::int32_t kNoOpticalSearch = -1;

std::int32_t toInt(const char* text) { return static_cast<std::int32_t>(std::strtol(text, nullptr, 10)); }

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
  commandLine_ = pgCommandLine(argc, argv);
  OptionTable table;
  table.add(kOptions);
  if (context->mode == kModeHelp) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s --score_info "
                 "score.txt[.gz] [algo_options] output.bam\n\n",
                 argv[0], argv[0]);
    table.printHelp(stderr, "Options for %s:\n", argv[0]);
    addSupportedModes(modeBit(kModeHelp));
    return;
  }

  std::string fun = "dedup";
  std::int32_t readahead = 0, readbehind = 0;
  int index = 0;
  // An option the table lacks has been reported by the parser; it changes nothing.
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) continue;
    const std::string option = table.specs()[static_cast<std::size_t>(index)].name;
    if (option == "score_info") {
      scorePaths_.push_back(optarg);
      noteInput("score_info", optarg);
    }
    else if (option == "metrics") metricsPath_ = optarg;
    else if (option == "rmdup") rmdup_ = true;
    else if (option == "optical_dup_pix_dist") opticalDistance_ = toInt(optarg);
    else if (option == "optical_dup_histogram") opticalHistogram_ = true;
    else if (option == "fixmate") mateFixing_ = true;
    else if (option == "fixisize") fixisize_ = true;
    else if (option == "fun") fun = optarg;
    else if (option == "clip") params_.clip = toInt(optarg);
    else if (option == "pair_start_dist_thr") params_.pairStartDistThr = toInt(optarg);
    else if (option == "readahead") readahead = toInt(optarg);
    else if (option == "readbehind") readbehind = toInt(optarg);
    else if (option == "merge") merge_ = true;
    else if (option == "output_dup_read_name") params_.outputDupReadName = 1;
    else if (option == "dup_read_name") {
      nameListPaths_.push_back(optarg);
      noteInput("dup_read_name", optarg);
    }
    else if (option == "bam_compression") writerOptions_["bam_compression"] = optarg;
    else if (option == "output_format") outputFormat_ = optarg;
    else if (option == "cram_write_options") parseKeyValueMap(optarg, ",", "=", writerOptions_);
  }
  if (fun != "dedup" && fun != "fixmate") throw std::invalid_argument("Dedup: unknown function " + fun);
  if (!nameListPaths_.empty()) {
    function_ = Function::kListed;
  } else if (fun == "fixmate") {
    function_ = Function::kFixMate;
    mateFixing_ = true;
  }
  readFlagMask_ = mateFixing_ ? 0x900 : 0x904;
  // The output path then names the duplicate names, yet these functions
  // write every read they keep: there would be nowhere to write them.
  if (params_.outputDupReadName && function_ != Function::kMark)
    throw std::invalid_argument(name() + ": --output_dup_read_name cannot be used with --fun fixmate or --dup_read_name");

  if (optind >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - optind > 1 && !merge_) throw std::invalid_argument(name() + ": extra argument after output");
  outputPath_ = argv[optind];
  if (params_.outputDupReadName) {
    namesPath_ = outputPath_;
    outputPath_.clear();
  }
  addSupportedModes(modeBit(kModeNormal) | modeBit(kModeSharded) | modeBit(kModePassthru));

  if (context->mode == kModePassthru) {
    if (!merge_) return;
    metricsPath_ = outputPath_;
    outputPath_.clear();
    namesPath_.clear();
    noteOutput("output file", metricsPath_);
    std::vector<std::string> partials(argv + optind + 1, argv + argc);
    for (const std::string& partial : partials) noteInput("partial file", partial);
    if (partials.empty()) throw std::invalid_argument("Dedup: no partial files for merge");
    loadPartialMetrics(partials);
    return;
  }
  if (merge_) throw std::invalid_argument("Dedup: --merge must not have input reference or bam files");
  if (!context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name().c_str()));
  noteOutput("output file", outputPath_, IndexBeside::kReads);
  noteOutput("output file", namesPath_);
  buildLibraries();

  if (function_ == Function::kListed) {
    if (!scorePaths_.empty())
      throw std::invalid_argument(name() + ": --score_info and --dup_read_name are exclusive\n");
    const std::string list = joined(nameListPaths_, "|");
    nameFilter_ = std::make_unique<ReadNameFilter>();
    if (!nameFilter_->setOptions(("read_name_file=" + list + ",exclude=true").c_str()))
      throw std::invalid_argument(name() + ": Cannot open files " + list);
    return;
  }

  if (scorePaths_.empty()) throw std::invalid_argument("Dedup: missing score_info file");
  noteOutput("metrics", metricsPath_);
  applyReadReachDefaults(readahead, readbehind);
  params_.readAhead = readahead;
  params_.readBehind = readbehind;
  for (const std::string& path : scorePaths_) scoreReaders_.push_back(std::make_unique<VCFCache>(path));
  if (metricsPath_.empty()) opticalDistance_ = kNoOpticalSearch;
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

void Dedup::buildLibraries() {
  std::map<std::string, std::int32_t> numbers;
  for (const ReadGroup& group : context()->reads->headerSet().readGroups()) {
    const std::string library = group.library ? group.library : "";
    auto [it, added] = numbers.emplace(library, static_cast<std::int32_t>(metrics_.libraryNames.size()));
    if (added) metrics_.libraryNames.push_back(library);
    libraryOf_.push_back(it->second);
  }
}

void Dedup::openNameOutput() {
  if (namesPath_.ends_with(".db")) {
    nameSet_ = std::make_unique<StringMdbSet>(namesPath_, "w", StringMdbSet::kInitialMapSize);
    nameSet_->open();
    return;
  }
  // Recorded so that a failed run leaves no list that looks complete.
  TemporaryFileScope making;
  nameText_ = openIOHandle(namesPath_.c_str(), "w");
  if (!nameText_) throw std::runtime_error("Dedup: cannot open file " + namesPath_ + ", " + std::strerror(errno));
  making.add(namesPath_);
}

void Dedup::loadPartialMetrics(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) metrics_.loadPartial(path);
}

std::unique_ptr<Algo::Engine> Dedup::newEngine(AlgoContext* threadContext, int algoIndex) {
  std::unique_ptr<ReadWriter> writer;
  if (!outputPath_.empty())
    writer = ReadWriter::create(outputPath_, threadContext->reference, writerOptions_, outputFormat_);
  return std::make_unique<Engine>(threadContext, this, std::move(writer));
}

bool Dedup::filterRead(const Read& read) const {
  if (!nameFilter_) return true;
  for (const auto& set : nameFilter_->excludeSets())
    if (set->contains(read.name)) return false;
  const auto& include = nameFilter_->includeSets();
  return include.empty() || std::any_of(include.begin(), include.end(),
                                        [&](const auto& set) { return set->contains(read.name); });
}

void Dedup::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  if (auto* part = dynamic_cast<Dedup::Result*>(result.get())) {
    metrics_.add(part->counters, part->histograms);
    if (nameText_) {
      for (const std::string& read : part->dupNames)
        if (nameText_->printf("%s\n", read.c_str()) < 0)
          throw std::runtime_error("Dedup: Failed to write to file " + namesPath_ + ", " + nameText_->error_text());
    } else if (nameSet_ && !part->dupNames.empty()) {
      nameSet_->insertAll(std::vector<std::string>(part->dupNames.begin(), part->dupNames.end()));
    }
  }
  ReadWriterAlgo::processResult(shard, std::move(result), algoIndex);
}

void Dedup::close() {
  ReadWriterAlgo::close();
  if (function_ == Function::kListed) return;
  metrics_.report(stderr, opticalHistogram_);
  if (!metricsPath_.empty()) {
    metrics_.write(metricsPath_, context()->mode == kModeSharded, commandLine_);
    // Made at start-up and now whole: a later failure elsewhere keeps it.
    dropTemporaryFile(metricsPath_);
  }
  scoreReaders_.clear();
  if (nameText_) {
    std::unique_ptr<IOHandle> text = std::move(nameText_);
    if (text->flush() != 0 || text->close() != 0)
      throw std::runtime_error("Dedup: Failed to write to file " + namesPath_ + ", " + text->error_text());
    dropTemporaryFile(namesPath_);
  }
  nameSet_.reset();
}

Dedup::Result::~Result() = default;

std::int64_t Dedup::Result::size() const {
  std::int64_t bytes = ReadWriterAlgo::Result::size();
  for (const std::string& name : dupNames) bytes += static_cast<std::int64_t>(name.size() + 48);
  return bytes;
}

static TemplateAlgoBuilder<Dedup> dedupBuilder("Dedup", "Dedup");
