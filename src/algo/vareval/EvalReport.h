// EvalReport.h: writes the evaluation tables as one report in the GATKReport
// v1.1 text-table layout: a file header, then per evaluator a table line, a
// name line, a header row and one row per report row of every slot that
// holds counters, tab-separated and unpadded.
#pragma once
#include <string>
#include <vector>

#include "algo/vareval/Evaluator.h"

namespace vareval {

class Stratifier;

struct ReportLayout {
  std::vector<const Evaluator*> evaluators;
  std::vector<const Stratifier*> stratifiers;
  std::vector<std::vector<std::string>> values;  // one list per stratifier
};

// Slot cell * E + e holds evaluator e's counters of cell `cell` (the first
// stratifier the most significant digit of the cell index) or null. Rows
// come in that cell order. Throws std::invalid_argument "<algo>: failed to
// open output file" (after perror) when `path` cannot be opened, and
// std::runtime_error when a write or the close fails; a report that was not
// written whole does not stay behind as a result of the run.
void writeEvalReport(const std::string& algo, const std::string& path, const ReportLayout& layout,
                     const std::vector<Slot>& slots);

}  // namespace vareval
