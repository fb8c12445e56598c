// MapQualFilter.cpp: the mapping-quality filter and its registration.
#include "readdata/filter/MapQualFilter.h"

#include <cstdio>
#include <string>

#include "readdata/filter/FilterParams.h"
#include "readdata/reads/Read.h"

// Registers the filter under its name during static initialization, so that a builder can make it
// and pass it the option text; apply then compares each read's mapping quality with the one
// threshold that setOptions may have changed.
static TemplateReadFilterBuilder<MapQualFilter> mapQualFilterBuilder("MapQualFilter");

MapQualFilter::MapQualFilter() : ReadFilter("MapQualFilter") {}
MapQualFilter::~MapQualFilter() = default;

std::unique_ptr<Read> MapQualFilter::apply(std::unique_ptr<Read> read) const {
  // A quality equal to the threshold passes: with the default of 10, a 9 is dropped and a 10 is
  // kept.
  if (static_cast<std::int32_t>(read->mapq) < minMapQual_)
    return nullptr;
  return read;
}

bool MapQualFilter::setOptions(const char* text) {
  if (!text)
    return true;
  FilterParamList items;
  bool ok = splitFilterParams(name(), text, items);
  for (const auto& [key, value] : items) {
    if (key == "min_map_qual") {
      // Mapping qualities run to 255; 256 drops every read.
      std::int64_t minMapQual = 0;
      // The member is written only after the range check, so a refused value leaves the threshold
      // as it was and the cast cannot overflow.
      if (readFilterWhole(name(), key, value, 0, 256, minMapQual))
        minMapQual_ = static_cast<std::int32_t>(minMapQual);
      else
        ok = false;
    } else {
      std::fprintf(stderr, "%s: Unknown option %s\n", name().c_str(), key.c_str());
      ok = false;
    }
  }
  return ok;
}

void MapQualFilter::printHelp() const {
  std::fprintf(stderr, "%s option:\n", name().c_str());
  std::fprintf(stderr, "\n  --read_filter %s,min_map_qual=INT\n", name().c_str());
  std::fprintf(stderr, "\n");
}
