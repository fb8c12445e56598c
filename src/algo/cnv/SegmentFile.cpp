// SegmentFile.cpp: the gain/loss/neutral calls of the segments and the
// segment file, the hand-over from copy-number calling to the tumor-normal
// modeller, which reads it back over the same targets.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/cnv/OrderStatistics.h"
#include "algo/cnv/Segments.h"
#include "base/ErrorFormatCatalog.h"
#include "base/OutputStream.h"
#include "base/files/RunFiles.h"

namespace cnv {

// Works in two passes: the first derives a noise threshold from the per-target values of
// near-neutral segments, the second compares each segment's log2 mean with it. With a threshold of
// 0.2, a mean of 1.25 (log2 about 0.32) is called 1, 1.1 (about 0.14) is called 0 and 0.8 (about
// -0.32) is called -1.
void Segments::callSegments(double neutralBound, double keepFactor) {
  const double* values = signal != nullptr ? signal : workingSignal.data();
  // One-sided: deep losses join the neutral pool too.
  std::vector<double> pool;
  double sum = 0;
  for (const auto& s : segments) {
    const double l = std::log2(s->mean);
    // A negative mean has a NaN log2, which fails every comparison, so it needs its own test to
    // enter the pool.
    if (l < neutralBound || std::isnan(l)) {
      for (int p = s->start; p < s->end; ++p) {
        pool.push_back(values[p]);
        sum += values[p];
      }
    }
  }
  // An empty pool makes this 0/0, NaN, but the filter loop then has nothing to compare and kept
  // stays empty.
  const double poolMean = sum / static_cast<double>(pool.size());
  const double poolSD = standardDeviation(pool);
  std::vector<double> kept;
  // The strict comparison keeps nothing when the pool's deviation is zero or NaN.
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

// Rows follow the order of contigNames, and segments on a contig it does not list are not written.
// readSegmentFile matches rows to targets in sequence, so the names must come in target order for
// the file to be read back.
void Segments::writeSegmentFile(const std::string& path, const std::string& sampleName,
                                const std::vector<std::string>& contigNames) const {
  std::FILE* out = openOutputStream(path);
  if (out == nullptr)
    throw std::runtime_error(
        formatErrorMessage("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
  auto contigOf = [&](const Segment& s) { return targets[static_cast<std::size_t>(s.start)]->contig; };
  // Holds the start of each contig's first run; emplace ignores later runs, so a contig's segments
  // must be adjacent.
  std::map<std::string, std::size_t> firstIndex;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i == 0 || std::strcmp(contigOf(*segments[i]), contigOf(*segments[i - 1])) != 0)
      firstIndex.emplace(contigOf(*segments[i]), i);
  }
  bool ok = std::fputs("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n", out) >= 0;
  for (const std::string& contig : contigNames) {
    auto it = firstIndex.find(contig);
    if (it == firstIndex.end()) continue;
    for (std::size_t i = it->second; i < segments.size() && contig == contigOf(*segments[i]); ++i) {
      const Segment& s = *segments[i];
      const NamedInterval& first = *targets[static_cast<std::size_t>(s.start)];
      const NamedInterval& last = *targets[static_cast<std::size_t>(s.end - 1)];
      const char* call = s.call > 0 ? "+" : (s.call < 0 ? "-" : "0");
      // The print stands before "&& ok" so that rows are still attempted after a failure. Adding 1
      // to the start alone turns a half-open interval into inclusive 1-based positions: 999 to
      // 2000 is written as 1000 and 2000.
      ok = std::fprintf(out, "%s\t%s\t%d\t%d\t%d\t%f\t%s\n", sampleName.c_str(), contig.c_str(),
                        static_cast<int>(first.start + 1), static_cast<int>(last.end), s.count, s.mean, call) >= 0 &&
           ok;
    }
  }
  // Saved now because fclose may overwrite errno.
  const int writeErrno = ok ? 0 : errno;
  // fclose comes first so that the file is closed even after a failed write; buffered data may
  // also fail only here.
  if (std::fclose(out) != 0 || !ok) {
    const int err = ok ? errno : writeErrno;
    runFiles().discardOutput(path);  // a cut-short segment file must not pass for a result
    throw std::runtime_error(
        formatErrorMessage("%s: Failed to close file %s: %s\n", algoName.c_str(), path.c_str(), std::strerror(err)));
  }
}

namespace {

// Empty fields are kept, so "a", two tabs and "b" give three fields. For the last field the
// oversized length is clipped by substr.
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

// Trailing tabs go too, so a row with an empty last field splits into fewer than seven and is
// rejected.
std::string trimmed(const char* text) {
  std::string s(text);
  const char* blanks = " \t\r\n\f\v";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Rebuilds the segments by consuming targets from left to right: index is the first target not yet
// covered, and each row must start exactly there.
std::unique_ptr<Segments> readSegmentFile(const std::string& sampleName, const std::string& path,
                                          const std::vector<const NamedInterval*>& targets, const double* signal) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(runFiles().nameOf(path).c_str(), "r"));
  if (!in) throw std::invalid_argument("Failed to open file segment file.");
  auto result = std::make_unique<Segments>(targets, signal);
  const int total = static_cast<int>(targets.size());
  int index = 0;
  char buffer[1000];
  while (std::fgets(buffer, sizeof buffer, in.get()) != nullptr) {
    if (buffer[0] == '#' || std::strncmp(buffer, "Sample", 6) == 0) continue;
    const std::vector<std::string> fields = splitTabs(trimmed(buffer));
    if (fields.size() != 7) throw std::runtime_error("CNV result file  is ill-formed.");
    if (fields[0] != sampleName) throw std::runtime_error("Sample name of the CNV result file does not match.");
    const long start = static_cast<long>(std::strtoul(fields[2].c_str(), nullptr, 0)) - 1;
    const long end = static_cast<long>(std::strtoul(fields[3].c_str(), nullptr, 0));
    const long probes = std::strtol(fields[4].c_str(), nullptr, 10);
    const double mean = std::strtod(fields[5].c_str(), nullptr);
    const int call = fields[6] == "+" ? 1 : (fields[6] == "-" ? -1 : 0);
    // The probe count is checked first because it guards the indexing that follows. With 10
    // targets and index 8, a count of 2 passes and 3 is rejected; once all targets are covered,
    // any further row fails.
    if (probes < 1 || probes > total - index || fields[1] != targets[index]->contig ||
        start != static_cast<long>(targets[index]->start) ||
        end != static_cast<long>(targets[index + probes - 1]->end))
      throw std::runtime_error("Interval list contig/start/end locus does not match those in the CNV result file.");
    // The owner pointer stays valid after the return, since moving the unique_ptr does not move
    // the Segments object.
    auto s = std::make_unique<Segment>(fields[1], index, index + static_cast<int>(probes), result.get());
    s->call = call;
    // The mean carries only the six decimals written, so the call is taken from the file rather
    // than derived again.
    s->mean = mean;
    result->segments.push_back(std::move(s));
    index += static_cast<int>(probes);
  }
  return result;
}

}  // namespace cnv
