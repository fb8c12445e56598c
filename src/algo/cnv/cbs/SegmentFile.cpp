// SegmentFile.cpp: the gain/loss/neutral calls of the segments and the
// segment file, the hand-over from copy-number calling to the tumor-normal
// modeller, which reads it back over the same targets.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "algo/cnv/cbs/Segments.h"
#include "algo/cnv/counts/CnvFields.h"
#include "algo/cnv/math/OrderStatistics.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"
#include "base/text/FieldParse.h"
#include "readdata/stream/LineReader.h"

namespace cnv {

// The first pass pools the probe values of segments whose log2 mean lies below neutralBound, drops
// outliers and takes the spread of the rest as the threshold. The second compares each log2 mean
// with that threshold on both sides: at 0.2, a mean of 1.2 (log2 0.26) becomes +1 and a mean of
// 0.9 (log2 -0.15) stays 0. The means must be set beforehand, by segment() or by the file reader.
void Segments::callSegments(double neutralBound, double keepFactor) {
  const double* values = signal != nullptr ? signal : workingSignal.data();
  // One-sided: deep losses join the neutral pool too.
  std::vector<double> pool;
  double sum = 0;
  for (const auto& s : segments) {
    const double l = std::log2(s->mean);
    // A mean of 0 has a log2 of minus infinity and is pooled like other low means. NaN fails the
    // comparison, so it needs its own test to get in.
    if (l < neutralBound || std::isnan(l)) {
      for (int p = s->start; p < s->end; ++p) {
        pool.push_back(values[p]);
        sum += values[p];
      }
    }
  }
  // An empty pool makes this 0/0, a NaN, but the filter loop then has nothing to visit and the
  // threshold falls to 0.
  const double poolMean = sum / static_cast<double>(pool.size());
  const double poolSD = standardDeviation(pool);
  std::vector<double> kept;
  for (double v : pool)
    if (std::fabs(v - poolMean) < keepFactor * poolSD) kept.push_back(v);
  // No kept value: no spread, so calls go by the sign of the log2 mean. One
  // kept value has no sample deviation (NaN), and every call is neutral.
  const double threshold = kept.empty() ? 0.0 : standardDeviation(kept);
  if (debugLevel == 2)
    std::fprintf(stderr, "Neutral count %d with mean %g and variance %g.\n", static_cast<int>(pool.size()), poolMean,
                 poolSD);
  if (debugLevel != 0) std::fprintf(stderr, "Filtering threshold to call variant: %g.\n", threshold);
  for (auto& s : segments) {
    const double l = std::log2(s->mean);
    s->call = l < -threshold ? -1 : (l > threshold ? 1 : 0);
  }
}

// Rows go out in the order of contigNames, and a name without segments is passed over.
// readSegmentFile accepts rows only in target order, so contigNames has to follow the contig order
// of the targets for the file to be read back.
void Segments::writeSegmentFile(const std::string& path, const std::string& sampleName,
                                const std::vector<std::string>& contigNames) const {
  std::FILE* out = openOutputStream(path);
  if (out == nullptr)
    throw std::runtime_error(
        formatErrorMessage("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
  auto contigOf = [&](const Segment& s) { return targets[static_cast<std::size_t>(s.start)]->contig; };
  std::map<std::string, std::size_t> firstIndex;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i == 0 || std::strcmp(contigOf(*segments[i]), contigOf(*segments[i - 1])) != 0)
      firstIndex.emplace(contigOf(*segments[i]), i);
  }
  // A failed write fails the close below, with its cause.
  std::fputs("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n", out);
  for (const std::string& contig : contigNames) {
    auto it = firstIndex.find(contig);
    if (it == firstIndex.end()) continue;
    for (std::size_t i = it->second; i < segments.size() && contig == contigOf(*segments[i]); ++i) {
      const Segment& s = *segments[i];
      // Targets count from 0 with an exclusive end and the file from 1 with an inclusive one, so
      // only the start shifts: 999 to 2000 is written as 1000 and 2000.
      const NamedInterval& first = *targets[static_cast<std::size_t>(s.start)];
      const NamedInterval& last = *targets[static_cast<std::size_t>(s.end - 1)];
      const char* call = s.call > 0 ? "+" : (s.call < 0 ? "-" : "0");
      std::fprintf(out, "%s\t%s\t%d\t%d\t%d\t%f\t%s\n", sampleName.c_str(), contig.c_str(),
                   static_cast<int>(first.start + 1), static_cast<int>(last.end), s.count, s.mean, call);
    }
  }
  if (const int err = closeOutputStream(out)) {
    runFiles().discardOutput(path);  // a cut-short segment file must not pass for a result
    throw std::runtime_error(
        formatErrorMessage("%s: Failed to close file %s: %s\n", algoName.c_str(), path.c_str(), std::strerror(err)));
  }
}

namespace {

// Empty fields are kept, and an empty text yields one empty field. At the last field tab is npos,
// and substr cuts the oversized length at the end of the line.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

std::string trimmed(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

}  // namespace

std::unique_ptr<Segments> readSegmentFile(const std::string& sampleName, const std::string& path,
                                          const std::vector<const NamedInterval*>& targets, const double* signal) {
  // The deleter closes the file on every way out, including the exceptions thrown below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(runFiles().nameOf(path).c_str(), "r"), &std::fclose);
  if (!in) throw std::invalid_argument("Failed to open file segment file.");
  auto result = std::make_unique<Segments>(targets, signal);
  const int total = static_cast<int>(targets.size());
  // The next target to be covered. Each row must start here and moves it on by its probe count, so
  // the rows tile the targets without gap or overlap.
  int index = 0;
  LineReader lines(in.get());
  while (lines.next()) {
    // A line of more than 999 characters is read in pieces of 999, each
    // taken as a line (the newline belongs to the last piece).
    const std::string_view whole(lines.data(), lines.size());
    for (std::size_t from = 0; from < whole.size(); from += 999) {
      const std::string_view piece = whole.substr(from, 999);
      const std::string place = path + " line " + std::to_string(lines.lineNo());
      if (piece[0] == '#' || piece.substr(0, 6) == "Sample") continue;
      const std::string text = trimmed(piece);
      requirePlainLine(text, place);
      const std::vector<std::string> fields = splitTabs(text);
      if (fields.size() != 7)
        throw std::runtime_error("CNV result file  is ill-formed. " + place + " has " +
                                 std::to_string(fields.size()) + " fields, not 7");
      if (fields[0] != sampleName)
        throw std::runtime_error("Sample name of the CNV result file does not match. " + place + " names " +
                                 quotedField(fields[0]) + ", not " + sampleName);
      // The file's start is 1-based; the lower limit of 1 keeps first - 1 below from wrapping
      // round to the largest unsigned value.
      const std::uint32_t first = autoBaseField(fields[2], 1, UINT32_MAX, place, "the start");
      const std::uint32_t end = autoBaseField(fields[3], 1, UINT32_MAX, place, "the end");
      const long probes =
          static_cast<long>(fieldInteger(fields[4], INT32_MIN, INT32_MAX, place, "the probe count"));
      const double big = std::numeric_limits<double>::max();
      // The limits leave out the infinities. A mean of 0 is accepted, as a very small mean written
      // with six decimals comes back as 0.
      const double mean = fieldReal(fields[5], -big, big, place, "the segment mean");
      if (mean < 0) throw std::runtime_error(place + ": the segment mean " + fields[5] + " is negative");
      // Any call but "+" or "-" reads as neutral.
      const int call = fields[6] == "+" ? 1 : (fields[6] == "-" ? -1 : 0);
      // The two tests of probes must come first, because they keep the target lookups after them
      // in range. With 10 targets and index 8, a row of 3 probes fails on 3 > 2 before targets[10]
      // is touched; once index reaches the total, no further row can pass.
      if (probes < 1 || probes > total - index || fields[1] != targets[index]->contig || first - 1 != targets[index]->start ||
          end != targets[index + probes - 1]->end)
        throw std::runtime_error(
            "Interval list contig/start/end locus does not match those in the CNV result file. " + place + ": " +
            fields[1] + ":" + fields[2] + "-" + fields[3] + " over " + fields[4] + " probes" +
            (index < total ? ", where target " + targets[index]->name + " (" + targets[index]->contig + ":" +
                                 std::to_string(targets[index]->start + 1u) + "-" +
                                 std::to_string(targets[index]->end) + ") comes next"
                           : ", after the last target"));
      // The segment keeps a raw pointer to its owner. It stays valid after the return because only
      // the unique_ptr moves, not the Segments object it points to.
      auto seg = std::make_unique<Segment>(fields[1], index, index + static_cast<int>(probes), result.get());
      seg->call = call;
      seg->mean = mean;
      result->segments.push_back(std::move(seg));
      index += static_cast<int>(probes);
    }
  }
  // A read error ends the loop just as the end of the file does, so without this check a partly
  // read file would be returned as complete.
  if (lines.failed()) throw std::runtime_error(path + ": read failed: " + std::strerror(errno));
  return result;
}

}  // namespace cnv
