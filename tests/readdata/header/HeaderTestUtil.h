// HeaderTestUtil.h: in-memory headers and input handles that carry one (no file),
// for the header tests.
#pragma once
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BAMImpl.h"
#include "readdata/record/BamRecord.h"

namespace headertest {

// A malloc'ed header with `text` and the given targets (name, length); without
// targets they come from the @SQ lines' SN and LN.
inline BamHeader* headerFromText(const std::string& text,
                                 std::vector<std::pair<std::string, uint32_t>> targets = {}) {
  if (targets.empty()) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("@SQ\t", 0) != 0) continue;
      std::string name;
      uint32_t length = 0;
      std::istringstream items(line);
      for (std::string item; std::getline(items, item, '\t');) {
        if (item.rfind("SN:", 0) == 0) name = item.substr(3);
        if (item.rfind("LN:", 0) == 0) length = static_cast<uint32_t>(std::stoul(item.substr(3)));
      }
      targets.emplace_back(name, length);
    }
  }
  auto* h = static_cast<BamHeader*>(std::calloc(1, sizeof(BamHeader)));
  h->n_targets = static_cast<int32_t>(targets.size());
  h->target_names = static_cast<char**>(std::calloc(targets.size() + 1, sizeof(char*)));
  h->target_lengths = static_cast<uint32_t*>(std::calloc(targets.size() + 1, sizeof(uint32_t)));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    h->target_names[i] = strdup(targets[i].first.c_str());
    h->target_lengths[i] = targets[i].second;
  }
  h->text = strdup(text.c_str());
  h->text_length = static_cast<uint32_t>(text.size());
  return h;
}

// A BAM handle that is never opened, with the header headerFromText makes. The
// handle frees the header.
inline std::unique_ptr<BAMHandle> handleWithHeader(
    const std::string& path, const std::string& text,
    std::vector<std::pair<std::string, uint32_t>> targets = {}) {
  auto handle = std::make_unique<BAMImpl>(path);
  handle->setHeader(headerFromText(text, std::move(targets)));
  return handle;
}

}  // namespace headertest
