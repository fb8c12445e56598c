// Evaluator.h: what every evaluation table implements: counting a pair into
// a slot's counters, adding two slots' counters, and printing report rows.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace vareval {

class SiteView;

// The counters of one slot (one evaluator in one cell); each evaluator
// derives its own.
class Evaluation {
 public:
  virtual ~Evaluation();
};

// A value column of a table: its name and the format the report's table line
// announces for it (printRow uses its own formats).
struct ColumnSpec {
  const char* name;
  const char* format;
  const char* unused = nullptr;
};

using Slot = std::unique_ptr<Evaluation>;

// Holds no mutable state: engines on any thread update their own slots.
class Evaluator {
 public:
  virtual ~Evaluator();
  virtual const char* name() const = 0;
  virtual const char* description() const = 0;
  // Counts the pair; creates the slot's counters when the pair is the first
  // that counts there (a pair that does not qualify leaves a null slot null).
  virtual void update(Slot& slot, const SiteView& pair) const = 0;
  // Adds `source` into `destination`, both holding this evaluator's counters;
  // may exchange the two objects.
  virtual void merge(Slot& destination, Slot& source) const = 0;
  // Built once, for the whole run.
  virtual const std::vector<ColumnSpec>& columns() const = 0;
  virtual int rowCount() const { return 1; }
  // The value columns of row `row`, each after a tab, no line end.
  virtual void printRow(std::FILE* out, const Evaluation& counters, int row) const = 0;
};

}  // namespace vareval
