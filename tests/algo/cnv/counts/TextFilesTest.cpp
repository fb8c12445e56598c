// TextFilesTest.cpp: the read-count and tangent-normal text files: exact bytes,
// round trips and the reader's messages.
#include "algo/cnv/counts/TextFiles.h"

#include <gtest/gtest.h>

#include "algo/cnv/CnvTestTargets.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "algo/cnv/panel/TangentResult.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

using namespace cnv;

// Two targets by two samples whose values exercise the number formats: a small whole count, a
// fraction, a seven-digit count and 2.5e-7. T2 starts at 0, the lowest start, so a shift between
// zero-based and one-based starts shows at its edge.
TargetWeightMatrix twoSamples() {
  TargetWeightMatrix m(2, 2, {{3, 0.5}, {1234567, 2.5e-7}});
  m.setSampleNames({"A", "B"});
  m.setTargets({target("chr1", 100, 200, "T1"), target("chrX", 0, 4000000, "T2")});
  return m;
}

TEST(TextFilesTest, ReadCountFileRoundTripKeepsWholeCountsInFull) {
  TempDir dir;
  // The path is shared by writer and reader: the bytes are checked first, then the same file is
  // parsed, so a fault in one cannot be hidden by a matching fault in the other.
  const std::string path = dir.file("counts.tsv");
  writeReadCounts(twoSamples(), path);
  // A count of a million and more is written whole, not as 1.23457e+06.
  EXPECT_EQ(readFile(path),
            "##fileFormat  = tsv\n"
            "##title= Read counts per target and sample\n"
            "contig\tstart\tstop\tname\tA\tB\n"
            "chr1\t100\t200\tT1\t3\t0.5\n"
            "chrX\t0\t4000000\tT2\t1234567\t2.5e-07\n");
  // false takes the starts as they stand in the file, so the 100 written here comes back as 100.
  TargetWeightMatrix back = readTargetWeights(path, false);
  ASSERT_EQ(back.rows(), 2);
  ASSERT_EQ(back.cols(), 2);
  EXPECT_EQ(back.sampleNames(), (std::vector<std::string>{"A", "B"}));
  // contig is a C string, so its text is compared; EXPECT_EQ would compare addresses.
  EXPECT_STREQ(back.targets()[0].contig, "chr1");
  EXPECT_EQ(back.targets()[0].start, 100u);
  EXPECT_EQ(back.targets()[1].end, 4000000u);
  EXPECT_EQ(back.targets()[1].name, "T2");
  EXPECT_EQ(back.getRow(0), (std::vector<double>{3, 0.5}));
  // Exact equality is fair here: all seven digits were written, and "2.5e-07" parses to the same
  // double as the literal.
  EXPECT_EQ(back.get(1, 0), 1234567);
  EXPECT_EQ(back.get(1, 1), 2.5e-7);
}

TEST(TextFilesTest, TangentNormalFileNamesEverySampleAndReadsBackOneBased) {
  TempDir dir;
  TangentResult r;
  // Of the result's members only counts is given sample names and targets, so the labels of the
  // files below have to come from it.
  r.counts = twoSamples();
  // Row-major, so T1 gets 0.25 and -1.5, and T2 gets 2 and 3000000.
  r.tangentNormals = RowMajorMatrix(2, 2, {0.25, -1.5, 2, 3000000});
  r.betaHats = RowMajorMatrix(1, 2, {1, 2});
  // Left at zeros and without names; the zeros are what the .preTangent.txt row shows further
  // down.
  r.normalized = TargetWeightMatrix(2, 2);
  const std::string prefix = dir.file("tumor");
  r.write(prefix);
  EXPECT_EQ(readFile(prefix + ".tn.tsv"),
            "contig\tstart\tstop\tname\tA\tB\n"
            "chr1\t101\t200\tT1\t0.25\t-1.5\n"
            "chrX\t1\t4000000\tT2\t2\t3000000\n");
  EXPECT_FALSE(std::filesystem::exists(prefix + ".betaHats.txt"));
  // true takes 1 off each start, undoing the shift made on writing: 101 becomes 100 and 1 becomes
  // 0. Stops are the same in both forms.
  TargetWeightMatrix back = readTargetWeights(prefix + ".tn.tsv", true);
  EXPECT_EQ(back.sampleNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(back.targets()[0].start, 100u);
  EXPECT_EQ(back.targets()[1].start, 0u);
  EXPECT_EQ(back.get(1, 1), 3000000);

  // The second argument asks for the .betaHats.txt file that the first call was checked not to
  // leave, and the .preTangent.txt file is read after it too.
  r.write(prefix, true);
  EXPECT_EQ(readFile(prefix + ".betaHats.txt"), "1\t2\n");
  // Index 0 is the header line, so index 1 is target T1.
  EXPECT_EQ(splitLines(readFile(prefix + ".preTangent.txt"))[1], "chr1\t101\t200\tT1\t0\t0");

  // A prefix far past 255 bytes is used whole.
  const std::string longDir = dir.file(std::string(200, 'd'));
  // The directory must exist before the write. Its name has 200 characters and the file name 207
  // with ".tn.tsv", each within the usual 255-byte limit for one name, while the whole path is
  // over 400.
  std::filesystem::create_directory(longDir);
  const std::string longPrefix = longDir + "/" + std::string(200, 'p');
  r.write(longPrefix);
  EXPECT_TRUE(std::filesystem::exists(longPrefix + ".tn.tsv"));
}

TEST(TextFilesTest, ReaderCases) {
  struct Case {
    const char* what;
    const char* text;
    bool oneBased;
    std::uint32_t start;
    std::uint32_t end;
    std::vector<double> row0;
  };
  // Each text holds one target. A leading 0 means octal and 0x hexadecimal, so 010 is 8 and 0x10
  // is 16. One-based reading turns start 5 into 4 and also admits negative values. With one sample
  // in the header, a sixth field such as "extra" is ignored.
  const Case cases[] = {
      {"octal and hex", "contig\tstart\tstop\tname\tS\nc\t010\t0x10\tT\t4\n", false, 8, 16, {4}},
      {"CRLF lines", "contig\tstart\tstop\tname\tS\r\nc\t5\t9\tT\t2.5\r\n", false, 5, 9, {2.5}},
      {"comments anywhere", "#x\ncontig\tstart\tstop\tname\tS\n##y\nc\t5\t9\tT\t1\n", false, 5, 9, {1}},
      {"one-based start", "contig\tstart\tstop\tname\tS\nc\t5\t9\tT\t1\n", true, 4, 9, {1}},
      {"blank line after header", "contig\tstart\tstop\tname\tS\n\nc\t5\t9\tT\t7\textra\n", false, 5,
       9, {7}},
      {"whole numbers at the edges", "contig\tstart\tstop\tname\tS\nc\t0\t4294967295\tT\t1e3\n", false, 0,
       4294967295u, {1000}},
      {"negative log ratios of a tangent-normal file", "contig\tstart\tstop\tname\tS\nc\t1\t9\tT\t-29.897\n", true,
       0, 9, {-29.897}},
      {"no newline at the end", "contig\tstart\tstop\tname\tS\nc\t5\t9\tT\t3", false, 5, 9, {3}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("case.tsv", c.text);
    TargetWeightMatrix m = readTargetWeights(path, c.oneBased);
    // Fatal on purpose, since the checks below index the first target.
    ASSERT_EQ(m.rows(), 1);
    EXPECT_EQ(m.targets()[0].start, c.start);
    EXPECT_EQ(m.targets()[0].end, c.end);
    // Comparing the whole row also checks that exactly one sample column was read.
    EXPECT_EQ(m.getRow(0), c.row0);
  }
}

// A pipe is read once, line by line: nothing is lost to sizing the lists.
TEST(TextFilesTest, ReaderTakesAPipe) {
  TempDir dir;
  const std::string path = dir.file("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a pipe for writing waits until someone opens it for reading, so the writer needs its
  // own thread; on the test's thread it would block before the reader started.
  std::thread writer([&path] {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return;
    std::fputs("contig\tstart\tstop\tname\tS\nc\t1\t2\tT1\t1\nc\t5\t9\tT2\t2\n", out);
    std::fclose(out);
  });
  TargetWeightMatrix m = readTargetWeights(path, false);
  // The join has to follow the read: joined first, the writer would still be waiting for a reader
  // and the test would hang.
  writer.join();
  ASSERT_EQ(m.rows(), 2);
  EXPECT_EQ(m.targets()[1].name, "T2");
  EXPECT_EQ(m.getRow(1), std::vector<double>{2});
}

TEST(TextFilesTest, ReaderMessages) {
  struct Case {
    const char* what;
    const char* text;  // null: no file at all
    const char* message;
  };
  const char* kHeader = "Incomplete header in the input file.";
  const char* kData = "Ill-constructed input data file.";
  const char* kNone = "Incorrect input target weights file.";
  // Files that yield no target, whether missing, empty or only a header, share kNone. Anything but
  // a comment ahead of the header, even a blank line, gives kData, and a header that ends at the
  // name column gives kHeader.
  const Case cases[] = {
      {"header without a sample", "contig\tstart\tstop\tname\nc\t1\t2\tT\n", kHeader},
      {"data before the header", "c\t1\t2\tT\t1\ncontig\tstart\tstop\tname\tS\n", kData},
      {"blank line before the header", "\ncontig\tstart\tstop\tname\tS\nc\t1\t2\tT\t1\n", kData},
      {"blank then # is not a comment", " #x\ncontig\tstart\tstop\tname\tS\n", kData},
      {"header and no data", "contig\tstart\tstop\tname\tS\n", kNone},
      {"empty file", "", kNone},
      {"missing file", nullptr, kNone},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For a null text nothing is written, so the path names a file that does not exist.
    const std::string path = c.text ? dir.write("case.tsv", c.text) : dir.file("missing.tsv");
    try {
      readTargetWeights(path, false);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // The text, then for a file without targets its name and why.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      // This compares pointers, not text, which works because the cases copy kNone itself. The
      // check above it only asks that the message begins with the expected text, as the path and
      // reason may follow.
      if (c.message == kNone) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      }
    }
  }
}

// A damaged data line is refused with the file, the line and the field: no
// text reads as 0, no count is negative, no line is dropped for being short.
TEST(TextFilesTest, DamagedLinesAreRefusedByFileAndLine) {
  struct Case {
    const char* what;
    // A std::string, because the last case carries a NUL byte that would end a C string early.
    std::string line;  // the data line after a one-sample header
    bool oneBased;
    const char* message;  // after "<path> line 2: "
  };
  // oneBased changes both the allowed starts and the wording, "read count" or "tangent-normal
  // value". In 08 the leading 0 selects octal, which has no digit 8. 4294967296 is one past the
  // largest 32-bit value. The NUL follows nine characters, hence column 10.
  const Case cases[] = {
      {"count that is text", "c\t5\t9\tT\tabc", false, "the read count of sample S \"abc\" is not a number"},
      {"negative count", "c\t5\t9\tT\t-478", false, "the read count of sample S -478 is negative"},
      {"count with trailing text", "c\t5\t9\tT\t12x", false, "the read count of sample S \"12x\" is not a number"},
      {"count that is not finite", "c\t5\t9\tT\tnan", false, "the read count of sample S \"nan\" is not a number"},
      // Blanks and tabs around a line are stripped: an empty last field makes
      // a short line, as does an empty first one.
      {"empty count", "c\t5\t9\tT\t", false,
       "4 fields where the header names 1 sample (contig, start, stop, name and one value per sample)"},
      {"tangent value that is not finite", "c\t5\t9\tT\tinf", true,
       "the tangent-normal value of sample S \"inf\" is not a number"},
      {"start that is text", "c\tx\t9\tT\t1", false, "the start \"x\" is not a whole number"},
      {"negative start", "c\t-1\t9\tT\t1", false, "the start \"-1\" is not a whole number"},
      {"start with trailing text", "c\t5b\t9\tT\t1", false, "the start \"5b\" is not a whole number"},
      {"octal start with a digit 8", "c\t08\t9\tT\t1", false, "the start \"08\" is not a whole number"},
      {"stop past 32 bits", "c\t5\t4294967296\tT\t1", false,
       "the stop 4294967296 is out of range (from 1 to 4294967295)"},
      {"one-based start 0", "c\t0\t9\tT\t1", true, "the start 0 is out of range (from 1 to 4294967294)"},
      {"stop before start", "c\t9\t5\tT\t1", false, "target T stops at 5, not past its start 9"},
      {"short line", "c\t5\t9\tT", false,
       "4 fields where the header names 1 sample (contig, start, stop, name and one value per sample)"},
      {"empty name", "c\t5\t9\t\t1", false, "the target name is empty"},
      {"empty contig", "\t5\t9\tT\t1", false,
       "4 fields where the header names 1 sample (contig, start, stop, name and one value per sample)"},
      {"NUL byte", std::string("c\t5\t9\tT\t1") + '\0' + "0", false, "a NUL byte at column 10"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("case.tsv", "contig\tstart\tstop\tname\tS\n" + c.line + "\nc\t20\t30\tU\t1\n");
    try {
      readTargetWeights(path, c.oneBased);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      // The whole message is compared. These errors are std::runtime_error, unlike the
      // std::invalid_argument of the header cases, which this catch would not take.
      EXPECT_EQ(std::string(e.what()), path + " line 2: " + c.message);
    }
  }
}

TEST(TextFilesTest, PlainTextListsAndOpenFailure) {
  TempDir dir;
  RowMajorMatrix m(2, 2, {1, 2.5, 1e20, -0.125});
  // An empty header writes no header line, and an empty label list writes rows without a label
  // column.
  writeMatrixText(m, dir.file("bare.txt"), "", {});
  EXPECT_EQ(readFile(dir.file("bare.txt")), "1\t2.5\n1e+20\t-0.125\n");
  // An empty label leaves out its tab as well, so the second row starts directly with its value.
  writeMatrixText(m, dir.file("labels.txt"), "h", {"r0", ""});
  EXPECT_EQ(readFile(dir.file("labels.txt")), "h\nr0\t1\t2.5\n1e+20\t-0.125\n");
  // The list is written one-based: start 99 appears as 100 and the stop stays 200.
  writeTargetList(dir.file("targets.txt"), {target("chr1", 99, 200, "T1")});
  EXPECT_EQ(readFile(dir.file("targets.txt")), "chr1\t100\t200\tT1\n");
  writeValueList(dir.file("values.txt"), {2, NAN, 0.1});
  EXPECT_EQ(readFile(dir.file("values.txt")), "2\nnan\n0.1\n");
  // The parent directories do not exist, so the open itself fails, before any value is written.
  const std::string bad = dir.file("no/such/dir/x.txt");
  try {
    writeValueList(bad, {1});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: CNV: Failed to open file " + bad + ": No such file or directory\n");
  }
  // The buffered rows fail when they are flushed at the close.
  try {
    writeValueList("/dev/full", {1, 2});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error: CNV: Failed to close file /dev/full: No space left on device\n");
  }
}

}  // namespace
