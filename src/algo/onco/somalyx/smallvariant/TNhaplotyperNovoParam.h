// TNhaplotyperNovoParam.h: the parameter record of Somalyx's small-variant
// detector. Somalyx fills it from its options; the detector and every engine
// keep a read-only copy (TNhaplotyperNovoBase::Param names this record).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphRecords.h"
#include "algo/onco/somalyx/smallvariant/SynThresholds.h"

namespace onco::somalyx {

// Bits of TNhaplotyperNovoParam::filter_flags.
enum : std::uint8_t {
  kNovoNoMapqCap = 0x1,
  kNovoIgnoreNormalLodLoc = 0x2,
  kNovoFilterStrContraction = 0x4,
};

struct TNhaplotyperNovoParam {
  // The feature-graph assembler's own block; Somalyx's defaults differ from
  // the germline callers' only where set here (min_read_len 10, min_map_qual
  // from --min_map_qual, realign_cigar on, soft-clip threshold -10).
  FeatureGraphParams fg{};

  float min_tumor_allele_frac = 0.03f;
  float min_init_tumor_lod = 4.0f;
  float min_tumor_lod = 6.3f;
  float min_dbsnp_normal_lod = 5.5f;
  double min_normal_lod = static_cast<double>(2.2f);
  float power_lod_threshold = 2.0f;
  double power_error_rate = static_cast<double>(0.001f);
  std::int32_t max_normal_alt_cnt = 1;
  double max_normal_alt_frac = 0.03;
  std::int32_t max_normal_alt_qsum = 20;
  std::int32_t power_max_depth = 1024;
  std::uint32_t read_flag_mask = 0x40704;
  std::uint32_t read_flag_mask_pass = 0x40204;
  double min_init_normal_lod = 0.5;
  double tumor_contamination_frac = 0.0;
  double normal_contamination_frac = 0.0;
  std::int32_t contamination_downsample_mode = 1;
  std::int32_t active_min_map_qual = 20;
  double min_normalLOD_active = 1.0;
  std::int32_t max_normalAlt_active = 4;
  double max_fisher_pv_active = 0.0;
  std::uint8_t filter_flags = 0;
  std::int32_t prune_factor = 2;
  std::int32_t min_base_qual = 15;
  std::int32_t min_base_qual_asm = 20;
  std::int32_t min_map_qual = 20;
  std::int32_t phmm_chunk_size = 1000;
  std::int32_t pcr_indel_model = 3;  // 0 NONE, 1 HOSTILE, 2 AGGRESSIVE, 3 CONSERVATIVE
  std::vector<std::int32_t> kmer_sizes{10, 25};
  std::int32_t assemble_mode = 1;
  std::int32_t resample_depth = 10000;
  std::int32_t resample_read_len = 100;
  double max_error_per_read = 2.0;
  double filter_t_alt_frac = 0.015;
  bool clip_by_minbq = false;
  bool rank_sum_per_sample = true;
  bool phasing = true;
  bool ann_entropy = false;
  std::string read_flag_mask_text;
  std::int32_t trim_mode = 2;  // bit 0: trim soft clips

  // Read only by TNhaplotyperNovo and its engines.
  double hc_sig_factor = 0.5;
  double tumor_af_floor = 0.0;
  double normal_af_floor = 0.2;
  std::int32_t syn_mode = 0;  // 0 to 4
  // The syn-mode filter thresholds of the Somalyx segment that filled this record.
  SynThresholds syn_thresholds{};

  bool noMapqCap() const { return filter_flags & kNovoNoMapqCap; }
  bool ignoreNormalLodLoc() const { return filter_flags & kNovoIgnoreNormalLodLoc; }
  bool filterStrContraction() const { return filter_flags & kNovoFilterStrContraction; }
};

}  // namespace onco::somalyx
