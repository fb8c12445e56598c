// IntervalListTest.cpp: filling an IntervalList from region strings, BED files and
// Picard-style interval lists.
#include "readdata/ref/IntervalList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/ref/IntervalTestUtil.h"

namespace {

using intervaltest::Row;
using intervaltest::rowsOf;
using intervaltest::TempFile;

// Equals 4294967295, the largest 32-bit value, so a BED end of that number reads the same as a
// region without an end.
constexpr std::uint32_t kEnd = kIntervalToEnd;

// Loads `text` as a file; returns load's result, the list filled and stderr in `err`.
bool loadText(IntervalList& list, const std::string& text, std::string& err,
              const char* name = "in.txt") {
  TempFile file(name, text);
  // GoogleTest allows one stderr capture at a time, so callers must not hold one open here. The
  // text replaces what err held before, so after several loads it shows the last one only.
  testing::internal::CaptureStderr();
  bool ok = list.load(file.path());
  err = testing::internal::GetCapturedStderr();
  return ok;
}

// The empty item between two commas is skipped, and a bare contig name selects the whole contig.
TEST(IntervalListTest, RegionStringsAddUp) {
  IntervalList list;
  EXPECT_TRUE(list.parseRegions("chr1:1-10,,chr2"));
  EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"chr1", 0, 10, 0, ""}, {"chr2", 0, kEnd, 0, ""}}));

  testing::internal::CaptureStderr();
  // Parsing stops at the first bad item without undoing earlier ones, so a failed call can still
  // have changed the list.
  EXPECT_FALSE(list.parseRegions("chr3:1-10,chr2:x,chr4"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to parse interval string chr2:x\n");
  EXPECT_EQ(rowsOf(list).size(), 3u);  // chr3 stays added, chr4 is never reached
  // Region strings alone leave the kind, source path and loaded count at their initial values,
  // since those are set by load. Contig numbers follow first appearance: chr1 is 0, chr2 is 1 and
  // chr3 is 2.
  EXPECT_EQ(list.kind(), IntervalListKind::kRegions);
  EXPECT_TRUE(list.sourcePath().empty());
  EXPECT_EQ(list.loadedCount(), 0);
  EXPECT_EQ(list.contigIndex().at("chr3"), 2);
}

TEST(IntervalListTest, FileKindIsRecognisedFromFirstDecidingLine) {
  struct Case {
    const char* text;
    IntervalListKind kind;
    std::size_t count;
  };
  // Comment and blank lines decide nothing, so detection goes on to the next line. A track line is
  // enough for BED, and a leading @HD for an interval list. A file with no deciding line stays
  // with regions.
  const Case cases[] = {
      {"", IntervalListKind::kRegions, 0},
      {"chr1:1-100\nchr2\n", IntervalListKind::kRegions, 2},
      {"# comment\nchr1:1-100\n\nchr2:5\n", IntervalListKind::kRegions, 2},
      {"#c\nchr1\t0\t100\n", IntervalListKind::kBed, 1},
      {"track name=x\nchr1 0 100\n", IntervalListKind::kBed, 1},
      {"@HD\tVN:1.5\n@SQ\tSN:chr1\tLN:1000\nchr1\t1\t100\t+\tt1\n", IntervalListKind::kPicard, 1},
      // An interval list whose @HD line comes after its first row is read as BED, and
      // fails there: its @SQ line is not a BED line.
      {"@SQ\tSN:chr1\tLN:1000\nchr1\t1\t100\t+\tt1\n@HD\tVN:1.5\n", IntervalListKind::kBed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IntervalList list;
    std::string err;
    bool ok = loadText(list, c.text, err);
    // The kind is compared even when the load fails, as in the last case, so it must be set before
    // the rows are read.
    EXPECT_EQ(list.kind(), c.kind);
    EXPECT_EQ(rowsOf(list).size(), c.count);
    // The table does not say which loads succeed; success only adds the demand that the count
    // matches and that nothing was printed.
    if (ok) {
      EXPECT_EQ(list.loadedCount(), static_cast<std::int64_t>(c.count));
      EXPECT_EQ(err, "");
    }
  }
}

TEST(IntervalListTest, RegionFileStopsAtBadLine) {
  IntervalList list;
  std::string err;
  TempFile file("regions.txt", "chr1:1-100\nchr1:0-5\nchr2\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(list.load(file.path()));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to parse string chr1:0-5 at line 2\nFailed to load intervals from file " +
                     file.path() + "\n");
  EXPECT_EQ(rowsOf(list).size(), 1u);
}

// Fields may be separated by spaces or tabs, and blanks around the line and a carriage return at
// its end are dropped. BED starts are 0-based already and are taken unshifted. The minus strand in
// the sixth column is not used, so the strand stays 0.
TEST(IntervalListTest, BedLines) {
  IntervalList list;
  std::string err;
  ASSERT_TRUE(loadText(list,
                       "browser position chr1\n"
                       "chr1 100 200 exon1 0 -\n"
                       "  chr2\t5\t7  \r\n"
                       "\n"
                       "chr1\t0\t0\n"                 // empty, accepted
                       "chr3\t1\t2\tn3\t\tignored\n"  // an empty field ends the fields
                       "chr1\t4294967294\t4294967295\n",
                       err));
  EXPECT_EQ(err, "");
  // rowsOf lists contigs by name and keeps the input order within a contig, which is why [100,
  // 200) comes before [0, 0) here.
  EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"chr1", 100, 200, 0, "exon1"},
                                            {"chr1", 0, 0, 0, ""},
                                            {"chr1", 4294967294u, kEnd, 0, ""},
                                            {"chr2", 5, 7, 0, ""},
                                            {"chr3", 1, 2, 0, "n3"}}));
  EXPECT_EQ(list.kind(), IntervalListKind::kBed);
  EXPECT_EQ(list.loadedCount(), 5);
}

TEST(IntervalListTest, BedReportsEveryBadLineAndAddsNothingAfterTheFirst) {
  IntervalList list;
  TempFile file("bad.bed",
                "chr1\t0\t10\n"
                "chr1\t20\t30\n"
                "chr1\t200\t100\n"
                "chr1\t40\t50\n"
                "chr2\t\t100\t200\n"
                "chr1\t60\t70\n"
                "chr1 5\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(list.load(file.path()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: BED: chromStart > chromEnd for line \"chr1\t200\t100\" at line 3\n"
            "Error: BED: Invalid line \"chr2\t\t100\t200\" at line 5\n"
            "Error: BED: Invalid line \"chr1 5\" at line 7\n"
            "Failed to load BED file " +
                file.path() + "\n");
  EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"chr1", 0, 10, 0, ""}, {"chr1", 20, 30, 0, ""}}));
}

// Coordinates are base 10 and must fit: nothing may wrap to 4294967295 or read as
// octal/hexadecimal, and text after the digits is not silently dropped.
TEST(IntervalListTest, BedCoordinatesMustBeDecimalNumbers) {
  // 4294967296 is one more than the largest allowed value, and the 20-digit number does not even
  // fit in 64 bits. Forms that C number parsing may accept, such as +5, 0x10 or the digits of
  // 100abc, are refused as well.
  for (const char* value : {"-1", "-100", "4294967296", "99999999999999999999", "0x10", "abc",
                            "100abc", "+5", "1.5"}) {
    SCOPED_TRACE(value);
    for (bool asStart : {true, false}) {
      IntervalList list;
      std::string err;
      // As a start, the value is paired with the largest end, so that a failure comes from the
      // number itself and not from a start beyond the end.
      std::string line = asStart ? std::string("chr1\t") + value + "\t4294967295\n"
                                 : std::string("chr1\t0\t") + value + "\n";
      EXPECT_FALSE(loadText(list, line, err, "t.bed"));
      // Only the first line of stderr is compared, because the closing message holds the path of a
      // file made inside loadText.
      EXPECT_EQ(err.substr(0, err.find('\n') + 1),
                std::string("Error: BED: Invalid locus value ") + value + "\n");
      EXPECT_TRUE(rowsOf(list).empty());
    }
  }
  IntervalList list;
  std::string err;
  // Read as octal these would be 8 and 16.
  ASSERT_TRUE(loadText(list, "chr1\t010\t020\n", err));  // leading zeros are decimal
  EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"chr1", 10, 20, 0, ""}}));
}

const char kPicardHeader[] = "@HD\tVN:1.5\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\tM5:x\n";

// Rows are 1-based with the end included, so only the start is shifted: 1 to 100 becomes [0, 100),
// and 1 to 0 becomes the empty [0, 0).
TEST(IntervalListTest, PicardRows) {
  IntervalList list;
  std::string err;
  ASSERT_TRUE(loadText(list,
                       std::string(kPicardHeader) +
                           "@CO\tcomment\n"
                           "chr1\t1\t100\t+\tt1\n"
                           "# skipped\n"
                           "chr1\t990\t1010\t-\tt2\n"
                           "chr1\t1\t0\t+\tempty\n",
                       err));
  EXPECT_EQ(err, "Warning: target out of bound at line 7\n");
  EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"chr1", 0, 100, 0, "t1"},
                                            {"chr1", 989, 1010, 1, "t2"},
                                            {"chr1", 0, 0, 0, "empty"}}));
  ASSERT_EQ(list.header().size(), 2u);
  EXPECT_STREQ(list.header()[1].name, "chr2");
  EXPECT_EQ(list.header()[1].end, 500u);
  EXPECT_EQ(list.perContig().size(), 2u);  // chr2 has an empty vector
  EXPECT_EQ(list.loadedCount(), 3);

  // A header without rows is a valid list: it loads, and its contigs are present with no
  // intervals.
  IntervalList headerOnly;
  ASSERT_TRUE(loadText(headerOnly, kPicardHeader, err));
  EXPECT_TRUE(rowsOf(headerOnly).empty());
  EXPECT_EQ(headerOnly.perContig().size(), 2u);
}

TEST(IntervalListTest, PicardErrors) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Unlike in the other two formats a blank line is an error here, since it splits into a single
  // empty column. Strand must be plus or minus; the dot is refused.
  const Case cases[] = {
      {"chr1\t1\t100\t+\tt1\n\n", "5 tab separated columns expected, got 1 at line 5\n"},
      {"chr1\t1\t100\t+\n", "5 tab separated columns expected, got 4 at line 4\n"},
      {"chrX\t1\t100\t+\tt\n", "Cannot find contig chrX at line 4\n"},
      {"chr1\t1\t100\t.\tt\n", "Invalid strand flag . at line 4\n"},
      // 1-based rows: a start of 0 would wrap to 4294967295 after the shift.
      {"chr1\t0\t100\t+\tt\n", "Error: Interval list line 4: Invalid locus value 0\n"},
      {"chr1\t-5\t100\t+\tt\n", "Error: Interval list line 4: Invalid locus value -5\n"},
      {"chr1\t1\t4294967296\t+\tt\n",
       "Error: Interval list line 4: Invalid locus value 4294967296\n"},
      {"chr1\t1\t1e3\t+\tt\n", "Error: Interval list line 4: Invalid locus value 1e3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    IntervalList list;
    std::string err;
    // The file is made here and not through loadText because the closing message contains its
    // path.
    TempFile file("t.interval_list", kPicardHeader + c.body);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.load(file.path()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.message + "Failed to load Picard style interval list " + file.path() + "\n");
  }

  const Case headerCases[] = {
      {"@HD\tVN:1.5\n@SQ\tLN:10\n@SQ\tSN:chr2\n", "Missing SN in @SQ header at line 2\n"
                                                  "Missing LN in @SQ header at line 3\n"},
      {"@HD\tVN:1.5\n@SQ\tSN:chr1\tLN:10\n@SQ\tSN:chr1\tLN:11\n",
       "Inconsistent LN in @SQ header at line 3\n"},
      {"@HD\tVN:1.5\n@SQ\tSN:chr1\tLN:-10\n", "Error: Interval list line 2: Invalid LN value -10\n"},
  };
  for (const Case& c : headerCases) {
    SCOPED_TRACE(c.body);
    IntervalList list;
    std::string err;
    EXPECT_FALSE(loadText(list, c.body + "chr1\t1\t5\t+\tt\n", err));
    // Only the beginning is compared, as the text that follows includes the path of the temporary
    // file.
    EXPECT_EQ(err.substr(0, c.message.size()), c.message);
    EXPECT_TRUE(rowsOf(list).empty());
  }
}

// A row whose start lies past its end + 1 is inverted (Picard refuses it); read
// as it stood it vanished in the merge, and the run went on with the other rows.
TEST(IntervalListTest, PicardInvertedRowIsRefused) {
  IntervalList list;
  TempFile file("inv.interval_list", std::string(kPicardHeader) +
                                         "chr1\t101\t200\t+\ta\n"
                                         "chr1\t500\t300\t+\tb\n"
                                         "chr2\t1\t100\t-\tc\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(list.load(file.path()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Interval list " + file.path() + " line 5: start 500 is greater than end 300 + 1\n" +
                "Failed to load Picard style interval list " + file.path() + "\n");

  // start = end + 1 is an empty interval, which Picard writes and reads.
  IntervalList empty;
  std::string err;
  // The start 301 shifts to 300 and meets the end 300, so the row is kept as [300, 300) with its
  // name.
  ASSERT_TRUE(loadText(empty, std::string(kPicardHeader) + "chr1\t301\t300\t+\te\n", err));
  EXPECT_EQ(rowsOf(empty), (std::vector<Row>{{"chr1", 300, 300, 0, "e"}}));
}

// A NUL or control byte in any line of any kind of interval file is refused with
// its file, line and column: read as text, the line ended at the NUL, so that
// "chr1:100501-\0 10000" became "chr1:100501-", a range to the contig's end.
TEST(IntervalListTest, ControlBytesInAnyLineAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // the first line of stderr, after the file's path
    const char* failure;  // the last line, before the path
  };
  using namespace std::string_literals;
  // The s suffix makes each string with its full length; built from a plain literal it would end
  // at the NUL. An octal escape takes up to three digits, so a new case must not put an octal
  // digit right after \0. Columns count from 1: chr1:100501- has 12 characters, so the NUL is at
  // 13. Comment, track and header lines are checked too.
  const Case cases[] = {
      {"regions.txt", "chr1:1-10\nchr1:100501-\0 10000\n"s, " line 2: a NUL byte at column 13",
       "Failed to load intervals from file "},
      {"regions.txt", "chr1:1-10\x01\n"s, " line 1: a control byte 0x01 at column 10",
       "Failed to load intervals from file "},
      {"regions.txt", "# note\0\nchr1\n"s, " line 1: a NUL byte at column 7", "Failed to load intervals from file "},
      {"t.bed", "chr1\t0\t10\nchr1\t20\0\t30\n"s, " line 2: a NUL byte at column 8", "Failed to load BED file "},
      {"t.bed", "track x\x1b\nchr1\t0\t10\n"s, " line 1: a control byte 0x1b at column 8",
       "Failed to load BED file "},
      {"t.bed", "chr1\t0\t10\tna\rme\n"s, " line 1: a control byte 0x0d at column 13", "Failed to load BED file "},
      {"t.interval_list", kPicardHeader + "chr1\t1\t10\t+\tn\0x\n"s, " line 4: a NUL byte at column 14",
       "Failed to load Picard style interval list "},
      {"t.interval_list", "@HD\tVN:1.5\n@SQ\tSN:chr1\0\tLN:1000\nchr1\t1\t10\t+\tn\n"s,
       " line 2: a NUL byte at column 12", "Failed to load Picard style interval list "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IntervalList list;
    TempFile file(c.name, c.text);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.load(file.path()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, err.find('\n')), file.path() + c.message);
    // The closing message differs by format, so this also shows that the damaged file was still
    // recognised as its own kind.
    EXPECT_NE(err.find(c.failure + file.path() + "\n"), std::string::npos) << err;
  }
  // The same bytes without the damage load.
  IntervalList list;
  std::string err;
  // A carriage return right before the newline is accepted, unlike the one inside a BED name
  // above. Written out in full, chr1:100501- is a valid open range starting at 100500.
  ASSERT_TRUE(loadText(list, "chr1:1-10\r\nchr1:100501-\r\n", err));
  EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"chr1", 0, 10, 0, ""}, {"chr1", 100500, kEnd, 0, ""}}));
}

// An interval list after other inputs: the earlier contigs keep their intervals, and
// rows find their header contig even though it was entered with another index.
TEST(IntervalListTest, PicardAfterOtherInputsKeepsEverything) {
  IntervalList list;
  // These strings give chr7, chr9 and chr2 the numbers 0, 1 and 2 before the header is seen.
  ASSERT_TRUE(list.parseRegions("chr7:1-10,chr9:5-6,chr2:1-3"));
  std::string err;
  ASSERT_TRUE(loadText(list, std::string(kPicardHeader) + "chr2\t10\t20\t+\tp1\n", err));
  EXPECT_EQ(err, "");
  EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"chr2", 0, 3, 0, ""},
                                            {"chr2", 9, 20, 0, "p1"},
                                            {"chr7", 0, 10, 0, ""},
                                            {"chr9", 4, 6, 0, ""}}));
  // chr2 keeps its number 2 and chr1 gets the next free one, 3, although the header lists chr1
  // first. The header keeps its own file order, so a position in it must not be used as a contig
  // number.
  EXPECT_EQ(list.contigIndex().at("chr2"), 2);
  EXPECT_EQ(list.contigIndex().at("chr1"), 3);
  ASSERT_EQ(list.header().size(), 2u);
  EXPECT_STREQ(list.header()[0].name, "chr1");
  EXPECT_STREQ(list.header()[1].name, "chr2");
  // The four entries are chr7, chr9, chr2 and chr1, the last one without intervals.
  EXPECT_EQ(list.perContig().size(), 4u);
  // The count covers the whole list after the load, three region strings plus one row, not just
  // the rows of the file.
  EXPECT_EQ(list.loadedCount(), 4);

  // A second list with the same contigs is consistent; a BED file afterwards adds too.
  ASSERT_TRUE(loadText(list, std::string(kPicardHeader) + "chr1\t1\t2\t-\tp2\n", err));
  ASSERT_TRUE(loadText(list, "chr5\t0\t100\n", err, "t.bed"));
  EXPECT_EQ(rowsOf(list).size(), 6u);
  // Loading the same two contigs again does not repeat them in the header, and the BED file leaves
  // the header in place. The kind follows the last file loaded.
  EXPECT_EQ(list.header().size(), 2u);
  EXPECT_EQ(list.kind(), IntervalListKind::kBed);
}

TEST(IntervalListTest, FileAndRegionStringsAddToOneList) {
  IntervalList list;
  TempFile bed("t.bed", "chr1\t0\t100\n");
  ASSERT_TRUE(list.load(bed.path()));
  // Region strings added after a load change neither the kind, nor the path, nor the count, which
  // stays 1 although the list now has two rows.
  ASSERT_TRUE(list.parseRegions("chr5:1-100"));
  EXPECT_EQ(list.kind(), IntervalListKind::kBed);
  EXPECT_EQ(list.sourcePath(), bed.path());
  EXPECT_EQ(list.loadedCount(), 1);
  EXPECT_EQ(rowsOf(list).size(), 2u);
}

// A file that cannot be opened gives this one line with the system's reason, without the closing
// message that follows errors in the content.
TEST(IntervalListTest, MissingFile) {
  IntervalList list;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(list.load("/nonexistent/x.bed"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open file /nonexistent/x.bed: No such file or directory\n");
}

}  // namespace
