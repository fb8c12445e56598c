// VcfAccess.cpp: FORMAT lookups, the event order and the value parse rules.
#include "algo/model/germline/VcfAccess.h"

#include "readdata/vcf/VCFRecord.h"

namespace model {

bool parseFeatureDouble(const std::string& text, double& out) {
  // "." is VCF's missing value, and an empty text is what a short sample
  // column leaves: both are valid VCF, neither a number.
  if (text.empty() || text == ".") return false;
  out = std::stod(text);
  return true;
}

bool parseFeatureInt(const std::string& text, std::int32_t& out) {
  if (text.empty() || text == ".") return false;
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stol(text)));
  return true;
}

std::int32_t getFormatInt(const VCFRecord& record, const std::string& sample, const std::string& key,
                          std::size_t index, std::int32_t fallback) {
  const VCFRecord::Values& values = record.getFormat(sample, key);
  std::int32_t v;
  return index < values.size() && parseFeatureInt(values[index], v) ? v : fallback;
}

std::string getFormatString(const VCFRecord& record, const std::string& sample, const std::string& key,
                            const std::string& fallback) {
  const VCFRecord::Values& values = record.getFormat(sample, key);
  if (values.empty()) return fallback;
  std::string joined = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) joined += "," + values[i];
  return joined;
}

bool eventLess(const std::pair<int, const VCFCache::Event*>& a,
               const std::pair<int, const VCFCache::Event*>& b) {
  const auto aPos = static_cast<std::uint32_t>(a.second->pos), bPos = static_cast<std::uint32_t>(b.second->pos);
  if (aPos != bPos) return aPos < bPos;
  if (a.second->end != b.second->end) return a.second->end < b.second->end;
  return a.first < b.first;
}

}  // namespace model
