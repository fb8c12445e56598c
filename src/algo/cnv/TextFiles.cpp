// TextFiles.cpp: writers and the reader of the copy-number text files.
#include "algo/cnv/TextFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "algo/cnv/ContigNames.h"
#include "base/ErrorFormatCatalog.h"
#include "base/OutputStream.h"

namespace cnv {

namespace {

// A buffered output file that reports failures in the text writers' words.
class TextOut {
 public:
  // If the open fails the constructor throws, so a TextOut that exists holds an open stream until
  // close() runs. The destructor does not run for a throwing constructor, and there is no stream
  // to close then.
  explicit TextOut(const std::string& path) : path_(path), file_(openOutputStream(path)) {
    if (file_ == nullptr)
      throw std::runtime_error(formatErrorMessage("%s: Failed to open file %s: %s\n", "CNV",
                                                  path.c_str(), std::strerror(errno)));
  }
  // This is the path for unwinding after an exception. It drops the result of fclose, so a writer
  // that wants to hear of a full disk must end with close(), which leaves file_ null and makes
  // this a no-op.
  ~TextOut() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // A copy would hold the same FILE* and close it a second time.
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  // The result of fwrite is not looked at here. The stream's error flag stays set after a failure,
  // and close() turns it into the exception.
  void put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), file_); }
  // A failed write leaves its errno behind; fclose reports its own.
  void close() {
    // The flag has to be read before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(file_) != 0;
    const int rc = std::fclose(file_);
    file_ = nullptr;
    if (failed || rc != 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", "CNV",
                                                  path_.c_str(),
                                                  std::strerror(errno != 0 ? errno : EIO)));
  }

 private:
  std::string path_;
  FILE* file_;
};

// Empty fields are kept: "a\t\tb" gives "a", "" and "b". Empty text gives one empty field, so the
// result is never empty and callers may read element 0 without a check.
std::vector<std::string> splitTabs(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    std::size_t tab = text.find('\t', from);
    fields.push_back(text.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

// Besides the "\r" of a DOS line end this removes tabs at both ends, so empty columns at the end
// of a line are gone before splitTabs counts them.
std::string trimmed(const std::string& line) {
  static const char* const kSpace = " \t\r\n\f\v";
  const std::size_t b = line.find_first_not_of(kSpace);
  if (b == std::string::npos) return std::string();
  const std::size_t e = line.find_last_not_of(kSpace);
  return line.substr(b, e - b + 1);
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

// 1500000 prints as "1500000", where "%g" would give "1.5e+06", while 0.1234567 is rounded to
// "0.123457". The 1e15 limit keeps the "%.0f" text to 15 digits and a sign, well inside the
// buffer. NaN and infinities fail isfinite and go to "%g".
std::string formatValue(double value) {
  char buf[64];
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", value);
  else
    std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

// Needs a target for each matrix row, since targets() is indexed by row. Starts go out as stored,
// so the file is read back with oneBasedStart false.
void writeReadCounts(const TargetWeightMatrix& matrix, const std::string& path) {
  TextOut out(path);
  out.put("##fileFormat  = tsv\n##title= Read counts per target and sample\n");
  // readTargetWeights knows the header by its first field "contig" and takes sample names from the
  // fifth field on, so these four names and their order are part of the format.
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
    // The labels may be fewer than the rows; rows past their end are written without a label or
    // leading tab.
    if (static_cast<std::size_t>(r) < labels.size() && !labels[r].empty()) line = labels[r] + "\t";
    out.put(line + rowValues(matrix, r) + "\n");
  }
  out.close();
}

void writeTargetList(const std::string& path, const std::vector<NamedInterval>& targets) {
  TextOut out(path);
  // Only the start shifts: a 0-based half-open 100 to 200 is written as 101 and 200, the same
  // bases in 1-based inclusive form.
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
  std::ifstream in(path);
  std::vector<std::string> samples;
  std::vector<NamedInterval> targets;
  std::vector<std::vector<double>> rows;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '#') continue;
    std::vector<std::string> fields = splitTabs(trimmed(line));
    // A further header adds its names to the earlier ones instead of replacing them. After headers
    // naming A, B and then C, later rows need 4 + 3 = 7 fields.
    if (fields[0] == "contig") {
      if (fields.size() < 5) throw std::invalid_argument("Incomplete header in the input file.");
      samples.insert(samples.end(), fields.begin() + 4, fields.end());
      continue;
    }
    if (samples.empty()) throw std::invalid_argument("Ill-constructed input data file.");
    // A blank line arrives here as one empty field and is passed over. This holds only after a
    // header, because the check above throws first while no sample is known.
    if (fields.size() < 4 + samples.size()) continue;
    NamedInterval t;
    // The contig is held as a pointer to text, and `fields` dies with this pass of the loop, so
    // the name has to live in the intern table.
    t.contig = internContigName(fields[0]);
    t.start = static_cast<std::uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 0));
    t.end = static_cast<std::uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 0));
    if (oneBasedStart) t.start -= 1;
    t.name = fields[3];
    std::vector<double> values(samples.size());
    for (std::size_t s = 0; s < samples.size(); ++s)
      values[s] = std::strtod(fields[4 + s].c_str(), nullptr);
    targets.push_back(std::move(t));
    rows.push_back(std::move(values));
  }
  // The stream is not tested after opening; a file that cannot be opened yields no lines and ends
  // here.
  if (rows.empty()) throw std::invalid_argument("Incorrect input target weights file.");
  // A second header line may have named more samples after earlier rows were
  // read; those rows get zeros for the late columns.
  for (std::vector<double>& r : rows) r.resize(samples.size(), 0.0);
  // Both sizes are taken before the moves below, which leave `rows` and `samples` with unspecified
  // contents.
  const int numRows = static_cast<int>(rows.size());
  const int numCols = static_cast<int>(samples.size());
  TargetWeightMatrix matrix(numRows, numCols, std::move(rows));
  matrix.setSampleNames(std::move(samples));
  matrix.setTargets(std::move(targets));
  return matrix;
}

}  // namespace cnv
