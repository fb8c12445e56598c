// ReadFilter.cpp: filter and builder defaults, the read-filter registry and the
// "read_filter" help topic.
#include "readdata/filter/ReadFilter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/filter/ReadHelp.h"
#include "readdata/reads/Read.h"

ReadFilter::ReadFilter(std::string name) : name_(std::move(name)) {}
ReadFilter::~ReadFilter() = default;
bool ReadFilter::setOptions(const char* text) { return true; }
bool ReadFilter::wantsIndelQuals(const ReadGroup* group) const { return false; }
void ReadFilter::printHelp() const {}

ReadHeaderModifier::~ReadHeaderModifier() = default;

ReadFilterRegistry& ReadFilterRegistry::instance() {
  static ReadFilterRegistry registry;
  return registry;
}

void ReadFilterRegistry::add(const std::string& name, ReadFilterBuilder* builder) {
  auto [it, inserted] = builders_.emplace(name, builder);
  if (!inserted) {
    duplicates_.push_back(name);
    it->second = builder;
  }
}

ReadFilterBuilder* ReadFilterRegistry::find(const std::string& name) const {
  auto it = builders_.find(name);
  return it == builders_.end() ? nullptr : it->second;
}

void printReadFilterHelp(int argc, char** argv) {
  const ReadFilterRegistry& registry = ReadFilterRegistry::instance();
  if (argc <= 0)
    return;
  if (argc == 1) {
    std::fprintf(stderr, "\nAvailable read filters:\n");
    // MapQualFilter stays usable and its help is shown by name; it is left
    // out of the list only.
    for (const auto& [name, builder] : registry.builders())
      if (builder->isListed() && name != "MapQualFilter")
        std::fprintf(stderr, "  %s\n", name.c_str());
    std::fprintf(stderr, "\nFor specific read filter help information, type\n");
    std::fprintf(stderr, "  driver --help read_filter read_filter_name\n");
    return;
  }
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const char* comma = std::strchr(word, ',');
    std::string name = comma ? std::string(word, comma) : std::string(word);
    ReadFilterBuilder* builder = registry.find(name);
    if (!builder) {
      throw std::invalid_argument("Unknown ReadFilter name " + name);
    }
    std::unique_ptr<ReadFilter> filter = builder->create(comma ? comma + 1 : nullptr);
    if (!filter) {
      // The filter has said what is wrong with the params; no help to show.
      throw std::invalid_argument(formatErrorMessage("Invalid read filter string \"%s\"\n", word));
    }
    filter->printHelp();
  }
}
