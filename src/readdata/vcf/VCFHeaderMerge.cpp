// VCFHeaderMerge.cpp: combining the headers of several inputs into one, and
// giving repeated sample names a suffix of their own.
#include <map>
#include <set>
#include <unordered_set>

#include "readdata/vcf/VCFHeader.h"

bool VCFHeader::merge(const VCFHeader& other, std::vector<std::int32_t>& sampleIndex) {
  sampleIndex.assign(other.samples.size(), -1);
  for (std::size_t i = 0; i < other.samples.size(); ++i) {
    sampleIndex[i] = static_cast<std::int32_t>(samples.size());
    samples.push_back(other.samples[i]);
  }
  std::unordered_set<std::string> known(lines.begin(), lines.end());
  for (const std::string& line : other.lines)
    if (known.insert(line).second) lines.push_back(line);
  for (const auto& [key, entries] : other.sections_) {
    std::vector<VCFHeaderEntry>& mine = sections_[key];
    IdPositions& mineKnown = idPositions_[key];
    for (const VCFHeaderEntry& e : entries) {
      if (firstWithId(mine, mineKnown, e.id) < mine.size()) continue;
      // A contig this header does not define cannot be placed in its order.
      if (key == "contig") return false;
      mine.push_back(e);
    }
  }
  return true;
}

bool VCFHeader::uniquifySamples() {
  if (samples.empty()) return false;
  // A new name must differ from every name the samples had (also those of
  // later columns) and from every name given before it.
  const std::set<std::string> original(samples.begin(), samples.end());
  std::set<std::string> given;
  std::map<std::string, int> seen;
  for (std::string& name : samples) {
    int c = seen[name]++;
    if (c == 0) continue;
    std::string candidate;
    for (int k = c;; ++k) {
      candidate = name + ":" + std::to_string(k);
      if (!original.count(candidate) && !given.count(candidate)) break;
    }
    given.insert(candidate);
    name = candidate;
  }
  return seen.size() < samples.size();
}
