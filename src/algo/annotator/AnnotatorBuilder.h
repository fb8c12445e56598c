// AnnotatorBuilder.h: the factories of annotator classes, the two registries
// (INFO and FORMAT) that map each annotation key to the builders that can
// write it, and the rule that picks one builder per key for an algorithm.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

class Algo;
class AnnotatorBuilder;

// Key -> builders, equal keys in registration order. Filled only by static
// initializers (function-local statics, so they exist before the first
// builder registers, whatever the link order), read-only afterwards.
using AnnotatorRegistry = std::multimap<std::string, AnnotatorBuilder*>;
AnnotatorRegistry& annotationInfoRegistry();
AnnotatorRegistry& annotationFormatRegistry();

class AnnotatorBuilder {
 public:
  // Registers the builder under every row of `table`, in table order.
  explicit AnnotatorBuilder(const AnnotationDescriptor* table);
  AnnotatorBuilder(const AnnotatorBuilder&) = delete;
  AnnotatorBuilder& operator=(const AnnotatorBuilder&) = delete;

  virtual std::unique_ptr<Annotator> create(bool gvcfMode) const = 0;
  // The combiner of a raw INFO key of this class, or null when not combined.
  virtual std::unique_ptr<Annotator::RawData> newRawData(const std::string& key) const = 0;
  // The builder's claim on `algo` (may be null): 0 = not for it, 1 = general,
  // 10 = made for its class.
  virtual int priority(const Algo* algo) const = 0;

  const AnnotationDescriptor* descriptors;

 protected:
  // Builders are static objects, never deleted through this class: with a
  // trivial destructor the process's exit has nothing to run for them.
  ~AnnotatorBuilder() = default;
};

// The builder of an ordinary annotator class, for every algorithm.
// T is constructible from (const AnnotationDescriptor*, bool gvcfMode).
template <class T>
class TemplateAnnotatorBuilder : public AnnotatorBuilder {
 public:
  explicit TemplateAnnotatorBuilder(const AnnotationDescriptor* table) : AnnotatorBuilder(table) {}
  std::unique_ptr<Annotator> create(bool gvcfMode) const override {
    return std::make_unique<T>(descriptors, gvcfMode);
  }
  std::unique_ptr<Annotator::RawData> newRawData(const std::string& key) const override {
    return T::newRawData(key);
  }
  int priority(const Algo*) const override { return 1; }
};

// The builder of an annotator made for algorithm class A: it wins over the
// general builders of its keys for A (and classes derived from A) and is
// invisible to every other algorithm.
template <class T, class A>
class AlgoSpecificAnnotatorBuilder : public TemplateAnnotatorBuilder<T> {
 public:
  explicit AlgoSpecificAnnotatorBuilder(const AnnotationDescriptor* table)
      : TemplateAnnotatorBuilder<T>(table) {}
  int priority(const Algo* algo) const override {
    return algo != nullptr && dynamic_cast<const A*>(algo) != nullptr ? 10 : 0;
  }
};

// The builder for `key` in `registry`: the first one with the largest
// priority above 0 for `algo`, or null when none accepts it.
AnnotatorBuilder* chooseAnnotatorBuilder(const AnnotatorRegistry& registry, const std::string& key,
                                         const Algo* algo);
