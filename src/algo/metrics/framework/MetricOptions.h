// MetricOptions.h: option rows the metric algorithms read alike.
#pragma once
#include <stdexcept>
#include <string>

#include "algo/OptionRows.h"

// "true" or "false" exactly; otherwise std::invalid_argument
// "<algo>: set true or false for argument <option>".
inline bool parseTrueFalse(const std::string& algo, const char* option, const char* value) {
  const std::string v = value ? value : "";
  if (v == "true") return true;
  if (v == "false") return false;
  throw std::invalid_argument(algo + ": set true or false for argument " + option);
}

// A row whose value parseTrueFalse reads into `target`. A word row would take
// any case; these options have only ever taken the two lower-case words.
inline OptionRows::Row& trueFalseRow(OptionRows& rows, const char* name, bool* target, const char* help) {
  return rows.action(
      name, [&rows, name, target](const char* text) { *target = parseTrueFalse(rows.algo(), name, text); }, help);
}

// AlignmentStat, GCBias and HsMetricAlgo have always reported a word that
// getopt_long refused as "<algo>: invalid option ?", after getopt's own '?'.
inline void refuseUnknownAsInvalidOption(OptionRows& rows) {
  rows.onUnknown([&rows] { throw std::invalid_argument(rows.algo() + ": invalid option ?"); });
}
