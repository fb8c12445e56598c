// QCalTableReader.cpp: the five tables in order, each checked for its name,
// column count and row count, and the row parsers.
#include "algo/qcal/QCalTableReader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/ErrorFormatCatalog.h"
#include "base/TextParsers.h"
#include "readdata/stream/IOHandle.h"

namespace {

constexpr std::size_t kLineLimit = 4095;  // bytes read for one line, newline included
const char* const kTableNames[] = {"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"};
constexpr int kTableColumns[] = {2, 3, 6, 6, 8};

long toLong(const char* text) { return std::strtol(text, nullptr, 10); }
double toDouble(const char* text) { return std::strtod(text, nullptr); }

bool report(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return false;
}

bool wrongTokens(int expected, const std::string& line) {
  return report("Error: there should be " + std::to_string(expected) + " tokens in this line: " + line);
}

class TableParser {
 public:
  TableParser(QCalParsedTable& parsed, QCalArguments& args) : t_(parsed), args_(args) {}

  // One data row of table `index`; false rejects it (and ends the read).
  bool row(int index, const std::string& line, std::size_t rowCount) {
    std::string copy = line;
    std::vector<char*> f;
    splitInPlace(copy.data(), "\t", f);
    switch (index) {
      case 0: return arguments(f, line);
      case 1: return quantized(f, line, rowCount);
      case 2: return readGroupRow(f, line);
      case 3: return qualityRow(f, line);
      default: return covariateRow(f, line);
    }
  }

 private:
  bool arguments(const std::vector<char*>& f, const std::string& line) {
    if (f.size() != 2) return wrongTokens(2, line);
    const std::string key = f[0], value = f[1];
    if (value == "null") return true;
    auto byte = [&](std::uint8_t& out) { out = static_cast<std::uint8_t>(toLong(f[1])); };
    auto flag = [&](bool& out) {
      if (value == "true") out = true;
      else if (value == "false") out = false;
      else return false;
      return true;
    };
    if (key == "binary_tag_name") args_.binary_tag_name = value;
    else if (key == "default_platform") args_.default_platform = value;
    else if (key == "force_platform") args_.force_platform = value;
    else if (key == "covariate") splitString(f[1], ",", args_.covariate);
    else if (key == "deletions_default_quality") byte(args_.deletions_default_quality);
    else if (key == "insertions_default_quality") byte(args_.insertions_default_quality);
    else if (key == "low_quality_tail") byte(args_.low_quality_tail);
    else if (key == "mismatches_default_quality") byte(args_.mismatches_default_quality);
    else if (key == "indels_context_size") return bounded(f, line, 1, 8, args_.indels_context_size);
    else if (key == "maximum_cycle_value") return bounded(f, line, 1, 1000000, args_.maximum_cycle_value);
    else if (key == "mismatches_context_size") return bounded(f, line, 1, 8, args_.mismatches_context_size);
    else if (key == "quantizing_levels") args_.quantizing_levels = static_cast<std::int32_t>(toLong(f[1]));
    else if (key == "no_standard_covs") return flag(args_.no_standard_covs);
    else if (key == "run_without_dbsnp") return flag(args_.run_without_dbsnp);
    return true;
  }

  // The lookup tables are sized by the context sizes and the cycle limit: a
  // value no table could have been counted with is refused.
  bool bounded(const std::vector<char*>& f, const std::string& line, long low, long high, std::int32_t& out) {
    long v = toLong(f[1]);
    if (v < low || v > high)
      return report(std::string("Error: invalid value ") + f[1] + " of " + f[0] + " in this line: " + line);
    out = static_cast<std::int32_t>(v);
    return true;
  }

  bool quantized(const std::vector<char*>& f, const std::string& line, std::size_t rowCount) {
    if (f.size() != 3) return wrongTokens(3, line);
    long q = toLong(f[0]);
    if (q < 0 || static_cast<std::size_t>(q) >= rowCount) {
      std::fprintf(stderr, "Error: the quantization level %ld exceeds the maximum %zu in this line: %s\n", q,
                   rowCount, line.c_str());
      return true;
    }
    t_.quantizationMap[static_cast<std::size_t>(q)] = {static_cast<std::uint8_t>(toLong(f[2])),
                                                      std::strtoll(f[1], nullptr, 10)};
    return true;
  }

  // The unit of a row: reportedQuality, Observations and Errors; false for
  // numbers no count can have.
  bool unit(double reported, const char* observations, const char* errors, const std::string& line,
            QCalDataUnit& out) {
    long long obs = std::strtoll(observations, nullptr, 10);
    double err = toDouble(errors);
    if (obs < 0 || !std::isfinite(err) || err < 0 || err * kErrorScale > 1.8e19) {
      report("Error: invalid count in this line: " + line);
      return false;
    }
    out.reportedQuality = reported;
    out.empiricalQuality = -1.0;
    out.observations = static_cast<std::uint64_t>(obs);
    out.errors = static_cast<std::uint64_t>(std::nearbyint(err * kErrorScale));
    return true;
  }

  std::array<DimensionIndex, 3>& ranges(const std::string& id) { return t_.qualityRanges[id]; }

  bool readGroupRow(const std::vector<char*>& f, const std::string& line) {
    if (f.size() != 6) return wrongTokens(6, line);
    int event = parseEventType(f[1]);
    if (event > 2) return false;
    double reported = toDouble(f[3]);
    if (!std::isfinite(reported)) reported = args_.maximum_quality;
    QCalDataUnit u;
    if (!unit(reported, f[4], f[5], line, u)) return false;
    ranges(f[0]);
    t_.readGroupTable[f[0]][event] = u;
    return true;
  }

  // The quality key of a row, or -1 after the skip warning.
  int qualityKey(int event, const char* score, const std::string& line) {
    long key = toLong(score) + (event == 0 ? 0 : 33);
    if (key > args_.maximum_quality || key > 255 || key < 0) {
      std::fprintf(stderr, "Warning: skip this %s score %s in this line: %s\n", key < 0 ? "negative" : "large",
                   score, line.c_str());
      return -1;
    }
    return static_cast<int>(key);
  }

  void widen(const std::string& id, int event, int key) {
    DimensionIndex& r = ranges(id)[event];
    if (key < r.low) r.low = static_cast<std::uint8_t>(key);
    if (key > r.high) r.high = static_cast<std::uint8_t>(key);
  }

  bool qualityRow(const std::vector<char*>& f, const std::string& line) {
    if (f.size() != 6) return wrongTokens(6, line);
    int event = parseEventType(f[2]);
    if (event > 2) return false;
    int key = qualityKey(event, f[1], line);
    if (key < 0) return true;
    QCalDataUnit u;
    if (!unit(static_cast<double>(toLong(f[1])), f[4], f[5], line, u)) return false;
    widen(f[0], event, key);
    t_.qualityScoreTable[f[0]][event][key] = u;
    return true;
  }

  bool covariateRow(const std::vector<char*>& f, const std::string& line) {
    if (f.size() != 8) return wrongTokens(8, line);
    int event = parseEventType(f[4]);
    if (event > 2) return false;
    int key = qualityKey(event, f[1], line);
    if (key < 0) return true;
    const std::string name = f[3], value = f[2];
    QCalDataUnit u;
    if (!unit(static_cast<double>(toLong(f[1])), f[6], f[7], line, u)) return false;
    if (name == "Cycle") {
      long cycle = toLong(f[2]);
      if (std::labs(cycle) > args_.maximum_cycle_value) {
        std::fprintf(stderr, "Warning: skip this large cycle %s in this line: %s\n", f[2], line.c_str());
        return true;
      }
      widen(f[0], event, key);
      t_.lowestCycle = std::min<std::int32_t>(t_.lowestCycle, static_cast<std::int32_t>(cycle));
      t_.highestCycle = std::max<std::int32_t>(t_.highestCycle, static_cast<std::int32_t>(cycle));
      t_.cycleTable[f[0]][event][key][value] = u;
    } else if (name == "Context") {
      std::size_t k = static_cast<std::size_t>(event == 0 ? args_.mismatches_context_size : args_.indels_context_size);
      if (value.size() != k)
        return report("Error: length of context " + value + " does not meet the requirement in this line: " + line);
      // Only A, C, G and T can name a context slot; another letter would land
      // on the slot of some other context.
      if (value.find_first_not_of("ACGTacgt") != std::string::npos) {
        std::fprintf(stderr, "Warning: skip this context %s in this line: %s\n", value.c_str(), line.c_str());
        return true;
      }
      widen(f[0], event, key);
      t_.contextTable[f[0]][event][key][value] = u;
    } else {
      widen(f[0], event, key);
      t_.cycleTable[f[0]][event][key][value] = u;
    }
    return true;
  }

  QCalParsedTable& t_;
  QCalArguments& args_;
};

}  // namespace

int parseEventType(const char* text) {
  if (std::strcmp(text, "M") == 0) return 0;
  if (std::strcmp(text, "I") == 0) return 1;
  if (std::strcmp(text, "D") == 0) return 2;
  std::fprintf(stderr, "Error: invalid operation %s\n", text);
  return 3;
}

bool readTableLine(IOHandle& in, std::string& line) {
  char buffer[kLineLimit + 1];
  ssize_t got = in.read_until(buffer, kLineLimit, '\n');
  if (got <= 0) return false;
  if (static_cast<std::size_t>(got) >= kLineLimit)
    throw std::runtime_error(formatErrorMessage("Recal table line is too long\n"));
  if (buffer[got - 1] == '\n') --got;
  line.assign(buffer, static_cast<std::size_t>(got));
  return true;
}

bool readQCalTable(QCalParsedTable& parsed, QCalArguments& args, const std::string& path,
                   const char* separator) {
  std::unique_ptr<IOHandle> in = openIOHandle(path.c_str(), "r");
  if (!in) {
    std::fprintf(stderr, lookupErrorFormat("Failed to open file %s: %s\n"), path.c_str(), std::strerror(errno));
    return false;
  }
  const std::string failedRead = "Error: failed to read table file " + path;
  const std::string wrongFormat = "Error: wrong format for quality table";
  std::string line;
  std::vector<std::string> fields;
  if (!readTableLine(*in, line)) return report(failedRead);
  splitString(line.c_str(), separator, fields);
  if (fields.size() < 3) return report(wrongFormat);
  const long tables = toLong(fields[2].c_str());
  TableParser parser(parsed, args);
  for (long i = 0; i < tables; ++i) {
    fields.clear();
    if (!readTableLine(*in, line)) return report(failedRead);
    splitString(line.c_str(), separator, fields);
    if (fields.size() < 4) return report(wrongFormat);
    const long columns = toLong(fields[2].c_str());
    const long rows = toLong(fields[3].c_str());
    fields.clear();
    if (!readTableLine(*in, line)) return report(failedRead);
    splitString(line.c_str(), separator, fields);
    if (fields.size() < 3) return report(wrongFormat);
    const std::string name = fields[2];
    if (i >= 5) return report("Error: unsupported table " + name);
    if (name != kTableNames[i])
      return report("Error: expecting " + std::to_string(i) + "-th table " + kTableNames[i] + " but got " + name);
    if (!readTableLine(*in, line)) return report(failedRead);  // column names
    if (columns != kTableColumns[i])
      return report("Error: there should be " + std::to_string(kTableColumns[i]) + " columns but got " +
                    std::to_string(columns) + " in this table: " + name);
    const std::size_t rowCount = rows > 0 ? static_cast<std::size_t>(rows) : 0;
    if (i == 1) parsed.quantizationMap.assign(std::min<std::size_t>(rowCount, 1u << 16), {});
    for (std::size_t r = 0; r < rowCount; ++r) {
      if (!readTableLine(*in, line)) return report("Error: table file terminates prematurely: " + path);
      if (!parser.row(static_cast<int>(i), line, i == 1 ? parsed.quantizationMap.size() : rowCount))
        return false;
    }
    if (!readTableLine(*in, line)) return report(failedRead);
  }
  return true;
}
