// SnpSegmentation.cpp: the tumor's het sites cut into segments of similar
// allele fraction, alternating with the fit of the mean reference bias until
// the breakpoints repeat.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/cbs/Segments.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"

namespace cnv {

namespace {

// A new file of the run's own for a dump beside `prefix` (not in the
// temporary folder: it is kept when closed), named after the prefix's last
// component and `stem` with six random characters. When it cannot be made
// the run fails: the bare name may be a user's file.
std::string dumpPath(const std::string& prefix, const char* stem) {
  const std::filesystem::path p(prefix);
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  const std::string name = p.filename().string() + "_" + stem;
  const std::string made = runFiles().makeFile(dir, name, 0);
  if (made.empty()) {
    const int error = errno;
    const std::string pattern = (std::filesystem::path(dir) / (name + "_XXXXXX")).string();
    throw std::runtime_error(
        formatErrorMessage("Failed to open file %s: %s\n", pattern.c_str(), std::strerror(error)));
  }
  return made;
}

std::FILE* openDump(const std::string& path) {
  std::FILE* f = openOutputStream(path);
  if (f == nullptr)
    throw std::runtime_error(formatErrorMessage("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));
  return f;
}

// Whole, the dump is the user's: it leaves the run's folder for the folder
// of the prefix, under its own name.
void closeDump(std::FILE* f, const std::string& path) {
  if (const int error = closeOutputStream(f))
    throw std::runtime_error(formatErrorMessage("Failed to close file %s: %s\n", path.c_str(), std::strerror(error)));
  const std::filesystem::path made(path);
  runFiles().keep(path, (made.parent_path().parent_path() / made.filename()).string());
}

std::vector<int> breakpointsOf(const Segments& s) {
  std::vector<int> out;
  for (std::size_t i = 0; i + 1 < s.segments.size(); ++i) out.push_back(s.segments[i]->end);
  return out;
}

}  // namespace

void AllelicFraction::runSegmentation() {
  if (sites.empty()) throw std::runtime_error("TNcnv: no het site to segment");
  std::vector<double> signal = siteSignal(meanBias);
  if (debugLevel != 0) {
    const std::string path = dumpPath(debugPrefix, "segmentation_signal");
    std::FILE* f = openDump(path);
    for (std::size_t i = 0; i < sites.size(); ++i)
      std::fprintf(f, "%s\t%u\t%g\n", sites[i].contig.c_str(), sites[i].position, signal[i]);
    closeDump(f, path);
  }
  snpSegments.reset();
  std::vector<const NamedInterval*> intervals;
  intervals.reserve(siteIntervals.size());
  for (const auto& iv : siteIntervals) intervals.push_back(iv.get());
  auto segmentation = std::make_unique<Segments>(std::move(intervals), nullptr);
  segmentation->workingSignal = std::move(signal);
  segmentation->prepare(true, true);
  segmentation->segment();
  snpSegments = std::move(segmentation);
  ++segmentationRuns;
  if (debugLevel != 0) {
    const std::string path = dumpPath(debugPrefix, "segments");
    std::FILE* f = openDump(path);
    for (const auto& s : snpSegments->segments)
      std::fprintf(f, "%s\t%u\t%u\t%d\n", sites[s->start].contig.c_str(), sites[s->start].position,
                   sites[s->end - 1].position, s->end - s->start);
    closeDump(f, path);
  }
}

void AllelicFraction::segmentSNPs(int maxIterations) {
  std::vector<std::vector<int>> history;
  for (int k = 0; k < maxIterations;) {
    runSegmentation();
    std::vector<int> breakpoints = breakpointsOf(*snpSegments);
    bool seen = false;
    for (const auto& h : history) seen = seen || h == breakpoints;
    if (seen) {
      runSegmentation();
      break;
    }
    history.push_back(std::move(breakpoints));
    if (++k == maxIterations) break;
    fitParameters();
  }
  if (debugLevel != 0 && snpSegments) {
    std::fprintf(stderr, "SNP segmentation result:\n");
    unsigned index = 0;
    for (const auto& s : snpSegments->segments)
      std::fprintf(stderr, "%u: %s %u -> %u\n", index++, siteIntervals[s->start]->contig,
                   siteIntervals[s->start]->start, siteIntervals[s->end - 1]->end);
  }
}

}  // namespace cnv
