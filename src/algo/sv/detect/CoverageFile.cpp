// CoverageFile.cpp: lazily opened coverage files and window means.
#include "algo/sv/detect/CoverageFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/errors/ErrorFormatCatalog.h"

namespace sv {

namespace {

// Finds mean read depth over windows of a contig, one coverage file per sample and contig.
// windowCoverage and sampleCoverage turn their arguments into an ordered window and ask
// meanCoverage for each stem. That gets the file from CoverageHandles, which checks its size on
// first use and keeps it open, then seeks and reads just the counts the window needs. The handles
// at index i belong to the stem at index i, so callers must keep both lists in the same order.
[[noreturn]] void failProcess(const std::string& path, int error) {
  throw std::runtime_error(
      formatErrorMessage("Failed to process coverage file %s: %s\n", path.c_str(), std::strerror(error)));
}

}  // namespace

CoverageHandles::Entry& CoverageHandles::open(std::string_view stem, std::string_view contig) {
  auto found = entries_.find(contig);
  // The lookup is by contig alone and a hit ignores the stem, so one table must not be shared
  // between stems. The reference stays valid as more contigs are added, because map nodes do not
  // move.
  if (found != entries_.end()) return found->second;
  Entry entry;
  entry.path = std::string(stem) + "_" + std::string(contig) + ".bpu";
  struct stat st;
  // When stat fails, the entry keeps length 0 and a null stream and is still stored below. A file
  // that fails a check throws before that, so a later query tries it again.
  if (::stat(entry.path.c_str(), &st) == 0) {
    // A directory opens for reading but holds no values.
    if (S_ISDIR(st.st_mode)) failProcess(entry.path, EISDIR);
    entry.stream.reset(std::fopen(entry.path.c_str(), "rb"));
    if (!entry.stream) failProcess(entry.path, errno);
    // Unbuffered: each window is one read of the file as it is now, never a
    // stale buffer of an earlier one.
    std::setvbuf(entry.stream.get(), nullptr, _IONBF, 0);
    if (std::fseek(entry.stream.get(), 0, SEEK_END) != 0) failProcess(entry.path, errno);
    const long end = std::ftell(entry.stream.get());
    if (end < 0) failProcess(entry.path, errno);
    entry.length = std::uint64_t(end);
    // One 4-byte count per position from the first: a cut or a stray byte
    // would shift every count after it.
    if (entry.length % 4 != 0)
      throw std::runtime_error("Failed to read coverage file " + entry.path + ": its " +
                               std::to_string(entry.length) + " bytes are no whole number of 4-byte counts");
    if (contigs_) {
      auto c = contigs_->find(contig);
      // A contig without a known length is not checked, and a file shorter than its contig is
      // accepted.
      if (c != contigs_->end() && entry.length / 4 > c->second)
        throw std::runtime_error("Failed to read coverage file " + entry.path + ": it holds " +
                                 std::to_string(entry.length / 4) + " counts, more than the " +
                                 std::to_string(c->second) + " bases of " + c->first);
    }
  }
  return entries_.emplace(std::string(contig), std::move(entry)).first->second;
}

float meanCoverage(CoverageHandles& handles, std::string_view stem, std::int64_t a,
                   std::int64_t b, std::string_view contig) {
  CoverageHandles::Entry& e = handles.open(stem, contig);
  const std::int64_t n = std::int64_t(e.length / 4);
  if (a >= n || a >= b) return 0.0f;
  // Position 0 has no stored value, so reading starts at 1 at the earliest. For a missing file the
  // count then comes out below zero, and the null stream is not touched.
  const std::int64_t first = std::max<std::int64_t>(a, 1);
  const std::int64_t count = std::min(n, b) - first;
  std::uint32_t sum = 0;
  if (count > 0) {
    // Position p lies at byte 4 * (p - 1): a window from 101 to 201 in a long file seeks to byte
    // 400 and reads 100 counts.
    if (std::fseek(e.stream.get(), long(4 * (first - 1)), SEEK_SET) != 0)
      failProcess(e.path, errno);
    std::vector<std::int32_t> values(static_cast<std::size_t>(count));
    const std::size_t got = std::fread(values.data(), 4, values.size(), e.stream.get());
    if (got != values.size())
      throw std::runtime_error(
          formatErrorMessage("Failed to read coverage file %s, corrupted/truncated file at offset %ld\n",
                             e.path.c_str(), std::ftell(e.stream.get())));
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] < 0)
        throw std::runtime_error("Failed to read coverage file " + e.path + ": the count of position " +
                                 std::to_string(first + std::int64_t(i)) + " is negative (" +
                                 std::to_string(values[i]) + ")");
      sum += std::uint32_t(values[i]);
    }
  }
  // Divides by the full window width, not by the counts read: [0, 80) reads 79 counts and still
  // divides by 80.
  return float(sum) / float(b - a);
}

std::vector<float> sampleCoverage(std::vector<CoverageHandles>& handles,
                                  const std::vector<std::string>& stems, std::int64_t a,
                                  std::int64_t b, std::string_view contig1,
                                  std::string_view contig2) {
  std::vector<float> out(stems.size(), -1.0f);
  if (contig1 != contig2 && contig2 != "=") return out;
  // Growing adds handles that have no contig lengths set, so their files skip the length check; a
  // caller that wants it sizes the vector beforehand.
  if (handles.size() < stems.size()) handles.resize(stems.size());
  for (std::size_t i = 0; i < stems.size(); ++i)
    out[i] = meanCoverage(handles[i], stems[i], std::min(a, b), std::max(a, b), contig1);
  return out;
}

std::vector<float> windowCoverage(std::vector<CoverageHandles>& handles,
                                  const std::vector<std::string>& stems, std::int64_t a,
                                  std::string_view contig) {
  return sampleCoverage(handles, stems, a < 50 ? 0 : a - 50, a + 50, contig, contig);
}

}  // namespace sv
