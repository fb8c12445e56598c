// ReadGroup.h: one read group of the merged input header; every cached read
// points at its ReadGroup.
#pragma once
#include <cstdint>
#include <map>
#include <string>

class InputHeaderSet;

// Owned by its InputHeaderSet and read-only once the set is built. The text
// pointers lead into `fields` and into the set's sample table; null when the
// @RG line lacks the tag.
class ReadGroup {
 public:
  std::string id;
  // The @RG line's fields after PG was removed and the header modifiers ran;
  // includes ID.
  std::map<std::string, std::string> fields;
  const char* sample = nullptr;        // SM
  const char* platform = nullptr;      // PL
  const char* center = nullptr;        // CN
  const char* library = nullptr;       // LB
  const char* platformUnit = nullptr;  // PU
  std::int32_t index = -1;             // position in InputHeaderSet::readGroups()
  std::int32_t sampleIndex = -1;       // position in InputHeaderSet::samples(); -1 without SM
  const InputHeaderSet* owner = nullptr;
};
