// QCalPlotTest.cpp: plot mode: the CSV rows of before, after and qcal tables,
// regrouped per read group, covariate, value and event.
#include <gtest/gtest.h>
#include <getopt.h>

#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/qcal/QualCal.h"
#include "testutil/Argv.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

// Builds the text of a table for plot mode to read. Arguments, Quantized and RecalTable0 declare 0
// rows, so whatever reaches the plot comes from RecalTable1 (`qualities`) or RecalTable2
// (`covariates`). Each declared row count is taken from its vector, so it agrees with the rows
// that follow.
std::string tableText(const std::vector<std::string>& qualities, const std::vector<std::string>& covariates) {
  std::string t = "#:KESTROVA_QCAL_TABLE.V1:5\n#:KESTROVA_QCAL_TABLE:2:0;\n#:KESTROVA_QCAL_TABLE:Arguments:\nc\n\n"
                  "#:KESTROVA_QCAL_TABLE:3:0\n#:KESTROVA_QCAL_TABLE:Quantized:\nc\n\n"
                  "#:KESTROVA_QCAL_TABLE:6:0\n#:KESTROVA_QCAL_TABLE:RecalTable0:\nc\n\n";
  t += "#:KESTROVA_QCAL_TABLE:6:" + std::to_string(qualities.size()) + "\n#:KESTROVA_QCAL_TABLE:RecalTable1:\nc\n";
  for (const std::string& r : qualities) t += r + "\n";
  t += "\n#:KESTROVA_QCAL_TABLE:8:" + std::to_string(covariates.size()) + "\n#:KESTROVA_QCAL_TABLE:RecalTable2:\nc\n";
  for (const std::string& r : covariates) t += r + "\n";
  return t + "\n";
}

// Runs QualCal in plot mode with `args` (paths relative to `dir`); returns
// the plot file's lines after the header.
std::vector<std::string> plot(const TempDir& dir, std::vector<std::string> args) {
  AlgoContext context;
  context.mode = kModePassthru;
  std::vector<std::string> words{"QualCal", "--plot"};
  // Words that start with '-' pass as options; the rest become paths in `dir`, so a table name
  // must not start with a dash.
  for (std::string& a : args) words.push_back(a[0] == '-' ? a : dir.file(a));
  words.push_back(dir.file("plot.csv"));
  std::vector<char*> argv = argvOf(words);
  // getopt keeps its position between calls, and one process calls this helper several times; 0
  // makes glibc start over on the new argv.
  optind = 0;
  QualCal algo(&context, static_cast<int>(words.size()), argv.data());
  algo.close();
  std::string text = readFile(dir.file("plot.csv"));
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
            "AverageReportedQuality,Accuracy,Recalibration");
  lines.erase(lines.begin());
  return lines;
}

}  // namespace

TEST(QCalPlotTest, RowsOfEachTableInTheFixedOrderOfLabels) {
  TempDir dir;
  // 1 error in 1000 observations is quality 30, the same as the reported 30.00, hence an Accuracy
  // of 0.00 in the expected row.
  dir.write("one.table", tableText({"rg\t30\tM\t30.00\t1000\t1.00"}, {}));
  // Another quality and event than one.table, so the Before row can't be mistaken for the other
  // two, which share one file and differ by label.
  dir.write("two.table", tableText({"rg\t45\tI\t45.00\t10\t0.00"}, {}));
  // Only --after: its rows alone.
  EXPECT_EQ(plot(dir, {"--after", "one.table"}),
            std::vector<std::string>{"rg,30,QualityScore,Base Substitution,1000,1.00,30.00,30.00,0.00,After"});
  // "After" given first on the command line still comes after "Before".
  std::vector<std::string> both = plot(dir, {"--after", "one.table", "--before", "two.table", "--qcal", "one.table"});
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[0], "rg,45,QualityScore,Base Insertion,10,0.00,45.00,45.00,0.00,Before");
  EXPECT_NE(both[1].find(",After"), std::string::npos);
  EXPECT_NE(both[2].find(",QCal"), std::string::npos);
}

TEST(QCalPlotTest, ContextsCombineTheirQualitiesAndValuesSortAsText) {
  TempDir dir;
  // The two AC rows differ in quality alone and fold into one, so six rows give five: observations
  // 100 + 100 = 200, errors 1.00 + 0.50 = 1.50.
  dir.write("t.table",
            tableText({}, {"rg,x\t20\tAC\tContext\tM\t20.00\t100\t1.00", "rg,x\t30\tAC\tContext\tM\t30.00\t100\t0.50",
                           "rg,x\t30\t-2\tCycle\tD\t30.00\t5\t0.00", "rg,x\t30\t10\tCycle\tD\t30.00\t5\t0.00",
                           "rg,x\t30\t-10\tCycle\tD\t30.00\t5\t0.00", "rg,x\t30\t1\tCycle\tD\t30.00\t5\t0.00"}));
  std::vector<std::string> rows = plot(dir, {"--before", "t.table"});
  ASSERT_EQ(rows.size(), 5u);
  // -10 log10((0.01 + 0.001) / 2) = 22.60; the comma in the read group stays.
  EXPECT_EQ(rows[0].substr(0, rows[0].find(",1.50,")), "rg,x,AC,Context,Base Substitution,200");
  EXPECT_NE(rows[0].find(",22.60,"), std::string::npos) << rows[0];
  // Context comes before Cycle although "AC" sorts after "-10" as text, so the covariate ranks
  // ahead of the value. Among cycles, "-10" precedes "-2" because '1' < '2', and "1" precedes "10"
  // as its prefix.
  EXPECT_EQ(rows[1].substr(0, 13), "rg,x,-10,Cycl");
  EXPECT_EQ(rows[2].substr(0, 12), "rg,x,-2,Cycl");
  EXPECT_EQ(rows[3].substr(0, 11), "rg,x,1,Cycl");
  EXPECT_EQ(rows[4].substr(0, 12), "rg,x,10,Cycl");
  EXPECT_NE(rows[4].find(",Base Deletion,"), std::string::npos);
}
