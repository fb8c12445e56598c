// ApplyVarCalHeader.cpp: the output header of ApplyVarCal: the input's lines
// with the models' FILTER lines, the recalibration INFO lines and the command
// lines added, definitions sorted by ID before the #CHROM line.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>

#include "algo/varcal/ApplyVarCal.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace varcal {

namespace {

// Whole lines of a stream, newline included (the last may lack it), of any length.
class LineReader {
 public:
  // Opening happens in the constructor and throws on failure, so next() and close() can use in_
  // without a null check.
  LineReader(const std::string& algo, const std::string& path) : algo_(algo), path_(path) {
    in_ = openIOHandleGz(path.c_str(), "r");
    if (!in_) throw std::runtime_error(algo + ": Failed to open file " + path + ", " + openFailureText(path));
  }
  // False at the end of the stream.
  bool next(std::string& line) {
    line.clear();
    // A line longer than the buffer arrives in pieces, which are appended until one ends in a
    // newline.
    char buffer[4096];
    for (;;) {
      const ssize_t n = in_->read_until(buffer, sizeof buffer, '\n');
      if (n < 0) throw std::runtime_error(algo_ + ": Failed to read from file " + path_ + ", " + in_->error_text());
      // Zero bytes means the end of the stream. A last line without a newline is still handed out
      // here, and the call after it returns false.
      if (n == 0) return !line.empty();
      line.append(buffer, static_cast<std::size_t>(n));
      if (buffer[n - 1] == '\n') return true;
    }
  }
  void close() {
    if (in_->error() != 0) throw std::runtime_error(algo_ + ": " + in_->error_text());
    in_->close();
  }

 private:
  std::string algo_;
  std::string path_;
  std::unique_ptr<IOHandle> in_;
};

// A line shorter than the prefix compares unequal, so it needs no length check of its own.
bool startsWith(const std::string& line, const char* prefix) { return line.compare(0, std::strlen(prefix), prefix) == 0; }

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  // The first vsnprintf only measures the text and uses up `args`, so the second one, which fills
  // the string, needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  // The size includes one more byte because vsnprintf ends with a NUL, which lands on the string's
  // own terminator.
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

void write(VCFWriter& writer, const std::string& text) {
  if (writer.out()->write(text.data(), text.size()) < 0)
    throw std::runtime_error(writer.name() + ": Failed to write to file " + writer.path() + ", " +
                             writer.out()->error_text());
}

}  // namespace

// Returns the value of the ID field between "=<" and ">", or an empty string when there is no such
// field. Fields are split at commas outside quotes: ##INFO=<ID=DP,Description="a, b"> gives "DP",
// and the comma in the description splits nothing.
std::string headerLineId(const std::string& line) {
  const std::size_t open = line.find("=<");
  if (open == std::string::npos) return "";
  std::string rest = line.substr(open + 2);
  if (!rest.empty() && rest.back() == '\n') rest.pop_back();
  if (!rest.empty() && rest.back() == '>') rest.pop_back();
  bool quoted = false;
  std::size_t from = 0;
  // The loop runs one step past the text so that the last field, which no comma follows, is tested
  // too.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size()) {
      const char c = rest[i];
      // A quote after a backslash is part of the quoted text and does not end it.
      if (c == '"' && (i == 0 || rest[i - 1] != '\\')) quoted = !quoted;
      if (c != ',' || quoted) continue;
    }
    if (rest.compare(from, 3, "ID=") == 0) return rest.substr(from + 3, i - from - 3);
    from = i + 1;
  }
  return "";
}

void ApplyVarCal::writeHeader() {
  // Both maps sort by ID, and emplace keeps the first line given for an ID. The models are read
  // before the input, so their definitions win over the input's.
  std::map<std::string, std::string> infos, filters;
  std::vector<std::string> commandLines;
  std::string line;
  for (const auto& model : models_) {
    LineReader recal(name(), model->recalPath);
    while (recal.next(line) && !startsWith(line, "#CHROM")) {
      if (startsWith(line, "##INFO"))
        infos.emplace(headerLineId(line), line);
      else if (startsWith(line, "##KestrovaCommandLine"))
        commandLines.push_back(line);
    }
    recal.close();
    const TrancheList& t = model->tranches;
    // A sensitivity of zero or more selects tranche filters, a negative one the plain cutoff.
    // Three tranches give two range lines, t[0] to t[1] and t[1] to t[2], and one "+" line for
    // scores below t[0].
    if (model->sensitivity >= 0) {
      for (std::size_t i = 0; i + 1 < t.size(); ++i)
        filters.emplace(t[i]->name,
                        formatted("##FILTER=<ID=%s,Description=\"Truth sensitivity tranche level for %s model at VQS "
                                  "Lod: %f <= x < %f\">\n",
                                  t[i]->name.c_str(), variantTypeName(t[i]->model).c_str(), t[i]->minVQSLod,
                                  t[i + 1]->minVQSLod));
      if (!t.empty())
        filters.emplace(t.front()->name + "+",
                        formatted("##FILTER=<ID=%s+,Description=\"Truth sensitivity tranche level for %s model at "
                                  "VQS Lod < %f\">\n",
                                  t.front()->name.c_str(), variantTypeName(t.front()->model).c_str(),
                                  t.front()->minVQSLod));
    } else {
      filters.emplace("LOW_VQSLOD", formatted("##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < %f\">\n",
                                              model->vqslodCutoff));
    }
    filters.emplace("PASS", "##FILTER=<ID=PASS,Description=\"Passed all filters\">\n");
  }

  // The stamp takes 20 characters and a terminator, as in 2001-02-03T04:05:06Z.
  char stamp[24];
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
  const std::string own = "##KestrovaCommandLine." + name() + "=<ID=" + name() +
                          ",Version=\"kestrova-genomics-201808.07\",Date=\"" + stamp + "\",CommandLine=\"" +
                          commandLine_ + "\">\n";
  VCFWriter& out = *writer_;
  // The new command lines go directly after the input's first run of command lines. If that run is
  // missing or lasts until #CHROM, they are written just before #CHROM instead.
  bool commandLineSeen = false, commandBlockWritten = false;
  auto writeCommandBlock = [&] {
    for (const std::string& c : commandLines) write(out, c);
    write(out, own);
    commandBlockWritten = true;
  };
  LineReader input(name(), inputPath_);
  bool more;
  while ((more = input.next(line)) && !startsWith(line, "#CHROM")) {
    if (line.find("CommandLine.") != std::string::npos)
      commandLineSeen = true;
    else if (commandLineSeen && !commandBlockWritten)
      writeCommandBlock();
    if (startsWith(line, "##INFO"))
      infos.emplace(headerLineId(line), line);
    else if (startsWith(line, "##FILTER"))
      filters.emplace(headerLineId(line), line);
    else
      write(out, line);
  }
  // `more` is true only if the loop stopped at #CHROM. That line is still in `line` and goes out
  // last, after the sorted definitions.
  if (more) {
    for (const auto& [id, text] : filters) write(out, text);
    for (const auto& [id, text] : infos) write(out, text);
    if (!commandBlockWritten) writeCommandBlock();
    write(out, line);
  }
  input.close();
}

}  // namespace varcal
