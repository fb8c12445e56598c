// Tranche.cpp: tranche selection by truth sensitivity and the tranche file.
#include "algo/varcal/Tranche.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "algo/varcal/VariantDatum.h"
#include "base/ErrorFormatCatalog.h"
#include "base/OutputStream.h"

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

// Numbers as scanf reads them: leading blanks, then the whole field.
bool wholeNumber(const std::string& field, std::int32_t& out) {
  const char* p = field.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  if (end == p || *end != '\0') return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool realNumber(const std::string& field, double& out, bool last) {
  const char* p = field.c_str();
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  if (end == p || (!last && *end != '\0')) return false;
  out = v;
  return true;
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
  // A failed write shows in the stream's state; fclose alone would not say.
  const bool writeFailed = std::fflush(f) != 0 || std::ferror(f) != 0;
  const int writeError = errno;
  if (std::fclose(f) != 0) failedClose(path, errno);
  if (writeFailed) failedClose(path, writeError != 0 ? writeError : EIO);
}

TrancheList readTranchesFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) cannotOpen(path);
  TrancheList tranches;
  for (std::string line; std::getline(in, line);) {
    // A line that is only its newline is not skipped: a blank line is an error.
    if (!line.empty() && (line[0] == '\0' || line[0] == '#' || line.compare(0, 22, "targetTruthSensitivity") == 0))
      continue;
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (fields.size() < 10) {
      const std::size_t comma = line.find(',', from);
      if (comma == std::string::npos) break;
      fields.push_back(line.substr(from, comma - from));
      from = comma + 1;
    }
    fields.push_back(line.substr(from));
    double level = 0, knownTiTv = 0, novelTiTv = 0, minLod = 0, sensitivity = 0;
    std::int32_t numKnown = 0, numNovel = 0, accessible = 0, callsAtTruth = 0;
    const bool ok = fields.size() == 11 && realNumber(fields[0], level, false) &&
                    wholeNumber(fields[1], numKnown) && wholeNumber(fields[2], numNovel) &&
                    realNumber(fields[3], knownTiTv, false) && realNumber(fields[4], novelTiTv, false) &&
                    realNumber(fields[5], minLod, false) && !fields[6].empty() && !fields[7].empty() &&
                    wholeNumber(fields[8], accessible) && wholeNumber(fields[9], callsAtTruth) &&
                    realNumber(fields[10], sensitivity, true);
    if (!ok) throw std::invalid_argument("Unsupported tranche file " + path);
    int model = 0;
    for (int i = 1; i <= 3; ++i)
      if (strcasecmp(fields[7].c_str(), variantTypeName(i).c_str()) == 0) model = i;
    if (model == 0) throw std::invalid_argument("Unsupported model=" + fields[7] + " in tranche file " + path);
    tranches.push_back(std::make_unique<Tranche>(numKnown, numNovel, accessible, callsAtTruth, model, level, minLod,
                                                 knownTiTv, novelTiTv, fields[6]));
  }
  if (in.bad()) throw std::runtime_error("Failed to read from file " + path + ": " + std::strerror(errno));
  std::stable_sort(tranches.begin(), tranches.end(), [](const auto& a, const auto& b) {
    return a->targetTruthSensitivity > b->targetTruthSensitivity;
  });
  return tranches;
}

}  // namespace varcal
