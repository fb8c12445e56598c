// ReadWriterAlgo.cpp: the read-writing algorithm base and the "ReadWriter"
// algorithm: options, output header, per-shard temporary files and their
// merge in genome order.
#include "algo/ReadWriterAlgo.h"

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/RunPart.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/UrlText.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/bam/CramOptions.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/OutputHeader.h"
#include "readdata/reads/ReadWriter.h"
#include "readdata/record/BamRecord.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/stream/IOHandle.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// Takes the output path's place in a sharded run's @PG command line, so that the recorded text
// does not depend on which file each shard writes.
constexpr const char* kShardedOutputName = "KESTROVA_SHARDED_BAM_OUTPUT";

// The driver command line without its --shard options and their values.
std::string withoutShardOptions(const std::string& text) {
  // Both spellings lose the option and its value: "driver --shard 1:1-100 -i a.bam" and "driver
  // --shard=1:1-100 -i a.bam" each become "driver -i a.bam". The space before the option is kept
  // and those after the value are dropped, which leaves one separator.
  static const std::string kShard = "--shard";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(kShard, from)) != std::string::npos;) {
    out.append(text, from, at - from);
    std::size_t i = at + kShard.size();
    while (i < text.size() && text[i] == ' ') ++i;
    while (i < text.size() && text[i] != ' ') ++i;  // the value (or "=value")
    while (i < text.size() && text[i] == ' ') ++i;
    from = i;
  }
  // Copies what follows the last match; without a match `from` is still 0 and the whole text is
  // returned.
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

// Leaves outputPath_ empty; unless the derived class fills it, init opens nothing and newEngine
// hands out engines without a writer.
ReadWriterAlgo::ReadWriterAlgo(AlgoContext* context, std::string name) : Algo(context, std::move(name)) {
  addSupportedModes(modeBit(kModeNormal));
}

// On true the caller must return at once: no output path has been parsed and no inputs have been
// checked.
bool ReadWriterAlgo::printedHelp(OptionRows& rows, char** argv, const char* inputs, const char* options) {
  if (context()->mode != kModeHelp) return false;
  addSupportedModes(modeBit(kModeHelp));
  std::fprintf(stderr, "Usage for %s:\n  driver %s [driver_options] \\\n         --algo %s %s\n\n", argv[0], inputs,
               argv[0], options);
  rows.table().printHelp(stderr, "Options for %s:\n", argv[0]);
  return true;
}

// The parse result is the index of the first word that is no option. With argv {ReadWriter,
// --bam_compression, 1, out.bam} it is 3 of argc 4, so exactly one word remains and is returned.
std::string ReadWriterAlgo::parseOutput(OptionRows& rows, int argc, char** argv) {
  const int first = rows.parse(argc, argv);
  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - first > 1) throw std::invalid_argument(name() + ": extra argument after output");
  return argv[first];
}

void ReadWriterAlgo::addWriterRows(OptionRows& rows, std::int32_t& level) {
  // The level is stored under the one key that init treats as not being a CRAM option; any other
  // key in writerOptions_ brings the warning for BAM output.
  rows.whole("bam_compression", &level, "BAM compression: 0-9, 0-faster, 9-better (default: 6)")
      .range(0, 9)
      .andThen([this, &level]() { writerOptions_["bam_compression"] = std::to_string(level); });
  rows.text("output_format", &outputFormat_);
  // Checked as given, so that a bad value is refused at start-up whatever the output's format.
  rows.action("cram_write_options", [this](const char* text) { addCramOptions(text, true, writerOptions_); },
              "CRAM output options");
}

ReadWriterAlgo::ReadWriterAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  // Taken before the rows are parsed, because getopt_long may reorder argv while pgCommandLine
  // relies on the output being the last word. During construction the call reaches this class's
  // version, even where a derived class overrides it.
  commandLine_ = pgCommandLine(argc, argv);
  std::int32_t level = 0;
  OptionRows rows(name());
  addWriterRows(rows, level);
  rows.action("read_flag_mask", [&](const char* text) { readFlagMask_ = FlagFilter::parseMask(readFlagMask_, text, 0); },
              "Modify read flag mask");
  if (printedHelp(rows, argv, "-i input.bam", "[algo_options] output.bam")) return;
  outputPath_ = parseOutput(rows, argc, argv);
  if (!context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name().c_str()));
  noteOutput("output file", outputPath_, IndexBeside::kReads);
  // Sharded mode is offered only here, once the output and the inputs are accepted; the
  // constructor for derived algorithms leaves it out.
  addSupportedModes(modeBit(kModeSharded));
}

// Covers an object destroyed without close; close sets header_ to null, so the header is never
// freed twice.
ReadWriterAlgo::~ReadWriterAlgo() {
  if (header_) {
    freeBamHeader(header_);
    std::free(header_);
  }
}

std::string ReadWriterAlgo::pgCommandLine(int argc, char** argv) {
  const std::string& driver = context()->commandLine;
  bool sharded = driver.find("--shard") != std::string::npos;
  std::string text = sharded ? withoutShardOptions(driver) : driver;
  text += " --algo";
  // Stops one word short, since the last word is the output and is added separately below.
  // argv[0], the algorithm's name, lands right after "--algo".
  for (int i = 0; i + 1 < argc; ++i) {
    text += ' ';
    text += maskUrlSecrets(argv[i]);
  }
  text += ' ';
  text += sharded ? kShardedOutputName : maskUrlSecrets(argv[argc - 1]);
  return text;
}

void ReadWriterAlgo::init() {
  Algo::init();
  if (outputPath_.empty()) return;
  if (outputPath_ == "-") throw std::invalid_argument(name() + ": Don't support using \"-\" as output file name");
  if (!context()->reads) throw std::invalid_argument(name() + ": missing bam input");

  OutputHeader header;
  header.inputSet = &context()->reads->headerSet();
  header.addProgram("kestrova-" + name(), commandLine_, "");
  // A run over a shard records which part it is, so that a later merge can check the parts against
  // each other.
  if (const RunPart* mine = part()) header.partDescription = mine->text();
  header_ = header.build();

  if (!outputFormat_.empty()) {
    // Any letter case is accepted but the lower-case form is stored, because the comparison with
    // "cram" below is exact.
    if (strcasecmp(outputFormat_.c_str(), "bam") == 0) outputFormat_ = "bam";
    else if (strcasecmp(outputFormat_.c_str(), "cram") == 0) outputFormat_ = "cram";
    else throw std::invalid_argument(name() + ": Invalid output_format " + outputFormat_);
  } else {
    const std::string suffix = ".cram";
    // The size test comes first so that the subtraction cannot wrap for a path shorter than the
    // suffix. The match is case-sensitive: "a.cram" gives CRAM, "a.CRAM" gives BAM.
    bool cram = outputPath_.size() >= suffix.size() &&
                outputPath_.compare(outputPath_.size() - suffix.size(), suffix.size(), suffix) == 0;
    outputFormat_ = cram ? "cram" : "bam";
  }
  // A valid value that cannot apply: say so rather than drop it silently.
  if (outputFormat_ != "cram" && std::any_of(writerOptions_.begin(), writerOptions_.end(),
                                             [](const auto& pair) { return pair.first != "bam_compression"; }))
    std::fprintf(stderr, "Warning: %s: cram_write_options are ignored for the BAM output %s\n", name().c_str(),
                 outputPath_.c_str());
  finalWriter_ = ParallelReadWriter::create(outputPath_, context()->reference, writerOptions_, outputFormat_);
  finalWriter_->open(header_);
}

void ReadWriterAlgo::close() {
  // Moved out first, so finalWriter_ is null even if closing throws, and a later processResult
  // does nothing. The header is freed only after the writer opened with it has closed.
  std::unique_ptr<ParallelReadWriter> writer = std::move(finalWriter_);
  if (writer) {
    writer->close();
  }
  if (header_) {
    freeBamHeader(header_);
    std::free(header_);
    header_ = nullptr;
  }
}

void ReadWriterAlgo::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  if (!finalWriter_) return;
  // Null both for a shard that handed over nothing and for a result of another type; `result`
  // still owns the object then and deletes it. Ownership is released only once the cast has
  // succeeded.
  auto* part = dynamic_cast<ReadWriterAlgo::Result*>(result.get());
  if (!part) return;
  result.release();
  finalWriter_->merge(std::unique_ptr<ParallelReadWriter::Result>(part));
}

// The writer is created but not opened; writeRecord opens it at the first record.
std::unique_ptr<Algo::Engine> ReadWriterAlgo::newEngine(AlgoContext* threadContext, int algoIndex) {
  std::unique_ptr<ReadWriter> writer;
  if (!outputPath_.empty())
    writer = ReadWriter::create(outputPath_, threadContext->reference, writerOptions_, outputFormat_);
  return std::make_unique<Engine>(threadContext, this, std::move(writer));
}

bool ReadWriterAlgo::skipsUnmappedReads() const { return false; }

void ReadWriterAlgo::addProperties(RunProperties& properties) {
  // The key is created even without an output, with an empty list.
  auto& sizes = properties["output file size"];
  if (!outputPath_.empty()) sizes.push_back(std::to_string(static_cast<long>(getFileSize(outputPath_.c_str()))));
}

ReadWriterAlgo::Engine::Engine(AlgoContext* threadContext, ReadWriterAlgo* algo, std::unique_ptr<ReadWriter> writer)
    : Algo::Engine(threadContext, algo), owner_(algo), shardWriter_(std::move(writer)) {}

ReadWriterAlgo::Engine::~Engine() = default;

void ReadWriterAlgo::Engine::process(std::uint32_t from, std::uint32_t to) {
  neededStart_ = to;
  static ProfileTimer* fetchTimer = ProfileTimer::get("fetch");
  ReadList reads;
  {
    TimerScope timing(fetchTimer);
    // Every read is written as it came, with bases or without.
    context_->reads->getReads(from, to, owner_->readFlagMask(), reads, ReadCache::Bases::optional);
  }
  writeList(reads, true, lowerBound(from));
}

void ReadWriterAlgo::Engine::processUnmapped() {
  static ProfileTimer* fetchTimer = ProfileTimer::get("fetch");
  ReadList reads;
  {
    TimerScope timing(fetchTimer);
    context_->reads->takeAllReads(owner_->readFlagMask(), reads, ReadCache::Bases::optional);
  }
  // No window applies here, so the start check is off and every read fetched is written.
  writeList(reads, false, 0);
}

void ReadWriterAlgo::Engine::writeList(const ReadList& reads, bool checkStart, std::uint32_t firstStart) {
  static ProfileTimer* writeTimer = ProfileTimer::get("write");
  TimerScope timing(writeTimer);
  // One record is refilled for every read, so an override of writeRecord must copy whatever it
  // keeps beyond the call.
  BamRecordPtr record(newBamRecord());
  for (Read* read : reads) {
    // With firstStart 1000, a read at 950 that reaches into the window is skipped and one at 1000
    // is written; this keeps reads across a border from appearing twice.
    if (checkStart && read->pos < firstStart) continue;
    read->toBam(record.get());
    writeRecord(record.get());
  }
}

std::unique_ptr<Algo::Result> ReadWriterAlgo::Engine::endShard() {
  // Over a draft assembly most shards hand over nothing: no result to make,
  // store and merge for each.
  if (!partEnds()) return nullptr;
  auto result = std::make_unique<ReadWriterAlgo::Result>();
  closePart(*result);
  return result;
}

// In a batch of three shards whose writer lets parts span them, the first two answer false and the
// third answers true, handing over the records of all three. Without an open part the answer is
// false.
bool ReadWriterAlgo::Engine::partEnds() const {
  // The batch's next shard comes to this engine next: its records follow in
  // the same part, which its last shard hands over for all of them.
  return shardWriter_ && partOpen_ && !(context_->shard.batchContinues && shardWriter_->partsSpanShards());
}

void ReadWriterAlgo::Engine::closePart(ParallelReadWriter::Result& result) {
  if (!partEnds()) return;
  // Cleared so that the next record opens a new part. The path and data are taken only after the
  // writer has closed, when the part is complete.
  partOpen_ = false;
  shardWriter_->close();
  result.path = shardWriter_->currentPath();
  result.data = shardWriter_->takeData();
}

void ReadWriterAlgo::Engine::writeRecord(bam1_t* record) {
  if (!partOpen_) {
    const std::string path = tempfile(owner_->outputPath(), 0);
    // The header is borrowed from the algorithm, so init must have built it before a record
    // arrives and it must outlive the engines' writing.
    shardWriter_->open(path.c_str(), owner_->header_, 0, 1);
    if (context_->pool) shardWriter_->setThreadPool(context_->pool);
    partOpen_ = true;
  }
  (void)shardWriter_->write(record);
}

ReadWriterAlgo::Result::~Result() = default;

static TemplateAlgoBuilder<ReadWriterAlgo> readWriterBuilder("ReadWriter", "ReadWriter");
