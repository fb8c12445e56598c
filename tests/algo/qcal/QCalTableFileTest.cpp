// QCalTableFileTest.cpp: the text table file: what the writer puts in each
// table, what the reader takes back, and the files the reader refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "QualCalTestUtil.h"
#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/QCalTableReader.h"
#include "algo/qcal/QCalTableWriter.h"
#include "algo/qcal/QualCovariates.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

using namespace qcal_test;

namespace {

// Read groups "a" and "b" share a platform unit, so they share one slot.
// Counted: 100 mismatch observations at quality 30 (2 errors), 50 of them in
// context "AC" (key 4) and at cycle 5; 20 insertion observations at BI 'N'.
void fill(AlignQualBase& t) {
  t.addReadGroup("a", "unit", "ILLUMINA");
  t.addReadGroup("b", "unit", "ILLUMINA");
  // One fill of slot 0 is enough for both IDs, which is why the tests below find the same counts
  // under "a" and "b".
  QCalDataUnit* b = t.blockFor(0);
  // Errors are held as fixed-point integers, so a fractional count is scaled before it is added.
  // With 24 fractional bits, 0.25 errors become 1 << 22. Rounding with rint keeps the cast from
  // cutting a product that lands just below a whole number.
  auto add = [&](std::int64_t cell, std::uint64_t obs, double errors) {
    b[cell].observations += obs;
    b[cell].errors += static_cast<std::uint64_t>(std::rint(errors * kErrorScale));
  };
  // Totals are not derived from one another: the event, quality, context and cycle cells are
  // separate counters, and a new case has to fill each level it wants to see in the file.
  add(t.eventStart(kMismatch), 100, 2);
  add(t.qualityCell(kMismatch, 30), 100, 2);
  add(t.contextCell(kMismatch, 30, 4), 50, 1.5);
  // Cycle keys are shifted by 500 so that negative cycles can be indexed as well: cycle 5 is key
  // 505, and cycle -3 below is key 497.
  add(t.cycleCell(kMismatch, 30, 5 + 500), 50, 0.25);
  add(t.eventStart(kInsertion), 20, 0);
  add(t.qualityCell(kInsertion, 78), 20, 0);
  add(t.cycleCell(kInsertion, 78, -3 + 500), 20, 0);
}

std::string written(AlignQualBase& t, const TempDir& dir) {
  std::string path = dir.file("t.table");
  writeQCalTable(t, path, false);
  return readFile(path);
}

// What one call of the reader leaves behind. A refusal shows as ok == false with its reason in
// err; a warning also lands in err, but with ok still true.
struct Loaded {
  bool ok;
  std::string err;
  QCalParsedTable parsed;
  QCalArguments args;
};

Loaded load(const std::string& path) {
  Loaded l;
  // The capture has to be closed by GetCapturedStderr before another may start. An exception from
  // the reader would leave it open, so input that makes the reader throw must not go through this
  // helper.
  testing::internal::CaptureStderr();
  l.ok = readQCalTable(l.parsed, l.args, path, ":");
  l.err = testing::internal::GetCapturedStderr();
  return l;
}

// Changes the first occurrence only, so `from` must carry enough neighbouring tabs or newlines to
// hit the intended field. If it is missing, the test is marked as failed and the text comes back
// unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(QCalTableFileTest, WrittenRowsForEveryIdOfAPlatformUnit) {
  TempDir dir;
  AlignQualBase t;
  fill(t);
  std::string text = written(t, dir);
  // The number that ends the first line is the table count: Arguments, Quantized and RecalTable0
  // to RecalTable2 make 5.
  EXPECT_EQ(text.substr(0, text.find('\n')), "#:KESTROVA_QCAL_TABLE.V1:5");
  // The unset default is -1 in the text, and the reader hands it back as 255, as the read-back
  // test expects.
  EXPECT_NE(text.find("\nmismatches_default_quality\t-1\n"), std::string::npos);
  EXPECT_NE(text.find("\nbinary_tag_name\tnull\n"), std::string::npos);
  // A table's first heading line gives columns, then rows: 3 columns and 94 rows, one for each
  // quality from 0 to 93.
  EXPECT_NE(text.find("#:KESTROVA_QCAL_TABLE:3:94\n#:KESTROVA_QCAL_TABLE:Quantized:Quality quantization map\n"),
            std::string::npos);
  // Two IDs share the slot: every row twice, counted twice in the headers.
  EXPECT_NE(text.find("#:KESTROVA_QCAL_TABLE:6:4\n#:KESTROVA_QCAL_TABLE:RecalTable0:\n"), std::string::npos);
  auto rows = tableRows(text);
  // Two IDs times the two events with observations make 4 rows. Deletions were not counted, so
  // they have no row. The IDs alternate within an event: a M, b M, a I, b I.
  ASSERT_EQ(rows["RecalTable0"].size(), 4u);
  EXPECT_EQ(rows["RecalTable0"][0][0], "a");
  EXPECT_EQ(rows["RecalTable0"][1][0], "b");
  // 2 errors in 100 bases barely move a prior of 30.
  EXPECT_EQ(rows["RecalTable0"][0], (std::vector<std::string>{"a", "M", "30.0000", "30.0000", "100", "2.00"}));
  // The insertion row shows its Phred value, 45, not the BI character 78.
  EXPECT_EQ(rows["RecalTable1"][3], (std::vector<std::string>{"b", "45", "I", "45.00", "20", "0.00"}));
  // Context rows of every slot, then cycle rows.
  ASSERT_EQ(rows["RecalTable2"].size(), 6u);
  EXPECT_EQ(rows["RecalTable2"][0], (std::vector<std::string>{"a", "30", "AC", "Context", "M", "30.00", "50", "1.50"}));
  EXPECT_EQ(rows["RecalTable2"][2], (std::vector<std::string>{"a", "30", "5", "Cycle", "M", "30.00", "50", "0.25"}));
  // The six rows are three filled cells times two IDs: AC at 0 and 1, cycle 5 at 2 and 3, cycle -3
  // at 4 and 5. The insertion quality is again 78 - 33 = 45.
  EXPECT_EQ(rows["RecalTable2"][4], (std::vector<std::string>{"a", "45", "-3", "Cycle", "I", "45.00", "20", "0.00"}));
}

TEST(QCalTableFileTest, WhatIsWrittenReadsBack) {
  TempDir dir;
  AlignQualBase t;
  fill(t);
  t.args.quantizing_levels = 5;
  std::string path = dir.file("t.table");
  writeQCalTable(t, path, false);
  Loaded l = load(path);
  ASSERT_TRUE(l.ok) << l.err;
  EXPECT_EQ(l.args.quantizing_levels, 5);
  EXPECT_EQ(l.args.mismatches_default_quality, 255);
  EXPECT_EQ(l.args.covariate.size(), 4u);
  const QCalParsedTable& p = l.parsed;
  // The parsed tables are keyed by read group ID and not by slot, so the one shared slot comes
  // back as two entries.
  ASSERT_EQ(p.readGroupTable.size(), 2u);
  const QCalDataUnit& rg = p.readGroupTable.at("b").at(kMismatch);
  EXPECT_EQ(rg.observations, 100u);
  // The text "2.00" returns to fixed point with 24 fractional bits, which is 2 << 24.
  EXPECT_EQ(rg.errors, 2u << 24);
  EXPECT_DOUBLE_EQ(rg.reportedQuality, 30.0);
  // The file does hold an empirical quality, 30.0000, but the reader does not take it over; the
  // field stays at -1.
  EXPECT_EQ(rg.empiricalQuality, -1.0);
  // The 45 in the text becomes the character key 78 again, so insertion keys match those used when
  // counting.
  EXPECT_EQ(p.qualityScoreTable.at("a").at(kInsertion).begin()->first, 78);
  EXPECT_EQ(p.contextTable.at("a").at(kMismatch).at(30).begin()->first, "AC");
  EXPECT_EQ(p.cycleTable.at("a").at(kMismatch).at(30).at("5").errors, 1u << 22);
  // The cycle limits span all events: the lowest comes from the insertion row and the highest from
  // the mismatch row.
  EXPECT_EQ(p.lowestCycle, -3);
  EXPECT_EQ(p.highestCycle, 5);
  EXPECT_EQ(p.qualityRanges.at("a")[kMismatch].low, 30);
  EXPECT_EQ(p.qualityRanges.at("a")[kInsertion].high, 78);
  EXPECT_EQ(p.quantizationMap.size(), 94u);
  // The count is 100 and not 200: a slot enters the quantization counts once, although its rows
  // are written for both IDs.
  EXPECT_EQ(p.quantizationMap[30].count, 100);
}

TEST(QCalTableFileTest, TheLargestErrorCountOnRequest) {
  TempDir dir;
  AlignQualBase t;
  fill(t);
  // The environment belongs to the whole process, so the variable is removed again after the two
  // writes; otherwise later writes could print to stderr too.
  setenv("QualCal_print_max_error", "", 1);
  testing::internal::CaptureStderr();
  writeQCalTable(t, dir.file("t.table"), false);
  writeQCalTable(t, dir.file("t.bin"), true);
  unsetenv("QualCal_print_max_error");
  // One line for the text form and one for the binary form. The maximum is shown in whole errors,
  // not in fixed point, and 2 is binary 10, hence 2 bits.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "maxError = 2, 2 bits\nmaxError = 2, 2 bits\n");
}

TEST(QCalTableFileTest, ATableWithoutReadGroupsAndAnEmptyPath) {
  TempDir dir;
  AlignQualBase t;
  auto rows = tableRows(written(t, dir));
  EXPECT_TRUE(rows["RecalTable0"].empty());
  ASSERT_EQ(rows["Quantized"].size(), 94u);
  // Every merge costs nothing, so the leftmost pair goes each time.
  EXPECT_EQ(rows["Quantized"][0], (std::vector<std::string>{"0", "0", "93"}));
  EXPECT_EQ(rows["Quantized"][78], (std::vector<std::string>{"78", "0", "93"}));
  // Going from 94 levels to 16 takes 78 merges. Always joining the leftmost pair puts qualities 0
  // to 78 into one level, shown as 93, while 79 is the first to keep its own value.
  EXPECT_EQ(rows["Quantized"][79], (std::vector<std::string>{"79", "0", "79"}));
  writeQCalTable(t, "", false);  // nothing, and no error
}

TEST(QCalTableFileTest, ASectionWhoseBasesAllHadHighQualitiesHasAFiniteReportedQuality) {
  TempDir dir;
  AlignQualBase t;
  t.addReadGroup("a", nullptr, "ILLUMINA");
  // Only the event total is set and no quality cell, so there is nothing to work out a reported
  // quality from, and the writer must fall back to 93.
  t.blockFor(0)[t.eventStart(kMismatch)].observations = 10;  // only keys above 93 were counted
  std::string text = written(t, dir);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  auto rows = tableRows(text);
  ASSERT_EQ(rows["RecalTable0"].size(), 1u);
  EXPECT_EQ(rows["RecalTable0"][0][3], "93.0000");
  // And a "nan" in a table of elsewhere reads as that same fallback.
  std::string path = dir.write("nan.table", replaced(text, "\t93.0000\t", "\tnan\t"));
  Loaded l = load(path);
  ASSERT_TRUE(l.ok) << l.err;
  EXPECT_EQ(l.parsed.readGroupTable.at("a").at(kMismatch).reportedQuality, 93.0);
}

TEST(QCalTableFileTest, FilesTheReaderRefusesOrPartlySkips) {
  TempDir dir;
  AlignQualBase t;
  fill(t);
  const std::string good = written(t, dir);
  // One damaged copy of the good file. With ok true the reader drops just the bad row, reports it
  // and accepts the rest.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    const char* message;
  };
  // Each piece runs from a table's heading to the next table's heading, so exchanging the two
  // changes the order of the tables and nothing inside them.
  std::string arguments = good.substr(good.find("#:KESTROVA_QCAL_TABLE:2:17;"),
                                      good.find("#:KESTROVA_QCAL_TABLE:3:94") - good.find("#:KESTROVA_QCAL_TABLE:2:17;"));
  std::string quantized = good.substr(good.find("#:KESTROVA_QCAL_TABLE:3:94"),
                                      good.find("#:KESTROVA_QCAL_TABLE:6:4") - good.find("#:KESTROVA_QCAL_TABLE:3:94"));
  std::string swapped = replaced(good, arguments + quantized, quantized + arguments);
  // Each text differs from the good one in a single place, so the expected message can be tied to
  // that damage. The 124 in some messages is the first RecalTable0 row: 1 opening line, 21 lines
  // of Arguments, 98 of Quantized and 3 of headings come before it. The NUL is appended as a
  // character because it would end a string literal; after "a", a tab, "3" and "0" it stands at
  // column 5.
  const Case cases[] = {
      {"no last empty line", good.substr(0, good.size() - 1), false, "Error: failed to read table file "},
      {"tables out of order", swapped, false, "Error: expecting 0-th table Arguments but got Quantized"},
      {"a short first line", replaced(good, ".V1:5", ".V1"), false, "Error: wrong format for quality table"},
      {"a context of another length", replaced(good, "\tAC\t", "\tACG\t"), false,
       "Error: length of context ACG does not meet the requirement in this line: "},
      {"a row cut short", replaced(good, "\t-3\tCycle", "\t-3"), false, "Error: there should be 8 tokens in this line: "},
      {"a file cut short", good.substr(0, good.rfind("\nb\t45\t-3\t") + 1), false, "Error: table file terminates prematurely: "},
      {"an unknown event", replaced(good, "\tM\t30.0000", "\tX\t30.0000"), false, "Error: invalid operation X"},
      {"a cycle beyond the limit", replaced(good, "\t5\tCycle", "\t501\tCycle"), true,
       "Warning: skip this large cycle 501 in this line: "},
      {"a quantization row beyond the table", replaced(good, "\n93\t0\t93\n", "\n94\t0\t93\n"), true,
       "Error: the quantization level 94 exceeds the maximum 94 in this line: 94\t0\t93"},
      {"a context size no table has", replaced(good, "\nindels_context_size\t3\n", "\nindels_context_size\t40\n"),
       false, "Error: invalid value 40 of indels_context_size in this line: "},
      // Every number is its whole field, in range; the refusal names the
      // file and the line.
      {"an error count that is not a number", replaced(good, "\t100\t2.00\n", "\t100\tnan\n"), false,
       "line 124: the Errors \"nan\" is not a number"},
      {"an observation count that is text", replaced(good, "a\tM\t30.0000\t30.0000\t100\t", "a\tM\t30.0000\t30.0000\tabc\t"),
       false, "line 124: the Observations \"abc\" is not a whole number"},
      {"a negative observation count", replaced(good, "a\tM\t30.0000\t30.0000\t100\t", "a\tM\t30.0000\t30.0000\t-478\t"),
       false, "line 124: the Observations -478 is out of range (from 0 to 9223372036854775807)"},
      {"an observation count with trailing text", replaced(good, "\tContext\tM\t30.00\t50\t", "\tContext\tM\t30.00\t50x\t"),
       false, "the Observations \"50x\" is not a whole number"},
      {"more errors than observations", replaced(good, "\tContext\tM\t30.00\t50\t1.50", "\tContext\tM\t30.00\t50\t51.50"),
       false, "the Errors 51.50 exceed the Observations 50"},
      {"a quality that is text", replaced(good, "a\t30\tM\t", "a\t3o\tM\t"), false,
       "the QualityScore \"3o\" is not a whole number"},
      {"a negative quality", replaced(good, "a\t30\tM\t", "a\t-30\tM\t"), false, "the QualityScore -30 is negative"},
      {"a cycle that is text", replaced(good, "\t5\tCycle", "\tfive\tCycle"), false,
       "the Cycle value \"five\" is not a whole number"},
      {"a cycle with trailing text", replaced(good, "\t5\tCycle", "\t5;\tCycle"), false,
       "the Cycle value \"5;\" is not a whole number"},
      {"a context of another letter", replaced(good, "\tAC\t", "\tAN\t"), false,
       "the context \"AN\" holds a letter other than A, C, G and T"},
      {"an empty read group", replaced(good, "\na\t30\tM\t", "\n\t30\tM\t"), false, "the ReadGroup is empty"},
      {"a NUL byte in a row", replaced(good, "a\t30\tAC", std::string("a\t30") + '\0' + "AC"), false,
       "a NUL byte at column 5"},
      {"a table count that is text", replaced(good, ".V1:5", ".V1:five"), false,
       "line 1: the table count \"five\" is not a whole number"},
      {"a row count with trailing text", replaced(good, "#:KESTROVA_QCAL_TABLE:6:4\n", "#:KESTROVA_QCAL_TABLE:6:4x\n"),
       false, "the row count \"4x\" is not a whole number"},
      {"a row count short of the rows", replaced(good, "#:KESTROVA_QCAL_TABLE:8:6\n", "#:KESTROVA_QCAL_TABLE:8:5\n"),
       false, "table RecalTable2 holds more rows than the 5 its header line counts"},
      {"a Quantized table no byte can index", replaced(good, "#:KESTROVA_QCAL_TABLE:3:94\n", "#:KESTROVA_QCAL_TABLE:3:9400000\n"),
       false, "the Quantized table claims 9400000 rows, more than the 256 qualities a byte holds"},
      {"a quantized level past a byte", replaced(good, "\n93\t0\t93\n", "\n93\t0\t930\n"), false,
       "the QuantizedScore 930 is out of range (from 0 to 255)"},
      {"a default quality that is text", replaced(good, "\ndeletions_default_quality\t45\n", "\ndeletions_default_quality\t4S\n"),
       false, "the value of deletions_default_quality \"4S\" is not a whole number"},
      {"a context size with trailing text", replaced(good, "\nindels_context_size\t3\n", "\nindels_context_size\t3.0\n"),
       false, "the value of indels_context_size \"3.0\" is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l = load(dir.write("case.table", c.text));
    EXPECT_EQ(l.ok, c.ok);
    // Only a part of the message is compared, since the rest may hold the temporary path or the
    // whole offending line.
    EXPECT_NE(l.err.find(c.message), std::string::npos) << l.err;
  }
  // A line the reader cannot hold is an error of its own.
  std::string path = dir.write("long.table", replaced(good, "Argument\tValue", std::string(4094, 'x')));
  QCalParsedTable parsed;
  QCalArguments args;
  // Called directly and not through load, whose stderr capture would stay open when the exception
  // passes through it.
  EXPECT_THROW(readQCalTable(parsed, args, path, ":"), std::runtime_error);
  Loaded missing = load(dir.file("none.table"));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.err.find("Failed to open file " + dir.file("none.table")), std::string::npos);
}

TEST(QCalTableFileTest, AFailedWriteIsAnErrorAndLeavesNoFile) {
  AlignQualBase t;
  fill(t);
  try {
    // On Linux this device can be opened, but writing to it fails as if the disk were full, so the
    // error comes from the write and not from the open.
    writeQCalTable(t, "/dev/full", false);
    ADD_FAILURE() << "no error writing to /dev/full";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to write to file /dev/full"), std::string::npos) << e.what();
  }
  // A regular file cut short by the file size limit is removed; the write
  // happens in a child process, which alone gets the limit.
  TempDir dir;
  const std::string path = dir.file("cut.table");
  pid_t pid = fork();
  if (pid == 0) {
    // The default action of this signal ends the process. Ignored, it lets the write past the
    // limit fail with an error that the writer can see and clean up after.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 1000 bytes, less than the table needs, so the file is begun and
    // then cut short.
    rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      writeQCalTable(t, path, false);
    } catch (const std::runtime_error&) {
      // The exit code carries the result to the parent: 0 for an exception and no file, 2 for an
      // exception with the file left behind, and 1 below for no exception. Using _exit skips
      // destructors and exit handlers, so the child does not run the clean-up that belongs to the
      // parent.
      _exit(access(path.c_str(), F_OK) == 0 ? 2 : 0);
    }
    _exit(1);
  }
  // If the wait fails, status keeps -1, which WIFEXITED does not take for a normal exit, so the
  // test fails instead of passing unnoticed.
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
