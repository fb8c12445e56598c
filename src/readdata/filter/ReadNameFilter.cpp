// ReadNameFilter.cpp: the read-name filter's options and its pass over reads.
#include "readdata/filter/ReadNameFilter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/TextParsers.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/record/BamRecord.h"
#include "readdata/filter/StringHashSet.h"
#include "readdata/filter/StringMdbSet.h"

namespace {

using SetList = std::vector<std::unique_ptr<StringSetBase>>;

// Finds the in-memory set a side already has, so a later group of that side adds its names there.
// The cast passes over LMDB sets; null leaves the creation to namesSet.
StringHashSet* firstHashSet(const SetList& sets) {
  for (const auto& s : sets)
    if (auto* h = dynamic_cast<StringHashSet*>(s.get())) return h;
  return nullptr;
}

// The size test comes first because s.size() - n would wrap around for a string shorter than the
// suffix.
bool endsWith(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

ReadNameFilter::ReadNameFilter() : ReadFilter("ReadNameFilter") {}
ReadNameFilter::~ReadNameFilter() = default;

bool ReadNameFilter::setOptions(const char* text) {
  if (!text) return true;
  std::vector<std::string> groups;
  splitString(text, ";", groups);
  bool error = false;
  // New sets gather here and reach the members only at the end, so a throw from db->open() leaves
  // both member lists as they were. A repeated call adds further sets and does not merge into
  // earlier ones.
  SetList include, exclude;
  const char* me = name().c_str();
  for (const std::string& group : groups) {
    std::map<std::string, std::string> items;
    parseKeyValueMap(group.c_str(), ",", "=", items);
    // Sides first, so that the names of a group go where the group says whatever
    // the key order; "include" sorts after "exclude" and so decides.
    bool toInclude = true;
    // The map iterates in key order: "include=true,exclude=true" sets false at exclude, then true
    // at include. "exclude=false" alone also means include. An invalid value leaves the side
    // unchanged.
    for (const auto& [key, value] : items) {
      if (key == "include" || key == "exclude") {
        bool b;
        if (parseBool(value.c_str(), b) != 0) {
          std::fprintf(stderr, lookupErrorFormat("%s: Invalid %s value %s\n"), me, key.c_str(), value.c_str());
          error = true;
        } else {
          toInclude = key == "include" ? b : !b;
        }
      } else if (key == "mark_dup") {
        // The key's presence is enough, its value is not read, and the flag holds for the whole
        // filter, not just this group.
        markFlags_ |= 0x400;
      }
    }
    SetList& side = toInclude ? include : exclude;
    StringHashSet* names = firstHashSet(side);
    auto namesSet = [&]() {
      if (!names) {
        auto fresh = std::make_unique<StringHashSet>();
        // The raw pointer outlives the moves of the unique_ptr, which transfer ownership without
        // moving the set.
        names = fresh.get();
        side.push_back(std::move(fresh));
      }
      return names;
    };
    for (const auto& [key, value] : items) {
      if (key == "include" || key == "exclude" || key == "mark_dup") continue;
      if (key != "read_name" && key != "read_name_file") {
        std::fprintf(stderr, lookupErrorFormat("%s: Unknown option %s\n"), me, key.c_str());
        error = true;
        continue;
      }
      std::vector<std::string> pieces;
      splitString(value.c_str(), "|", pieces);
      if (pieces.empty()) {
        std::fprintf(stderr, lookupErrorFormat("%s: Empty %s param\n"), me, key.c_str());
        error = true;
      }
      if (key == "read_name") {
        // An empty include set still counts in apply: with no other include set, no read gets
        // through.
        StringHashSet* set = namesSet();  // even for an empty list
        for (const std::string& n : pieces) set->insert(n.c_str());
        continue;
      }
      for (const std::string& path : pieces) {
        if (endsWith(path, ".db")) {
          auto db = std::make_unique<StringMdbSet>(path, "r");
          db->open();
          side.push_back(std::move(db));
        } else if (!namesSet()->load(path.c_str())) {
          std::fprintf(stderr, lookupErrorFormat("%s: Failed to open file %s, %s\n"), me, path.c_str(),
                       std::strerror(errno));
          error = true;
          // Gives up the remaining paths of this value only; other items and groups are still
          // processed.
          break;
        }
      }
    }
  }
  for (auto& s : include) includeSets_.push_back(std::move(s));
  for (auto& s : exclude) excludeSets_.push_back(std::move(s));
  return !error;
}

// Exclude sets come first, so a name on both sides is dropped or, with mark flags, returned
// flagged without consulting the include sets.
std::unique_ptr<Read> ReadNameFilter::apply(std::unique_ptr<Read> read) const {
  for (const auto& set : excludeSets_) {
    if (!set->contains(read->name)) continue;
    if (!markFlags_) return nullptr;
    // The flagged copy keeps the read's group and input.
    BamRecordPtr copy(newBamRecord());
    read->toBam(copy.get());
    // OR keeps the flags already set: 99 becomes 1123 with 0x400.
    copy->flag = static_cast<uint16_t>(copy->flag | markFlags_);
    return std::make_unique<BAMRead>(copy.get(), read->readGroup, false, read->inputIndex);
  }
  if (includeSets_.empty()) return read;
  for (const auto& set : includeSets_)
    if (set->contains(read->name)) return read;
  return nullptr;
}
