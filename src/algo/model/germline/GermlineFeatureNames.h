// GermlineFeatureNames.h: the built-in feature-name lists of the germline
// model: the features every record has, those of SNPs and indels only, and
// the default list of each model.
#pragma once
#include <string>
#include <vector>

namespace model {

// Built on first use, never changed; safe to read from any thread.
// The 69 names every record offers, in feature order ("GC" and "DB_present"
// are offered too but are not in the default lists).
const std::vector<std::string>& baseFeatureNames();
const std::vector<std::string>& snpOnlyFeatureNames();    // 2 names
const std::vector<std::string>& indelOnlyFeatureNames();  // 5 names
// Features holding codes or flags, which the booster treats as categorical.
const std::vector<std::string>& categoricalFeatureNames();

// The base names followed by the SNP-only (71) or indel-only (74) names.
const std::vector<std::string>& defaultSnpFeatureNames();
const std::vector<std::string>& defaultIndelFeatureNames();

}  // namespace model
