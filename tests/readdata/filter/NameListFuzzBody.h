// NameListFuzzBody.h: feeds bytes as a read-name list through the loader of
// the in-memory name set and the read-name filter built on it, and looks a
// few reads up. Shared by the libFuzzer target and the deterministic
// mutation test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "readdata/filter/ReadNameFilter.h"
#include "readdata/filter/StringHashSet.h"
#include "readdata/reads/Read.h"
#include "testutil/FuzzFile.h"

namespace filtertest {

// Whether the list was taken.
inline bool exerciseNameList(const std::uint8_t* bytes, std::size_t size) {
  const std::string path = fuzzutil::fuzzFile(bytes, size);
  StringHashSet set;
  try {
    if (!set.load(path.c_str())) return false;
  } catch (const std::runtime_error&) {
    return false;
  }
  const char* names[] = {"r1", "", "Ts0017781", "A00123:45:HXXXXDSXX:1:1101:1000:1000"};
  for (const char* n : names) (void)set.contains(n);
  ReadNameFilter filter;
  try {
    if (!filter.setOptions(("read_name_file=" + path + ",exclude=true,mark_dup=1").c_str())) return false;
  } catch (const std::runtime_error&) {
    return false;
  }
  for (const char* n : names) {
    auto read = std::make_unique<Read>();
    read->name = n;
    (void)filter.apply(std::move(read));
  }
  return set.size() == filter.excludeSets().front()->size();
}

}  // namespace filtertest
