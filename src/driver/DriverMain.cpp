// DriverMain.cpp: start-up of a run: command-line segments, driver options,
// run mode, help mode, the run log header and the creation of the algorithms.
#include "driver/DriverMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <getopt.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/AlgoFiles.h"
#include "base/process/CrashHandler.h"
#include "base/text/UrlText.h"
#include "base/system/HeapTuning.h"
#include "base/process/InterruptHandler.h"
#include "base/system/SystemInfo.h"
#include "base/files/RunFiles.h"
#include "base/threads/ThreadCoop.h"
#include "driver/HelpTopics.h"
#include "driver/RunGenome.h"
#include "driver/RunInputParts.h"
#include "driver/RunInputs.h"
#include "driver/RunPhases.h"
#include "driver/RunSplit.h"
#include "driver/RunState.h"
#include "driver/WalkerCache.h"
#include "readdata/filter/ReadFilter.h"
#include "readdata/filter/ReadGroupModifier.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/IntervalList.h"

namespace {

// One --algo segment: argv[begin] is the "--algo" word, the segment runs up to
// (not including) argv[end].
struct Segment {
  int begin;
  int end;
  int argc() const { return end - begin - 1; }  // the words after "--algo"
};

// The words as the run echoes and records them: the secrets of URLs (a
// password, a presigned URL's signature) are hidden.
std::string joinWords(char** argv, int count) {
  std::string text = maskUrlSecrets(argv[0]);
  for (int i = 1; i < count; ++i)
    text += " " + maskUrlSecrets(argv[i]);
  return text;
}

std::vector<Segment> findSegments(int argc, char** argv) {
  std::vector<Segment> segments;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--algo") != 0)
      continue;
    if (!segments.empty())
      segments.back().end = i;
    segments.push_back({i, argc});
  }
  return segments;
}

// The algorithm named by `segment`; null after "Missing algo name" or
// "Unknown algo", or when the builder made none. Exceptions from the algorithm's constructor pass through.
std::unique_ptr<Algo> createAlgo(AlgoContext* context, char** argv, const Segment& segment) {
  if (segment.argc() < 1) {
    std::fprintf(stderr, "Missing algo name\n");
    return nullptr;
  }
  // The algorithm parses its own words from the start.
  optind = 0;
  char** words = argv + segment.begin + 1;
  AlgoBuilder* builder = AlgoRegistry::instance().find(words[0]);
  if (!builder) {
    std::fprintf(stderr, "Unknown algo %s\n", words[0]);
    return nullptr;
  }
  return builder->create(context, segment.argc(), words);
}

// --help <topic> [words]: the topic's handler, or the topic list. Exits.
[[noreturn]] void runHelpTopic(int count, char** words) {
  const HelpTopicHandler* handler = findHelpTopic(words[0]);
  if (!handler) {
    std::fprintf(stderr, "Unknown --help %s\n", words[0]);
    printHelpTopicList();
    std::exit(1);
  }
  try {
    (*handler)(count, words);
  } catch (const std::invalid_argument& e) {
    // A bad word of the command line: one line and status 1, as every other
    // start-up error. Other failures are the program's and end as those do.
    const std::string text = maskUrlSecrets(e.what());
    std::fprintf(stderr, "%s%s", text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
    std::exit(1);
  }
  std::exit(0);
}

// -h with --algo segments: each named algorithm prints its own help; a
// segment that names none is reported, and the status is then 1.
int runAlgoHelp(char** argv, const std::vector<Segment>& segments) {
  AlgoContext helpContext;
  helpContext.mode = kModeHelp;
  int status = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0)
      std::fprintf(stderr, "\n");
    try {
      if (!createAlgo(&helpContext, argv, segments[i]))
        status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", maskUrlSecrets(e.what()).c_str());
      return 1;
    }
  }
  return status;
}

// The mode, by precedence: help or passthru as asked (the later option wins),
// passthru when there is nothing to read, sharded with --shard.
int chooseMode(const ParsedDriverOptions& parsed, const DriverOptions& options) {
  if (parsed.help)
    return kModeHelp;
  if (parsed.passthru || (options.inputPaths.empty() && options.referencePath.empty()))
    return kModePassthru;
  return options.shardRanges.empty() ? kModeNormal : kModeSharded;
}

[[noreturn]] void failStartup(const char* message) {
  std::fputs(message, stderr);
  std::exit(1);
}

void writeRunLogHeader(RunState& run) {
  char line[256];
  run.runLog += std::string("sw version: ") + kVersionString + "\n";
  if (const char* system = describeSystem())
    run.runLog += system;
  std::snprintf(line, sizeof line, "threads: %d max %ld\n", run.options.threadCount,
                sysconf(_SC_NPROCESSORS_ONLN));
  run.runLog += line;
  if (const char* tag = std::getenv("KESTROVA_JOB_TAG"))
    run.runLog += std::string("job tag: ") + tag + "\n";
}

}  // namespace

int driverMain(int argc, char** argv) {
  keepFreedHeapMemory();
  installCrashHandlers();
  // Also ignores SIGPIPE: a closed pipe on standard error (`2>&1 | head`)
  // must not kill the run before it cleans up, and a closed standard output
  // fails its writer like any other write error.
  installInterruptHandler(argv[0]);
  primeDeflate();
  // Two algorithms under one name would make the name mean whichever
  // registered last; refuse to run at all.
  for (const std::string& name : AlgoRegistry::instance().duplicates()) {
    std::fprintf(stderr, "Duplicate algo name %s\n", name.c_str());
    return 1;
  }
  for (const std::string& name : ReadFilterRegistry::instance().duplicates()) {
    std::fprintf(stderr, "Duplicate read filter name %s\n", name.c_str());
    return 1;
  }

  OptionTable table;
  addDriverOptions(table);
  if (argc < 2) {
    printUsage(argv[0], table);
    return 0;
  }
  const std::string fullCommandLine = joinWords(argv, argc);
  const std::vector<Segment> segments = findSegments(argc, argv);
  const int driverArgc = segments.empty() ? argc : segments.front().begin;

  RunState run;
  DriverOptions& options = run.options;
  // Exceptions while the options are read and prepared mean a broken
  // installation rather than a bad command line: end at once.
  try {
    if (const char* dir = std::getenv("KESTROVA_TMPDIR"))
      options.tempDir = dir;
    options.commandLine = joinWords(argv, driverArgc);
    ParsedDriverOptions parsed = parseDriverOptions(driverArgc, argv, table, options);

    int wordsLeft = driverArgc - parsed.firstWordLeft;
    if (wordsLeft > 0) {
      if (parsed.help)
        runHelpTopic(wordsLeft, argv + parsed.firstWordLeft);
      std::fprintf(stderr, "driver: extra argument \"%s\"\n", argv[parsed.firstWordLeft]);
      std::exit(1);
    }

    options.mode = chooseMode(parsed, options);
    for (const std::string& path : options.inputPaths)
      if (path == "-")
        failStartup("driver: Don't support \"-\" as input file name\n");
    if (!options.shardRanges.empty() && options.mode != kModeSharded)
      failStartup("Non-sharded mode with --shard options\n");

    if (options.threadCount < 0)
      options.threadCount =
          options.mode == kModePassthru ? 1 : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    if (options.groupRefLen < 1)
      options.groupRefLen = 1;
    if (options.intervals) {
      options.intervals->pad(parsed.intervalPadding);
      options.intervals->sortMerge();
      options.intervals->getContigRanges(options.intervalRanges);
    }
    if (!options.tempDir.empty())
      options.tempDir += "/job" + std::to_string(getpid());
  } catch (const std::exception& e) {
    quitOnFailure(e);
  }

  if (options.mode == kModeHelp) {
    if (segments.empty()) {
      printUsage(argv[0], table);
      return 0;
    }
    return runAlgoHelp(argv, segments);
  }
  if (segments.empty()) {
    std::fprintf(stderr, "Please specify at least one algo.\n");
    printUsage(argv[0], table);
    return 1;
  }

  std::fprintf(stderr, "cmdline: %s\n", fullCommandLine.c_str());
  for (const auto& filter : options.readFilters)
    if (auto* modifier = dynamic_cast<const ReadGroupModifier*>(filter.get()))
      modifier->checkInputIndex(static_cast<int>(options.inputPaths.size()));
  writeRunLogHeader(run);

  run.pool = std::make_unique<thread_coop>();
  AlgoContext& context = run.context;
  context.mode = options.mode;
  context.commandLine = options.commandLine;
  context.tempDir = options.tempDir;
  context.pool = run.pool.get();

  // Failures here are about the inputs, an algorithm's options or its
  // outputs: a plain start-up error. What was made for outputs goes.
  try {
    openRunInputs(run);
    for (const Segment& segment : segments) {
      std::unique_ptr<Algo> algo = createAlgo(&context, argv, segment);
      if (!algo) {
        RunFiles::abandon();
        return 1;
      }
      run.algos.push_back(std::move(algo));
    }
    // What the run reads of other runs' parts, and what part of its own run
    // each output is, are settled before any output is opened.
    if (options.mode != kModePassthru) {
      const RunGenome genome = planRunGenome(run);
      checkRunInputParts(run);
      std::vector<std::vector<std::string>> segmentWords;
      for (const Segment& segment : segments)
        segmentWords.emplace_back(argv + segment.begin + 1, argv + segment.end);
      describeRunParts(run, genome, segmentWords);
    }
    // Before any algorithm opens an output: none may destroy an input or
    // another output, and none fails to open only after the whole pass.
    RunFiles& files = runFiles();
    declareContextFiles(context);
    for (const std::string& path : options.qualCalPaths)
      files.declareInput(path);
    for (const std::string& path : options.intervalFiles)
      files.declareInput(path);
    for (const auto& algo : run.algos)
      declareAlgoFiles(*algo);
    files.setTemporaryFolder(options.tempDir);
    // From here on a writer may open only what the run declared or makes.
    files.prepare();
    // The job folder's name is only known once made.
    options.tempDir = files.temporaryFolder();
    context.tempDir = options.tempDir;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", maskUrlSecrets(e.what()).c_str());
    RunFiles::abandon();
    return 1;
  }

  run.runLog += "algo:";
  for (const auto& algo : run.algos)
    run.runLog += " " + algo->name();
  run.runLog += "\n";
  if (options.readCountsKnown) {
    // What the inputs' indexes know of; 0 without inputs.
    run.readCount = options.walkerCache ? options.walkerCache->readCache()->countReads() : 0;
    run.runLog += "reads: " + std::to_string(run.readCount) + "\n";
  }

  printRunLog("%s", run.runLog.c_str());
  run.runLog.clear();

  runInitPhase(run);
  if (options.mode != kModePassthru)
    runExecutePhase(run);
  runDonePhase(run);
  return finishRun(run);
}
