// DriverOptions.cpp: the driver's option table and the parsing of its options.
#include "driver/DriverOptions.h"

#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "algo/OptionTable.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/errors/ValueRange.h"
#include "base/text/TextParsers.h"
#include "driver/HelpTopics.h"
#include "driver/WalkerCache.h"
#include "readdata/bam/CramOptions.h"
#include "readdata/filter/ReadFilter.h"
#include "readdata/filter/ReadGroupModifier.h"
#include "readdata/qualcal/QualCalTable.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/ref/IntervalList.h"

int progressLevel = 1;

// Options without help text are accepted but not listed by the usage text.
static const OptionSpec kDriverOptions[] = {
    {"reference", 1, 'r', "Reference file (FASTA)"},
    {"input", 1, 'i', "Read sequence input file (BAM/CRAM)"},
    {"qual_cal", 1, 'q', "Base quality calibration table"},
    {"thread_count", 1, 't', "Number of threads (at most 1024)"},
    {"interval", 1, 0, "Interval string or file (BED/Picard)"},
    {"interval_padding", 1, 0, "Amount to pad all intervals"},
    {"skip_no_coor", 0, 0, "Skip unmapped reads"},
    {"passthru", 0, 0, nullptr},
    {"scheduler_capacity", 1, 0, nullptr},
    {"traverse_group_ref_len", 1, 0, nullptr},
    {"traverse_group_chr_num", 1, 0, nullptr},
    {"inter_traverse_group_steal_policy", 1, 0, nullptr},
    {"intra_traverse_group_steal_policy", 1, 0, nullptr},
    {"scheduler_memory_capacity", 1, 0, nullptr},
    {"shard", 1, 0, nullptr},
    {"traverse_param", 1, 0, nullptr},
    {"temp_dir", 1, 0, "Directory for temporary files"},
    {"progress", 1, 0, nullptr},
    {"cram_read_options", 1, 0, "CRAM read options"},
    {"version", 0, 0, "Display version string"},
    {"help", 0, 'h', "Display help information"},
    {"query_error_format", 0, 0, nullptr},
    {"read_filter", 1, 0, "Read filter name and params"},
    {"replace_rg", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

DriverOptions::DriverOptions() = default;
DriverOptions::~DriverOptions() = default;

void addDriverOptions(OptionTable& table) { table.add(kDriverOptions); }

[[noreturn]] static void exitStartup() { std::exit(1); }

// Every thread holds an engine of every algorithm with its window buffers.
static constexpr long kMaxThreads = 1024;

// A whole-number option in decimal. False for a text that is not one number
// and nothing else (which must not read as 0 or as its leading digits), and
// for a value outside [low, high], including one beyond int, which must not
// wrap into some other number.
static bool readWholeNumber(const char* text, long low, long high, int& out) {
  std::int64_t value = 0;
  if (parseExactLong(text, 10, value) != 0 || value < low || value > high)
    return false;
  out = static_cast<int>(value);
  return true;
}

// As readWholeNumber up to INT_MAX; a refused value prints "Invalid <option>
// <value>" and ends the run.
static int toInt(const std::string& name, const char* text, long low) {
  int value = 0;
  if (!readWholeNumber(text, low, std::numeric_limits<int>::max(), value)) {
    std::fprintf(stderr, "Invalid %s %s\n", name.c_str(), text);
    exitStartup();
  }
  return value;
}

// "Name" or "Name,params". An unknown name ends the run; a builder may give null.
static std::unique_ptr<ReadFilter> createReadFilter(const std::string& spec) {
  std::size_t comma = spec.find(',');
  std::string name = spec.substr(0, comma);
  ReadFilterBuilder* builder = ReadFilterRegistry::instance().find(name);
  if (!builder) {
    std::fprintf(stderr, "Unknown ReadFilter name %s\n", name.c_str());
    exitStartup();
  }
  std::string params = comma == std::string::npos ? std::string() : spec.substr(comma + 1);
  return builder->create(comma == std::string::npos ? nullptr : params.c_str());
}

static void addReadFilter(DriverOptions& options, const std::string& spec) {
  std::unique_ptr<ReadFilter> filter = createReadFilter(spec);
  if (!filter) {
    std::fprintf(stderr, lookupErrorFormat("Invalid read filter string \"%s\"\n"), spec.c_str());
    exitStartup();
  }
  options.readFilters.push_back(std::move(filter));
}

// A byte count with an optional unit letter (k, m or g, either case), which
// a "b" may follow: "2gb" is 2 GiB; anything else after the number is refused,
// and so is anything before its digits (a blank or a sign).
static std::int64_t parseMemoryCapacity(const char* name, const char* text) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  std::int64_t unit = 1;
  switch (end == text || *text < '0' || *text > '9' ? '?' : *end) {
    case '\0': break;
    case 'K': case 'k': unit = std::int64_t{1} << 10; break;
    case 'M': case 'm': unit = std::int64_t{1} << 20; break;
    case 'G': case 'g': unit = std::int64_t{1} << 30; break;
    default: unit = 0;
  }
  if (unit > 1 && end[1] != '\0' && !((end[1] == 'b' || end[1] == 'B') && end[2] == '\0'))
    unit = 0;
  // An overflowing count would turn into a nonsense capacity, and merging can
  // never bring the pending bytes below a negative one, so threads waiting for
  // room would never be woken: refuse both.
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / (unit ? unit : 1);
  if (unit == 0 || errno == ERANGE || value > limit || value < 0) {
    std::fprintf(stderr, "Invalid %s %s\n", name, text);
    exitStartup();
  }
  return value * unit;
}

// "<shard size>" or "<shard size>/<window size>", each one decimal number and
// nothing else. A size of 0 would never move the traversal forward, so it is
// refused here rather than looping later; so is one past 32 bits, which would
// wrap into another size.
static void parseTraverseParam(const char* text, DriverOptions& options) {
  const char* slash = std::strchr(text, '/');
  const std::string shardText = slash ? std::string(text, slash) : std::string(text);
  std::int64_t shard = 0, window = 0;
  std::string reason;
  const std::int64_t kMaxSize = std::numeric_limits<std::uint32_t>::max();
  if (!readWholeInRange(shardText.c_str(), 1, kMaxSize, shard, reason) ||
      (slash && !readWholeInRange(slash + 1, 1, kMaxSize, window, reason))) {
    std::fprintf(stderr,
                 "Invalid --traverse_param %s, <shard_size>[/<window_size>] with sizes in [1, %" PRId64
                 "] expected\n",
                 text, kMaxSize);
    exitStartup();
  }
  options.shardSize = static_cast<std::uint32_t>(shard);
  options.shardSizeGiven = true;
  if (slash)
    options.windowSize = static_cast<std::uint32_t>(window);
}

static int parsePolicy(const char* text, const char* const names[3], const char* message) {
  for (int i = 0; i < 3; ++i)
    if (strcasecmp(text, names[i]) == 0)
      return i;
  std::fprintf(stderr, message, text);
  exitStartup();
}

ParsedDriverOptions parseDriverOptions(int argc, char** argv, OptionTable& table,
                                       DriverOptions& options) {
  static const char* const kIntraPolicies[] = {"first", "last", "random"};
  static const char* const kInterPolicies[] = {"least", "most", "random"};
  ParsedDriverOptions parsed;
  int index = 0;
  int c;
  while ((c = table.parse(argc, argv, &index)) != -1) {
    if (c == '?') {
      std::fprintf(stderr, "Unknown option\n");
      printUsage(argv[0], table);
      exitStartup();
    }
    const std::string name = table.specs()[index].name;
    const char* value = optarg;
    if (name == "read_filter" || name == "replace_rg" || name == "skip_no_coor" || name == "qual_cal")
      options.recordOptions.push_back(name + "=" + (value ? value : ""));
    if (name == "reference") {
      options.referencePath = value;
    } else if (name == "input") {
      options.inputPaths.push_back(value);
    } else if (name == "qual_cal") {
      addReadFilter(options, std::string("QualCalFilter,table=") + value);
    } else if (name == "thread_count") {
      if (!readWholeNumber(value, 1, kMaxThreads, options.threadCount)) {
        std::fprintf(stderr, "Invalid thread count %s\n", value);
        exitStartup();
      }
    } else if (name == "interval") {
      // A readable file is loaded; anything else is taken as region strings.
      if (!options.intervals)
        options.intervals = std::make_unique<IntervalList>();
      const bool isFile = ::access(value, R_OK) == 0;
      if (isFile)
        options.intervalFiles.push_back(value);
      bool ok = isFile ? options.intervals->load(value) : options.intervals->parseRegions(value);
      if (!ok)
        exitStartup();
    } else if (name == "shard") {
      if (!parseShardSpec(optarg, options.shardRanges))
        exitStartup();
    } else if (name == "interval_padding") {
      parsed.intervalPadding = toInt(name, value, std::numeric_limits<int>::min());
    } else if (name == "skip_no_coor") {
      options.skipNoCoor = 1;
    } else if (name == "passthru") {
      parsed.passthru = true;
      parsed.help = false;
    } else if (name == "help") {
      parsed.help = true;
      parsed.passthru = false;
    } else if (name == "scheduler_capacity") {
      options.schedulerCapacity = toInt(name, value, 0);
    } else if (name == "traverse_group_ref_len") {
      // Values below 1 mean 1 (raised once the mode is known).
      options.groupRefLen = toInt(name, value, std::numeric_limits<int>::min());
      options.groupRefLenGiven = true;
    } else if (name == "traverse_group_chr_num") {
      options.groupChrNum = toInt(name, value, 0);
    } else if (name == "inter_traverse_group_steal_policy") {
      options.interPolicy = parsePolicy(
          value, kInterPolicies,
          "Invalid --inter_traverse_group_steal_policy %s, least/most/random expected\n");
    } else if (name == "intra_traverse_group_steal_policy") {
      options.intraPolicy = parsePolicy(
          value, kIntraPolicies,
          "Invalid --intra_traverse_group_steal_policy %s, first/last/random expected\n");
    } else if (name == "scheduler_memory_capacity") {
      options.schedulerMemoryCapacity = parseMemoryCapacity(name.c_str(), value);
    } else if (name == "traverse_param") {
      parseTraverseParam(value, options);
    } else if (name == "temp_dir") {
      options.tempDir = value;
    } else if (name == "progress") {
      progressLevel = toInt(name, value, 0);
    } else if (name == "cram_read_options") {
      // Checked here, whatever the inputs' format, before anything is opened.
      try {
        addCramOptions(value, false, options.cramReadOptions);
      } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s\n", e.what());
        exitStartup();
      }
    } else if (name == "version") {
      std::printf("%s\n", kVersionString);
      std::exit(0);
    } else if (name == "query_error_format") {
      printErrorFormats(stderr);
      std::exit(0);
    } else if (name == "read_filter") {
      addReadFilter(options, value);
    } else if (name == "replace_rg") {
      options.readFilters.push_back(std::make_unique<ReadGroupModifier>(
          value, static_cast<int>(options.inputPaths.size())));
    }
  }
  parsed.firstWordLeft = optind;
  return parsed;
}
