// RecalRecord.cpp: what a recalibration VCF's records and an input's own
// VQSLOD must hold for ApplyVarCal to score calls with them.
#include "algo/varcal/RecalRecord.h"

#include <cfloat>
#include <stdexcept>
#include <string_view>

#include "base/text/FieldParse.h"

namespace varcal {

namespace {

// The INFO items of an event with key `key` ("" for a flag's value), each
// handed to `visit` until it returns a fault.
template <class Visit>
std::string eachInfoValue(const VCFCache::Event& e, std::string_view key, Visit visit) {
  const std::string_view info(e.line + e.infoOffset);
  for (std::size_t at = 0; at <= info.size();) {
    std::size_t semicolon = info.find(';', at);
    if (semicolon == std::string_view::npos) semicolon = info.size();
    const std::string_view item = info.substr(at, semicolon - at);
    if (item.size() >= key.size() && item.compare(0, key.size(), key) == 0 &&
        (item.size() == key.size() || item[key.size()] == '=')) {
      std::string fault = visit(item.size() == key.size() ? std::string_view() : item.substr(key.size() + 1),
                                item.size() > key.size());
      if (!fault.empty()) return fault;
    }
    at = semicolon + 1;
  }
  return "";
}

// The fault of a VQSLOD value, or "".
std::string scoreFault(std::string_view value, bool hasValue) {
  if (!hasValue) return "INFO VQSLOD has no value";
  try {
    (void)fieldReal(value, -DBL_MAX, DBL_MAX, "INFO VQSLOD", "value");
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

std::string recalRecordFault(const VCFCache::Event& e) {
  bool end = false, score = false;
  (void)eachInfoValue(e, "END", [&](std::string_view, bool hasValue) {
    end = end || hasValue;
    return std::string();
  });
  const std::string fault = eachInfoValue(e, "VQSLOD", [&](std::string_view value, bool hasValue) {
    score = true;
    return scoreFault(value, hasValue);
  });
  if (!fault.empty()) return fault;
  if (!end) return "a recalibration record has no INFO END (VarCal writes END and VQSLOD on every one)";
  if (!score) return "a recalibration record has no INFO VQSLOD (VarCal writes END and VQSLOD on every one)";
  return "";
}

std::string inputScoreFault(const VCFCache::Event& e) { return eachInfoValue(e, "VQSLOD", scoreFault); }

}  // namespace varcal
