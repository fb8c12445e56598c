// TumorNormalAssemblyRows.h: the option rows of the region-assembly settings
// that TNhaplotyper and TNhaplotyper2 take alike (same field names), declared
// once for both. None of them has help text, so where they stand among a
// caller's rows changes neither its help nor its parse.
#pragma once
#include <cstdint>

#include "algo/OptionRows.h"

namespace onco {

template <class Param>
void addTumorNormalAssemblyRows(OptionRows& rows, Param& p) {
  rows.whole("assemble_mode", &p.assemble_mode).range(0, 15);
  rows.whole("resample_depth", &p.resample_depth).atLeast(0);
  // The depth tracker divides by it.
  rows.whole("resample_read_len", &p.resample_read_len).atLeast(1).message("invalid resample_read_len");
  rows.whole("fg_min_base_qual", &p.fg_min_base_qual).range(0, 255).message("invalid fg_min_base_qual");
  rows.whole("fg_min_depth", &p.fg_min_depth).atLeast(0);
  rows.whole("fg_min_indel_support", &p.fg_min_indel_support).atLeast(0);
  rows.real("fg_min_indel_ratio", &p.fg_min_indel_ratio).range(0, 1);
  rows.whole("fg_min_snp_support", &p.fg_min_snp_support).atLeast(0);
  rows.real("fg_min_snp_ratio", &p.fg_min_snp_ratio).range(0, 1);
  rows.whole("fg_min_scaffold_support", &p.fg_min_scaffold_support).atLeast(0);
  rows.whole("fg_max_haplotype", &p.fg_max_haplotype);  // negative: every haplotype
  rows.whole("fg_extend_softclip", [&p](std::int64_t on) { p.fg_extend_softclip = on == 1; }).range(0, 1);
  rows.whole("fg_extend_softclip_thresh", &p.fg_extend_softclip_thresh);
}

}  // namespace onco
