// OptionTable.cpp: building the getopt_long arrays and laying out option help.
#include "algo/OptionTable.h"

#include <getopt.h>

#include <cstdarg>
#include <cstring>

// Option help text starts at this column; lines end by this width.
static constexpr int kHelpColumn = 24;
static constexpr int kHelpWidth = 80;

// Prints one line of help text (no newline inside) from kHelpColumn, broken
// between words so that no line passes kHelpWidth; a single word longer than
// the room stays whole.
static void printWrapped(std::FILE* out, const char* text, int length) {
  constexpr int kRoom = kHelpWidth - kHelpColumn;
  for (;;) {
    while (length > kRoom) {
      int cut = kRoom;
      while (cut > 0 && text[cut] != ' ')
        --cut;
      if (cut == 0)
        break;
      std::fprintf(out, "%.*s\n%*s", cut, text, kHelpColumn, "");
      text += cut + 1;
      length -= cut + 1;
    }
    if (length <= kRoom)
      break;
    // A word wider than the room: printed whole, the rest wraps after it.
    const char* space = static_cast<const char*>(std::memchr(text, ' ', static_cast<std::size_t>(length)));
    if (!space)
      break;
    const int word = static_cast<int>(space - text);
    std::fprintf(out, "%.*s\n%*s", word, text, kHelpColumn, "");
    text += word + 1;
    length -= word + 1;
  }
  std::fprintf(out, "%.*s\n", length, text);
}

OptionTable::OptionTable() = default;

OptionTable::OptionTable(const struct option* longOptions) {
  for (; longOptions && longOptions->name; ++longOptions)
    specs_.push_back({longOptions->name, longOptions->has_arg, longOptions->val, nullptr});
}

OptionTable::~OptionTable() = default;

void OptionTable::add(const OptionSpec* specs) {
  for (; specs && specs->name; ++specs)
    specs_.push_back(*specs);
  invalidate();
}

void OptionTable::add(const OptionSpec& spec) {
  specs_.push_back(spec);
  invalidate();
}

void OptionTable::invalidate() {
  longOptions_.reset();
  shortOptions_.clear();
}

int OptionTable::parse(int argc, char** argv, int* index) {
  if (!longOptions_) {
    longOptions_ = std::make_unique<struct option[]>(specs_.size() + 1);
    for (std::size_t i = 0; i < specs_.size(); ++i) {
      const OptionSpec& spec = specs_[i];
      if (spec.shortOption) {
        shortOptions_ += static_cast<char>(spec.shortOption);
        if (spec.hasArg == required_argument)
          shortOptions_ += ":";
        else if (spec.hasArg == optional_argument)
          shortOptions_ += "::";
      }
      longOptions_[i] = {spec.name, spec.hasArg, nullptr, spec.shortOption};
    }
    longOptions_[specs_.size()] = {nullptr, 0, nullptr, 0};
    // 0 rather than 1: glibc then re-initialises its whole scan state, which
    // also drops a half-read option cluster left by a previous table.
    optind = 0;
  }
  int c = getopt_long(argc, argv, shortOptions_.c_str(), longOptions_.get(), index);
  // getopt_long sets the index only for the long form; find the record of a
  // short letter too, so that callers can always look at specs()[*index].
  if (c > 0 && c != '?') {
    for (std::size_t i = 0; i < specs_.size(); ++i)
      if (specs_[i].shortOption == c) {
        *index = static_cast<int>(i);
        break;
      }
  }
  return c;
}

void OptionTable::printHelp(std::FILE* out, const char* heading, ...) const {
  if (specs_.empty())
    return;
  if (heading) {
    va_list args;
    va_start(args, heading);
    std::vfprintf(out, heading, args);
    va_end(args);
  }
  for (const OptionSpec& spec : specs_) {
    if (!spec.help)
      continue;
    int column = spec.shortOption ? std::fprintf(out, "  -%c, --%s", spec.shortOption, spec.name)
                                  : std::fprintf(out, "      --%s", spec.name);
    if (column > kHelpColumn - 1) {
      std::fputc('\n', out);
      column = 0;
    }
    std::fprintf(out, "%*s", kHelpColumn - column, "");
    const char* line = spec.help;
    for (;;) {
      const char* newline = std::strchr(line, '\n');
      int length = newline ? static_cast<int>(newline - line) : static_cast<int>(std::strlen(line));
      printWrapped(out, line, length);
      if (!newline)
        break;
      line = newline + 1;
      std::fprintf(out, "%*s", kHelpColumn, "");
    }
  }
}
