// AlgoRegistry.cpp: the algorithm registry, builder defaults and the
// algorithm help listing.
#include "algo/AlgoRegistry.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"

// Keeps one process-wide map from name to builder, which static initializers fill through add()
// and find() then serves. Entries may be placeholders, which a real builder replaces under the
// same key. The help printer walks the same map to list names, or builds a named algorithm in help
// mode so that it prints its own options.
AlgoRegistry& AlgoRegistry::instance() {
  static AlgoRegistry registry;
  return registry;
}

void AlgoRegistry::add(const std::string& key, AlgoBuilder* builder) {
  auto [it, inserted] = builders_.emplace(key, builder);
  if (inserted)
    return;
  // The key is taken: a placeholder yields to whatever arrives, and a late placeholder is dropped
  // below. Two real builders fall through, so the key is recorded as a duplicate and the later one
  // stays in the map.
  if (it->second->isPlaceholder()) {
    it->second = builder;
    return;
  }
  if (builder->isPlaceholder())
    return;
  duplicates_.push_back(key);
  it->second = builder;
}

AlgoBuilder* AlgoRegistry::find(const std::string& name) const {
  auto it = builders_.find(name);
  return it == builders_.end() ? nullptr : it->second;
}

bool AlgoBuilder::isListed() const { return true; }

bool AlgoBuilder::isPlaceholder() const { return false; }

bool AlgoBuilder::listsOwnName(const char* ownName) { return ownName[0] != '_'; }

void printAlgoHelp(int argc, char** argv) {
  const AlgoRegistry& registry = AlgoRegistry::instance();
  if (argc < 1)
    return;
  if (argc == 1) {
    std::fprintf(stderr, "\nAvailable algos:\n");
    for (const auto& [name, builder] : registry.builders())
      if (builder->isListed())
        std::fprintf(stderr, "  %s\n", name.c_str());
    std::fprintf(stderr, "\nFor specific algo help information, type\n");
    std::fprintf(stderr, "  driver --help algo algo_name\n");
    return;
  }
  for (int i = 1; i < argc; ++i) {
    AlgoBuilder* builder = registry.find(argv[i]);
    if (!builder)
      throw std::invalid_argument(std::string("Unknown algo ") + argv[i]);
    AlgoContext helpContext;
    helpContext.mode = kModeHelp;
    // Shaped like a main() argument vector, name first and null last, with a count of 1.
    char* words[] = {argv[i], nullptr};
    builder->create(&helpContext, 1, words);
  }
}
