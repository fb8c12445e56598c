// QCalTableWriter.cpp: the text table: arguments, quantization map and the
// three tables of rows by read group, by quality, and by context and cycle.
#include "algo/qcal/QCalTableWriter.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/FailedOutput.h"
#include "algo/qcal/PartialQCalTable.h"
#include "algo/qcal/QualCovariates.h"
#include "algo/qcal/QualQuantizer.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/StringFormat.h"
#include "readdata/stream/IOHandle.h"

namespace {

// Turns the in-memory counts into the five-table text file that readQCalTable parses, or hands a
// partial table to writePartialQCalTable. A first pass over the quality cells fills in their
// empirical qualities, a histogram of them and each section's mean reported quality; the
// quantization map comes from that histogram. A second pass formats the rows into three RowSinks,
// whose row counts then go into the table headers. The whole file is assembled in one string
// before the output is opened.
constexpr char kTablePrefix[] = "#:KESTROVA_QCAL_TABLE";

// "QualCal_print_max_error": the largest error count of any cell, for sizing
// the fixed-point error fields.
void printMaxError(const AlignQualBase& table) {
  // Set to any value, even an empty one, the variable turns the report on.
  if (!std::getenv("QualCal_print_max_error")) return;
  std::uint64_t most = 0;
  for (const auto& block : table.counts)
    if (block)
      for (std::int32_t c = 0; c < table.cellsPerReadGroup; ++c)
        most = std::max(most, block[c].errors);
  // The fraction is cut off before the bits are counted: a largest count of 5.75 errors prints as
  // 5, which takes 3 bits.
  long maxError = static_cast<long>(static_cast<double>(most) * kErrorUnit);
  int bits = 0;
  for (long v = maxError; v > 0; v >>= 1) ++bits;
  std::fprintf(stderr, "maxError = %ld, %d bits\n", maxError, bits);
}

// The Phred value of a quality key of `event`.
int phredOf(int event, int key) { return event == kMismatch ? key : key - 33; }

// One table's rows: formatted once, then written once per read-group ID of the
// slot's key, each copy preceded by the ID.
class RowSink {
 public:
  // Keeps only a reference, so the table must outlive the sink.
  explicit RowSink(const AlignQualBase& table) : table_(table) {}
  void add(std::int32_t slot, const std::string& rest) {
    const std::string& key = table_.readGroups[static_cast<std::size_t>(slot)].key;
    auto aliases = table_.readGroupAliases.find(key);
    // Without aliases the slot's key itself serves as the read-group ID.
    if (aliases == table_.readGroupAliases.end() || aliases->second.empty()) {
      append(key, rest);
      return;
    }
    for (const std::string& id : aliases->second) append(id, rest);
  }
  const std::string& text() const { return text_; }
  std::size_t rows() const { return rows_; }

 private:
  void append(const std::string& id, const std::string& rest) {
    text_ += id;
    text_ += rest;
    // Counted per copy written, not per add call: a slot with two aliases gives two rows. The
    // header must state this number, since the reader reads exactly that many rows and then
    // expects an empty line.
    ++rows_;
  }
  const AlignQualBase& table_;
  std::string text_;
  std::size_t rows_ = 0;
};

std::string argumentsTable(const AlignQualBase& table) {
  const QCalArguments& a = table.args;
  // The reader skips a "null" value and leaves its argument as it was.
  auto text = [](const std::string& s) { return s.empty() ? std::string("null") : s; };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  // Written as a signed byte, so 255 comes out as -1 and 45 as 45; the reader casts either back to
  // the same byte.
  auto byte = [](std::uint8_t b) { return std::to_string(static_cast<std::int8_t>(b)); };
  // The header below states 17 rows as a literal, so adding or removing an entry here means
  // changing that number too.
  const std::pair<const char*, std::string> rows[] = {
      {"binary_tag_name", text(a.binary_tag_name)},
      {"covariate", "ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate"},
      {"default_platform", text(a.default_platform)},
      {"deletions_default_quality", byte(a.deletions_default_quality)},
      {"force_platform", text(a.force_platform)},
      {"indels_context_size", std::to_string(a.indels_context_size)},
      {"insertions_default_quality", byte(a.insertions_default_quality)},
      {"low_quality_tail", byte(a.low_quality_tail)},
      {"maximum_cycle_value", std::to_string(a.maximum_cycle_value)},
      {"mismatches_context_size", std::to_string(a.mismatches_context_size)},
      {"mismatches_default_quality", byte(a.mismatches_default_quality)},
      {"no_standard_covs", flag(a.no_standard_covs)},
      {"quantizing_levels", std::to_string(a.quantizing_levels)},
      {"recalibration_report", "null"},
      {"run_without_dbsnp", flag(a.run_without_dbsnp)},
      {"solid_nocall_strategy", "THROW_EXCEPTION"},
      {"solid_recal_mode", "SET_Q_ZERO"},
  };
  std::string out = std::string(kTablePrefix) + ":2:17;\n" + kTablePrefix +
                    ":Arguments:Recalibration argument collection values used in this run\n"
                    "Argument\tValue\n";
  for (const auto& [name, value] : rows) out += std::string(name) + "\t" + value + "\n";
  return out + "\n";
}

// Gives the three lines before a table's rows: column and row counts, name and description, column
// titles. The reader compares the counts and the name with what it expects and skips the titles.
std::string header(int columns, std::size_t rows, const char* name, const char* description,
                   const char* columnLine) {
  return formatText("%s:%d:%zu\n%s:%s:%s\n%s\n", kTablePrefix, columns, rows, kTablePrefix, name, description,
                    columnLine);
}

}  // namespace

// Stands in where no quality cell has observations and a mean would divide by zero.
double emptySectionQuality(const AlignQualBase& table) { return table.args.maximum_quality; }

// The table is not const because the first pass stores an empirical quality in each counted
// quality cell. An empty path returns before anything is computed or printed.
void writeQCalTable(AlignQualBase& table, const std::string& path, bool partial,
                    const std::optional<std::string>& description) {
  if (path.empty()) return;
  printMaxError(table);
  if (partial) {
    writePartialQCalTable(table, path, description);
    return;
  }
  const int qmax = table.args.maximum_quality;
  const int slots = table.slotCount();

  // Empirical quality of every quality cell, the histogram of those
  // qualities, and the estimated reported quality of each section.
  std::vector<std::uint64_t> histogram(static_cast<std::size_t>(qmax) + 1, 0);
  std::vector<double> estimated(static_cast<std::size_t>(slots) * 3, 0.0);
  for (std::int32_t s = 0; s < slots; ++s) {
    QCalDataUnit* block = table.counts[static_cast<std::size_t>(s)].get();
    if (!block) continue;
    for (int e = 0; e < 3; ++e) {
      // An event's section starts with its total cell; the quality cells follow it, hence the + 1.
      QCalDataUnit* cells = block + table.eventStart(e) + 1;
      double weighted = 0, total = 0;
      for (int j = 0; j < table.qualityCount; ++j) {
        QCalDataUnit& cell = cells[j];
        if (cell.observations == 0) continue;
        const int q = phredOf(e, j);
        double empirical = cell.computeEmpiricalQuality(qmax, q);
        // The estimate lies between 0 and qmax, so the rounded value fits the qmax + 1 bins: 29.6
        // adds the cell's observations to bin 30.
        histogram[static_cast<std::size_t>(std::lround(empirical))] += cell.observations;
        // Averages error probabilities, not Phred values: 100 bases at 20 and 100 at 30 expect 1.1
        // errors in 200, which gives about 22.6 rather than 25.
        weighted += static_cast<double>(cell.observations) * std::pow(10.0, -q / 10.0);
        total += static_cast<double>(cell.observations);
      }
      estimated[static_cast<std::size_t>(s) * 3 + e] =
          total > 0 ? -10.0 * std::log10(weighted / total) : emptySectionQuality(table);
    }
  }
  // One map serves all read groups and events, as the histogram pools them.
  std::vector<std::uint8_t> quantized =
      quantizeQualities(histogram, table.args.quantizing_levels, table.minCountedQuality, qmax);

  std::string text = std::string(kTablePrefix) + ".V1:5\n" + argumentsTable(table);
  text += header(3, static_cast<std::size_t>(qmax) + 1, "Quantized", "Quality quantization map",
                 "QualityScore\tCount\tQuantizedScore");
  // Qualities with a zero count are written too, to match the row count of qmax + 1.
  for (int q = 0; q <= qmax; ++q)
    text += formatText("%d\t%" PRIu64 "\t%d\n", q, histogram[static_cast<std::size_t>(q)], quantized[q]);
  text += "\n";

  RowSink byGroup(table), byQuality(table), byCovariate(table);
  for (std::int32_t s = 0; s < slots; ++s) {
    QCalDataUnit* block = table.counts[static_cast<std::size_t>(s)].get();
    if (!block) continue;
    for (int e = 0; e < 3; ++e) {
      QCalDataUnit& total = block[table.eventStart(e)];
      if (total.observations == 0) continue;
      const double e0 = estimated[static_cast<std::size_t>(s) * 3 + e];
      // The section's mean reported quality is the prior here, so the first pass must have run.
      double empirical = estimateEmpiricalQuality(total.observations, qmax, e0, total.errorCount());
      byGroup.add(s, formatText("\t%c\t%.4f\t%.4f\t%" PRIu64 "\t%.2f\n", kEventLetters[e], empirical, e0,
                                total.observations, total.errorCount()));
    }
    for (int e = 0; e < 3; ++e) {
      QCalDataUnit* cells = block + table.eventStart(e) + 1;
      for (int j = 0; j < table.qualityCount; ++j) {
        const QCalDataUnit& cell = cells[j];
        if (cell.observations == 0) continue;
        // Prints the value stored by the first pass, which skipped the same empty cells, so the
        // "not computed" -1 does not reach the file.
        byQuality.add(s, formatText("\t%d\t%c\t%.2f\t%" PRIu64 "\t%.2f\n", phredOf(e, j), kEventLetters[e],
                                    cell.empiricalQuality, cell.observations, cell.errorCount()));
      }
    }
  }
  // Every context row of every slot, then every cycle row.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int32_t s = 0; s < slots; ++s) {
      QCalDataUnit* block = table.counts[static_cast<std::size_t>(s)].get();
      if (!block) continue;
      for (int e = 0; e < 3; ++e) {
        const int k = e == kMismatch ? table.args.mismatches_context_size : table.args.indels_context_size;
        // Two bits per base give 4^k contexts, 16 for k = 2; a cycle limit of 500 gives 1001 cycle
        // values.
        const int values = pass == 0 ? (1 << (2 * k)) : 2 * table.args.maximum_cycle_value + 1;
        for (int j = 0; j < table.qualityCount; ++j) {
          const int q = phredOf(e, j);
          for (int v = 0; v < values; ++v) {
            const QCalDataUnit& cell =
                block[pass == 0 ? table.contextCell(e, j, v) : table.cycleCell(e, j, v)];
            if (cell.observations == 0) continue;
            std::string value;
            if (pass == 0) {
              // The first base sits in the lowest two bits: with k = 2, v = 6 gives 2 and then 1,
              // or "GC".
              for (int t = 0; t < k; ++t) value += "ACGT"[(v >> (2 * t)) & 3];
            } else {
              value = std::to_string(v + table.minCycle);
            }
            // The row's own reported quality is the prior, and the result is not stored in the
            // cell.
            double empirical = estimateEmpiricalQuality(cell.observations, qmax, q, cell.errorCount());
            byCovariate.add(s, formatText("\t%d\t%s\t%s\t%c\t%.2f\t%" PRIu64 "\t%.2f\n", q, value.c_str(),
                                          pass == 0 ? "Context" : "Cycle", kEventLetters[e], empirical,
                                          cell.observations, cell.errorCount()));
          }
        }
      }
    }
  }
  // The reader expects the tables in this order by name, each closed by an empty line, even one
  // without rows.
  text += header(6, byGroup.rows(), "RecalTable0", "",
                 "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors");
  text += byGroup.text() + "\n";
  text += header(6, byQuality.rows(), "RecalTable1", "",
                 "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors");
  text += byQuality.text() + "\n";
  text += header(8, byCovariate.rows(), "RecalTable2", "",
                 "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\t"
                 "Observations\tErrors");
  text += byCovariate.text() + "\n";

  // Opened only now, so an exception while building the text leaves the path untouched.
  std::unique_ptr<IOHandle> out = openIOHandle(path.c_str(), "w");
  if (!out)
    throw std::invalid_argument(formatErrorMessage("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));
  // A short write counts as failure; finishTableOutput takes over the handle along with the
  // outcome.
  const bool ok = out->write(text.data(), text.size()) == static_cast<ssize_t>(text.size());
  finishTableOutput(std::move(out), path, ok);
}
