// Tranche.cpp: tranche selection by truth sensitivity and the tranche file.
#include "algo/varcal/Tranche.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "algo/varcal/VariantDatum.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/text/FieldParse.h"
#include "readdata/vcf/VcfRecordCheck.h"

namespace varcal {

std::string variantTypeName(int index) {
  static const char* const kNames[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};
  return index >= 0 && index <= 4 ? kNames[index] : "";
}

Tranche::Tranche(std::int32_t numKnown, std::int32_t numNovel, std::int32_t accessibleTruthSites,
                 std::int32_t callsAtTruthSites, std::int32_t model, double targetTruthSensitivity,
                 double minVQSLod, double knownTiTv, double novelTiTv, std::string name)
    : name(std::move(name)),
      targetTruthSensitivity(targetTruthSensitivity),
      minVQSLod(minVQSLod),
      knownTiTv(knownTiTv),
      novelTiTv(novelTiTv),
      numKnown(numKnown),
      numNovel(numNovel),
      model(model),
      accessibleTruthSites(accessibleTruthSites),
      callsAtTruthSites(callsAtTruthSites) {
  if (!(targetTruthSensitivity >= 0 && targetTruthSensitivity <= 100)) {
    char text[64];
    std::snprintf(text, sizeof text, "Target false discovery rate(FDS) is unreasonable %f", targetTruthSensitivity);
    throw std::invalid_argument(text);
  }
}

double Tranche::truthSensitivity() const {
  return accessibleTruthSites > 0 ? static_cast<double>(callsAtTruthSites) / accessibleTruthSites : 0.0;
}

TrancheList computeTranches(const std::vector<VariantDatum*>& data, const std::vector<double>& levels, int model) {
  // Sorted by score with the scores beside the pointers: millions of
  // comparisons that chase pointers cost most of the step.
  std::vector<std::pair<double, const VariantDatum*>> keyed;
  keyed.reserve(data.size());
  for (const VariantDatum* d : data) keyed.emplace_back(d->lod, d);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const VariantDatum*> sorted;
  sorted.reserve(keyed.size());
  for (const auto& k : keyed) sorted.push_back(k.second);
  keyed = {};
  const std::size_t n = sorted.size();
  std::int32_t numTruthSites = 0;
  for (const VariantDatum* d : sorted) numTruthSites += d->atTruthSite;
  // running[i]: one minus the share of truth sites scored at index i or above;
  // it never decreases with i.
  std::vector<double> running(n, 0.0);
  std::int32_t counter = 0;
  for (std::size_t i = n; i-- > 0;) {
    counter += sorted[i]->atTruthSite;
    running[i] = 1.0 - static_cast<double>(counter) / numTruthSites;
  }
  std::vector<double> sortedLevels = levels;
  std::sort(sortedLevels.begin(), sortedLevels.end());

  TrancheList tranches;
  for (double level : sortedLevels) {
    const double threshold = 1.0 - level / 100.0;
    std::size_t first = 0;
    while (first < n && !(running[first] >= threshold)) ++first;
    if (first == n) continue;
    const double minLod = sorted[first]->lod;
    std::int32_t numKnown = 0, numNovel = 0, knownTi = 0, knownTv = 0, novelTi = 0, novelTv = 0;
    std::int32_t accessible = 0, callsAtTruth = 0;
    for (const VariantDatum* d : sorted) {
      accessible += d->atTruthSite;
      if (!(d->lod >= minLod)) continue;
      if (d->isKnown) {
        ++numKnown;
        if (d->isSNP) (d->isTransition ? knownTi : knownTv) += 1;
      } else {
        // Novel calls count whatever their type: a novel indel is a transversion here.
        ++numNovel;
        (d->isTransition ? novelTi : novelTv) += 1;
      }
      callsAtTruth += d->atTruthSite;
    }
    const double knownTiTv = knownTv > 0 ? static_cast<double>(knownTi) / knownTv : 0.0;
    const double novelTiTv = novelTv > 0 ? static_cast<double>(novelTi) / novelTv : 0.0;
    tranches.push_back(std::make_unique<Tranche>(numKnown, numNovel, accessible, callsAtTruth, model, level, minLod,
                                                 knownTiTv, novelTiTv, "anonymous"));
  }
  return tranches;
}

namespace {

[[noreturn]] void cannotOpen(const std::string& path) {
  throw std::invalid_argument("cannot open file " + path + ", " + std::strerror(errno));
}

[[noreturn]] void failedClose(const std::string& path, int error) {
  std::string text = std::string("Error: VarCal: Failed to close file ") + path + ": " + std::strerror(error);
  KESTROVA_REGISTER_ERROR_FORMAT("%s: Failed to close file %s: %s\n");
  throw std::runtime_error(text);
}

// A tranche file's field refusals keep the one message of a file that is no
// tranche file, and say after it which line and field are wrong.
[[noreturn]] void unsupported(const std::string& path, const std::string& why) {
  throw std::invalid_argument("Unsupported tranche file " + path + ": " + why);
}

}  // namespace

void writeTranchesFile(const TrancheList& tranches, const std::string& path) {
  std::FILE* f = openOutputStream(path);
  if (!f) cannotOpen(path);
  std::vector<const Tranche*> sorted;
  for (const auto& t : tranches) sorted.push_back(t.get());
  std::stable_sort(sorted.begin(), sorted.end(), [](const Tranche* a, const Tranche* b) {
    return a->targetTruthSensitivity < b->targetTruthSensitivity;
  });
  std::fputs("# Variant quality score tranches file\n", f);
  std::fprintf(f, "# Version number %d\n", 5);
  std::fputs(
      "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
      "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n",
      f);
  double previous = 0.0;
  for (const Tranche* t : sorted) {
    const std::string model = variantTypeName(t->model & 3);
    std::fprintf(f, "%.2f,%d,%d,%.4f,%.4f,%.4f,VQSRTranche%s%.2fto%.2f,%s,%d,%d,%.4f\n", t->targetTruthSensitivity,
                 t->numKnown, t->numNovel, t->knownTiTv, t->novelTiTv, t->minVQSLod, model.c_str(), previous,
                 t->targetTruthSensitivity, model.c_str(), t->accessibleTruthSites, t->callsAtTruthSites,
                 t->truthSensitivity());
    previous = t->targetTruthSensitivity;
  }
  // The stream names the first of its writes that failed.
  if (const int error = closeOutputStream(f)) failedClose(path, error);
}

TrancheList readTranchesFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) cannotOpen(path);
  TrancheList tranches;
  long long number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // A line that is only its newline is not skipped: a blank line is an error.
    if (!line.empty() && (line[0] == '\0' || line[0] == '#' || line.compare(0, 22, "targetTruthSensitivity") == 0))
      continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string place = "line " + std::to_string(number);
    std::vector<std::string_view> fields;
    const std::string_view text(line);
    // The file's reader takes ten fields up to their commas and a number from
    // the rest of the line, whatever follows it there (the sensitivity is not
    // kept, as the counts beside it give it).
    for (std::size_t from = 0;;) {
      const std::size_t comma = fields.size() == 10 ? std::string_view::npos : text.find(',', from);
      fields.push_back(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    if (fields.size() != 11)
      unsupported(path, place + " has " + std::to_string(fields.size()) +
                            (fields.size() == 1 ? " comma-separated field" : " comma-separated fields") +
                            ", not the 11 of targetTruthSensitivity,...,truthSensitivity");
    // A number may follow blanks, as the reader skips them.
    auto number = [](std::string_view field) {
      const std::size_t first = field.find_first_not_of(" \t\n\v\f\r");
      return first == std::string_view::npos ? field.substr(field.size()) : field.substr(first);
    };
    for (std::size_t i : {0, 1, 2, 3, 4, 5, 8, 9, 10}) fields[i] = number(fields[i]);
    double level = 0, knownTiTv = 0, novelTiTv = 0, minLod = 0;
    std::int32_t numKnown = 0, numNovel = 0, accessible = 0, callsAtTruth = 0;
    // Each field whole: counts are whole numbers of 32 bits, the Ti/Tv ratios
    // and the sensitivity finite and not negative, the level and the
    // threshold finite numbers (the level's range is the tranche's own check).
    try {
      requirePlainLine(text, place);
      level = fieldReal(fields[0], -DBL_MAX, DBL_MAX, place, "targetTruthSensitivity");
      numKnown = static_cast<std::int32_t>(fieldInteger(fields[1], 0, INT32_MAX, place, "numKnown"));
      numNovel = static_cast<std::int32_t>(fieldInteger(fields[2], 0, INT32_MAX, place, "numNovel"));
      knownTiTv = fieldReal(fields[3], 0, DBL_MAX, place, "knownTiTv");
      novelTiTv = fieldReal(fields[4], 0, DBL_MAX, place, "novelTiTv");
      minLod = fieldReal(fields[5], -DBL_MAX, DBL_MAX, place, "minVQSLod");
      accessible = static_cast<std::int32_t>(fieldInteger(fields[8], 0, INT32_MAX, place, "accessibleTruthSites"));
      callsAtTruth = static_cast<std::int32_t>(fieldInteger(fields[9], 0, accessible, place, "callsAtTruthSites"));
      const std::string rest(fields[10]);
      char* end = nullptr;
      std::strtod(rest.c_str(), &end);
      if (end == rest.c_str())
        throw std::runtime_error(place + ": truthSensitivity " + quotedField(fields[10]) + " is not a number");
    } catch (const std::runtime_error& e) {
      unsupported(path, e.what());
    }
    // The filter name becomes a FILTER value and the ID of a ##FILTER line of
    // the output, with "+" after it for the calls below every tranche; scanf
    // took at most 255 characters of it and 63 of the model.
    const std::string_view filterName = fields[6];
    if (const std::string why = vcfFilterIdFault(filterName); !why.empty())
      unsupported(path, place + ": the filterName " + quotedField(filterName) + " " + why);
    if (filterName.size() > 255)
      unsupported(path, place + ": the filterName is " + std::to_string(filterName.size()) +
                            " characters long, more than 255");
    const std::string model(fields[7]);
    int index = 0;
    for (int i = 1; i <= 3; ++i)
      if (strcasecmp(model.c_str(), variantTypeName(i).c_str()) == 0) index = i;
    if (index == 0 || model.size() > 63)
      throw std::invalid_argument("Unsupported model=" + model + " in tranche file " + path + ": " + place);
    try {
      tranches.push_back(std::make_unique<Tranche>(numKnown, numNovel, accessible, callsAtTruth, index, level, minLod,
                                                   knownTiTv, novelTiTv, std::string(filterName)));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string(e.what()) + " (tranche file " + path + " " + place + ")");
    }
  }
  if (in.bad()) throw std::runtime_error("Failed to read from file " + path + ": " + std::strerror(errno));
  std::stable_sort(tranches.begin(), tranches.end(), [](const auto& a, const auto& b) {
    return a->targetTruthSensitivity > b->targetTruthSensitivity;
  });
  return tranches;
}

}  // namespace varcal
