// VariantDatum.cpp: allele classes and the filling of a datum from a data line.
#include "algo/varcal/VariantDatum.h"

#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "base/FieldParse.h"

namespace varcal {

int classifyAlleles(const char* ref, const char* alt, int* count) {
  const std::size_t refLen = std::strlen(ref);
  int bits = 0, n = 0;
  for (const char* p = alt;; ++n) {
    const char* end = std::strchr(p, ',');
    const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (len > 0 && !(len == refLen && std::strncmp(p, ref, len) == 0)) {
      if (len == refLen)
        bits |= len == 1 ? kTypeSnp : kTypeMnp;
      else
        bits |= kTypeIndel;
    }
    if (!end) {
      ++n;
      break;
    }
    p = end + 1;
  }
  if (count) *count = n;
  return bits;
}

double priorLog10Odds(double phred) {
  const double e = std::pow(10.0, -phred / 10.0);
  return std::log10(1.0 - e) - std::log10(e);
}

namespace {

bool isPassText(const char* p, std::size_t len) {
  return len == 0 || (len == 1 && *p == '.') || (len == 4 && strncasecmp(p, "PASS", 4) == 0);
}

// The first number of a value's comma list; NaN for "." or any text that is
// not a finite number up to the comma. An infinite value ("inf", or one
// beyond the range of a double) is as unusable as a missing one: the
// mixtures' covariances would turn singular on it.
double annotationValue(const char* p, std::size_t len) {
  if (len == 0) return std::numeric_limits<double>::quiet_NaN();
  // Most values are short decimals up to the comma: the number strtod reads.
  const char* comma = static_cast<const char*>(std::memchr(p, ',', len));
  double v;
  if (readShortDecimal(std::string_view(p, static_cast<std::size_t>((comma ? comma : p + len) - p)), v)) return v;
  char* end = nullptr;
  v = std::strtod(p, &end);
  if (end == p || end > p + len || (end != p + len && *end != ',') || !std::isfinite(v))
    return std::numeric_limits<double>::quiet_NaN();
  return v;
}

}  // namespace

std::string annotationFault(const VCFCache::Event& event, const std::vector<std::string>& annotations) {
  const std::string_view info(event.line + event.infoOffset);
  for (std::size_t at = 0; at < info.size();) {
    std::size_t end = info.find(';', at);
    if (end == std::string_view::npos) end = info.size();
    const std::string_view item = info.substr(at, end - at);
    at = end + 1;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq + 1 == item.size()) continue;
    const std::string_view key = item.substr(0, eq);
    if (std::find(annotations.begin(), annotations.end(), key) == annotations.end()) continue;
    std::string_view value = item.substr(eq + 1);
    value = value.substr(0, value.find(','));
    // A short decimal is a number: the place of a refusal is made for the others only.
    double number;
    if (value.empty() || value == "." || readShortDecimal(value, number)) continue;
    try {
      (void)fieldReal(value, -DBL_MAX, DBL_MAX, "INFO " + std::string(key), "value", true);
    } catch (const std::runtime_error& e) {
      // A number past a double's range reads as infinite, which is missing
      // here as "inf" is; only text that is no number is refused.
      const std::string why = e.what();
      if (why.find(" is out of range") != std::string::npos) continue;
      return why + " (an annotation of the model)";
    }
  }
  return "";
}

bool fillDatum(const VCFCache::Event& event, VariantDatum& d, const std::vector<std::string>& annotations,
               const ContigNameIndex& contigs, const std::set<std::string>& ignoredFilters) {
  const char* line = event.line;
  const char* ref = line + event.refOffset;
  const char* alt = line + event.altOffset;
  d.start = event.pos;
  d.end = static_cast<std::int32_t>(event.end);
  auto contig = contigs.find(line);
  d.contigIndex = contig == contigs.end() ? -1 : contig->second;
  d.isSNP = d.variantType == kTypeSnp && d.altCount == 1;
  if (d.isSNP) {
    const int diff = std::abs(static_cast<int>(static_cast<unsigned char>(alt[0])) -
                              static_cast<int>(static_cast<unsigned char>(ref[0])));
    d.isTransition = diff == 6 || diff == 17;
  }
  const char* qual = line + event.qualOffset;
  if (std::strcmp(qual, ".") == 0)
    d.originalQual = 0.0;
  else if (!readShortDecimal(qual, d.originalQual))
    d.originalQual = std::atof(qual);

  for (const char* p = line + event.filterOffset;;) {
    const char* end = std::strchr(p, ';');
    const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (!isPassText(p, len) && ignoredFilters.count(std::string(p, len)) == 0) return false;
    if (!end) break;
    p = end + 1;
  }

  const std::size_t n = annotations.size();
  d.annotations.assign(n, std::numeric_limits<double>::quiet_NaN());
  // A key given twice keeps its last value, as the INFO map reads it.
  for (const char* p = line + event.infoOffset; *p != '\0';) {
    const char* end = std::strchr(p, ';');
    const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    const char* eq = static_cast<const char*>(std::memchr(p, '=', len));
    const std::size_t keyLen = eq ? static_cast<std::size_t>(eq - p) : len;
    for (std::size_t j = 0; j < n; ++j) {
      const std::string& name = annotations[j];
      if (name.size() != keyLen || std::memcmp(name.data(), p, keyLen) != 0) continue;
      d.annotations[j] = eq ? annotationValue(eq + 1, len - keyLen - 1)
                            : std::numeric_limits<double>::quiet_NaN();
    }
    if (!end) break;
    p = end + 1;
  }
  return true;
}

}  // namespace varcal
