// ModuleAlgoBuilder.h: a registry entry for an algorithm that lives in a
// loadable module beside the executable, loaded on first use.
#pragma once
#include <memory>
#include <string>

#include "algo/AlgoBuilder.h"

// Algorithms that pull heavy libraries (an embedded interpreter, a matrix
// library with its graphics and threading chain) are built as modules so that
// every other run starts without loading them. One static instance per such
// algorithm, in the executable:
//   static ModuleAlgoBuilder pythonEntry("Python", "Python", "kestrova_python.so");
// create() loads the module (its own builder then takes the key over) and
// hands on to that builder; a module that cannot be loaded is a
// std::runtime_error naming the algorithm and the file. The entry lists like
// the real one. The three names must outlive the entry (string literals).
class ModuleAlgoBuilder : public AlgoBuilder {
 public:
  ModuleAlgoBuilder(const char* key, const char* ownName, const char* moduleFile);

  std::unique_ptr<Algo> create(AlgoContext* context, int argc, char** argv) override;
  bool isListed() const override;
  bool isPlaceholder() const override { return true; }

 private:
  const char* key_;
  const char* ownName_;
  const char* moduleFile_;
};

// The directory of the running executable, where its modules are; empty when
// it cannot be read.
std::string executableDirectory();

// Loads `path` (again: a no-op), with its symbols global (an embedded
// interpreter's extension modules resolve against them). Throws
// std::runtime_error naming the file when it cannot be loaded.
void loadAlgoModule(const std::string& path);
