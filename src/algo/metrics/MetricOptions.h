// MetricOptions.h: option values the metric algorithms parse alike.
#pragma once
#include <stdexcept>
#include <string>

// "true" or "false" exactly; otherwise std::invalid_argument
// "<algo>: set true or false for argument <option>".
inline bool parseTrueFalse(const std::string& algo, const char* option, const char* value) {
  const std::string v = value ? value : "";
  if (v == "true") return true;
  if (v == "false") return false;
  throw std::invalid_argument(algo + ": set true or false for argument " + option);
}
