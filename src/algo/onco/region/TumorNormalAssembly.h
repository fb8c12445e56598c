// TumorNormalAssembly.h: the region-assembly settings TNhaplotyper and
// TNhaplotyper2 take alike from their parameter blocks (same field names).
#pragma once
#include "algo/activeregion/RegionAssembly.h"
#include "algo/onco/region/RegionRules.h"

namespace onco {

// Everything but the logger and the debug lock, which are each caller's own.
template <class Param>
void setTumorNormalAssembly(activeregion::RegionAssemblyOptions& o, const Param& param, const RegionRules& rules) {
  o.kmer_sizes = param.kmer_sizes;
  o.prune_factor = param.prune_factor;
  o.min_base_qual_asm = param.min_base_qual;
  o.assemble_mode = param.assemble_mode;
  o.resample_depth = param.resample_depth;
  o.trimIndelPadding = rules.trimIndelPadding;
  o.trimSnpPadding = rules.trimSnvPadding;
  o.trimMaxExtension = rules.trimMaxExtension;
  o.useTumorNormalMultiKmer();
  FeatureGraphParams& fg = o.fg;
  fg.min_read_len = 10;
  fg.min_map_qual = param.min_map_qual;
  fg.fg_min_base_qual = param.fg_min_base_qual;
  fg.fg_min_depth = param.fg_min_depth;
  fg.fg_min_indel_support = param.fg_min_indel_support;
  fg.fg_min_indel_ratio = param.fg_min_indel_ratio;
  fg.fg_min_snp_support = param.fg_min_snp_support;
  fg.fg_min_snp_ratio = param.fg_min_snp_ratio;
  fg.fg_min_scaffold_support = param.fg_min_scaffold_support;
  fg.fg_max_haplotype = param.fg_max_haplotype;
  fg.realign_cigar = true;
  fg.fg_extend_softclip = param.fg_extend_softclip;
  fg.fg_extend_softclip_thresh = param.fg_extend_softclip_thresh;
}

}  // namespace onco
