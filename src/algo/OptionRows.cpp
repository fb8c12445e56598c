// OptionRows.cpp: the row makers, the one parse loop and its error messages.
#include "algo/OptionRows.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/errors/ValueRange.h"
#include "base/http/HTTPText.h"
#include "base/text/TextParsers.h"

namespace {

// Turns rows describing options into parsed, checked values. The makers append rows to a list and
// the modifiers refine them; parse() builds an OptionTable from that list, lets getopt_long pick
// the row for each word, and apply() reads the text by the row's rule and stores it or hands it to
// a function. Once the words are used up, the declared pairs are compared and the inspector, if
// set, is called. Refusals leave as exceptions, so values stored by earlier options stay stored.
bool isWhole(double bound) { return std::floor(bound) == bound; }

// Built on first use and shared by every OptionRows in the process.
std::function<void(const OptionRows&)>& inspector() {
  static std::function<void(const OptionRows&)> inspect;
  return inspect;
}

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

// The first note copies the plain help, and later ones append to that copy. Appending can move the
// string's buffer, so spec.help is pointed at it again each time. The row must then stay where it
// is, which the list of rows ensures.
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
  // A table built earlier lacks the new row, so it is dropped and rebuilt on demand.
  table_.reset();
  Row row{{name, hasArg, 0, help}, rule, target, {}, {}, {}};
  return rows_.emplace_back(std::move(row));
}

OptionRows::Row& OptionRows::flag(const char* name, bool* target, const char* help) {
  return add(name, no_argument, Rule::kFlag, target, help);
}

OptionRows::Row& OptionRows::flag(const char* name, std::function<void()> action, const char* help) {
  Row& row = add(name, no_argument, Rule::kFlag, std::monostate{}, help);
  // The wrapper discards the text argument, which is null for a flag, so flags and action rows
  // share one member type.
  row.action = [action = std::move(action)](const char*) { action(); };
  return row;
}

OptionRows::Row& OptionRows::whole(const char* name, std::int32_t* target, const char* help) {
  return add(name, required_argument, Rule::kWhole, target, help);
}

OptionRows::Row& OptionRows::whole(const char* name, std::int64_t* target, const char* help) {
  return add(name, required_argument, Rule::kWhole, target, help);
}

OptionRows::Row& OptionRows::whole(const char* name, WholeSink sink, const char* help) {
  return add(name, required_argument, Rule::kWhole, std::move(sink), help);
}

OptionRows::Row& OptionRows::real(const char* name, double* target, const char* help) {
  return add(name, required_argument, Rule::kReal, target, help);
}

OptionRows::Row& OptionRows::real(const char* name, RealSink sink, const char* help) {
  return add(name, required_argument, Rule::kReal, std::move(sink), help);
}

OptionRows::Row& OptionRows::text(const char* name, std::string* target, const char* help) {
  return add(name, required_argument, Rule::kText, target, help);
}

OptionRows::Row& OptionRows::list(const char* name, std::vector<std::string>* target, const char* help) {
  return add(name, required_argument, Rule::kList, target, help);
}

OptionRows::Row& OptionRows::word(const char* name, std::int32_t* target, std::initializer_list<const char*> words,
                                  const char* help) {
  // The order of the words matters: the position of the matching word is the value stored.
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

// Both rows must follow the same rule and have a numeric target, since checkOrder() reads the
// values back through the targets; a sink keeps nothing to read. An int32 row may be paired with
// an int64 one, both being whole.
void OptionRows::inOrder(const char* low, const char* high) {
  const Row& a = *find(low);
  const Row& b = *find(high);
  const auto stores = [](const Row& r) {
    return std::holds_alternative<std::int32_t*>(r.target) || std::holds_alternative<std::int64_t*>(r.target) ||
           std::holds_alternative<double*>(r.target);
  };
  if (a.rule != b.rule || !stores(a) || !stores(b))
    throw std::logic_error(algo_ + ": " + low + " and " + high + " cannot be compared");
  ordered_.emplace_back(low, high);
}

void OptionRows::setInspector(std::function<void(const OptionRows&)> inspect) { inspector() = std::move(inspect); }

// splice() relinks the node without copying the row, so references to it and its help pointer stay
// good. The cached table has the old order and is dropped.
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
  // The table was just built by walking rows_ in order, so the index getopt_long reports is also
  // the position here. Nothing may add or move rows until the loop ends.
  std::vector<Row*> byIndex;
  for (Row& row : rows_) {
    // Cleared so that a second parse() does not take an option from the first as given.
    row.given = false;
    byIndex.push_back(&row);
  }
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
  // Read before the checks and the inspector run, because optind is global and an inspector that
  // parses would change it.
  const int first = optind;
  checkOrder();
  if (inspector()) inspector()(*this);
  return first;
}

// Runs after the loop, so the order of the two options on the command line does not matter.
void OptionRows::checkOrder() {
  // A stored value, as a number to compare (long double holds every int64)
  // and as the text to report.
  const auto value = [](const Row& row, long double& number) {
    if (const auto* t = std::get_if<std::int32_t*>(&row.target)) {
      number = **t;
      return std::to_string(**t);
    }
    if (const auto* t = std::get_if<std::int64_t*>(&row.target)) {
      number = static_cast<long double>(**t);
      return std::to_string(**t);
    }
    number = *std::get<double*>(row.target);
    return printedReal(number);
  };
  for (const auto& [lowName, highName] : ordered_) {
    const Row& low = row(lowName);
    const Row& high = row(highName);
    // One given option is enough, as the other's target still holds its default. With defaults 10
    // and 50, giving only the low option as 60 compares 60 with 50 and is refused; equal values
    // pass. Two untouched defaults are not compared.
    if (!low.given && !high.given) continue;
    long double a = 0, b = 0;
    const std::string lowText = value(low, a), highText = value(high, b);
    if (a > b)
      throw std::invalid_argument(formatErrorMessage("%s: %s %s is greater than %s %s", algo_.c_str(), lowName,
                                                     lowText.c_str(), highName, highText.c_str()));
  }
}

// The text is checked before anything is stored, so a refused value leaves its own target
// unchanged. An option given twice is applied twice: most rules overwrite, while a list grows.
void OptionRows::apply(Row& row, const char* text) {
  row.given = true;
  switch (row.rule) {
    case Rule::kFlag:
      if (bool** target = std::get_if<bool*>(&row.target)) **target = true;
      else row.action(nullptr);
      break;
    case Rule::kWhole: {
      const std::int64_t value = wholeValue(row, text);
      // The narrowing loses nothing: wholeValue() has already refused values beyond 32 bits for
      // targets other than int64.
      if (std::int32_t** target = std::get_if<std::int32_t*>(&row.target)) **target = static_cast<std::int32_t>(value);
      else if (std::int64_t** target = std::get_if<std::int64_t*>(&row.target)) **target = value;
      else std::get<WholeSink>(row.target)(value);
      break;
    }
    case Rule::kReal: {
      const double value = realValue(row, text);
      if (double** target = std::get_if<double*>(&row.target)) **target = value;
      else std::get<RealSink>(row.target)(value);
      break;
    }
    case Rule::kText:
      *std::get<std::string*>(row.target) = text;
      break;
    case Rule::kList: {
      std::vector<std::string> pieces = splitByChar(text, ',');
      std::vector<std::string>& list = *std::get<std::vector<std::string>*>(row.target);
      // Appends to what is there, defaults included: "a,b" followed by "c" leaves three new
      // entries.
      list.insert(list.end(), pieces.begin(), pieces.end());
      break;
    }
    case Rule::kWord: {
      std::int32_t found = -1;
      // The first match wins and ends the loop. With the words "none" and "fast", the text "FAST"
      // stores 1.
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
  // Runs last, so it can read the value just stored; a refused value throws before reaching it.
  if (row.then) row.then();
}

// Checks go from the narrowest complaint to the widest: not a number, outside the row's bounds,
// outside int64, outside int32. The user thus sees the row's own range whenever it explains the
// refusal.
std::int64_t OptionRows::wholeValue(const Row& row, const char* text) const {
  std::int64_t value = 0;
  // Base 0 lets the prefix choose the base, so "010" is 8; with base 10 it is ten.
  const int rc = parseExactLong(text, prefixedWhole_ ? 0 : 10, value);
  if (rc == EINVAL) refuseText(row, text);
  // On ERANGE the number did not fit, so only its sign is used, to tell which end it passed. For
  // range(0, 9), a text of twenty nines is above the row and reported against [0, 9]; with only
  // atLeast(0) it passes both tests and is refused below by the int64 range.
  const bool belowRow = row.hasLow && (rc == ERANGE ? value < 0 : value < static_cast<std::int64_t>(row.low));
  const bool aboveRow = row.hasHigh && (rc == ERANGE ? value > 0 : value > static_cast<std::int64_t>(row.high));
  if (belowRow || aboveRow)
    refuseNumber(row, text,
                 wholeRangeText(row.hasLow, row.hasHigh, static_cast<std::int64_t>(row.low),
                             static_cast<std::int64_t>(row.high)));
  // Past the target's own type the row's bounds cannot help: name the type's.
  if (rc == ERANGE) refuseNumber(row, text, wholeRangeText(true, true, INT64_MIN, INT64_MAX));
  // Sinks are held to 32 bits too. With atLeast(0) and an int32 target, 3000000000 passes the
  // row's bound and is stopped here.
  if (!std::holds_alternative<std::int64_t*>(row.target) && (value < INT32_MIN || value > INT32_MAX))
    refuseNumber(row, text, wholeRangeText(true, true, INT32_MIN, INT32_MAX));
  return value;
}

double OptionRows::realValue(const Row& row, const char* text) const {
  double value = 0;
  int rc = parseExactDouble(text, value);
  if (rc == EINVAL) refuseText(row, text);
  // An underflow reads as zero, as it always did: only overflows are refused.
  if (rc == ERANGE && std::fabs(value) < DBL_MIN) rc = 0;
  // A missing bound becomes the largest finite double of that sign, so an infinite value is
  // refused even by a row without bounds.
  const double low = row.hasLow ? row.low : -DBL_MAX;
  const double high = row.hasHigh ? row.high : DBL_MAX;
  // A row without bounds names the largest double's.
  const bool unbounded = !row.hasLow && !row.hasHigh;
  // The flags choose which bounds the message names: with only atLeast(0), -1 is reported against
  // the lower bound alone and DBL_MAX is not mentioned.
  if (rc == ERANGE || value < low || value > high)
    refuseNumber(row, text, realRangeText(row.hasLow || unbounded, row.hasHigh || unbounded, low, high));
  return value;
}

// Handles text that could not be read at all, so the reason passed on is empty. A row's own
// message counts here only for word rows, and the table's refusal text only for the others.
void OptionRows::refuseText(const Row& row, const char* text) const {
  if (row.rule == Rule::kWord && row.ownMessage) throw std::invalid_argument(algo_ + ": " + row.ownMessage + " " + text);
  if (refusalText_ && row.rule != Rule::kWord) throw std::invalid_argument(refusalText_(row, text, std::string()));
  throw std::invalid_argument(refusedValueMessage(algo_, row.spec.name, text, std::string()));
}

// Handles a number that was read but lies out of range. The row's own message comes first and
// drops the reason; next is the table's refusal text, then the standard wording.
void OptionRows::refuseNumber(const Row& row, const char* text, const std::string& reason) const {
  if (row.ownMessage) throw std::invalid_argument(algo_ + ": " + row.ownMessage + " " + text);
  if (refusalText_) throw std::invalid_argument(refusalText_(row, text, reason));
  throw std::invalid_argument(refusedValueMessage(algo_, row.spec.name, text, reason));
}
