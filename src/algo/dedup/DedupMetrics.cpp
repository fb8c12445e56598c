// DedupMetrics.cpp: merging, reporting, writing and reading back the
// duplication metrics, and the library-size estimate.
#include "algo/dedup/DedupMetrics.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"
#include "base/text/PartLines.h"
#include "base/text/TextPartLine.h"

namespace {

constexpr double kMaxSetSize = 2147483647.0;
// Widths the partial form never exceeds: longer words mean a damaged file.
constexpr std::size_t kMaxLibraryName = 4095;
constexpr std::size_t kMaxCounterName = 255;

// getline's buffer, freed however the reading ends.
struct LineBuffer {
  char* data = nullptr;
  std::size_t capacity = 0;
  ~LineBuffer() { std::free(data); }
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// No metrics file is left looking complete after a failed write; a path
// that is not a regular file (a device, a pipe) is left alone.
void removeFailedOutput(const std::string& path) { runFiles().discardOutput(path); }

std::int64_t half(std::int64_t count) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(count) >> 1); }

// One word of a partial-file line: the characters up to the next blank.
bool nextWord(const char*& text, std::string& word) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '\v' || *text == '\f') ++text;
  const char* begin = text;
  while (*text && !(*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '\v' || *text == '\f'))
    ++text;
  word.assign(begin, text);
  return !word.empty();
}

// A count of the partial form: decimal digits, no sign, within 64 bits.
bool toCount(const std::string& word, std::int64_t limit, std::int64_t& value) {
  if (word.empty() || word.size() > 19) return false;
  std::int64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > limit) return false;
  value = v;
  return true;
}

}  // namespace

Histogram DedupMetrics::newHistogram() { return Histogram(1, 1, kMaxSetSize); }

std::int64_t DedupMetrics::estimateLibrarySize(std::int64_t n, std::int64_t c) {
  // Every pair a duplicate leaves no unique pair to scale the root by
  // (the equation has none): no estimate rather than a failed run.
  if (std::max<std::int64_t>(c, 0) >= n || c <= 0) return 0;
  const double r = static_cast<double>(c) / static_cast<double>(n);
  // X / n solves r / x - 1 + exp(-1 / x) = 0, bracketed by [r, -1 / ln r].
  auto f = [r](double x) { return r / x - 1 + std::exp(-1 / x); };
  double lo = r, hi = -1 / std::log(r);
  double flo = f(lo);
  if (flo <= 0 || f(hi) >= 0) {
    std::fprintf(stderr, "range (%f, %f) doesn't bracket a root for c = %f\n", lo, hi, r);
    return -1;
  }
  while (hi - lo > 1e-10) {
    const double mid = (lo + hi) / 2;
    if (mid == lo || mid == hi) break;
    const double fmid = f(mid);
    if (fmid == 0) {
      lo = hi = mid;
      break;
    }
    if ((fmid < 0) != (flo < 0)) {
      hi = mid;
    } else {
      lo = mid;
      flo = fmid;
    }
  }
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(n) * (lo + hi) / 2));
}

void DedupMetrics::add(const std::vector<LibraryCounters>& more, const std::vector<Histogram>& moreHistograms) {
  for (std::size_t i = 0; i < counters.size() && i < more.size(); ++i) counters[i] += more[i];
  for (std::size_t i = 0; i < histograms.size() && i < moreHistograms.size(); ++i) histograms[i] += moreHistograms[i];
}

void DedupMetrics::report(std::FILE* out, bool opticalHistogram) const {
  for (std::size_t i = 0; i < counters.size(); ++i) {
    std::fprintf(out, "library %s:\n", i < libraryNames.size() ? libraryNames[i].c_str() : "");
    for (const auto& [name, count] : counters[i].entries()) std::fprintf(out, "%s %ld\n", name.c_str(), count);
    if (i >= histograms.size()) continue;
    const Histogram& h = histograms[i];
    long long sets = 0;
    for (std::int32_t bin : h.bins()) sets += bin;
    std::fprintf(out, "optical dup clusters %lld, maxdup %ld, total optical dup pairs %ld\n", sets,
                 static_cast<long>(h.bins().size()), counters[i].get(LibraryCounters::kOpticalDup));
    if (!opticalHistogram) continue;
    std::fprintf(out, "optical duplicates histogram:\n");
    for (std::size_t j = 0; j < h.bins().size(); ++j) std::fprintf(out, "%f %d\n", h.binValue(j), h.bins()[j]);
  }
}

void DedupMetrics::write(const std::string& path, bool partial, const std::string& commandLine,
                         const std::optional<std::string>& description) const {
  std::unique_ptr<std::FILE, FileCloser> file(openOutputStream(path));
  if (!file)
    throw std::runtime_error(
        formatErrorMessage("Failed to open file %s for write, %s\n", path.c_str(), std::strerror(errno)));
  std::FILE* out = file.get();
  std::fprintf(out, "#KestrovaCommandLine: %s\n", commandLine.c_str());
  if (partial) {
    if (description) std::fprintf(out, "%s%s\n", kPartTextLinePrefix, description->c_str());
    for (std::size_t i = 0; i < counters.size(); ++i)
      std::fprintf(out, "#LIBRARY %s\n", i < libraryNames.size() ? libraryNames[i].c_str() : "");
    for (std::size_t j = 0; j < counters.size(); ++j)
      for (const auto& [name, count] : counters[j].entries())
        std::fprintf(out, "%d %s %zd\n", static_cast<int>(j), name.c_str(), static_cast<ssize_t>(count));
  } else {
    std::fprintf(out,
                 "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\t"
                 "UNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\t"
                 "PERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n");
    for (std::size_t i = 0; i < counters.size(); ++i) {
      using C = LibraryCounters;
      const C& c = counters[i];
      const std::string& name = i < libraryNames.size() ? libraryNames[i] : std::string();
      const std::int64_t pairs = half(c.get(C::kPaired)), pairDups = half(c.get(C::kDupedPaired));
      const std::int64_t optical = c.get(C::kOpticalDup);
      const std::int64_t examined = c.get(C::kPaired) + c.get(C::kUnpaired);
      // A library whose reads are all secondary, supplementary or unmapped
      // examined none: 0 rather than 0 / 0.
      const double percent = c.get(C::kReads) == 0 || examined == 0
                                 ? 0.0
                                 : static_cast<double>(c.get(C::kDuped)) / static_cast<double>(examined);
      const std::int64_t unique = pairs - pairDups;
      const std::int64_t size = estimateLibrarySize(pairs - optical, unique);
      std::fprintf(out, "%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n",
                   name.empty() ? "Unknown Library" : name.c_str(), c.get(C::kUnpaired), pairs,
                   c.get(C::kSecondarySupplementary), c.get(C::kUnmapped), c.get(C::kDupedUnpaired), pairDups,
                   optical, percent, static_cast<long long>(size));
      if (size > 0 && counters.size() == 1) {
        std::fprintf(out, "\n#HISTOGRAM\nBIN\tVALUE\n");
        const double l = static_cast<double>(size), p = static_cast<double>(pairs);
        for (int x = 1; x <= 100; ++x)
          std::fprintf(out, "%.1f\t%f\n", static_cast<double>(x),
                       l * (1 - std::exp(-p * x / l)) / static_cast<double>(unique));
      }
    }
  }
  if (const int error = closeOutputStream(file.release())) {
    removeFailedOutput(path);
    throw std::runtime_error(
        formatErrorMessage("%s: Failed to close file %s: %s\n", "Dedup", path.c_str(), std::strerror(error)));
  }
}

std::optional<std::string> DedupMetrics::partDescription(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(runFiles().nameOf(path).c_str(), "r"));
  if (!file) throw std::invalid_argument("Dedup: cannot open file " + path + ", " + std::strerror(errno));
  std::optional<std::string> found = findTextPartLine(file.get());
  if (std::ferror(file.get())) throw std::invalid_argument("Dedup: cannot read file " + path);
  return found;
}

void DedupMetrics::loadPartial(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(runFiles().nameOf(path).c_str(), "r"));
  if (!file) throw std::invalid_argument("Dedup: cannot open file " + path + ", " + std::strerror(errno));
  const std::invalid_argument damaged("Dedup: cannot read file " + path);
  std::vector<std::string> names;
  LineBuffer buffer;
  std::string word;
  for (ssize_t n; (n = ::getline(&buffer.data, &buffer.capacity, file.get())) != -1;) {
    const char* line = buffer.data;
    if (std::strlen(line) != static_cast<std::size_t>(n)) throw damaged;  // a NUL inside the line
    const char* text = line;
    if (std::strncmp(text, "#LIBRARY", 8) == 0) {
      text += 8;
      nextWord(text, word);
      if (word.size() > kMaxLibraryName) throw damaged;
      names.push_back(word);
      continue;
    }
    if (text[0] == '#') continue;
    std::string number, name, count;
    std::int64_t library = 0, value = 0;
    if (!nextWord(text, number) || !nextWord(text, name) || !nextWord(text, count) || nextWord(text, word))
      throw damaged;
    // The partial form names every library it counts, writes no negative
    // number and no counter name longer than kMaxCounterName.
    if (!toCount(number, INT_MAX, library) || !toCount(count, INT64_MAX, value) || name.size() > kMaxCounterName ||
        library >= static_cast<std::int64_t>(names.size()))
      throw damaged;
    if (static_cast<std::size_t>(library) >= counters.size()) counters.resize(static_cast<std::size_t>(library) + 1);
    counters[static_cast<std::size_t>(library)].add(name, value);
  }
  if (std::ferror(file.get())) throw damaged;
  // The first file's names win; a library only a later file holds takes
  // that file's name, so that every counted library has one.
  for (std::size_t i = libraryNames.size(); i < names.size(); ++i) libraryNames.push_back(names[i]);
  // A library without reads has no counter lines, yet gets its row.
  if (counters.size() < libraryNames.size()) counters.resize(libraryNames.size());
}
