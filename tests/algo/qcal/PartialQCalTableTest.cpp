// PartialQCalTableTest.cpp: partial tables of split runs and their merge:
// sums, empty slots, the arguments that win, and the files a merge refuses.
#include <gtest/gtest.h>
#include <getopt.h>

#include <cmath>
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

std::string textOf(AlignQualBase& t, const TempDir& dir) {
  writeQCalTable(t, dir.file("direct.table"), false);
  return readFile(dir.file("direct.table"));
}

std::string mergeError(const std::vector<std::string>& partials, const TempDir& dir) {
  try {
    merge(dir.file("m.table"), partials);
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
  merge(dir.file("one.table"), {p1});
  EXPECT_SAME_TEXT(readFile(dir.file("one.table")), textOf(once, dir));
  merge(dir.file("two.table"), {p1, p1});
  EXPECT_SAME_TEXT(readFile(dir.file("two.table")), textOf(twice, dir));
  // An empty slot is 4 zero bytes; a table that counted nothing has no rows.
  AlignQualBase empty;
  empty.setMaximumCycle(kCycles);
  empty.addReadGroup("a", "u1", "ILLUMINA");
  empty.addReadGroup("b", "u2", "ILLUMINA");
  const std::string p0 = dir.file("p0.bin");
  writeQCalTable(empty, p0, true);
  merge(dir.file("zero.table"), {p0});
  EXPECT_NE(readFile(dir.file("zero.table")).find("#:KESTROVA_QCAL_TABLE:6:0\n"), std::string::npos);
  merge(dir.file("mixed.table"), {p0, p1});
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
  merge(dir.file("m.table"), {dir.file("p1.bin"), dir.file("p2.bin")});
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
