// QualCalOracleTest.cpp: tables counted on the NA12878 chr17 reads, with the
// dbSNP known sites beside them, against the expected reports of the peer
// recalibrator for the same reads, reference and sites, under its default
// arguments and its variants (context sizes 4, low-quality tail 5, 6
// quantizing levels, a second known-sites file).
//
// Keys, observations, empirical qualities, estimated reported qualities and
// the quantization map must be equal; so must the error counts of quality,
// context and cycle rows. A read group's error total may differ by 0.01: it
// is the sum of per-read totals, each rounded to 24 fractional bits, where
// the peer adds unrounded per-base errors.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QualCalTestUtil.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

using namespace qcal_test;

namespace {

using Rows = std::map<std::string, std::vector<std::vector<std::string>>>;

// Peer reports: whitespace-aligned columns, one table after each
// "#:GATKTable:<name>:" line and its column-name line.
Rows peerRows(const std::string& path) {
  Rows tables;
  std::ifstream in(path);
  std::string line;
  std::vector<std::vector<std::string>>* current = nullptr;
  bool columnLine = false;
  while (std::getline(in, line)) {
    if (line.rfind("#:GATKTable:", 0) == 0) {
      std::string name = line.substr(12, line.find(':', 12) - 12);
      if (!name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]))) {
        current = &tables[name];
        columnLine = true;
      }
      continue;
    }
    if (line.empty()) current = nullptr;
    if (!current) continue;
    if (columnLine) {
      columnLine = false;
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    current->push_back(fields);
  }
  return tables;
}

// The columns of one table as both files show them: the key columns (the
// read group apart, which the peer names by platform unit and we by ID) and
// the value columns, each with the largest difference allowed.
struct Columns {
  const char* table;
  std::vector<int> key;
  std::vector<std::pair<int, double>> values;  // column, tolerance
};

const Columns kColumns[] = {
    // EventType; EmpiricalQuality, EstimatedQReported, Observations, Errors
    {"RecalTable0", {1}, {{2, 0}, {3, 1e-4}, {4, 0}, {5, 0.0100001}}},
    // QualityScore, EventType; EmpiricalQuality, Observations, Errors
    {"RecalTable1", {1, 2}, {{3, 0}, {4, 0}, {5, 0}}},
    // QualityScore, CovariateValue, CovariateName, EventType; the same
    {"RecalTable2", {1, 2, 3, 4}, {{5, 0}, {6, 0}, {7, 0}}},
    // QualityScore; Count, QuantizedScore
    {"Quantized", {0}, {{1, 0}, {2, 0}}},
};

void expectSameAsPeer(const std::string& expected, const std::vector<std::string>& knownSites,
                      const std::function<void(QCalArguments&)>& change) {
  SCOPED_TRACE(expected);
  TempDir dir;
  InProcessRun run;
  run.reference = gatkResource(kChr17Reference);
  run.inputs = {gatkResource(kChr17Bam)};
  run.threads = 3;
  for (const std::string& sites : knownSites) {
    run.algoArgs.push_back("-k");
    run.algoArgs.push_back(bqsrResource(sites));
  }
  run.algoArgs.push_back(dir.file("t.table"));
  run.prepare = [&](QualCal& q) {
    if (!change) return;
    change(q.table().args);
    q.table().initTables();
  };
  runInProcess(run);
  Rows ours = tableRows(readFile(dir.file("t.table")));
  Rows peer = peerRows(bqsrResource(expected));
  for (const Columns& c : kColumns) {
    SCOPED_TRACE(c.table);
    auto byKey = [&](const std::vector<std::vector<std::string>>& rows) {
      std::map<std::string, const std::vector<std::string>*> keyed;
      for (const auto& row : rows) {
        std::string key;
        for (int k : c.key) key += row.at(static_cast<std::size_t>(k)) + "|";
        keyed[key] = &row;
      }
      return keyed;
    };
    auto mine = byKey(ours[c.table]), theirs = byKey(peer[c.table]);
    ASSERT_GT(theirs.size(), 0u);
    EXPECT_EQ(mine.size(), theirs.size());
    int differ = 0;
    for (const auto& [key, row] : theirs) {
      auto it = mine.find(key);
      if (it == mine.end()) {
        if (++differ <= 5) ADD_FAILURE() << "no row " << key;
        continue;
      }
      for (const auto& [column, tolerance] : c.values) {
        double a = std::stod(it->second->at(static_cast<std::size_t>(column)));
        double b = std::stod(row->at(static_cast<std::size_t>(column)));
        if (std::fabs(a - b) > tolerance && ++differ <= 5)
          ADD_FAILURE() << key << " column " << column << ": ours " << a << ", peer " << b;
      }
    }
    EXPECT_EQ(differ, 0);
  }
  // Our rows name the read group by its ID; the peer's by its platform unit.
  EXPECT_EQ(ours["RecalTable0"].at(0).at(0), "809R9.5");
  EXPECT_EQ(peer["RecalTable0"].at(0).at(0), "809R9ABXX101220.5");
}

const std::vector<std::string> kDbsnp = {kChr17Dbsnp};

}  // namespace

TEST(QualCalOracleTest, DefaultArgumentsAndTwoKnownSiteFiles) {
  NEED_SHARED_TESTDATA();
  expectSameAsPeer("expected.NA12878.chr17_69k_70k.txt", kDbsnp, nullptr);
  expectSameAsPeer("expected.NA12878.chr17_69k_70k.2inputs.txt", {kChr17Dbsnp, kChr17FakeSites}, nullptr);
}

TEST(QualCalOracleTest, ContextSizesOfFour) {
  NEED_SHARED_TESTDATA();
  expectSameAsPeer("expected.NA12878.chr17_69k_70k.indels_context_size4.txt", kDbsnp,
                   [](QCalArguments& a) { a.indels_context_size = 4; });
  expectSameAsPeer("expected.NA12878.chr17_69k_70k.mismatches_context_size4.txt", kDbsnp,
                   [](QCalArguments& a) { a.mismatches_context_size = 4; });
}

TEST(QualCalOracleTest, LowQualityTailAndQuantizingLevels) {
  NEED_SHARED_TESTDATA();
  expectSameAsPeer("expected.NA12878.chr17_69k_70k.low_quality_tail5.txt", kDbsnp, [](QCalArguments& a) {
    a.low_quality_tail = 5;
    a.tail_quality_cutoff = 5;
  });
  expectSameAsPeer("expected.NA12878.chr17_69k_70k.quantizing_levels6.txt", kDbsnp,
                   [](QCalArguments& a) { a.quantizing_levels = 6; });
}
