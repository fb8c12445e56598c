// VcfEventLines.h: fuzz input cut into the data lines a VCF reader hands out,
// each parsed as an event: a line ends at its newline or at a NUL (the reader
// gives lines out as C text); empty, header and unparsable lines are left out.
#pragma once
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "readdata/vcf/VCFCache.h"

namespace fuzzutil {

struct VcfEventLines {
  std::deque<std::string> lines;  // own what the events point into
  std::deque<VCFCache::Event> events;
  std::vector<const VCFCache::Event*> parsed;  // in line order
};

inline VcfEventLines vcfEventLines(const std::string& text) {
  VcfEventLines out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string& line = out.lines.emplace_back(text.c_str() + at);
    line.resize(std::min(line.size(), nl - at));
    at = nl + 1;
    VCFCache::Event& e = out.events.emplace_back();
    if (line.empty() || line[0] == '#' || VCFCache::Event::parse(&e, line.data()) != 0) {
      out.events.pop_back();
      continue;
    }
    out.parsed.push_back(&e);
  }
  return out;
}

}  // namespace fuzzutil
