// QCalTableFuzzTest.cpp: a bounded, deterministic random-mutation run over
// written recalibration tables (the libFuzzer target in fuzz/ runs the same
// body without bounds): no mutation crashes, hangs or sizes a table by a
// number of the file, and the undamaged tables are taken.
#include "QCalTableFuzzBody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/QCalTableWriter.h"
#include "algo/qcal/QualCovariates.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

// Two tables as QualCal writes them: read groups sharing a slot, counts at
// several qualities, contexts and cycles of each event.
std::vector<std::string> writtenTables() {
  TempDir dir;
  std::vector<std::string> out;
  for (int variant = 0; variant < 2; ++variant) {
    AlignQualBase t;
    t.addReadGroup("a", "unit", "ILLUMINA");
    t.addReadGroup("b", variant ? "other" : "unit", "ILLUMINA");
    for (int s = 0; s <= variant; ++s) {
      QCalDataUnit* b = t.blockFor(s);
      auto add = [&](std::int64_t cell, std::uint64_t obs, double errors) {
        b[cell].observations += obs;
        b[cell].errors += static_cast<std::uint64_t>(std::rint(errors * kErrorScale));
      };
      for (int q : {20, 30, 37}) {
        add(t.eventStart(kMismatch), 100, 3);
        add(t.qualityCell(kMismatch, q), 100, 3);
        add(t.contextCell(kMismatch, q, q % 16), 60, 1.5);
        add(t.cycleCell(kMismatch, q, q - 25 + 500), 40, 0.5);
      }
      add(t.eventStart(kInsertion), 20, 1);
      add(t.qualityCell(kInsertion, 78), 20, 1);
      add(t.contextCell(kInsertion, 78, 9), 20, 1);
      add(t.cycleCell(kInsertion, 78, -3 + 500), 20, 1);
    }
    const std::string path = dir.file("t" + std::to_string(variant) + ".table");
    writeQCalTable(t, path, false);
    out.push_back(readFile(path));
  }
  return out;
}

}  // namespace

TEST(QCalTableFuzzTest, MutatedTablesAreTakenOrRefusedNeverMisread) {
  const std::vector<std::string> tables = writtenTables();
  auto exercise = [](const std::string& text) {
    return qcaltest::exerciseQCalTable(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  for (const std::string& t : tables) ASSERT_TRUE(exercise(t));

  std::mt19937 rng(20241225);
  const char kBytes[] = "0123456789-+.;:\t\n eEaACGTMIDx\0\xff";
  int accepted = 0;
  const int kRounds = 3000;
  testing::internal::CaptureStderr();  // the reader's reports, one per refusal
  for (int round = 0; round < kRounds; ++round) {
    std::string m = tables[rng() % tables.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !m.empty(); ++e) {
      const std::size_t at = rng() % m.size();
      switch (rng() % 7) {
        case 0: m[at] = static_cast<char>(m[at] ^ (1 << (rng() % 8))); break;
        case 1: m[at] = kBytes[rng() % (sizeof kBytes - 1)]; break;
        case 2: m.erase(at, 1 + rng() % 12); break;
        case 3: m.resize(at); break;
        case 4: m.insert(at, 1, kBytes[rng() % (sizeof kBytes - 1)]); break;
        case 5: {  // a digit of a number made larger
          const std::size_t d = m.find_first_of("0123456789", at);
          if (d != std::string::npos) m.insert(d, std::string(1 + rng() % 6, '9'));
          break;
        }
        default: {  // a whole line repeated or dropped
          const std::size_t start = m.rfind('\n', at) == std::string::npos ? 0 : m.rfind('\n', at) + 1;
          const std::size_t end = std::min(m.size(), m.find('\n', at) + 1);
          if (rng() % 2)
            m.insert(start, m.substr(start, end - start));
          else
            m.erase(start, end - start);
          break;
        }
      }
    }
    accepted += exercise(m);
  }
  testing::internal::GetCapturedStderr();
  // Some damage leaves a sound table (a digit of an error count, a count
  // line that is not read): those were applied in full.
  EXPECT_GT(accepted, kRounds / 50);
  EXPECT_LT(accepted, kRounds);
}
