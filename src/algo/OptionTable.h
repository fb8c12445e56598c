// OptionTable.h: a list of long options that both drives getopt_long and
// prints the option help, for the driver and every algorithm.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct option;

// Static arrays of these end with a record whose name is null.
struct OptionSpec {
  const char* name;   // long name without the leading "--"
  int hasArg;         // 0 none, 1 required, 2 optional (getopt_long's values)
  int shortOption;    // the short letter, or 0
  const char* help;   // null hides the option from the help; "\n" continues it
};

// getopt_long keeps process-wide state (optind, optarg), so tables are parsed
// one at a time, on one thread.
class OptionTable {
 public:
  OptionTable();
  // From a getopt_long array ended by a null name: val becomes the short
  // option, and every option is hidden.
  explicit OptionTable(const struct option* longOptions);
  ~OptionTable();
  OptionTable(const OptionTable&) = delete;
  OptionTable& operator=(const OptionTable&) = delete;

  // Appends every record before the terminator; the next parse rebuilds the
  // getopt arrays and restarts at argv[1].
  void add(const OptionSpec* specs);
  void add(const OptionSpec& spec);
  void invalidate();

  // One getopt_long step: -1 at the end of the options, '?' for an option the
  // parser rejected (it has printed why), otherwise the short letter or 0 for
  // a long-only option, with *index set to the option's position in specs().
  int parse(int argc, char** argv, int* index);

  // Prints the heading (printf format, may be null) and one entry per option
  // that has help, help text starting at column 24. Prints nothing at all for
  // an empty table.
  void printHelp(std::FILE* out, const char* heading, ...) const
      __attribute__((format(printf, 3, 4)));

  const std::vector<OptionSpec>& specs() const { return specs_; }

 private:
  std::vector<OptionSpec> specs_;
  std::string shortOptions_;
  std::unique_ptr<struct option[]> longOptions_;  // built on first parse
};
