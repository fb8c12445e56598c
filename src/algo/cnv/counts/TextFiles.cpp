// TextFiles.cpp: writers and the reader of the copy-number text files.
#include "algo/cnv/counts/TextFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "algo/cnv/counts/CnvFields.h"
#include "algo/cnv/counts/ContigNames.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"
#include "base/text/FieldParse.h"
#include "readdata/stream/LineReader.h"

namespace cnv {

namespace {

// A buffered output file that reports failures in the text writers' words.
class TextOut {
 public:
  explicit TextOut(const std::string& path) : path_(path), file_(openOutputStream(path)) {
    if (file_ == nullptr)
      throw std::runtime_error(formatErrorMessage("%s: Failed to open file %s: %s\n", "CNV",
                                                  path.c_str(), std::strerror(errno)));
  }
  ~TextOut() {
    if (file_ != nullptr) std::fclose(file_);
  }
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  void put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), file_); }
  // The stream names the first of its writes that failed.
  void close() {
    const int error = closeOutputStream(std::exchange(file_, nullptr));
    if (error != 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", "CNV",
                                                  path_.c_str(), std::strerror(error)));
  }

 private:
  std::string path_;
  FILE* file_;
};

// The tab-separated fields of `text`, views into it.
void splitTabs(std::string_view text, std::vector<std::string_view>& fields) {
  fields.clear();
  for (;;) {
    const std::size_t tab = text.find('\t');
    fields.push_back(text.substr(0, tab));
    if (tab == std::string_view::npos) return;
    text.remove_prefix(tab + 1);
  }
}

std::string_view trimmed(std::string_view line) {
  static const char* const kSpace = " \t\r\n\f\v";
  const std::size_t b = line.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  const std::size_t e = line.find_last_not_of(kSpace);
  return line.substr(b, e - b + 1);
}

// The number of lines of a regular file (one more than its newlines), read
// from the start, which it returns to; 0 for anything else (a pipe cannot be
// read twice).
std::size_t lineCount(std::FILE* in) {
  struct stat st;
  if (::fstat(::fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::size_t lines = 1;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    lines += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
  std::rewind(in);
  return lines;
}

std::string rowValues(const Matrix& m, int r) {
  std::string out;
  for (int c = 0; c < m.cols(); ++c) {
    if (c > 0) out += '\t';
    out += formatValue(m.get(r, c));
  }
  return out;
}

}  // namespace

std::string formatValue(double value) {
  char buf[64];
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", value);
  else
    std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

void writeReadCounts(const TargetWeightMatrix& matrix, const std::string& path) {
  TextOut out(path);
  out.put("##fileFormat  = tsv\n##title= Read counts per target and sample\n");
  std::string header = "contig\tstart\tstop\tname";
  for (const std::string& name : matrix.sampleNames()) header += "\t" + name;
  out.put(header + "\n");
  for (int r = 0; r < matrix.rows(); ++r) {
    const NamedInterval& t = matrix.targets()[r];
    out.put(std::string(t.contig) + "\t" + std::to_string(t.start) + "\t" + std::to_string(t.end) +
            "\t" + t.name + "\t" + rowValues(matrix, r) + "\n");
  }
  out.close();
}

void writeMatrixText(const Matrix& matrix, const std::string& path, const std::string& header,
                     const std::vector<std::string>& labels) {
  TextOut out(path);
  if (!header.empty()) out.put(header + "\n");
  for (int r = 0; r < matrix.rows(); ++r) {
    std::string line;
    if (static_cast<std::size_t>(r) < labels.size() && !labels[r].empty()) line = labels[r] + "\t";
    out.put(line + rowValues(matrix, r) + "\n");
  }
  out.close();
}

void writeTargetList(const std::string& path, const std::vector<NamedInterval>& targets) {
  TextOut out(path);
  for (const NamedInterval& t : targets)
    out.put(std::string(t.contig) + "\t" + std::to_string(t.start + 1u) + "\t" +
            std::to_string(t.end) + "\t" + t.name + "\n");
  out.close();
}

void writeValueList(const std::string& path, const std::vector<double>& values) {
  TextOut out(path);
  for (double v : values) out.put(formatValue(v) + "\n");
  out.close();
}

TargetWeightMatrix readTargetWeights(const std::string& path, bool oneBasedStart) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(runFiles().nameOf(path).c_str(), "r"), &std::fclose);
  // A file that cannot be opened has no target lines; the reason goes after.
  if (!in)
    throw std::invalid_argument("Incorrect input target weights file. " + path + ": " + std::strerror(errno));
  std::vector<std::string> samples;
  std::vector<NamedInterval> targets;
  std::vector<std::vector<double>> rows;
  // Sized once from the line count: growing the lists copied every target
  // several times, into fresh pages that each cost a page fault (the
  // tangent-normal file is read before the run starts).
  const std::size_t lineTotal = lineCount(in.get());
  targets.reserve(lineTotal);
  rows.reserve(lineTotal);
  std::vector<std::string_view> fields;
  // Read counts are counts; a tangent-normal file holds log2 ratios, of
  // either sign. Neither writer prints a value that is not finite.
  const double lowest = oneBasedStart ? -std::numeric_limits<double>::max() : 0.0;
  const char* const valueWhat = oneBasedStart ? "the tangent-normal value" : "the read count";
  LineReader lines(in.get());
  while (lines.next()) {
    lines.chomp();
    const std::string_view line(lines.data(), lines.size());
    const std::string place = path + " line " + std::to_string(lines.lineNo());
    requirePlainLine(trimmed(line), place);
    if (!line.empty() && line[0] == '#') continue;
    splitTabs(trimmed(line), fields);
    if (fields[0] == "contig") {
      if (fields.size() < 5) throw std::invalid_argument("Incomplete header in the input file.");
      samples.insert(samples.end(), fields.begin() + 4, fields.end());
      continue;
    }
    if (samples.empty()) throw std::invalid_argument("Ill-constructed input data file.");
    // A blank line carries nothing to lose; a line cut short would drop a
    // target. Fields past the samples' are not read.
    if (fields.size() == 1 && fields[0].empty()) continue;
    if (fields.size() < 4 + samples.size())
      throw std::runtime_error(place + ": " + std::to_string(fields.size()) + " fields where the header names " +
                               std::to_string(samples.size()) + " sample" + (samples.size() == 1 ? "" : "s") +
                               " (contig, start, stop, name and one value per sample)");
    if (fields[0].empty()) throw std::runtime_error(place + ": the contig name is empty");
    if (fields[3].empty()) throw std::runtime_error(place + ": the target name is empty");
    NamedInterval& t = targets.emplace_back();
    t.contig = internContigName(fields[0]);
    t.start = autoBaseField(fields[1], oneBasedStart ? 1 : 0, UINT32_MAX - 1, place, "the start");
    t.end = autoBaseField(fields[2], 1, UINT32_MAX, place, "the stop");
    if (oneBasedStart) t.start -= 1;
    if (t.start >= t.end)
      throw std::runtime_error(place + ": target " + std::string(fields[3]) + " stops at " + std::string(fields[2]) +
                               ", not past its start " + std::string(fields[1]));
    t.name = fields[3];
    std::vector<double>& values = rows.emplace_back(samples.size());
    for (std::size_t s = 0; s < samples.size(); ++s) {
      const std::string what = std::string(valueWhat) + " of sample " + samples[s];
      const double big = std::numeric_limits<double>::max();
      values[s] = fieldReal(fields[4 + s], -big, big, place, what);
      if (values[s] < lowest) throw std::runtime_error(place + ": " + what + " " + std::string(fields[4 + s]) + " is negative");
    }
  }
  if (lines.failed()) throw std::runtime_error(path + ": read failed: " + std::strerror(errno));
  if (rows.empty())
    throw std::invalid_argument("Incorrect input target weights file. " + path +
                                " has no target lines: a header line (contig, start, stop, name, then one column "
                                "per sample) and a line per target");
  // A second header line may have named more samples after earlier rows were
  // read; those rows get zeros for the late columns.
  for (std::vector<double>& r : rows) r.resize(samples.size(), 0.0);
  const int numRows = static_cast<int>(rows.size());
  const int numCols = static_cast<int>(samples.size());
  TargetWeightMatrix matrix(numRows, numCols, std::move(rows));
  matrix.setSampleNames(std::move(samples));
  matrix.setTargets(std::move(targets));
  return matrix;
}

}  // namespace cnv
