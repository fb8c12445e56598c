// SynThresholds.h: the thresholds of the syn-mode filters, four sets of 14:
// SNVs and indels, on autosomes and on chrX. One Somalyx segment owns its
// sets and hands them to its detector inside the parameter record, so two
// segments of one run never see each other's values.
#pragma once

namespace onco::somalyx {

struct SynThresholds {
  enum Set { kSnv = 0, kSnvChrX = 1, kIndel = 2, kIndelChrX = 3 };
  static constexpr int kSets = 4;
  static constexpr int kKeys = 14;  // slots 14 and 15 are unused and 0

  // Option key of each slot, after the set's prefix.
  static constexpr const char* kSlotKeys[kKeys] = {
      "syn_min_tlod_lowmq",        "syn_min_taf_lowmq",
      "syn_min_nlodf_lowmq",       "syn_min_nlod_lowmq_db",
      "syn_max_pv",                "syn_max_pv2",
      "syn_alt_in_normal_qss",     "syn_alt_in_normal_nafhc_lowmq",
      "syn_alt_in_normal_nhc_lowmq", "syn_cluster_ecnt",
      "syn_cluster_min_ed",        "syn_homologuous_ecnt",
      "syn_multievents_alt_in_normal_ecnt", "syn_multievents_alt_in_normal_nhc_lowmq",
  };
  // Option prefix of each set, indexed by Set.
  static constexpr const char* kSetPrefixes[kSets] = {"snv:", "snv:chrx:", "indel:", "indel:chrx:"};

  // sets[Set][slot]
  double sets[kSets][16] = {
      {16.8, 0.055, 0.45, 6.95, 0.0075, 0.0075, 0, 0.01, 1.5, 0.5, 12.5, 2.5, 1.5, 0.5, 0, 0},
      {12.3, 0.06, 4.2, 9.7, 0.05, 0.05, 40, 0.03, 1.5, 0.5, 7.5, 2.5, 1.5, 0.5, 0, 0},
      {20.55, 0.045, 2.95, 11.95, 0.01, 0.0075, 0, 0.02, 1.5, 0.5, 17, 7.5, 2.5, 3.5, 0, 0},
      {20.3, 0, 4.2, 9.7, 0.05, 0.05, 40, 0.03, 1.5, 0.5, 0, 4.5, 1.5, 0.5, 0, 0},
  };
};

}  // namespace onco::somalyx
