// AnnotatorBuilder.cpp: the registries and the choice of one builder per key.
#include "algo/annotator/AnnotatorBuilder.h"

AnnotatorRegistry& annotationInfoRegistry() {
  static AnnotatorRegistry registry;
  return registry;
}

AnnotatorRegistry& annotationFormatRegistry() {
  static AnnotatorRegistry registry;
  return registry;
}

AnnotatorBuilder::AnnotatorBuilder(const AnnotationDescriptor* table) : descriptors(table) {
  for (const AnnotationDescriptor* d = table; d && d->id; ++d) {
    AnnotatorRegistry& registry = d->kind == AnnotationDescriptor::kInfo
                                      ? annotationInfoRegistry()
                                      : annotationFormatRegistry();
    // A multimap keeps equal keys in insertion order, which the choice relies on.
    registry.emplace(d->id, this);
  }
}

AnnotatorBuilder* chooseAnnotatorBuilder(const AnnotatorRegistry& registry, const std::string& key,
                                         const Algo* algo) {
  AnnotatorBuilder* chosen = nullptr;
  int best = 0;
  auto [first, last] = registry.equal_range(key);
  for (auto it = first; it != last; ++it) {
    int p = it->second->priority(algo);
    if (p > best) {
      best = p;
      chosen = it->second;
    }
  }
  return chosen;
}
