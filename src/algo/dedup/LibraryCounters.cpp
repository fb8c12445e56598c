// LibraryCounters.cpp: names of the per-library counters and their merge.
#include "algo/dedup/LibraryCounters.h"

#include <cstring>

namespace {

// In the order of LibraryCounters::Name.
const char* const kNames[LibraryCounters::kNameCount] = {
    "chimeric_paired", "duped",   "duped_chimeric_paired", "duped_paired", "duped_unpaired",
    "isize_errors",    "optical_dup", "paired",           "R_errors",     "reads",
    "secondary_supplementary", "U_errors", "unmapped",    "unpaired",
};

}  // namespace

const char* LibraryCounters::text(Name name) { return kNames[name]; }

void LibraryCounters::add(const std::string& name, std::int64_t count) {
  // A known name goes to its array slot, so counts read from a file and counts made by the engines
  // add up under one name.
  for (int i = 0; i < kNameCount; ++i)
    if (name == kNames[i]) return add(static_cast<Name>(i), count);
  others_[name] += count;
}

void LibraryCounters::clear() {
  counts_.fill(0);
  present_ = 0;
  others_.clear();
}

LibraryCounters& LibraryCounters::operator+=(const LibraryCounters& other) {
  for (int i = 0; i < kNameCount; ++i) counts_[i] += other.counts_[i];
  // Joining the presence bits keeps a name that was counted only by 0 on either side.
  present_ |= other.present_;
  for (const auto& [name, count] : other.others_) others_[name] += count;
  return *this;
}

std::map<std::string, std::int64_t> LibraryCounters::entries() const {
  // Starts from the names outside the array; the map's own ordering then puts the known names
  // among them in byte order.
  std::map<std::string, std::int64_t> out = others_;
  for (int i = 0; i < kNameCount; ++i)
    if (present_ & (1u << i)) out[kNames[i]] += counts_[i];
  return out;
}
