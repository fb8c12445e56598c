// ScoreFileFuzzBody.h: feeds the data lines of a score info file (one per
// line, as VCFCache hands them out) through the score-record table Dedup
// builds per window, and looks up a few reads in what it took. Shared by the
// libFuzzer target and the deterministic mutation test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "algo/dedup/MateInfoByVcf.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFCache.h"

namespace deduptest {

// Whether the table took every line that splits as a VCF line.
inline bool exerciseScoreLines(const std::uint8_t* data, std::size_t size) {
  std::deque<std::string> lines;
  std::deque<VCFCache::Event> events;
  std::vector<const VCFCache::Event*> list;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    // The VCF reader's lines end at a NUL as C text; so do these.
    std::string& line = lines.emplace_back(text.c_str() + at);
    line.resize(std::min(line.size(), nl - at));
    at = nl + 1;
    VCFCache::Event& e = events.emplace_back();
    if (line.empty() || line[0] == '#' || VCFCache::Event::parse(&e, line.data()) != 0) {
      events.pop_back();
      continue;
    }
    list.push_back(&e);
  }
  MateInfoByVcf table;
  const std::string source = "fuzz.score";
  try {
    table.load(list, nullptr, {{list.size(), &source}});
  } catch (const std::exception&) {
    return false;
  }
  Read read;
  for (const char* name : {"r1", "", "read;with;semicolons"}) {
    read.name = name;
    read.pos = 99;
    read.flag = 0x41;
    (void)table.lookup(read);
  }
  return true;
}

}  // namespace deduptest
