// QCalTableReader.h: reading a recalibration table file into its parsed form,
// the rows keyed by read group, event, quality key and covariate value.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/QCalArguments.h"
#include "algo/qcal/QCalDataUnit.h"

class IOHandle;

// {lowest, highest} quality key seen; a fresh one {255, 0} has seen none.
struct DimensionIndex {
  std::uint8_t low = 255;
  std::uint8_t high = 0;
};

struct QuantizationEntry {
  std::uint8_t level = 0;
  std::int64_t count = 0;
};

// The rows of a table file. A parsed unit's reportedQuality is the row's
// EstimatedQReported (read-group rows) or QualityScore, its empiricalQuality
// -1 (the file's column is not read). Keys: read-group ID, event (0 M, 1 I,
// 2 D), quality key (the Phred value, plus 33 for insertions and deletions),
// covariate value text.
struct QCalParsedTable {
  template <class V>
  using ByEvent = std::map<int, V>;
  using ByQuality = std::map<int, QCalDataUnit>;
  using ByValue = std::map<int, std::map<std::string, QCalDataUnit>>;

  std::map<std::string, ByEvent<QCalDataUnit>> readGroupTable;
  std::map<std::string, ByEvent<ByQuality>> qualityScoreTable;
  std::map<std::string, ByEvent<ByValue>> contextTable;
  std::map<std::string, ByEvent<ByValue>> cycleTable;  // Cycle rows, and rows of other covariates
  std::map<std::string, std::array<DimensionIndex, 3>> qualityRanges;
  std::vector<QuantizationEntry> quantizationMap;
  std::int32_t lowestCycle = std::numeric_limits<std::int32_t>::max();
  std::int32_t highestCycle = std::numeric_limits<std::int32_t>::min() + 1;
};

// "M", "I", "D" give 0, 1, 2; anything else is reported on stderr and gives 3.
int parseEventType(const char* text);

// One line without its newline into `line`; false at the end of the file.
// Throws std::runtime_error for a line of 4094 characters or more before its
// newline (the reader's limit).
bool readTableLine(IOHandle& in, std::string& line);

// Reads the table file at `path` (any path openIOHandle opens) into `parsed`
// and `args`, splitting header and title lines at `separator`. Returns false
// after writing the reason on stderr; line-length errors throw. Every number
// is its whole field in decimal (a header count may end with ";"), in range:
// observations and errors not negative, errors no more than observations,
// qualities and quantized levels bytes, context sizes 1 to 8, cycle limits 1
// to 1000000; a line holds no NUL or control byte, a read group is not
// empty, a context is made of A, C, G and T, and the line after each table's
// rows is empty. Each refusal names the file and the line. An
// EstimatedQReported that is not finite reads as the table's maximum quality.
bool readQCalTable(QCalParsedTable& parsed, QCalArguments& args, const std::string& path,
                   const char* separator);
