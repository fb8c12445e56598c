// CRAMImplTest.cpp: a CRAM file whose header says SO:coordinate but whose
// records go back is refused, read in file order or through the region cursor
// (also when the decoder would pass the record by as outside the range);
// regions read again or overlapping are fine; reads without a contig before
// placed ones are refused by name; a reference whose bases do not match the
// file's checksums is reported by contig name.
#include "readdata/cram/CRAMImpl.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kContigs = "@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:5000\n";
const std::string kSorted = "@HD\tVN:1.6\tSO:coordinate\n" + kContigs;

// Two 5000-base contigs of pseudo-random bases; `seed` makes another
// reference with the same names and lengths.
std::string writeReference(const TempDir& dir, const std::string& name, unsigned seed) {
  std::string text;
  for (const char* contig : {"chr1", "chr2"}) {
    text += ">" + std::string(contig) + "\n";
    for (int i = 0; i < 5000; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += "ACGT"[(seed >> 16) & 3];
      if (i % 60 == 59) text += '\n';
    }
    text += '\n';
  }
  std::string path = dir.write(name, text);
  EXPECT_EQ(runCommand("samtools faidx '" + path + "'").status, 0);
  return path;
}

// A SAM line of a 10-base read; `contig` "*" leaves it unplaced.
std::string samLine(const std::string& name, const std::string& contig, int pos) {
  bool placed = contig != "*";
  return name + "\t" + (placed ? "0" : "4") + "\t" + contig + "\t" + std::to_string(placed ? pos : 0) + "\t" +
         (placed ? "60\t10M" : "0\t*") + "\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n";
}

// The SAM text as an indexed CRAM (samtools keeps the records' order), two
// records a slice so that the records spread over several slices.
std::string writeCram(const TempDir& dir, const std::string& name, const std::string& sam, const std::string& ref) {
  std::string samPath = dir.write(name + ".sam", sam);
  std::string cram = dir.file(name + ".cram");
  CommandResult r = runCommand("samtools view --no-PG -C -T '" + ref + "' --output-fmt-option seqs_per_slice=2 -o '" +
                               cram + "' '" + samPath + "' && samtools index '" + cram + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  return cram;
}

// Frees what the CRAM handles cached of a reference at the end of a test.
struct Reference {
  explicit Reference(const std::string& path) : fa(path) {}
  ~Reference() { BAMHandle::releaseReference(&fa); }
  FAHandle fa;
};

// The names of the records read in file order, then "|" and the error text
// ("" when none).
std::string readAll(const std::string& path, const std::string& ref) {
  Reference fa(ref);
  std::string names;
  try {
    CRAMImpl in(path);
    in.openFile("r");
    in.setReference(&fa.fa);
    in.readHeader();
    BamRecordPtr record(newBamRecord());
    bam1_t* b = record.get();
    while (in.readRecord(b) > 0) names += std::string(names.empty() ? "" : " ") + bamName(b);
  } catch (const std::runtime_error& e) {
    return names + "|" + e.what();
  }
  return names + "|";
}

// The names the region cursor returns for each region in turn, space
// separated, then "|" and the error text ("" when none).
std::string readRegions(const std::string& path, const std::string& ref,
                        const std::vector<std::tuple<int, int, int, int>>& regions) {
  Reference fa(ref);
  std::string names;
  try {
    std::unique_ptr<BAMHandle> h = BAMHandle::open(path, &fa.fa, true);
    h->readHeader();
    std::unique_ptr<BAMHandle::FetchState> cursor = h->newFetchState();
    for (auto [tid, start, end, minStart] : regions) {
      cursor->query(tid, start, end, minStart);
      for (; cursor->current; cursor->advance())
        names += std::string(names.empty() ? "" : " ") + bamName(cursor->current);
    }
  } catch (const std::runtime_error& e) {
    return names + "|" + e.what();
  }
  return names + "|";
}

// Regions read in turn through one cursor over the file at `path`.
struct RegionCase {
  const char* what;
  std::string path;
  std::vector<std::tuple<int, int, int, int>> regions;  // tid, start, end, minStart
  std::string expected;  // names, "|", the end of the error ("" when none)
};

// Checks `got` (names, "|", error) against `expected` (names, "|", the end
// of the error, "" for none): an error is the refusal of `path` as unsorted.
void expectNamesThenRefusal(const std::string& got, const std::string& expected, const std::string& path) {
  std::size_t bar = got.find('|'), expectedBar = expected.find('|');
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(got.substr(0, bar), expected.substr(0, expectedBar));
  std::string error = got.substr(bar + 1), tail = expected.substr(expectedBar + 1);
  if (tail.empty()) {
    EXPECT_EQ(error, "");
    return;
  }
  EXPECT_EQ(error.find("Error: CRAM file " + path +
                       " is not sorted by coordinate although its header says so (@HD SO:coordinate): "),
            0u)
      << error;
  EXPECT_TRUE(error.size() >= tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0)
      << error;
}

}  // namespace

TEST(CRAMImplTest, RecordsGoingBackAreRefused) {
  TempDir dir;
  std::string ref = writeReference(dir, "ref.fa", 7);
  struct Case {
    const char* what;
    std::string sam;
    std::string names;  // read before the error
    std::string tail;   // the end of the error text; "" for none
  };
  const Case cases[] = {
      {"in order",
       kSorted + samLine("a", "chr1", 100) + samLine("b", "chr1", 100) + samLine("c", "chr1", 300) +
           samLine("d", "chr2", 50) + samLine("u", "*", 0) + samLine("v", "*", 0),
       "a b c d u v", ""},
      // Within one slice, and across slices.
      {"back on one contig",
       kSorted + samLine("r1", "chr1", 1000) + samLine("r1", "chr1", 1200) + samLine("r2", "chr1", 1000) +
           samLine("r2", "chr1", 1200),
       "r1 r1", "read r2 at chr1:1000 comes after a read at chr1:1200; sort it with samtools sort\n"},
      {"back within a slice", kSorted + samLine("a", "chr1", 1200) + samLine("b", "chr1", 1000), "a",
       "read b at chr1:1000 comes after a read at chr1:1200; sort it with samtools sort\n"},
      {"contigs out of the header's order", kSorted + samLine("a", "chr2", 10) + samLine("b", "chr1", 4000), "a",
       "read b at chr1:4000 comes after a read at chr2:10; sort it with samtools sort\n"},
      {"a placed read after the unplaced ones", kSorted + samLine("u", "*", 0) + samLine("a", "chr1", 5), "u",
       "read a at chr1:5 comes after a read at *; sort it with samtools sort\n"},
      {"unsorted header",
       "@HD\tVN:1.6\tSO:unsorted\n" + kContigs + samLine("a", "chr1", 1200) + samLine("b", "chr1", 1000), "a b", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = writeCram(dir, "case" + std::to_string(n++), c.sam, ref);
    expectNamesThenRefusal(readAll(path, ref), c.names + "|" + c.tail, path);
  }
}

// Through the region cursor, as the read cache reads: records going back are
// refused also when the window they fall in was already read, or when the
// decoder would pass them by as before its range; regions read again or
// overlapping one another are no fault.
TEST(CRAMImplTest, RegionCursorRefusesRecordsGoingBack) {
  TempDir dir;
  std::string ref = writeReference(dir, "ref.fa", 7);
  std::string backwards = writeCram(dir, "backwards",
                                    kSorted + samLine("r1", "chr1", 1000) + samLine("r1", "chr1", 1200) +
                                        samLine("r2", "chr1", 1000) + samLine("r2", "chr1", 1200),
                                    ref);
  // Slices a-b and c-z: samtools indexes slices that do not start before the
  // one before them.
  std::string behind = writeCram(dir, "behind",
                                 kSorted + samLine("a", "chr1", 1000) + samLine("b", "chr1", 1200) +
                                     samLine("c", "chr1", 1300) + samLine("z", "chr1", 1250),
                                 ref);
  std::string sorted;
  for (int i = 0; i < 12; ++i) sorted += samLine("s" + std::to_string(i), "chr1", 100 + 250 * i);
  std::string inOrder = writeCram(dir, "sorted", kSorted + sorted, ref);
  const RegionCase cases[] = {
      // Consecutive windows, the second reading on from the first.
      {"windows read on", backwards, {{0, 0, 1100, 0}, {0, 1100, 2200, 1100}},
       "r1 r1|read r2 at chr1:1000 comes after a read at chr1:1200; sort it with samtools sort\n"},
      // z ends before the region starts: the decoder itself would pass it by.
      {"before the range", behind, {{0, 1265, 5000, -1}},
       "c|read z at chr1:1250 comes after a read at chr1:1300; sort it with samtools sort\n"},
      {"regions again and overlapping", inOrder,
       {{0, 0, 800, -1}, {0, 300, 1200, -1}, {0, 0, 800, -1}, {0, 2500, 5000, -1}, {0, 1000, 1400, -1}},
       "s0 s1 s2 s1 s2 s3 s4 s0 s1 s2 s10 s11 s4 s5|"},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.what);
    expectNamesThenRefusal(readRegions(c.path, ref, c.regions), c.expected, c.path);
  }
}

// Under SO:coordinate, reads without a contig before the placed ones: a file
// that starts with them is refused as it is opened, naming its first read
// and the first placed one, as a BAM file is (the message named the first
// placed read only when the reads without a contig were read, and a region
// read took the file); after a contig's reads, they are refused when read,
// naming the placed read that follows them, as in a BAM file.
TEST(CRAMImplTest, ReadsWithoutAContigBeforePlacedOnesAreRefusedByName) {
  TempDir dir;
  std::string ref = writeReference(dir, "ref.fa", 7);
  const std::string unplaced = samLine("u1", "*", 0) + samLine("u2", "*", 0) + samLine("u3", "*", 0);
  const std::string first = writeCram(dir, "first", kSorted + unplaced + samLine("a", "chr1", 5) +
                                                        samLine("b", "chr1", 90) + samLine("c", "chr2", 7), ref);
  const std::string between = writeCram(dir, "between", kSorted + samLine("a", "chr1", 5) + unplaced +
                                                            samLine("c", "chr2", 7), ref);
  const std::string alone = writeCram(dir, "alone", kSorted + unplaced, ref);
  const std::string firstText =
      "its first read, u1, has no contig, but read a at chr1:5 and the other placed reads come after it; reads "
      "without a contig must come last; sort it with samtools sort\n";
  const RegionCase cases[] = {
      {"first: the whole file", first, {{0, 0, 5000, -1}, {1, 0, 5000, -1}, {-1, 0, 0, 0}}, "|" + firstText},
      {"first: a region", first, {{1, 0, 100, -1}}, "|" + firstText},
      {"first: the reads without a contig", first, {{-1, 0, 0, 0}}, "|" + firstText},
      // samtools writes u3 and c in one slice: its region read of chr2 took
      // u3 for the end of chr2's reads and lost c at exit 0.
      {"between: the contigs", between, {{0, 0, 5000, -1}, {1, 0, 5000, -1}},
       "a|read c at chr2:7 comes after a read at *; sort it with samtools sort\n"},
      {"between: the reads without a contig", between, {{-1, 0, 0, 0}},
       "u1 u2 u3|read c at chr2:7 comes after a read at *; sort it with samtools sort\n"},
      {"unplaced alone", alone, {{0, 0, 5000, -1}, {1, 0, 5000, -1}, {-1, 0, 0, 0}}, "u1 u2 u3|"},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.what);
    expectNamesThenRefusal(readRegions(c.path, ref, c.regions), c.expected, c.path);
  }
}

// A CRAM read against another reference (same names and lengths, other
// bases): the error names the contig whose checksum failed.
TEST(CRAMImplTest, ReferenceChecksumMismatchNamesTheContig) {
  TempDir dir;
  std::string ref = writeReference(dir, "ref.fa", 7);
  std::string other = writeReference(dir, "other.fa", 8);
  std::string cram = writeCram(dir, "c", kSorted + samLine("a", "chr2", 100) + samLine("b", "chr2", 200), ref);
  EXPECT_EQ(readAll(cram, ref), "a b|");
  testing::internal::CaptureStderr();
  std::string got = readAll(cram, other);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.find("|Error: Failed to read cram file " + cram +
                     ": the reference bases of contig chr2 at 100..209 do not match the file's MD5 checksum"),
            0u)
      << got;
  EXPECT_NE(err.find("md5sum reference mismatch for contig chr2 pos 100..209"), std::string::npos) << err;
}

// The decoder bounds its reference windows by the header's @SQ lengths: each
// must be a whole number of the SAM range (1 to 2^31 - 1); samtools keeps
// such a header as it is, and a run would read "40000x" as 40000.
TEST(CRAMImplTest, HeaderReferenceLengthsAreWholeNumbersInRange) {
  struct Case {
    const char* ln;
    const char* says;  // empty: accepted
  };
  const Case cases[] = {
      {"5000", ""},
      {"2147483647", ""},
      {"5000x", "the length \"5000x\" is not a whole number"},
      {"0", "the length 0 is out of range (from 1 to 2147483647)"},
      {"3000000000", "the length 3000000000 is out of range"},
      {"", "the length \"\" is not a whole number"},
  };
  TempDir dir("cram_header_ln");
  const std::string ref = writeReference(dir, "ref.fa", 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ln);
    const std::string sam = dir.write("h.sam", "@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:" + std::string(c.ln) + "\n");
    const std::string cram = dir.file("h.cram");
    ASSERT_EQ(runCommand("REF_PATH=: samtools view --no-PG -C -T '" + ref + "' -o '" + cram + "' '" + sam + "'").status,
              0);
    CRAMImpl in(cram);
    std::string why;
    try {
      in.openFile("r");
    } catch (const std::runtime_error& e) {
      why = e.what();
    }
    if (*c.says == 0) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find("Failed to open cram file " + cram + ": the SAM header's @SQ line 2 (chr2): " + c.says),
                std::string::npos)
          << why;
    }
  }
}
