// CoordinateOrder.cpp: reading SO:coordinate from a header and the message
// for a record out of that order.
#include "readdata/bam/CoordinateOrder.h"

#include "base/ErrorFormatCatalog.h"
#include "readdata/bam/BamRecord.h"

#include <stdexcept>
#include <string_view>

// Scans header text for its first @HD line and builds the errors thrown when records break the
// order that line promises. The text is cut at newlines and the @HD line at tabs, and a field must
// equal SO:coordinate exactly. Null text or text without an @HD line counts as unsorted.
bool headerSaysCoordinateSorted(const char* text, std::size_t length) {
  if (!text) return false;
  std::string_view all(text, length);
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, 4) != "@HD\t") continue;
    for (std::size_t field = 4; field < line.size();) {
      std::size_t tab = line.find('\t', field);
      if (tab == std::string_view::npos) tab = line.size();
      std::string_view value = line.substr(field, tab - field);
      // With CRLF line ends the last field would read "SO:coordinate\r" and fail the exact
      // comparison.
      if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
      if (value == "SO:coordinate") return true;
      field = tab + 1;
    }
    // The first @HD line decides; a later one is not looked at.
    return false;
  }
  return false;
}

namespace {

// "chr1:1000" (1-based), or "*" for a read without a contig.
std::string locus(std::int32_t tid, std::int32_t pos, const BamHeader* header) {
  if (tid < 0) return "*";
  // Without a header, or with a tid past its contigs, the number stands in: tid 7 gives "#7".
  std::string contig = header && tid < header->n_targets ? header->target_names[tid] : "#" + std::to_string(tid);
  // Widened before adding 1, so the largest 32-bit position cannot overflow.
  return contig + ":" + std::to_string(static_cast<std::int64_t>(pos) + 1);
}

}  // namespace

void CoordinateOrder::fail(const bam1_t* b, const BamHeader* header, const std::string& format,
                           const std::string& path) const {
  std::string at = locus(b->tid, b->pos, header);
  // follows() has already stored the refused record as the last one, so the record before it is in
  // the previous pair.
  std::string before = locus(previousTid_, previousPos_, header);
  throw std::runtime_error(formatErrorMessage(
      "%s file %s is not sorted by coordinate although its header says so (@HD SO:coordinate): read %s at %s "
      "comes after a read at %s; sort it with samtools sort\n",
      format.c_str(), path.c_str(), bamName(b), at.c_str(), before.c_str()));
}

void refuseUnplacedFirst(const std::string& format, const std::string& path, const char* unplaced,
                         const char* placed, const char* contig, long long pos) {
  throw std::runtime_error(formatErrorMessage(
      "%s file %s is not sorted by coordinate although its header says so (@HD SO:coordinate): its first read, "
      "%s, has no contig, but read %s at %s:%lld and the other placed reads come after it; reads without a contig "
      "must come last; sort it with samtools sort\n",
      format.c_str(), path.c_str(), unplaced, placed, contig, pos));
}
