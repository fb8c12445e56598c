// GermlineFeatureNames.cpp: the feature-name lists.
#include "algo/model/germline/GermlineFeatureNames.h"

namespace model {

namespace {

// Builds the name lists that pick and order the columns of a feature row. The base list is made
// once and kept, and the SNP and INDEL defaults are that list with their own names added behind
// it. Both defaults thus share their first 69 columns, and a name's place in the list is its
// column, so a new order does not fit a booster trained on the old one.
std::vector<std::string> baseNames() {
  std::vector<std::string> names = {
      "QUAL", "MQRankSum", "FS", "MQ", "SOR", "DP", "QD", "NBQ", "GQ", "Entropy",
      "ReadPosEndDist", "AC", "DB", "REF", "ALT", "AD_0", "AD_2", "PL_1", "PL_2", "PL_3",
      "PL_1_r", "PL_5_r", "PLdiffOverDP", "DPdiffratio", "AD_1_r", "AD_2_r", "AD_diff_DP",
      "PL_12_diff_r", "AD_12_diff", "PL_12_diff_DP", "MQ_by_NBQ", "MQRS_by_DP", "UDP_r",
      "GQ_by_DP", "PL_34_diff_r", "PL_35_diff_r", "PL_01_diff", "PL_02_diff", "PL_23_diff_DP",
      "PL_13_diff_DP", "mq_prev_diff_r", "mq_after_diff_r", "pos_dist_mean", "mq_diff_mean",
      "qual_prev_diff_r", "qual_after_diff_r", "UDP_diff", "NB_20", "NB_100", "NB_200", "NB_1000"};
  // Adds 6 times 3 names to the 51 above, the radius changing fastest: NB_QUAL_MEAN_100,
  // NB_QUAL_MEAN_200, NB_QUAL_MEAN_1000, then NB_MQ_MEAN_100.
  for (const char* what : {"QUAL", "MQ", "NBQ", "GQ", "ReadPosEndDist", "AD_diff_DP"})
    for (const char* radius : {"100", "200", "1000"})
      names.push_back(std::string("NB_") + what + "_MEAN_" + radius);
  return names;
}

std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

const std::vector<std::string>& baseFeatureNames() {
  static const std::vector<std::string> names = baseNames();
  return names;
}

const std::vector<std::string>& snpOnlyFeatureNames() {
  static const std::vector<std::string> names = {"REF_ALT_inter", "AC_MLEAF_inter"};
  return names;
}

const std::vector<std::string>& indelOnlyFeatureNames() {
  static const std::vector<std::string> names = {"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"};
  return names;
}

const std::vector<std::string>& categoricalFeatureNames() {
  // Covers both kinds of record, so a user must expect names that its own feature list lacks: RU
  // is in no default SNP list, and DB_present in neither default.
  static const std::vector<std::string> names = {"AC",  "DB",         "REF", "ALT", "REF_ALT_inter",
                                                 "AC_MLEAF_inter", "RU", "DB_present"};
  return names;
}

const std::vector<std::string>& defaultSnpFeatureNames() {
  // Counted from 0, REF_ALT_inter is column 69 and AC_MLEAF_inter column 70.
  static const std::vector<std::string> names = joined(baseFeatureNames(), snpOnlyFeatureNames());
  return names;
}

const std::vector<std::string>& defaultIndelFeatureNames() {
  // RU_A_r is column 69 here and RU, the categorical one, column 73.
  static const std::vector<std::string> names = joined(baseFeatureNames(), indelOnlyFeatureNames());
  return names;
}

}  // namespace model
