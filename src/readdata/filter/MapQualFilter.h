// MapQualFilter.h: the registered read filter that drops reads of low mapping
// quality ("--read_filter MapQualFilter,min_map_qual=INT").
#pragma once
#include <cstdint>

#include "readdata/filter/ReadFilter.h"

class MapQualFilter : public ReadFilter {
 public:
  MapQualFilter();
  ~MapQualFilter() override;

  // Drops reads whose mapping quality is below minMapQual (255, "not
  // available", passes every threshold up to 255).
  std::unique_ptr<Read> apply(std::unique_ptr<Read> read) const override;
  bool setOptions(const char* text) override;
  void printHelp() const override;

  std::int32_t minMapQual() const { return minMapQual_; }

 private:
  std::int32_t minMapQual_ = 10;
};
