// OptionRows.cpp: the row makers, the one parse loop and its error messages.
#include "algo/OptionRows.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/ErrorFormatCatalog.h"
#include "base/TextParsers.h"
#include "base/http/HTTPText.h"

namespace {

bool isWhole(double bound) { return std::floor(bound) == bound; }

}  // namespace

OptionRows::Row& OptionRows::Row::range(double lowest, double highest) { return atLeast(lowest).atMost(highest); }

OptionRows::Row& OptionRows::Row::atLeast(double lowest) {
  if (rule == Rule::kWhole && !isWhole(lowest)) throw std::logic_error(std::string(spec.name) + ": bound not whole");
  hasLow = true;
  low = lowest;
  return *this;
}

OptionRows::Row& OptionRows::Row::atMost(double highest) {
  if (rule == Rule::kWhole && !isWhole(highest)) throw std::logic_error(std::string(spec.name) + ": bound not whole");
  hasHigh = true;
  high = highest;
  return *this;
}

OptionRows::Row& OptionRows::Row::letter(char shortOption) {
  spec.shortOption = shortOption;
  return *this;
}

OptionRows::Row& OptionRows::Row::message(const char* text) {
  ownMessage = text;
  return *this;
}

OptionRows::Row& OptionRows::Row::help(const char* text) {
  spec.help = text;
  return *this;
}

OptionRows::Row& OptionRows::Row::note(const std::string& line) {
  if (notedHelp.empty()) notedHelp = spec.help ? spec.help : "";
  notedHelp += "\n" + line;
  spec.help = notedHelp.c_str();
  return *this;
}

OptionRows::Row& OptionRows::Row::andThen(std::function<void()> after) {
  then = std::move(after);
  return *this;
}

OptionRows::OptionRows(std::string algo) : algo_(std::move(algo)) {}

OptionRows::~OptionRows() = default;

OptionRows::Row& OptionRows::add(const char* name, int hasArg, Rule rule, Target target, const char* help) {
  table_.reset();
  Row row{{name, hasArg, 0, help}, rule, target, {}, {}, {}};
  return rows_.emplace_back(std::move(row));
}

OptionRows::Row& OptionRows::flag(const char* name, bool* target, const char* help) {
  return add(name, no_argument, Rule::kFlag, target, help);
}

OptionRows::Row& OptionRows::flag(const char* name, std::function<void()> action, const char* help) {
  Row& row = add(name, no_argument, Rule::kFlag, std::monostate{}, help);
  row.action = [action = std::move(action)](const char*) { action(); };
  return row;
}

OptionRows::Row& OptionRows::whole(const char* name, std::int32_t* target, const char* help) {
  return add(name, required_argument, Rule::kWhole, target, help);
}

OptionRows::Row& OptionRows::whole(const char* name, std::int64_t* target, const char* help) {
  return add(name, required_argument, Rule::kWhole, target, help);
}

OptionRows::Row& OptionRows::real(const char* name, double* target, const char* help) {
  return add(name, required_argument, Rule::kReal, target, help);
}

OptionRows::Row& OptionRows::text(const char* name, std::string* target, const char* help) {
  return add(name, required_argument, Rule::kText, target, help);
}

OptionRows::Row& OptionRows::list(const char* name, std::vector<std::string>* target, const char* help) {
  return add(name, required_argument, Rule::kList, target, help);
}

OptionRows::Row& OptionRows::word(const char* name, std::int32_t* target, std::initializer_list<const char*> words,
                                  const char* help) {
  Row& row = add(name, required_argument, Rule::kWord, target, help);
  row.words.assign(words.begin(), words.end());
  return row;
}

OptionRows::Row& OptionRows::action(const char* name, std::function<void(const char*)> action, const char* help) {
  Row& row = add(name, required_argument, Rule::kAction, std::monostate{}, help);
  row.action = std::move(action);
  return row;
}

std::list<OptionRows::Row>::iterator OptionRows::find(const char* name) {
  for (auto it = rows_.begin(); it != rows_.end(); ++it)
    if (std::strcmp(it->spec.name, name) == 0) return it;
  throw std::logic_error(algo_ + ": no option row " + name);
}

OptionRows::Row& OptionRows::row(const char* name) { return *find(name); }

void OptionRows::moveAfter(const char* name, const char* after) {
  auto moving = find(name);
  auto anchor = find(after);
  rows_.splice(std::next(anchor), rows_, moving);
  table_.reset();
}

const OptionTable& OptionRows::table() {
  if (!table_) {
    table_ = std::make_unique<OptionTable>();
    for (const Row& row : rows_) table_->add(row.spec);
  }
  return *table_;
}

int OptionRows::parse(int argc, char** argv) {
  // A fresh table: its first parse restarts getopt_long at argv[1].
  table_.reset();
  table();
  std::vector<Row*> byIndex;
  for (Row& row : rows_) byIndex.push_back(&row);
  int index = 0;
  for (int c; (c = table_->parse(argc, argv, &index)) != -1;) {
    // '?': getopt_long has printed why it refused the word (unknown option,
    // missing value).
    if (c == '?') {
      if (!onUnknown_) throw std::invalid_argument(algo_ + ": unknown option");
      onUnknown_();
      continue;
    }
    apply(*byIndex[static_cast<std::size_t>(index)], optarg);
  }
  return optind;
}

void OptionRows::apply(Row& row, const char* text) {
  switch (row.rule) {
    case Rule::kFlag:
      if (bool** target = std::get_if<bool*>(&row.target)) **target = true;
      else row.action(nullptr);
      break;
    case Rule::kWhole: {
      const std::int64_t value = wholeValue(row, text);
      if (std::int32_t** target = std::get_if<std::int32_t*>(&row.target)) **target = static_cast<std::int32_t>(value);
      else *std::get<std::int64_t*>(row.target) = value;
      break;
    }
    case Rule::kReal:
      *std::get<double*>(row.target) = realValue(row, text);
      break;
    case Rule::kText:
      *std::get<std::string*>(row.target) = text;
      break;
    case Rule::kList: {
      std::vector<std::string> pieces = splitByChar(text, ',');
      std::vector<std::string>& list = *std::get<std::vector<std::string>*>(row.target);
      list.insert(list.end(), pieces.begin(), pieces.end());
      break;
    }
    case Rule::kWord: {
      std::int32_t found = -1;
      for (std::size_t i = 0; i < row.words.size() && found < 0; ++i)
        if (strcasecmp(text, row.words[i]) == 0) found = static_cast<std::int32_t>(i);
      if (found < 0) refuseText(row, text);
      *std::get<std::int32_t*>(row.target) = found;
      break;
    }
    case Rule::kAction:
      row.action(text);
      break;
  }
  if (row.then) row.then();
}

std::int64_t OptionRows::wholeValue(const Row& row, const char* text) const {
  std::int64_t value = 0;
  int rc = parseDecimalLong(text, value);
  if (rc == EINVAL) refuseText(row, text);
  const bool belowRow = row.hasLow && (rc == ERANGE ? value < 0 : value < static_cast<std::int64_t>(row.low));
  const bool aboveRow = row.hasHigh && (rc == ERANGE ? value > 0 : value > static_cast<std::int64_t>(row.high));
  if (belowRow || aboveRow)
    refuseWhole(row, text, row.hasLow, row.hasHigh, static_cast<std::int64_t>(row.low),
                static_cast<std::int64_t>(row.high));
  // Past the target's own type the row's bounds cannot help: name the type's.
  if (rc == ERANGE) refuseWhole(row, text, true, true, INT64_MIN, INT64_MAX);
  if (std::holds_alternative<std::int32_t*>(row.target) && (value < INT32_MIN || value > INT32_MAX))
    refuseWhole(row, text, true, true, INT32_MIN, INT32_MAX);
  return value;
}

double OptionRows::realValue(const Row& row, const char* text) const {
  const double low = row.hasLow ? row.low : -DBL_MAX;
  const double high = row.hasHigh ? row.high : DBL_MAX;
  double value = 0;
  int rc = parseDouble(text, value);
  // An underflow reads as zero, as it always did: only overflows are refused.
  if (rc == ERANGE && std::fabs(value) < DBL_MIN) rc = 0;
  // A bounded row refuses NaN; an unbounded one takes it, as strtod always did.
  if (rc == EINVAL || (std::isnan(value) && (row.hasLow || row.hasHigh))) refuseText(row, text);
  if (rc == ERANGE || value < low || value > high) refuseReal(row, text, low, high);
  return value;
}

void OptionRows::refuseText(const Row& row, const char* text) const {
  if (row.rule == Rule::kWord && row.ownMessage) throw std::invalid_argument(algo_ + ": " + row.ownMessage + " " + text);
  throw std::invalid_argument(formatErrorMessage("%s: Invalid %s value %s", algo_.c_str(), row.spec.name, text));
}

void OptionRows::refuseWhole(const Row& row, const char* text, bool hasLow, bool hasHigh, std::int64_t low,
                              std::int64_t high) const {
  if (row.ownMessage) throw std::invalid_argument(algo_ + ": " + row.ownMessage + " " + text);
  const char* a = algo_.c_str();
  const char* o = row.spec.name;
  const auto lo = static_cast<long long>(low), hi = static_cast<long long>(high);
  if (hasLow && hasHigh)
    throw std::invalid_argument(formatErrorMessage("%s: %s val %s is out of range [%lld, %lld]", a, o, text, lo, hi));
  if (hasLow) throw std::invalid_argument(formatErrorMessage("%s: %s val %s is not an integer >= %lld", a, o, text, lo));
  throw std::invalid_argument(formatErrorMessage("%s: %s val %s is not an integer <= %lld", a, o, text, hi));
}

void OptionRows::refuseReal(const Row& row, const char* text, double low, double high) const {
  if (row.ownMessage) throw std::invalid_argument(algo_ + ": " + row.ownMessage + " " + text);
  const char* a = algo_.c_str();
  const char* o = row.spec.name;
  if (row.hasLow && !row.hasHigh)
    throw std::invalid_argument(formatErrorMessage("%s: %s val %s is not a double >= %f", a, o, text, low));
  if (row.hasHigh && !row.hasLow)
    throw std::invalid_argument(formatErrorMessage("%s: %s val %s is not a double <= %f", a, o, text, high));
  throw std::invalid_argument(formatErrorMessage("%s: %s val %s is out of range [%f, %f]", a, o, text, low, high));
}
