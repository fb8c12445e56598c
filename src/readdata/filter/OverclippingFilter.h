// OverclippingFilter.h: the registered read filter that drops reads whose
// aligned part is short because of soft clipping.
#pragma once
#include <cstdint>

#include "readdata/filter/ReadFilter.h"

// "--read_filter OverclippingFilter,min_align_len=INT,count_both_ends=true/false"
class OverclippingFilter : public ReadFilter {
 public:
  OverclippingFilter();
  ~OverclippingFilter() override;

  // Drops a read with fewer than minAlignLen bases outside its two end soft
  // clips when it is soft-clipped at both ends (countBothEnds) or at either end
  // (not countBothEnds). Reads without soft clips always pass.
  std::unique_ptr<Read> apply(std::unique_ptr<Read> read) const override;
  bool setOptions(const char* text) override;
  void printHelp() const override;

  std::int32_t minAlignLen() const { return minAlignLen_; }
  bool countBothEnds() const { return countBothEnds_; }

 private:
  std::int32_t minAlignLen_ = 30;
  bool countBothEnds_ = true;
};
