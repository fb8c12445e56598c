// EvalReport.cpp: the GATKReport v1.1 writer of the evaluation tables.
#include "algo/vareval/EvalReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/vareval/Stratifier.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"

namespace vareval {

namespace {

// Turns the evaluators' counters into text tables, one per evaluator, even when an evaluator has
// no rows to show. The slots form a flat array with the cell index outermost and the evaluator
// index innermost, so one table reads every nEval-th slot. Rows are counted in a first pass and
// printed in a second, because the announced count precedes them in the stream. Write errors are
// gathered from the close at the end, not from the single prints.
void writeTable(std::FILE* out, const ReportLayout& layout, std::size_t e, const std::vector<Slot>& slots) {
  const Evaluator& ev = *layout.evaluators[e];
  const std::size_t nEval = layout.evaluators.size();
  std::size_t cells = 1;
  // Without stratifiers the product stays 1, a single cell for the whole run; an empty value list
  // makes it 0 and leaves the table without rows.
  for (const auto& v : layout.values) cells *= v.size();
  // The table line announces the row count, so count before writing rows.
  int rows = 0;
  // This must pick the same slots as the printing loop below, or the announced count is wrong.
  for (std::size_t c = 0; c < cells; ++c)
    if (slots[c * nEval + e]) rows += ev.rowCount();
  const std::vector<ColumnSpec>& columns = ev.columns();
  // The extra column is the leading one that repeats the table name: 3 stratifiers and 2 value
  // columns announce 6.
  std::fprintf(out, "#:GATKTable:%d:%d:", static_cast<int>(layout.stratifiers.size() + columns.size() + 1), rows);
  // The text "%s:" goes out literally, once for the name column and once per stratifier, hence the
  // <=.
  for (std::size_t s = 0; s <= layout.stratifiers.size(); ++s) std::fputs("%s:", out);
  for (const ColumnSpec& col : columns) std::fprintf(out, "%s:", col.format);
  std::fputs(";\n", out);
  std::fprintf(out, "#:GATKTable:%s:%s\n", ev.name(), ev.description());
  std::fputs(ev.name(), out);
  for (const Stratifier* s : layout.stratifiers) std::fprintf(out, "\t%s", s->name());
  for (const ColumnSpec& col : columns) std::fprintf(out, "\t%s", col.name);
  std::fputc('\n', out);

  std::vector<std::size_t> digit(layout.values.size());
  for (std::size_t c = 0; c < cells; ++c) {
    if (const Slot& slot = slots[c * nEval + e]) {
      std::size_t rest = c;
      // The last stratifier varies fastest, so digits come off from the right: with lists of 2 and
      // 3 values, cell 4 gives 4 % 3 = 1, then 1 % 2 = 1.
      for (std::size_t s = layout.values.size(); s-- > 0;) {
        digit[s] = rest % layout.values[s].size();
        rest /= layout.values[s].size();
      }
      for (int r = 0; r < ev.rowCount(); ++r) {
        std::fputs(ev.name(), out);
        for (std::size_t s = 0; s < digit.size(); ++s) std::fprintf(out, "\t%s", layout.values[s][digit[s]].c_str());
        ev.printRow(out, *slot, r);
        std::fputc('\n', out);
      }
    }
  }
  std::fputc('\n', out);
}

}  // namespace

// The value lists must pair with the stratifiers by index, and slots must hold one entry per cell
// and evaluator.
void writeEvalReport(const std::string& algo, const std::string& path, const ReportLayout& layout,
                     const std::vector<Slot>& slots) {
  std::FILE* out = openOutputStream(path);
  if (!out) {
    // Comes before the exception text is built, while errno still belongs to the failed open.
    std::perror(path.c_str());
    throw std::invalid_argument(algo + ": failed to open output file");
  }
  std::fprintf(out, "#:GATKReport.v1.1:%zu\n", layout.evaluators.size());
  for (std::size_t e = 0; e < layout.evaluators.size(); ++e) writeTable(out, layout, e, slots);
  // A report that lost a table (a full disk) is no result; the stream names
  // the cause of its first failed write.
  if (const int error = closeOutputStream(out))
    throw std::runtime_error(
        formatErrorMessage("%s: Failed to close file %s: %s\n", algo.c_str(), path.c_str(), std::strerror(error)));
}

}  // namespace vareval
