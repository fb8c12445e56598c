// ProgramRecord.h: one input @PG line while the program records of the inputs
// are merged into an output header, and the order that merges equal chains.
#pragma once
#include <cstdint>
#include <map>
#include <string>

// `parent` is the record of the same input whose ID is this record's PP (null
// without PP); records live in one vector per input for the whole merge.
struct ProgramRecord {
  std::map<std::string, std::string> attributes;  // ID and PP included
  ProgramRecord* parent = nullptr;
  std::int32_t children = 0;  // records of the same input naming this one as PP
};

// Compares the attributes other than ID and PP level by level along both
// chains, then the chains' lengths: records are equivalent when neither is
// less. Deliberately not a strict order in every case (a record whose first
// compared attribute the other lacks is "not less" either way), so some
// records that differ merge.
struct ProgramChainLess {
  bool operator()(const ProgramRecord& a, const ProgramRecord& b) const;
};

// Whether following PP links from `id` for `steps` steps never reaches a line
// without PP or an unknown ID.
bool hasProgramCycle(const std::map<std::string, std::map<std::string, std::string>>& lines, const std::string& id,
                     int steps);
