// SamHeaderFuzzBody.h: feeds one SAM header text through the check a reader
// applies to it and, when it passes, through the reader's own parse of each
// line into fields and back into a line. Shared by the libFuzzer target and
// the deterministic mutation test.
#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/TextParsers.h"
#include "readdata/header/SamHeaderLine.h"
#include "readdata/record/BamRecord.h"

namespace headertest {

// Returns whether the text was accepted. The file's list of contigs is made
// from the text's own @SQ lines (the first SN and LN of each, LN read as far as
// it is digits), as a writer makes both from one source.
inline bool exerciseHeaderText(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::string> names;
  std::vector<std::uint32_t> lengths;
  for (std::size_t at = text.find("@SQ\t"); at != std::string_view::npos && names.size() < 64;
       at = text.find("@SQ\t", at + 1)) {
    const std::string_view line = text.substr(at, text.find('\n', at) - at);
    const std::size_t sn = line.find("\tSN:"), ln = line.find("\tLN:");
    if (sn == std::string_view::npos || ln == std::string_view::npos) continue;
    names.emplace_back(line.substr(sn + 4, line.find('\t', sn + 4) - (sn + 4)));
    std::uint32_t n = 0;
    for (std::size_t k = ln + 4; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k)
      n = n * 10 + static_cast<std::uint32_t>(line[k] - '0');
    lengths.push_back(n);
  }
  std::vector<char*> namePointers;
  for (std::string& name : names) namePointers.push_back(name.data());
  BamHeader binary{};
  binary.n_targets = static_cast<std::int32_t>(names.size());
  binary.target_names = namePointers.data();
  binary.target_lengths = lengths.data();
  try {
    checkSamHeaderText(text, "BAM file fuzz.bam", &binary);
  } catch (const std::runtime_error&) {
    return false;
  }
  // As the merge of input headers reads it: up to the first NUL, line by line.
  const std::string copy(text.substr(0, text.find('\0')));
  volatile std::size_t sink = 0;
  for (std::size_t start = 0; start <= copy.size();) {
    std::size_t end = copy.find('\n', start);
    if (end == std::string::npos) end = copy.size();
    const std::string line = copy.substr(start, end - start);
    start = end + 1;
    const std::size_t tab = line.find('\t');
    if (line.empty() || line[0] != '@' || tab == std::string::npos) continue;
    std::map<std::string, std::string> fields;
    parseKeyValueMap(line.c_str() + tab + 1, "\t", ":", fields);
    sink = sink + formatHeaderLine(line.substr(1, tab - 1).c_str(), fields).size();
  }
  return true;
}

}  // namespace headertest
