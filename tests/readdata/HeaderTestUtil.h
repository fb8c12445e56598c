// HeaderTestUtil.h: input handles that carry an in-memory header (no file),
// for the header-merging tests.
#pragma once
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/BAMImpl.h"
#include "readdata/BamRecord.h"

namespace headertest {

// A BAM handle that is never opened, with `text` as its header and the given
// targets (name, length); without targets they come from the @SQ lines' SN and
// LN. The handle frees the header.
inline std::unique_ptr<BAMHandle> handleWithHeader(
    const std::string& path, const std::string& text,
    std::vector<std::pair<std::string, uint32_t>> targets = {}) {
  if (targets.empty()) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.rfind("@SQ\t", 0) != 0) continue;
      std::string name;
      uint32_t length = 0;
      std::size_t p = 4;
      while (p < line.size()) {
        std::size_t q = line.find('\t', p);
        if (q == std::string::npos) q = line.size();
        std::string field = line.substr(p, q - p);
        if (field.rfind("SN:", 0) == 0) name = field.substr(3);
        if (field.rfind("LN:", 0) == 0) length = static_cast<uint32_t>(std::stoul(field.substr(3)));
        p = q + 1;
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
  h->text_length = static_cast<uint32_t>(text.size());
  h->text = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(h->text, text.c_str(), text.size() + 1);
  auto handle = std::make_unique<BAMImpl>(path);
  handle->setHeader(h);
  return handle;
}

}  // namespace headertest
