// MapQualFilter.cpp: the mapping-quality filter and its registration.
#include "readdata/filter/MapQualFilter.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/TextParsers.h"
#include "readdata/reads/Read.h"

static TemplateReadFilterBuilder<MapQualFilter> mapQualFilterBuilder("MapQualFilter");

MapQualFilter::MapQualFilter() : ReadFilter("MapQualFilter") {}
MapQualFilter::~MapQualFilter() = default;

std::unique_ptr<Read> MapQualFilter::apply(std::unique_ptr<Read> read) const {
  if (static_cast<std::int32_t>(read->mapq) < minMapQual_)
    return nullptr;
  return read;
}

bool MapQualFilter::setOptions(const char* text) {
  if (!text)
    return true;
  std::map<std::string, std::string> items;
  parseKeyValueMap(text, ",", "=", items);
  bool ok = true;
  for (const auto& [key, value] : items) {
    if (key == "min_map_qual") {
      // Not a number reads as 0; the low 32 bits of the value are kept.
      minMapQual_ = static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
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
