// VcfAccess.h: small readers of parsed VCF records and events that the
// germline model algorithms share.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "readdata/vcf/VCFCache.h"

class VCFRecord;

namespace model {

// Value `index` of a sample's FORMAT key read as a base-10 integer (low 32
// bits), or `fallback` when the sample, the key or the index is absent or
// the value is "." or "". Throws std::invalid_argument "stol" for text
// without a leading number, std::out_of_range "stol" past 64 bits.
std::int32_t getFormatInt(const VCFRecord& record, const std::string& sample, const std::string& key,
                          std::size_t index, std::int32_t fallback);

// A sample's FORMAT key's values joined by ",", or `fallback` when the
// sample or key is absent or has no value.
std::string getFormatString(const VCFRecord& record, const std::string& sample, const std::string& key,
                            const std::string& fallback);

// Orders tagged events by position, then end (both unsigned), then tag.
bool eventLess(const std::pair<int, const VCFCache::Event*>& a,
               const std::pair<int, const VCFCache::Event*>& b);

// The shared parse rules: text "." or "" is missing (false); otherwise the
// leading number, as std::stod / std::stol read it (their exceptions).
bool parseFeatureDouble(const std::string& text, double& out);
bool parseFeatureInt(const std::string& text, std::int32_t& out);

}  // namespace model
