// DebugLoci.cpp: parsing and matching of a caller's debug loci.
#include "algo/activeregion/DebugLoci.h"

#include <cstdlib>

#include "base/http/HTTPText.h"
#include "readdata/ref/Interval.h"

namespace activeregion {

DebugLoci::DebugLoci(const char* value) {
  if (value == nullptr) return;
  level_ = 1;
  std::string text = value;
  const std::size_t hash = text.find('#');
  if (hash != std::string::npos) {
    // Text after '#' that is not a number gives level 0, and match then returns 0 even for an
    // overlapping region.
    level_ = static_cast<int>(std::strtol(text.c_str() + hash + 1, nullptr, 10));
    text.resize(hash);
  }
  for (std::string& item : splitByChar(text, ',')) {
    Interval iv;
    if (item.empty() || !parseRegion(iv, item.data())) continue;
    loci_.push_back({iv.contig, iv.start, iv.end});
  }
}

DebugLoci DebugLoci::fromEnvironment() { return DebugLoci(std::getenv("dbgloc")); }

// Ranges are half-open, so [100, 200) and [200, 300) do not overlap. All loci share one level, so
// the first match settles the answer; "*" matches even a null contig.
int DebugLoci::match(const char* contig, std::uint32_t start, std::uint32_t end) const {
  for (const Locus& d : loci_) {
    if (d.contig == "*") return level_;
    if (contig != nullptr && d.contig == contig && d.start < end && start < d.end) return level_;
  }
  return 0;
}

}  // namespace activeregion
