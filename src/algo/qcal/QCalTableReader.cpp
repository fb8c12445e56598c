// QCalTableReader.cpp: the five tables in order, each checked for its name,
// column count and row count, and the row parsers.
#include "algo/qcal/QCalTableReader.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/FieldParse.h"
#include "base/text/TextParsers.h"
#include "readdata/stream/IOHandle.h"

namespace {

constexpr std::size_t kLineLimit = 4095;  // bytes read for one line, newline included
const char* const kTableNames[] = {"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"};
constexpr int kTableColumns[] = {2, 3, 6, 6, 8};
// Quality keys are bytes: no Quantized table has more rows.
constexpr long kMaxQuantizedRows = 256;

bool report(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return false;
}

bool wrongTokens(int expected, const std::string& line) {
  return report("Error: there should be " + std::to_string(expected) + " tokens in this line: " + line);
}

// A count of a header line: a whole decimal number, in the Arguments
// table's header line followed by its ";".
long headerCount(std::string_view field, const std::string& place, const char* what) {
  if (!field.empty() && field.back() == ';') field.remove_suffix(1);
  return static_cast<long>(fieldInteger(field, INT32_MIN, INT32_MAX, place, what));
}

class TableParser {
 public:
  TableParser(QCalParsedTable& parsed, QCalArguments& args) : t_(parsed), args_(args) {}

  // One data row of table `index`; false rejects it (and ends the read).
  // `place` names the file and line in messages about its fields.
  bool row(int index, const std::string& line, std::size_t rowCount, const std::string& place) {
    std::string copy = line;
    std::vector<char*> f;
    splitInPlace(copy.data(), "\t", f);
    place_ = &place;
    try {
      switch (index) {
        case 0: return arguments(f, line);
        case 1: return quantized(f, line, rowCount);
        case 2: return readGroupRow(f, line);
        case 3: return qualityRow(f, line);
        default: return covariateRow(f, line);
      }
    } catch (const std::runtime_error& e) {
      return report(std::string("Error: ") + e.what());
    }
  }

 private:
  std::int64_t whole(const char* text, std::int64_t low, std::int64_t high, std::string_view what) const {
    return fieldInteger(text, low, high, *place_, what);
  }

  bool arguments(const std::vector<char*>& f, const std::string& line) {
    if (f.size() != 2) return wrongTokens(2, line);
    const std::string key = f[0], value = f[1];
    if (value == "null") return true;
    const std::string what = "the value of " + key;
    // Qualities are bytes, written as signed numbers (255 as -1).
    auto byte = [&](std::uint8_t& out) {
      out = static_cast<std::uint8_t>(whole(f[1], -128, 255, what));
      return true;
    };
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
    else if (key == "deletions_default_quality") return byte(args_.deletions_default_quality);
    else if (key == "insertions_default_quality") return byte(args_.insertions_default_quality);
    else if (key == "low_quality_tail") return byte(args_.low_quality_tail);
    else if (key == "mismatches_default_quality") return byte(args_.mismatches_default_quality);
    else if (key == "indels_context_size") return bounded(f, line, 1, 8, args_.indels_context_size);
    else if (key == "maximum_cycle_value") return bounded(f, line, 1, 1000000, args_.maximum_cycle_value);
    else if (key == "mismatches_context_size") return bounded(f, line, 1, 8, args_.mismatches_context_size);
    else if (key == "quantizing_levels")
      args_.quantizing_levels = static_cast<std::int32_t>(whole(f[1], INT32_MIN, INT32_MAX, what));
    else if (key == "no_standard_covs") return flag(args_.no_standard_covs);
    else if (key == "run_without_dbsnp") return flag(args_.run_without_dbsnp);
    return true;
  }

  // The lookup tables are sized by the context sizes and the cycle limit: a
  // value no table could have been counted with is refused.
  bool bounded(const std::vector<char*>& f, const std::string& line, long low, long high, std::int32_t& out) {
    const long v = static_cast<long>(whole(f[1], INT32_MIN, INT32_MAX, std::string("the value of ") + f[0]));
    if (v < low || v > high)
      return report(std::string("Error: invalid value ") + f[1] + " of " + f[0] + " in this line: " + line);
    out = static_cast<std::int32_t>(v);
    return true;
  }

  bool quantized(const std::vector<char*>& f, const std::string& line, std::size_t rowCount) {
    if (f.size() != 3) return wrongTokens(3, line);
    const long q = static_cast<long>(whole(f[0], INT32_MIN, INT32_MAX, "the QualityScore"));
    const std::int64_t count = whole(f[1], 0, INT64_MAX, "the Count");
    const auto level = static_cast<std::uint8_t>(whole(f[2], 0, 255, "the QuantizedScore"));
    if (q < 0 || static_cast<std::size_t>(q) >= rowCount) {
      std::fprintf(stderr, "Error: the quantization level %ld exceeds the maximum %zu in this line: %s\n", q,
                   rowCount, line.c_str());
      return true;
    }
    t_.quantizationMap[static_cast<std::size_t>(q)] = {level, count};
    return true;
  }

  // The unit of a row: reportedQuality, Observations and Errors. Errors are
  // the sum of the error weights of the bases counted, none above 1, so they
  // never exceed the observations.
  QCalDataUnit unit(double reported, const char* empirical, const char* observations, const char* errors) const {
    // Not read, but a number of the row as any other.
    fieldReal(empirical, -DBL_MAX, DBL_MAX, *place_, "the EmpiricalQuality");
    const std::int64_t obs = whole(observations, 0, INT64_MAX, "the Observations");
    const double err = fieldReal(errors, 0, 1.8e19 / kErrorScale, *place_, "the Errors");
    if (err > static_cast<double>(obs))
      throw std::runtime_error(*place_ + ": the Errors " + errors + " exceed the Observations " + observations);
    QCalDataUnit out;
    out.reportedQuality = reported;
    out.empiricalQuality = -1.0;
    out.observations = static_cast<std::uint64_t>(obs);
    out.errors = static_cast<std::uint64_t>(std::nearbyint(err * kErrorScale));
    return out;
  }

  // A ReadGroup text: read-group IDs are printable text, never empty.
  void checkReadGroup(const char* id) const {
    if (*id == '\0') throw std::runtime_error(*place_ + ": the ReadGroup is empty");
  }

  std::array<DimensionIndex, 3>& ranges(const std::string& id) { return t_.qualityRanges[id]; }

  bool readGroupRow(const std::vector<char*>& f, const std::string& line) {
    if (f.size() != 6) return wrongTokens(6, line);
    checkReadGroup(f[0]);
    int event = parseEventType(f[1]);
    if (event > 2) return false;
    // A reported quality that is not finite reads as the table's maximum.
    double reported = fieldReal(f[3], 0, 1e6, *place_, "the EstimatedQReported", true);
    if (!std::isfinite(reported)) reported = args_.maximum_quality;
    const QCalDataUnit u = unit(reported, f[2], f[4], f[5]);
    ranges(f[0]);
    t_.readGroupTable[f[0]][event] = u;
    return true;
  }

  // The quality key of a row, or -1 after the skip warning.
  int qualityKey(int event, const char* score, const std::string& line) {
    const long phred = static_cast<long>(whole(score, INT32_MIN, INT32_MAX, "the QualityScore"));
    if (phred < 0) throw std::runtime_error(*place_ + ": the QualityScore " + score + " is negative");
    const long key = phred + (event == 0 ? 0 : 33);
    if (key > args_.maximum_quality || key > 255) {
      std::fprintf(stderr, "Warning: skip this large score %s in this line: %s\n", score, line.c_str());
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
    checkReadGroup(f[0]);
    int event = parseEventType(f[2]);
    if (event > 2) return false;
    int key = qualityKey(event, f[1], line);
    if (key < 0) return true;
    const QCalDataUnit u = unit(static_cast<double>(std::strtol(f[1], nullptr, 10)), f[3], f[4], f[5]);
    widen(f[0], event, key);
    t_.qualityScoreTable[f[0]][event][key] = u;
    return true;
  }

  bool covariateRow(const std::vector<char*>& f, const std::string& line) {
    if (f.size() != 8) return wrongTokens(8, line);
    checkReadGroup(f[0]);
    int event = parseEventType(f[4]);
    if (event > 2) return false;
    int key = qualityKey(event, f[1], line);
    if (key < 0) return true;
    const std::string name = f[3], value = f[2];
    const QCalDataUnit u = unit(static_cast<double>(std::strtol(f[1], nullptr, 10)), f[5], f[6], f[7]);
    if (name == "Cycle") {
      const long cycle = static_cast<long>(whole(f[2], INT32_MIN + 1, INT32_MAX, "the Cycle value"));
      if (std::labs(cycle) > args_.maximum_cycle_value) {
        std::fprintf(stderr, "Warning: skip this large cycle %s in this line: %s\n", f[2], line.c_str());
        return true;
      }
      widen(f[0], event, key);
      t_.lowestCycle = std::min<std::int32_t>(t_.lowestCycle, static_cast<std::int32_t>(cycle));
      t_.highestCycle = std::max<std::int32_t>(t_.highestCycle, static_cast<std::int32_t>(cycle));
      // Keyed by the number as the writer spells it, so that "05" and "5"
      // cannot stand for one cycle twice.
      t_.cycleTable[f[0]][event][key][std::to_string(cycle)] = u;
    } else if (name == "Context") {
      std::size_t k = static_cast<std::size_t>(event == 0 ? args_.mismatches_context_size : args_.indels_context_size);
      if (value.size() != k)
        return report("Error: length of context " + value + " does not meet the requirement in this line: " + line);
      // Only A, C, G and T can name a context slot; another letter would land
      // on the slot of some other context.
      if (value.find_first_not_of("ACGTacgt") != std::string::npos)
        throw std::runtime_error(*place_ + ": the context " + quotedField(value) +
                                 " holds a letter other than A, C, G and T");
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
  const std::string* place_ = nullptr;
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
    std::fprintf(stderr, lookupErrorFormat("Failed to open file %s: %s\n"), path.c_str(), openFailureText(path).c_str());
    return false;
  }
  const std::string failedRead = "Error: failed to read table file " + path;
  const std::string wrongFormat = "Error: wrong format for quality table";
  std::string line;
  std::vector<std::string> fields;
  int lineNo = 0;
  std::string place;
  // A field or line refused by the field rules ends the read like the
  // reader's other reports; a line too long for the reader stays an error
  // of its own.
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // The next line, checked to hold no NUL or control byte.
  auto next = [&]() {
    if (!readTableLine(*in, line)) return false;
    place = path + " line " + std::to_string(++lineNo);
    try {
      requirePlainLine(line, place);
    } catch (const std::runtime_error& e) {
      throw Refused(e.what());
    }
    return true;
  };
  auto count = [&](std::string_view field, const char* what) {
    try {
      return headerCount(field, place, what);
    } catch (const std::runtime_error& e) {
      throw Refused(e.what());
    }
  };
  try {
    if (!next()) return report(failedRead);
    splitString(line.c_str(), separator, fields);
    if (fields.size() < 3) return report(wrongFormat);
    const long tables = count(fields[2], "the table count");
    TableParser parser(parsed, args);
    for (long i = 0; i < tables; ++i) {
      fields.clear();
      if (!next()) return report(failedRead);
      splitString(line.c_str(), separator, fields);
      if (fields.size() < 4) return report(wrongFormat);
      const long columns = count(fields[2], "the column count");
      const long rows = count(fields[3], "the row count");
      fields.clear();
      if (!next()) return report(failedRead);
      splitString(line.c_str(), separator, fields);
      if (fields.size() < 3) return report(wrongFormat);
      const std::string name = fields[2];
      if (i >= 5) return report("Error: unsupported table " + name);
      if (name != kTableNames[i])
        return report("Error: expecting " + std::to_string(i) + "-th table " + kTableNames[i] + " but got " + name);
      if (!next()) return report(failedRead);  // column names
      if (columns != kTableColumns[i])
        return report("Error: there should be " + std::to_string(kTableColumns[i]) + " columns but got " +
                      std::to_string(columns) + " in this table: " + name);
      const std::size_t rowCount = rows > 0 ? static_cast<std::size_t>(rows) : 0;
      if (i == 1) {
        // The map is sized by the row count: no more than a byte's qualities.
        if (rows > kMaxQuantizedRows)
          return report("Error: " + place + ": the Quantized table claims " + std::to_string(rows) +
                        " rows, more than the " + std::to_string(kMaxQuantizedRows) + " qualities a byte holds");
        parsed.quantizationMap.assign(rowCount, {});
      }
      for (std::size_t r = 0; r < rowCount; ++r) {
        if (!next()) return report("Error: table file terminates prematurely: " + path);
        if (!parser.row(static_cast<int>(i), line, rowCount, place)) return false;
      }
      if (!next()) return report(failedRead);
      // The empty line ends the table; a row there means the row count is
      // short of the rows, which would otherwise be passed over unread.
      if (!line.empty())
        return report("Error: " + place + ": table " + name + " holds more rows than the " +
                      std::to_string(rowCount) + " its header line counts");
    }
  } catch (const Refused& e) {
    return report(std::string("Error: ") + e.what());
  }
  return true;
}
