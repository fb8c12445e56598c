// OncoSVAlgoParam.h: the structural-variant parameter block, shared by the
// TNsv evidence scan and the SV detection driver.
#pragma once
#include <cstdint>
#include <string>

namespace sv {

// The SV thresholds, filled by TNsv or by a parent caller and read by the
// evidence scan and the SV detection. A plain value; field order is fixed.
struct OncoSVAlgoParam {
  int max_locus_gap = 0;          // clips within this many bases share a locus
  int min_read_support = 3;       // syn_mode: reads a locus needs, exclusive
  int max_seq_padding = 150;      // carried only
  int min_mut_len = 10;           // shortest seed clip; match length that rejects
  int init_min_read_support = 1;  // clipped reads a side needs, exclusive
  int gaptolinit = 20;
  int MinSVSize = 150;
  int MaxSVSize = 1000000;
  int MinMutLen = 40;
  int MinReadSupport = 8;
  int InitMinMutLen = 70;
  int InitMinReadSupport = 5;
  int minMatchLen = 40;
  int minReadPairSupport = 10;
  int isize_margin = 500;
  int min_maq_sv = 6;  // smallest mapping quality of pair evidence
  int syn_mode = 0;
  int min_isize = -500;  // a normal pair distance lies in (min_isize, max_isize)
  int max_isize = 1000;
  int pairend_mode = 1;
  int detect_min_read_support = -1000;  // below -999: derived from the data
  bool min_map_qual_set = false;
  bool max_sv_size_set = false;
  bool min_sv_size_set = false;
  std::uint32_t read_flag_mask = 0;  // reads the scan does not fetch
  std::uint32_t mate_flag_mask = 0;  // travels with the block
  std::string read_flag_mask_text;
  std::string sv_type;

  void prepare() {}
};

}  // namespace sv
