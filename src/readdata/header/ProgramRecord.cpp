// ProgramRecord.cpp: the chain order of input program records and the PP cycle test.
#include "readdata/header/ProgramRecord.h"

namespace {

// These two link records by ID, and two inputs may name the same program differently, so they take
// no part in the order.
bool skipped(const std::string& name) { return name == "ID" || name == "PP"; }

}  // namespace

bool ProgramChainLess::operator()(const ProgramRecord& first, const ProgramRecord& second) const {
  const ProgramRecord* a = &first;
  const ProgramRecord* b = &second;
  // Ends only if a difference or a chain's end is reached, so parent links must not form a loop.
  for (;;) {
    for (const auto& [name, value] : a->attributes) {
      if (skipped(name)) continue;
      auto it = b->attributes.find(name);
      if (it == b->attributes.end()) return false;
      if (it->second != value) return value < it->second;
    }
    // Values of shared names already matched above, so a name that a lacks decides: {VN:1} sorts
    // before {CL:x, VN:1}.
    for (const auto& [name, value] : b->attributes) {
      if (skipped(name)) continue;
      auto it = a->attributes.find(name);
      if (it == a->attributes.end()) return true;
      if (it->second != value) return it->second < value;
    }
    // With all levels equal so far, the shorter chain sorts first; two chains ending together are
    // equivalent.
    if (!a->parent) return b->parent != nullptr;
    if (!b->parent) return false;
    a = a->parent;
    b = b->parent;
  }
}

bool hasProgramCycle(const std::map<std::string, std::map<std::string, std::string>>& lines, const std::string& id,
                     int steps) {
  const std::string* cur = &id;
  // A true result proves a cycle only if steps is at least the number of lines: for B with PP A, 2
  // steps give false, but 1 step runs out and gives true.
  for (; steps > 0; --steps) {
    auto line = lines.find(*cur);
    if (line == lines.end()) return false;
    auto pp = line->second.find("PP");
    if (pp == line->second.end()) return false;
    cur = &pp->second;
  }
  return true;
}
