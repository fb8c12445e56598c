// IntervalTestUtil.h: temporary files and a flat view of an IntervalList for the interval tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "readdata/ref/IntervalList.h"
#include "testutil/TempDir.h"

namespace intervaltest {

// A file with `content` in a fresh directory of its own, removed when the object dies.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& content)
      : path_(dir_.write(name, content)) {}
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

// contig, start, end, reverse strand, name
using Row = std::tuple<std::string, std::uint32_t, std::uint32_t, int, std::string>;

// Every interval, contigs in name order, each contig's intervals in list order. Also
// checks that each interval points at the list's own copy of its contig name.
inline std::vector<Row> rowsOf(const IntervalList& list) {
  std::vector<Row> rows;
  for (const auto& [name, index] : list.contigIndex()) {
    if (static_cast<std::size_t>(index) >= list.perContig().size()) continue;
    for (const NamedInterval& iv : list.perContig()[static_cast<std::size_t>(index)]) {
      EXPECT_EQ(iv.contig, name.c_str());
      rows.emplace_back(name, iv.start, iv.end, iv.reverseStrand, iv.name);
    }
  }
  return rows;
}

}  // namespace intervaltest
