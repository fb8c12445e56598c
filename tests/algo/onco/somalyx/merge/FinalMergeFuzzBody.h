// FinalMergeFuzzBody.h: feeds bytes as data lines of the small-variant or SV
// VCF that Somalyx's final merge copies, through the line check and the SV
// mask window of each line taken. Shared by the libFuzzer target and the
// deterministic mutation test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/onco/somalyx/merge/FinalMerge.h"

namespace somalyxtest {

// The lines taken.
inline int exerciseFinalMergeLines(const std::uint8_t* bytes, std::size_t size) {
  static const ContigNameIndex contigs = {{"chr1", 0}, {"chr2", 1}};
  static const std::vector<std::uint32_t> lengths = {100000, 50000};
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  int taken = 0;
  std::string scratch;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    nl = nl == std::string::npos ? text.size() : nl + 1;
    const std::string line = text.substr(at, nl - at);
    at = nl;
    if (line.empty() || line[0] == '#') continue;
    onco::somalyx::MergeVcfLine record;
    VCFCache::Event event;
    try {
      (void)onco::somalyx::parseMergeVcfLine(record, line, contigs, scratch, event, "fuzz", 2, lengths);
    } catch (const std::runtime_error&) {
      continue;
    }
    ++taken;
    std::int32_t start = 0, end = 0;
    (void)onco::somalyx::computeSvMaskWindow(event, 50, start, end);
  }
  return taken;
}

}  // namespace somalyxtest
