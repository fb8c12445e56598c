// QCalPlot.cpp: regrouping a table's rows per read group, covariate, value
// and event, and writing one CSV row per group.
#include "algo/qcal/QCalPlot.h"

#include <cinttypes>
#include <cmath>
#include <map>

#include "algo/qcal/ReadQualCal.h"
#include "readdata/stream/IOHandle.h"

const char kQCalPlotHeader[] =
    "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
    "AverageReportedQuality,Accuracy,Recalibration\n";

namespace {

enum Covariate { kContext = 2, kCycle = 3, kQualityScore = 4 };
const char* const kCovariateNames[] = {"", "", "Context", "Cycle", "QualityScore"};
const char* const kEventNames[] = {"Base Substitution", "Base Insertion", "Base Deletion"};

// Read group -> covariate -> value text -> event; every level in ascending
// order, values by bytes (so cycles come out as -1, -10, -100, -2, ...).
using PlotCells = std::map<std::string, std::map<int, std::map<std::string, std::map<int, QCalDataUnit>>>>;

// Adds a row into its cell: counts add up and the reported quality becomes
// the observation-weighted mean of the two error probabilities.
void add(QCalDataUnit& cell, const QCalDataUnit& unit) {
  if (cell.observations == 0) {
    cell.reportedQuality = unit.reportedQuality;
    cell.observations = unit.observations;
    cell.errors = unit.errors;
    return;
  }
  const double n = static_cast<double>(cell.observations), m = static_cast<double>(unit.observations);
  cell.errors += unit.errors;
  cell.observations += unit.observations;
  cell.reportedQuality = -10.0 * std::log10((m * std::pow(10.0, -unit.reportedQuality / 10.0) +
                                             n * std::pow(10.0, -cell.reportedQuality / 10.0)) /
                                            (n + m));
}

}  // namespace

bool writeQCalPlotRows(const ReadQualCal& table, IOHandle& out, const std::string& label) {
  const QCalParsedTable* parsed = table.parsed();
  if (!parsed) return true;
  PlotCells cells;
  for (const auto& [group, events] : parsed->qualityScoreTable)
    for (const auto& [event, keys] : events)
      for (const auto& [key, unit] : keys)
        add(cells[group][kQualityScore][std::to_string(event == 0 ? key : key - 33)][event], unit);
  for (const auto& [group, events] : parsed->contextTable)
    for (const auto& [event, keys] : events)
      for (const auto& [key, values] : keys)
        for (const auto& [value, unit] : values) add(cells[group][kContext][value][event], unit);
  for (const auto& [group, events] : parsed->cycleTable)
    for (const auto& [event, keys] : events)
      for (const auto& [key, values] : keys)
        for (const auto& [value, unit] : values) add(cells[group][kCycle][value][event], unit);

  const int qmax = table.arguments().maximum_quality;
  bool ok = true;
  for (auto& [group, covariates] : cells)
    for (auto& [covariate, values] : covariates)
      for (auto& [value, events] : values)
        for (auto& [event, cell] : events) {
          const double empirical = cell.computeEmpiricalQuality(qmax, cell.reportedQuality);
          ok = out.printf("%s,%s,%s,%s,%" PRIu64 ",%.2f,%.2f,%.2f,%.2f,%s\n", group.c_str(), value.c_str(),
                          kCovariateNames[covariate], kEventNames[event], cell.observations, cell.errorCount(),
                          empirical, cell.reportedQuality, empirical - cell.reportedQuality, label.c_str()) >= 0 &&
               ok;
        }
  return ok;
}
