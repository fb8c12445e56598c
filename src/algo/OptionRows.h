// OptionRows.h: an algorithm's options as data. Each row names an option, where
// its value goes, how the value is read and the range it must lie in; one loop
// parses a segment, checks every value and reports every error in one shape,
// and the help is printed from the same rows.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "algo/OptionTable.h"

// Errors (std::invalid_argument; "Error: " comes with the catalogue's formats):
//   "<algo>: unknown option"                        an option no row names, or
//                                                   one without its value
//   "Error: <algo>: Invalid <option> value <text>"  a text that is not one
//                                                   number and nothing else
//                                                   (or NaN), or a word not in
//                                                   a word row's list
//   "Error: <algo>: <option> val <text> is <reason>", the reason being
//     "out of range [<min>, <max>]", "not an integer >= <min>" / "<= <max>"
//     when one bound is given, or for reals "not a double >= <min>" etc.,
//     real bounds printed with %g; a whole number past its target's type
//     names the type's range, a real past the largest double is out of
//     [-DBL_MAX, DBL_MAX]
//   "Error: <algo>: <low option> <value> is greater than <high option> <value>"
//     for a pair declared with inOrder()
// A row's own message (Row::message) replaces the range errors, and a word
// row's error, with "<algo>: <message> <text>", as some options have always
// reported them; a table's own refusal text (refusalText) replaces them all.
// Whole numbers are decimal ("010" is ten) unless the table reads prefixes.
//
// Rows are built in a constructor and parsed once on that thread: the loop
// uses getopt_long, whose state is process-wide. Targets and actions must
// outlive parse(); names, help texts, words and messages are not copied.
class OptionRows {
 public:
  enum class Rule {
    kFlag,    // no value: sets a bool target to true, or runs the action
    kWhole,   // a whole number, range-checked, into an int32 or int64 target
    kReal,    // a real number, range-checked, into a double target
    kText,    // the text as given: replaces a string target
    kList,    // comma-separated pieces (empty ones too) appended to a list target
    kWord,    // one of a list of words, any case: its index into an int32 target
    kAction,  // the text handed to the row's action, which checks it itself
  };
  // A whole or real row may hand its checked value to a function instead of
  // storing it (a bit of a flag word, a single-precision field); a whole sink
  // takes 32-bit values, as an int32 target does.
  using WholeSink = std::function<void(std::int64_t)>;
  using RealSink = std::function<void(double)>;
  using Target = std::variant<std::monostate, bool*, std::int32_t*, std::int64_t*, double*, std::string*,
                              std::vector<std::string>*, WholeSink, RealSink>;

  struct Row {
    OptionSpec spec;  // name, argument, short letter, help
    Rule rule;
    Target target;
    std::vector<const char*> words;             // kWord
    std::function<void(const char*)> action;   // kAction, kFlag (null text) without a target
    std::function<void()> then;                 // runs after every accepted value
    bool hasLow = false, hasHigh = false;
    double low = 0, high = 0;  // inclusive; whole-number bounds are whole
    const char* ownMessage = nullptr;
    bool given = false;  // set by parse() when the command line names the row
    std::string notedHelp{};  // the help text with its notes, when it has any

    Row& range(double lowest, double highest);
    Row& atLeast(double lowest);
    Row& atMost(double highest);
    Row& letter(char shortOption);
    Row& message(const char* text);
    Row& help(const char* text);
    // Adds a line under the help text (what a run needs of the option), kept
    // in the row: the text given is copied.
    Row& note(const std::string& line);
    Row& andThen(std::function<void()> after);
  };

  // `algo` begins every message.
  explicit OptionRows(std::string algo);
  ~OptionRows();
  OptionRows(const OptionRows&) = delete;
  OptionRows& operator=(const OptionRows&) = delete;

  // Each maker appends a row (help: null hides it) and returns it for the
  // modifiers above. References to rows stay valid while the table lives.
  Row& flag(const char* name, bool* target, const char* help = nullptr);
  Row& flag(const char* name, std::function<void()> action, const char* help = nullptr);
  Row& whole(const char* name, std::int32_t* target, const char* help = nullptr);
  Row& whole(const char* name, std::int64_t* target, const char* help = nullptr);
  Row& whole(const char* name, WholeSink sink, const char* help = nullptr);
  Row& real(const char* name, double* target, const char* help = nullptr);
  Row& real(const char* name, RealSink sink, const char* help = nullptr);
  Row& text(const char* name, std::string* target, const char* help = nullptr);
  Row& list(const char* name, std::vector<std::string>* target, const char* help = nullptr);
  Row& word(const char* name, std::int32_t* target, std::initializer_list<const char*> words,
            const char* help = nullptr);
  Row& action(const char* name, std::function<void(const char*)> action, const char* help = nullptr);

  // What a word getopt_long refused (no row names it, or its value is
  // missing) does instead of the "unknown option" error: the handler may
  // throw its own error, or return to skip the word.
  void onUnknown(std::function<void()> handler) { onUnknown_ = std::move(handler); }

  // After the options, the value of row `low` must not exceed that of row
  // `high` when either was given (both whole or both real rows that store
  // into a target); a minimum above its maximum would select nothing.
  void inOrder(const char* low, const char* high);

  // Whole numbers take their base from a prefix ("0x" hexadecimal, "0"
  // octal), for tables that have always read them so.
  void readPrefixedWholeNumbers() { prefixedWhole_ = true; }

  // A table whose messages predate the rows' own builds every refusal of a
  // number with this: `reason` is empty for a text that is not a number, else
  // the range text above ("out of range [0, 9]", "not a double >= 0").
  using RefusalText = std::function<std::string(const Row& row, const char* text, const std::string& reason)>;
  void refusalText(RefusalText text) { refusalText_ = std::move(text); }

  // The row of that name; std::logic_error when there is none.
  Row& row(const char* name);
  const std::list<Row>& rows() const { return rows_; }
  // Moves row `name` to just after row `after` (help order only).
  void moveAfter(const char* name, const char* after);

  // Parses argv[1..] (argv[0] is the algorithm name), storing each value as it
  // comes; returns the index of the first word that is not an option.
  int parse(int argc, char** argv);
  // The rows as an option table, for help.
  const OptionTable& table();

  // The checks of the whole and real rules, for actions that read numbers
  // inside their own syntax: the value, or std::invalid_argument as above.
  std::int64_t wholeValue(const Row& row, const char* text) const;
  double realValue(const Row& row, const char* text) const;

  const std::string& algo() const { return algo_; }

  // For tests that sweep the options of every algorithm: while set, each
  // parse() hands its table to `inspect` once every value is stored and
  // checked, just before returning; `inspect` may throw to stop the caller
  // there. Null clears it. Not for use while another thread parses.
  static void setInspector(std::function<void(const OptionRows&)> inspect);

 private:
  // The row of that name; std::logic_error when there is none.
  std::list<Row>::iterator find(const char* name);
  Row& add(const char* name, int hasArg, Rule rule, Target target, const char* help);
  void apply(Row& row, const char* text);
  void checkOrder();
  [[noreturn]] void refuseText(const Row& row, const char* text) const;
  [[noreturn]] void refuseNumber(const Row& row, const char* text, const std::string& reason) const;

  std::string algo_;
  std::list<Row> rows_;
  std::unique_ptr<OptionTable> table_;  // built from the rows when first needed
  std::function<void()> onUnknown_;
  std::vector<std::pair<const char*, const char*>> ordered_;
  bool prefixedWhole_ = false;
  RefusalText refusalText_;
};
