// ReadFilter.cpp: the read-filter registry.
#include "readdata/ReadFilter.h"

// Keeps the process-wide table from filter name to builder.
ReadFilter::~ReadFilter() = default;
ReadHeaderModifier::~ReadHeaderModifier() = default;
ReadFilterBuilder::~ReadFilterBuilder() = default;

// Built on the first call, so static initializers can register in whatever order they run.
ReadFilterRegistry& ReadFilterRegistry::instance() {
  static ReadFilterRegistry registry;
  return registry;
}

// A repeated name replaces the earlier builder.
void ReadFilterRegistry::add(const std::string& name, ReadFilterBuilder* builder) {
  builders_[name] = builder;
}

ReadFilterBuilder* ReadFilterRegistry::find(const std::string& name) const {
  auto it = builders_.find(name);
  return it == builders_.end() ? nullptr : it->second;
}
