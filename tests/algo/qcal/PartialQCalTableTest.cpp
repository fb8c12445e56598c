// PartialQCalTableTest.cpp: partial tables of split runs and their merge:
// sums, empty slots, the arguments that win, the files a merge refuses, and
// the trailer that holds a part's description.
#include <gtest/gtest.h>
#include <getopt.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/PartialQCalTable.h"
#include "algo/qcal/QCalTableWriter.h"
#include "algo/qcal/QualCal.h"
#include "algo/qcal/QualCovariates.h"
#include "testutil/Argv.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/TempDir.h"

namespace {

// Small tables (cycles up to 20) keep the files small.
constexpr int kCycles = 20;

// Slots "PUu1" (counted `times` times) and "PUu2" (never counted).
void fill(AlignQualBase& t, int times) {
  t.setMaximumCycle(kCycles);
  t.addReadGroup("a", "u1", "ILLUMINA");
  t.addReadGroup("b", "u2", "ILLUMINA");
  QCalDataUnit* b = t.blockFor(0);
  for (int n = 0; n < times; ++n) {
    for (std::int64_t cell : {t.eventStart(kMismatch), t.qualityCell(kMismatch, 30), t.cycleCell(kMismatch, 30, kCycles + 5),
                              t.contextCell(kMismatch, 30, 7)}) {
      b[cell].observations += 40;
      b[cell].errors += static_cast<std::uint64_t>(std::rint(1.25 * kErrorScale));
    }
  }
}

// QualCal --merge of `partials` into `out`; throws what the algorithm throws.
void merge(const std::string& out, const std::vector<std::string>& partials, std::vector<std::string> extra = {}) {
  AlgoContext context;
  context.mode = kModePassthru;
  std::vector<std::string> words{"QualCal", "--merge"};
  words.insert(words.end(), extra.begin(), extra.end());
  words.push_back(out);
  words.insert(words.end(), partials.begin(), partials.end());
  std::vector<char*> argv = argvOf(words);
  optind = 0;
  QualCal algo(&context, static_cast<int>(words.size()), argv.data());
  algo.close();
}

// The adding-up of QualCal --merge, past its check that the files are one
// run's parts: `partials` read in turn, the sum written as the text table `out`.
void addUp(const std::string& out, const std::vector<std::string>& partials) {
  AlignQualBase table;
  mergePartialQCalTables(table, partials);
  writeQCalTable(table, out, false);
}

std::string textOf(AlignQualBase& t, const TempDir& dir) {
  writeQCalTable(t, dir.file("direct.table"), false);
  return readFile(dir.file("direct.table"));
}

std::string mergeError(const std::vector<std::string>& partials, const TempDir& dir) {
  try {
    addUp(dir.file("m.table"), partials);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(PartialQCalTableTest, MergesAddUpSlotBySlot) {
  TempDir dir;
  AlignQualBase once, twice;
  fill(once, 1);
  fill(twice, 2);
  const std::string p1 = dir.file("p1.bin");
  writeQCalTable(once, p1, true);
  // One file gives its own table back; the same file twice doubles it.
  addUp(dir.file("one.table"), {p1});
  EXPECT_SAME_TEXT(readFile(dir.file("one.table")), textOf(once, dir));
  addUp(dir.file("two.table"), {p1, p1});
  EXPECT_SAME_TEXT(readFile(dir.file("two.table")), textOf(twice, dir));
  // An empty slot is 4 zero bytes; a table that counted nothing has no rows.
  AlignQualBase empty;
  empty.setMaximumCycle(kCycles);
  empty.addReadGroup("a", "u1", "ILLUMINA");
  empty.addReadGroup("b", "u2", "ILLUMINA");
  const std::string p0 = dir.file("p0.bin");
  writeQCalTable(empty, p0, true);
  addUp(dir.file("zero.table"), {p0});
  EXPECT_NE(readFile(dir.file("zero.table")).find("#:KESTROVA_QCAL_TABLE:6:0\n"), std::string::npos);
  addUp(dir.file("mixed.table"), {p0, p1});
  EXPECT_SAME_TEXT(readFile(dir.file("mixed.table")), readFile(dir.file("one.table")));
}

TEST(PartialQCalTableTest, TheLastFilesArgumentsWin) {
  TempDir dir;
  AlignQualBase first, last;
  fill(first, 1);
  fill(last, 1);
  last.args.quantizing_levels = 6;
  last.args.binary_tag_name = "XQ";
  writeQCalTable(first, dir.file("p1.bin"), true);
  writeQCalTable(last, dir.file("p2.bin"), true);
  addUp(dir.file("m.table"), {dir.file("p1.bin"), dir.file("p2.bin")});
  std::string text = readFile(dir.file("m.table"));
  EXPECT_NE(text.find("\nquantizing_levels\t6\n"), std::string::npos);
  EXPECT_NE(text.find("\nbinary_tag_name\tXQ\n"), std::string::npos);
}

TEST(PartialQCalTableTest, FilesThatCannotBeMergedNameThemselves) {
  TempDir dir;
  AlignQualBase base, longCycles, otherKey, oneSlot;
  fill(base, 1);
  otherKey.setMaximumCycle(kCycles);
  oneSlot.setMaximumCycle(kCycles);
  longCycles.setMaximumCycle(kCycles + 1);
  longCycles.addReadGroup("a", "u1", "ILLUMINA");
  longCycles.addReadGroup("b", "u2", "ILLUMINA");
  longCycles.blockFor(0);
  otherKey.addReadGroup("z", "u9", "ILLUMINA");
  otherKey.addReadGroup("b", "u2", "ILLUMINA");
  otherKey.blockFor(0);
  oneSlot.addReadGroup("a", "u1", "ILLUMINA");
  const std::string p = dir.file("p.bin");
  writeQCalTable(base, p, true);
  writeQCalTable(longCycles, dir.file("cycles.bin"), true);
  writeQCalTable(otherKey, dir.file("key.bin"), true);
  writeQCalTable(oneSlot, dir.file("slots.bin"), true);
  std::string bytes = readFile(p);
  dir.write("cut.bin", bytes.substr(0, bytes.size() / 2));
  // A key length no table has: 4 GiB, where the first key's length stands.
  std::string huge = bytes;
  std::size_t key = huge.find("PUu1") - 4;
  huge.replace(key, 4, std::string(4, '\xff'));
  dir.write("huge.bin", huge);
  struct Case {
    std::vector<std::string> files;
    std::string message;
  };
  const Case cases[] = {
      {{p, dir.file("none.bin")}, "Failed to open file " + dir.file("none.bin")},
      {{p, dir.file("cut.bin")}, "File " + dir.file("cut.bin") + " terminated unexpectedly"},
      {{dir.file("cut.bin"), p}, "File " + dir.file("cut.bin") + " terminated unexpectedly"},
      {{p, dir.file("cycles.bin")}, "Partial QualCal table " + dir.file("cycles.bin") + " does not match"},
      {{p, dir.file("key.bin")}, "slot 0 is read group PUu9, not PUu1"},
      {{p, dir.file("slots.bin")}, "read-group slot count 1, not 2"},
      {{p, dir.file("huge.bin")}, dir.file("huge.bin")},
  };
  for (const Case& c : cases) {
    std::string error = mergeError(c.files, dir);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A part's description rides in a trailer after the aliases: the table
// reads the same with it as without, and a trailer cut short or damaged is
// told from none and from stray bytes, by both readers.
TEST(PartialQCalTableTest, TheTrailerHoldsAPartsDescription) {
  TempDir dir;
  AlignQualBase t;
  fill(t, 1);
  const std::string text = "v=1;algo=QualCal;stretch=0.0-1.0@chr1:1~chr1:60000";
  const std::string plain = dir.file("plain.bin"), part = dir.file("part.bin");
  writeQCalTable(t, plain, true);
  writeQCalTable(t, part, true, text);
  EXPECT_EQ(readPartialQCalDescription(plain), std::nullopt);
  EXPECT_EQ(readPartialQCalDescription(part), text);
  addUp(dir.file("plain.table"), {plain});
  addUp(dir.file("part.table"), {part});
  EXPECT_SAME_TEXT(readFile(dir.file("part.table")), readFile(dir.file("plain.table")));

  // The marker, the text's length, the text and its digest.
  const std::string bytes = readFile(part);
  const std::size_t trailer = readFile(plain).size(), textAt = trailer + 12 + 4;
  ASSERT_EQ(bytes.size(), textAt + text.size() + 8);
  ASSERT_EQ(bytes.substr(trailer, 12), "KestrovaPart");
  std::string changed = bytes;
  changed[textAt + 3] = 'X';
  std::string huge = bytes;
  huge.replace(trailer + 12, 4, std::string(4, '\xff'));
  const std::string cut = "terminated unexpectedly: its description of a part is cut short";
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"cut in the marker", bytes.substr(0, trailer + 5), cut},
      {"cut in the length", bytes.substr(0, trailer + 14), cut},
      {"cut in the text", bytes.substr(0, textAt + 10), cut},
      {"cut in the digest", bytes.substr(0, bytes.size() - 1), cut},
      {"a byte of the text changed", changed, "its description of a part is damaged: its digest does not match"},
      {"a length no description has", huge, "its description of a part is damaged: an impossible length"},
      {"a byte after the trailer", bytes + "x", "is not a partial QualCal table: data after its end"},
      {"bytes after the aliases that are no trailer", readFile(plain) + "Kestrova-art",
       "is not a partial QualCal table: data after its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("bad.bin", c.bytes);
    std::string error = "no error";
    try {
      readPartialQCalDescription(path);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("File " + path), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    error = mergeError({path}, dir);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(PartialQCalTableTest, MergeModeOptionErrors) {
  TempDir dir;
  auto error = [&](std::vector<std::string> extra, std::vector<std::string> partials) -> std::string {
    try {
      merge(dir.file("m.table"), partials, extra);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(error({}, {}), "QualCal: no partial files for merge");
  EXPECT_EQ(error({"--plot"}, {"x"}), "QualCal: --merge and --plot options are mutally exclusive");
}
