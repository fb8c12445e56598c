// QCalTableFuzzBody.h: feeds a recalibration table's bytes through the reader
// and, when it accepts them, through what a -q run does with the table: the
// lookup tables of every read group, then the recalibration of a forward and
// a reverse read of each. Shared by the libFuzzer target and the
// deterministic mutation test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "algo/qcal/ReadQualCal.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/BAMRead.h"
#include "testutil/FuzzFile.h"

namespace qcaltest {

// Whether the table was accepted. Every refusal is an exception; anything
// else (a crash, a hang, an allocation sized by a number of the file) is a
// fault.
inline bool exerciseQCalTable(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzutil::fuzzFile(data, size);
  if (path.empty()) return false;
  try {
    ReadQualCal table(path, false);
    table.init(false);
    for (const auto& [id, index] : table.readGroupIndex()) {
      QualReadGroupEntry entry;
      entry.groupIndex = table.mapReadGroup(id.c_str(), "ILLUMINA");
      ReadGroup group;
      group.id = id;
      group.index = 0;
      for (std::uint16_t flag : {std::uint16_t{0}, std::uint16_t{0x10}}) {
        auto b = bamtest::makeRecord("r", 100, "4M1I4M1D2M", "ACGTTACGTAC", flag, {},
                                     std::vector<std::uint8_t>(11, 30));
        BAMRead read(b.get(), &group, true, 0);
        table.recalibrateRead(read, const_cast<std::uint8_t*>(read.getQuals()), const_cast<char*>(read.getInsQuals()),
                              const_cast<char*>(read.getDelQuals()), entry);
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qcaltest
