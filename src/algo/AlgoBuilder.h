// AlgoBuilder.h: the factory through which the driver creates algorithms by
// name, and the template every algorithm class registers itself with.
#pragma once
#include <memory>
#include <string>

#include "algo/AlgoRegistry.h"

class Algo;
struct AlgoContext;

class AlgoBuilder {
 public:
  AlgoBuilder() = default;
  AlgoBuilder(const AlgoBuilder&) = delete;
  AlgoBuilder& operator=(const AlgoBuilder&) = delete;

  // argv[0] is the algorithm's name, the rest its options and arguments. The
  // algorithm's constructor parses them; its exceptions pass through.
  virtual std::unique_ptr<Algo> create(AlgoContext* context, int argc, char** argv) = 0;
  // False hides the algorithm from the help listing; it stays creatable.
  virtual bool isListed() const;
  // True for an entry that stands in for a builder loaded later (a module's):
  // that builder takes its key over without counting as a duplicate.
  virtual bool isPlaceholder() const;

 protected:
  // Builders are static objects, never deleted through this class: with a
  // trivial destructor the process's exit has nothing to run for them.
  ~AlgoBuilder() = default;
  // The listing rule of own names: one beginning with "_" hides the algorithm.
  static bool listsOwnName(const char* ownName);
};

// One static instance per algorithm class, in that class's .cpp:
//   static TemplateAlgoBuilder<Dedup> dedupBuilder("Dedup", "Dedup");
// An own name beginning with "_" hides the algorithm from help listings.
// T must be constructible from (AlgoContext*, int argc, char** argv). Both
// names must outlive the builder (string literals).
template <class T>
class TemplateAlgoBuilder : public AlgoBuilder {
 public:
  TemplateAlgoBuilder(const char* key, const char* ownName)
      : ownName_(ownName ? ownName : "") {
    AlgoRegistry::instance().add(key, this);
  }

  std::unique_ptr<Algo> create(AlgoContext* context, int argc, char** argv) override {
    auto algo = std::make_unique<T>(context, argc, argv);
    algo->setBuilderName(ownName_);
    return algo;
  }

  bool isListed() const override { return listsOwnName(ownName_); }

 private:
  const char* ownName_;
};
