// SparseEvents.cpp: the count-before index over a window's sites and the
// population-frequency and genotype parsers of contamination site selection.
#include "algo/metrics/contamination/SparseEvents.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "base/text/FieldParse.h"

SparseEvents::SparseEvents(std::uint32_t first, std::uint32_t end, const std::vector<std::uint32_t>& positions)
    : first_(first), end_(end), before_(static_cast<std::size_t>(end - first) + 1, 0) {
  for (std::uint32_t p : positions)
    if (p >= first && p < end) {
      positions_.push_back(p);
      before_[p - first + 1] = 1;
    }
  for (std::size_t k = 1; k < before_.size(); ++k) before_[k] += before_[k - 1];
  for (std::size_t i = 0; i < positions_.size(); ++i)
    if (before_[positions_[i] - first] != i) throw std::runtime_error("assertion fail");
  if (before_.back() != positions_.size()) throw std::runtime_error("assertion fail");
}

std::uint64_t SparseEvents::getEventCntBefore(std::uint32_t p) const {
  if (p < first_ || p > end_) throw std::out_of_range("in SparseEvents::getEventCntBefore");
  return before_[p - first_];
}

bool parsePopulationFrequency(const std::string& info, const std::string& name, PopulationFrequency& out) {
  if (name.empty()) return false;
  std::size_t at = info.find(name);
  if (at == std::string::npos) return false;
  std::size_t open;
  for (;;) {
    open = info.find('{', at);
    if (open == std::string::npos) return false;
    if (open == at + name.size() + 1) break;
    // A mention of the name that does not open an entry (another key, or a
    // longer population name): look again right after it, so that an entry
    // that follows is still found.
    at = info.find(name, at + 1);
    if (at == std::string::npos) return false;
  }
  const std::size_t close = info.find('}', open + 1);
  if (close == std::string::npos) return false;
  const std::size_t comma = info.find(',', open + 1);
  if (comma == std::string::npos || comma >= close) return false;
  const std::size_t equals = info.find('=', open + 1);
  if (equals == std::string::npos || equals >= comma) return false;
  out.minor = info[open + 1];
  out.major = info[comma + 1];
  // A frequency that is no number from 0 to 1 is refused, never read as 0.
  double f = fieldReal(std::string_view(info).substr(equals + 1, comma - equals - 1), 0, 1, name, "frequency");
  if (f > 0.5) {
    std::swap(out.minor, out.major);
    f = 1 - f;
  }
  out.minorFrequency = f;
  return true;
}

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    fields.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return fields;
    start = at + 1;
  }
}

}  // namespace

bool isHomVariant(const std::string& format, const std::string& samples, int index) {
  const std::vector<std::string> keys = split(format, ':');
  std::size_t g = 0;
  while (g < keys.size() && keys[g] != "GT") ++g;
  if (g == keys.size()) return false;
  const std::vector<std::string> columns = split(samples, '\t');
  if (index < 0) index = 0;
  if (static_cast<std::size_t>(index) >= columns.size()) return false;
  const std::vector<std::string> values = split(columns[index], ':');
  // Phasing says nothing about the alleles: a phased call is as homozygous.
  return values.size() > g && (values[g] == "1/1" || values[g] == "1|1");
}
