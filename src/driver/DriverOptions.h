// DriverOptions.h: the driver's own options (the words before the first
// --algo), their table, and the objects opened from them.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/ref/RegionMap.h"

class FAHandle;
class IntervalList;
class OptionTable;
class QualCalTable;
class ReadFilter;
class WalkerCache;

// Lives in main for the whole run. The scheduler and the traversal threads hold
// a pointer to it and only read it once the phases have begun.
struct DriverOptions {
  DriverOptions();
  ~DriverOptions();
  DriverOptions(const DriverOptions&) = delete;
  DriverOptions& operator=(const DriverOptions&) = delete;

  std::string referencePath;
  std::vector<std::string> inputPaths;  // one per -i, in command-line order
  int mode = 0;                         // kMode* of AlgoContext.h, set after parsing
  std::uint32_t shardSize = 1000000;    // bases per shard, never 0
  bool shardSizeGiven = false;          // by --traverse_param; else the run may cut smaller
  std::uint32_t windowSize = 1000;      // bases per traversal window, never 0
  int groupRefLen = 1;                  // at least 1
  bool groupRefLenGiven = false;        // by --traverse_group_ref_len; else an interval run may group
  int groupChrNum = 1;
  int intraPolicy = 1;  // 0 first, 1 last, 2 random
  int interPolicy = 2;  // 0 least, 1 most, 2 random
  std::unique_ptr<IntervalList> intervals;  // made by the first --interval
  std::vector<std::string> intervalFiles;   // the --interval values loaded as files
  RegionMap intervalRanges;  // padded, sorted and merged, per contig
  RegionMap shardRanges;     // from every --shard
  int threadCount = -1;      // -1 until settled (not given)
  int schedulerCapacity = 1000000;                  // most pending shard results
  std::int64_t schedulerMemoryCapacity = 6442450944;  // most accounted bytes pending
  int readCountsKnown = 1;  // 0 when some input cannot report its read count
  int skipNoCoor = 0;
  std::unique_ptr<FAHandle> reference;  // null without -r
  // The traversal's view of the read cache over the inputs; null without inputs.
  std::unique_ptr<WalkerCache> walkerCache;
  // The recalibration tables of the QualCalFilters, loaded at start-up; the
  // transforms among the read filters point at them.
  std::vector<std::unique_ptr<QualCalTable>> qualCalTables;
  std::vector<std::string> qualCalPaths;  // the files those tables came from
  std::vector<std::unique_ptr<ReadFilter>> readFilters;     // in command-line order
  std::map<std::string, std::string> cramReadOptions;
  std::string tempDir;      // with "/job<pid>" once parsed, the folder made once prepared; empty for none
  std::string commandLine;  // program path and the driver's words
  // The driver options that change what algorithms write, as "name=value" in
  // command-line order (a recalibration table by a digest of its bytes): a
  // part of a split run carries them.
  std::vector<std::string> recordOptions;
};

// Written while the options are parsed, before any thread exists; read by the
// traversal's progress lines.
extern int progressLevel;

// The driver's option table.
void addDriverOptions(OptionTable& table);

// What parseDriverOptions found besides the fields of DriverOptions.
struct ParsedDriverOptions {
  bool help = false;
  bool passthru = false;
  int intervalPadding = 0;
  int firstWordLeft = 0;  // index in argv of the first word after the options
};

// Parses argv[1..argc) (the driver's words, which getopt may reorder) into
// `options`. --version and --query_error_format act at once and exit 0; every
// bad option prints its message and exits 1. Exceptions from the helpers
// propagate; the caller decides what they mean.
ParsedDriverOptions parseDriverOptions(int argc, char** argv, OptionTable& table,
                                       DriverOptions& options);
