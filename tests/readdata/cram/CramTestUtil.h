// CramTestUtil.h: decodes a CRAM with the CRAM handle and turns the records
// into SAM lines through a BAM written by the BAM handle and samtools.
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BAMImpl.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramFd.h"
#include "readdata/record/BamRecord.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace cramtest {

// A record that readRecord reads into, freed at the end of its scope (an
// assertion that ends a test early too).
struct OwnedRecord {
  bam1_t* b = nullptr;
  ~OwnedRecord() { freeBamRecord(b); }
};

// Gives back, at the end of its scope, the reference a handle was given.
struct ReferenceRelease {
  FAHandle* fa;
  ~ReferenceRelease() { BAMHandle::releaseReference(fa); }
};

inline std::vector<std::string> splitLines(const std::string& text, bool sorted = true) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '@') lines.push_back(line);
  if (sorted) std::sort(lines.begin(), lines.end());
  return lines;
}

// Writes the records of `records` (a CRAM handle, open and positioned) to a
// BAM and returns `samtools view` of it.
inline std::string samOf(CRAMImpl& in, const std::function<bool(bam1_t*&)>& next) {
  TempDir dir("cram_test");
  std::string bam = dir.file("out.bam");
  {
    BAMImpl out(bam);
    out.openFile("w");
    out.setHeader(cram_header_to_bam(in.descriptor()->header));
    out.writeHeader();
    // The record is freed when a read throws too.
    OwnedRecord record;
    while (next(record.b)) (void)out.writeRecord(record.b);
    out.close();
  }
  return commandOutput("samtools view --no-PG '" + bam + "'");
}

// All records of a CRAM file in file order as SAM lines (sorted unless asked).
inline std::vector<std::string> decodeCram(const std::string& path, const std::string& ref, bool decodeMd,
                                           bool sorted = true) {
  std::unique_ptr<FAHandle> fa;
  if (!ref.empty()) fa = std::make_unique<FAHandle>(ref);
  ReferenceRelease release{fa.get()};
  CRAMImpl in(path);
  in.openFile("r");
  in.setReference(fa.get());
  in.setOptions({{"decode_md", decodeMd ? "1" : "0"}});
  in.readHeader();
  std::string sam = samOf(in, [&](bam1_t*& b) { return in.readRecord(b) > 0; });
  in.close();
  return splitLines(sam, sorted);
}

}  // namespace cramtest
