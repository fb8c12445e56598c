// ScoreFileFuzzBody.h: feeds the data lines of a score info file (one per
// line, as VCFCache hands them out) through the score-record table Dedup
// builds per window, and looks up a few reads in what it took. Shared by the
// libFuzzer target and the deterministic mutation test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "algo/dedup/MateInfoByVcf.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFCache.h"
#include "testutil/VcfEventLines.h"

namespace deduptest {

// Whether the table took every line that splits as a VCF line.
inline bool exerciseScoreLines(const std::uint8_t* data, std::size_t size) {
  const fuzzutil::VcfEventLines lines =
      fuzzutil::vcfEventLines(std::string(reinterpret_cast<const char*>(data), size));
  const std::vector<const VCFCache::Event*>& list = lines.parsed;
  MateInfoByVcf table;
  const std::string source = "fuzz.score";
  try {
    table.load(list, nullptr, {{list.size(), &source}});
  } catch (const std::exception&) {
    return false;
  }
  Read read;
  for (const char* name : {"r1", "", "read;with;semicolons"}) {
    read.name = name;
    read.pos = 99;
    read.flag = 0x41;
    (void)table.lookup(read);
  }
  return true;
}

}  // namespace deduptest
