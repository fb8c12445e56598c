// CoordinateOrderTest.cpp: a file whose header says SO:coordinate but whose
// records go back (on one contig, across contigs, after the unplaced reads) is
// refused by the BAM reader with the file, read and position named; in-order
// files, other sort orders and records read again after a seek are not.
#include "readdata/bam/CoordinateOrder.h"

#include "readdata/bam/BAMImpl.h"
#include "readdata/record/BamRecord.h"
#include "readdata/stream/BGZFHandle.h"

#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string kContigs = "@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:5000\n";

// A SAM line of a 10-base read; `contig` "*" leaves it unplaced.
std::string samLine(const std::string& name, const std::string& contig, int pos) {
  bool placed = contig != "*";
  return name + "\t" + (placed ? "0" : "4") + "\t" + contig + "\t" + std::to_string(placed ? pos : 0) + "\t" +
         (placed ? "60\t10M" : "0\t*") + "\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n";
}

// Writes the SAM text as a BAM with samtools, which keeps the records' order.
std::string writeBam(const TempDir& dir, const std::string& name, const std::string& sam) {
  std::string samPath = dir.write(name + ".sam", sam);
  std::string bam = dir.file(name + ".bam");
  CommandResult r = runCommand("samtools view --no-PG -b -o '" + bam + "' '" + samPath + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  return bam;
}

// Reads every record in file order: the names read, then the error text
// after a "|" ("" when none).
std::string readAll(const std::string& path) {
  std::string names;
  try {
    BAMImpl bam(path);
    bam.openFile("r");
    bam.readHeader();
    BamRecordPtr record(newBamRecord());
    bam1_t* b = record.get();
    while (bam.readRecord(b) > 0) names += std::string(names.empty() ? "" : " ") + bamName(b);
  } catch (const std::runtime_error& e) {
    return names + "|" + e.what();
  }
  return names + "|";
}

}  // namespace

TEST(CoordinateOrderTest, HeaderSaysCoordinateSorted) {
  struct Case {
    const char* text;
    bool sorted;
  };
  const Case cases[] = {
      {"@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:9\n", true},
      {"@HD\tSO:coordinate\tVN:1.6\r\n", true},         // CRLF line ends
      {"@SQ\tSN:c\tLN:9\n@HD\tVN:1.6\tSO:coordinate", true},  // out of place, no final newline
      {"@HD\tVN:1.6\tSO:unsorted\n", false},
      {"@HD\tVN:1.6\tSO:queryname\n", false},
      {"@HD\tVN:1.6\n@CO\tSO:coordinate\n", false},     // only the @HD line counts
      {"@HD\tVN:1.6\tSO:coordinates\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(headerSaysCoordinateSorted(c.text, std::strlen(c.text)), c.sorted);
  }
  EXPECT_FALSE(headerSaysCoordinateSorted(nullptr, 0));
}

TEST(CoordinateOrderTest, BamRecordsGoingBackAreRefused) {
  TempDir dir;
  const std::string sorted = "@HD\tVN:1.6\tSO:coordinate\n" + kContigs;
  struct Case {
    const char* what;
    std::string header;
    std::string records;
    std::string expected;  // names read, "|", then the end of the error text ("" when none)
  };
  const Case cases[] = {
      // Equal positions, both contigs in the header's order, the unplaced tail.
      {"in order", sorted,
       samLine("a", "chr1", 100) + samLine("b", "chr1", 100) + samLine("c", "chr1", 300) +
           samLine("d", "chr2", 50) + samLine("u", "*", 0) + samLine("v", "*", 0),
       "a b c d u v|"},
      // The fault seen with a re-headed file: a pair, then a pair at the same places.
      {"back on one contig", sorted,
       samLine("r1", "chr1", 1000) + samLine("r1", "chr1", 1200) + samLine("r2", "chr1", 1000) +
           samLine("r2", "chr1", 1200),
       "r1 r1|read r2 at chr1:1000 comes after a read at chr1:1200; sort it with samtools sort\n"},
      {"contigs out of the header's order", sorted,
       samLine("a", "chr2", 10) + samLine("b", "chr1", 4000),
       "a|read b at chr1:4000 comes after a read at chr2:10; sort it with samtools sort\n"},
      {"a placed read after the unplaced ones", sorted, samLine("u", "*", 0) + samLine("a", "chr1", 5),
       "u|read a at chr1:5 comes after a read at *; sort it with samtools sort\n"},
      // Other orders are not checked here.
      {"unsorted header", "@HD\tVN:1.6\tSO:unsorted\n" + kContigs,
       samLine("a", "chr1", 1200) + samLine("b", "chr1", 1000), "a b|"},
      {"no @HD", kContigs, samLine("a", "chr2", 1) + samLine("b", "chr1", 1), "a b|"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = writeBam(dir, "case" + std::to_string(n++), c.header + c.records);
    std::string got = readAll(path);
    std::size_t bar = got.find('|');
    ASSERT_NE(bar, std::string::npos);
    std::size_t expectedBar = c.expected.find('|');
    EXPECT_EQ(got.substr(0, bar), c.expected.substr(0, expectedBar));
    std::string error = got.substr(bar + 1), tail = c.expected.substr(expectedBar + 1);
    if (tail.empty()) {
      EXPECT_EQ(error, "");
      continue;
    }
    EXPECT_EQ(error.find("Error: BAM file " + path +
                         " is not sorted by coordinate although its header says so (@HD SO:coordinate): "),
              0u)
        << error;
    EXPECT_TRUE(error.size() >= tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0)
        << error;
  }
}

// Reading a record again after a seek back, as an overlapping region does,
// is no fault; nor is reading on after a seek forward.
TEST(CoordinateOrderTest, RecordsReadAgainAfterASeekAreFine) {
  TempDir dir;
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n" + kContigs;
  for (int i = 0; i < 6; ++i) sam += samLine("r" + std::to_string(i), i < 4 ? "chr1" : "chr2", 100 + 100 * i);
  std::string path = writeBam(dir, "sorted", sam);
  BAMImpl bam(path);
  bam.openFile("r");
  bam.readHeader();
  BamRecordPtr record(newBamRecord());
  bam1_t* b = record.get();
  std::vector<int64_t> offsets;
  for (;;) {
    offsets.push_back(bam.tell());
    if (bam.readRecord(b) <= 0) break;
  }
  ASSERT_EQ(offsets.size(), 7u);
  for (int from : {1, 0, 4, 2, 5, 3}) {
    SCOPED_TRACE(from);
    ASSERT_GE(bam.stream()->seek(offsets[static_cast<std::size_t>(from)], SEEK_SET), 0);
    int count = 0;
    EXPECT_NO_THROW(while (bam.readRecord(b) > 0) ++count);
    EXPECT_EQ(count, 6 - from);
  }
}
