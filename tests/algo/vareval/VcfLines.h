// VcfLines.h: VCF data lines held in memory and split as the cache splits
// them, for site records made without a file.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "algo/vareval/SiteRecord.h"
#include "readdata/vcf/VCFCache.h"

namespace varevaltest {

// Owns the lines' texts and events; records made from them live as long.
class VcfLines {
 public:
  // A line from REF, ALT, FILTER and the sample columns after FORMAT GT ("":
  // a sites-only line), at chr1:100.
  const VCFCache::Event* event(const std::string& ref, const std::string& alt, const std::string& samples = "",
                               const std::string& filter = "PASS", const std::string& info = ".",
                               const std::string& format = "GT") {
    std::string text = "chr1\t100\t.\t" + ref + "\t" + alt + "\t50\t" + filter + "\t" + info;
    if (!samples.empty()) text += "\t" + format + "\t" + samples;
    texts_.emplace_back(text.begin(), text.end());
    texts_.back().push_back('\0');
    events_.emplace_back();
    VCFCache::Event::parse(&events_.back(), texts_.back().data());
    return &events_.back();
  }
  vareval::SiteRecord record(const std::string& ref, const std::string& alt, const std::string& samples = "",
                             const std::string& filter = "PASS", int track = 0) {
    return vareval::makeSiteRecord(event(ref, alt, samples, filter), track);
  }

 private:
  std::deque<std::vector<char>> texts_;
  std::deque<VCFCache::Event> events_;
};

}  // namespace varevaltest
