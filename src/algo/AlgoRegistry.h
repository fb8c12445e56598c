// AlgoRegistry.h: the process-wide map from algorithm name to builder, and the
// help listing of algorithms.
#pragma once
#include <map>
#include <string>
#include <vector>

class AlgoBuilder;

// Filled by static initializers only (TemplateAlgoBuilder), read afterwards;
// instance() is a function-local static so it exists before the first
// registrant runs, whatever the link order. Builders are static objects and
// are not owned.
class AlgoRegistry {
 public:
  static AlgoRegistry& instance();

  // Registers `builder` under `key`. A key registered twice is kept in
  // duplicates() so that the driver can refuse to start: two algorithms must
  // never share a name silently. A placeholder (a module's entry) gives way to
  // the real builder whichever comes first. Does no I/O (runs before main).
  void add(const std::string& key, AlgoBuilder* builder);
  // Null when `name` is not registered.
  AlgoBuilder* find(const std::string& name) const;
  // In byte-wise name order.
  const std::map<std::string, AlgoBuilder*>& builders() const { return builders_; }
  const std::vector<std::string>& duplicates() const { return duplicates_; }

 private:
  std::map<std::string, AlgoBuilder*> builders_;
  std::vector<std::string> duplicates_;
};

// Handler of the help topic "algo" (output to stderr). argv[0] is the topic
// word; with no further words the listed algorithms are printed, otherwise the
// help of each named one (each built in help mode and dropped at once), up to
// the first name that is not registered: std::invalid_argument "Unknown algo
// <name>".
void printAlgoHelp(int argc, char** argv);
