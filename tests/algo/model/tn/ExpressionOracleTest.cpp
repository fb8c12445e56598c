// ExpressionOracleTest.cpp: feature expressions against an independent
// Python evaluator (tests/data/algo/model/tn/expr_oracle.py): the same
// values on split lines and on the records TNModel makes of them, and the
// same refusals with the same messages, over a table of expressions x lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/model/expr/VariantExpression.h"
#include "algo/model/tn/TNModel.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace model {
namespace {

// Expressions and VCF lines are written to one table, a Python script evaluates that table, and
// its output is compared with what VariantExpression gives. A single row counter walks the
// script's output, so both sides must go through expressions first and lines second. Accepted
// expressions are evaluated twice per line, on the split event and on the record parsed from it,
// and each form has its own expected value.
const char kHeader[] =
    "##fileformat=VCFv4.2\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
    "##INFO=<ID=AD,Number=R,Type=Integer,Description=\"d\">\n"
    "##INFO=<ID=AF,Number=A,Type=Float,Description=\"d\">\n"
    "##INFO=<ID=PAIR,Number=2,Type=Float,Description=\"d\">\n"
    "##INFO=<ID=DB,Number=0,Type=Flag,Description=\"d\">\n"
    "##INFO=<ID=NAME,Number=1,Type=String,Description=\"d\">\n"
    "##INFO=<ID=NT,Number=1>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"d\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"d\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
    "##FORMAT=<ID=QUAL,Number=1,Type=Float,Description=\"d\">\n"
    "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"d\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNORMAL\tTUMOR\n";

// The 43 expressions above the mark give 43 x 6 = 258 values if all are accepted, and the 26 below
// it give one refusal each. The limits at the end of the test rest on these counts, so removing
// entries may mean lowering them.
const std::vector<std::string> kExpressions = {
    "1+2*3", "8/2/2", "8-2-2", "-(2+3)", "+DP", "DP/0", "0/0", "DP/AF", "AF/0", "AF+1", "AF*0", "AD", "AD[1]",
    "AD[2]", "AD<1>[0]", "AD<0>", "DP<1>", "AD <1> [ 1 ]", "QUAL", "QUAL[2]", "QUAL<0>", "QUAL<1>*2", "7%3",
    "-7%3", "DP%0", "DP%AF", "--3", "2*-3", "-(-DP)", "inf", "-Infinity*0", "NaN", "nan(x)", "1e3", "2E-1",
    ".5+5.", "PAIR[1]+PAIR", "AF[5]", "GQ<1>/DP", "(DP+AD<1>[1])/(QUAL+1)", "DP*1e308*10", "inf%2", "inf-inf",
    // refused
    "--DP", "1+", "(1+2", "DP<", "DP[x]", "1 2", ")", "", "infDP", "nancy", "2e", "X.Y", "1DP", "DB", "NAME",
    "NT", "GT<0>", "GQ", "FOO<0>", "AD<2>", "DP[0]", "PAIR[2]", "FOO<0>+BAR", "DP+\xc3\xa9", "-+1", "DP<0>>",
};

// The lines mix empty and "." values, lists shorter or longer than declared, more sample values
// than FORMAT keys, and lines without sample columns. None holds a backslash or a line break,
// which keeps the escaping in the table unambiguous.
const std::vector<std::string> kLines = {
    "chr1\t100\t.\tA\tC\t50.5\tPASS\tDP=10;AD=3,4;AF=0.25;DB;PAIR=\tGT:AD:DP:QUAL:GQ\t0/1:5,6:11:7:30\t1/1:7,8:15:.:",
    "chr1\t200\t.\tA\tC\t.\t.\tAD=.;PAIR=1,2\tGT:AD\t0/1:1,2:9:9",
    "chr1\t300\t.\tA\tC\t7\t.\tDP=2;AF=0.1,x,3e1",
    "chr1\t400\t.\tAC\tA\t9e0\tLowQual\tDP=0;AF=nan;AD=1,,2\tGT:AD:DP:GQ\t0/1\t0/1::.:12",
    "chr1\t500\t.\tA\tG,T\tinf\t.\t.\tDP:AD\t\t4:2,2",
    "chr1\t600\t.\tA\tG\t-3\t.\tDP=-4;AF=-0.5;AD=2,3,4",
};

// Comparing text lets NaN equal NaN, which a comparison of doubles would not, and drops the NaN's
// sign. Seventeen significant digits tell any two different finite doubles apart.
std::string text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char s[64];
  std::snprintf(s, sizeof s, "%.17g", v);
  return s;
}

// Python's repr as a double: "nan", "inf", "-inf" or a round-trip number.
std::string oracleText(const std::string& repr) { return text(std::strtod(repr.c_str(), nullptr)); }

TEST(ExpressionOracleTest, ValuesAndRefusalsAgree) {
  TempDir dir("expr_oracle");
  const std::string header = dir.write("header.vcf", kHeader);
  std::string cases;
  for (const std::string& e : kExpressions) cases += "E\t" + e + "\n";
  for (std::string l : kLines) {
    std::string escaped;
    // Tabs also separate the fields of the table, so those inside a VCF line are written as a
    // backslash and a "t".
    for (char c : l) escaped += c == '\t' ? std::string("\\t") : std::string(1, c);
    cases += "L\t" + escaped + "\n";
  }
  const std::string table = dir.write("cases.tsv", cases);
  const std::vector<std::string> oracle = splitLines(commandOutput(
      std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA + "/algo/model/tn/expr_oracle.py " + header + " " + table));

  VCFHeader h;
  {
    std::unique_ptr<IOHandle> in = openIOHandle(header.c_str(), "r");
    ASSERT_TRUE(in && h.read(in.get()));
  }
  // The index in angle brackets picks a sample, 0 for NORMAL and 1 for TUMOR, so AD<2> has to be
  // refused.
  ASSERT_EQ(h.samples.size(), 2u);
  std::size_t row = 0;
  int values = 0, refusals = 0;
  for (const std::string& e : kExpressions) {
    SCOPED_TRACE(e);
    ASSERT_LT(row, oracle.size());
    std::unique_ptr<VariantExpression> expression;
    std::string refused;
    try {
      expression = std::make_unique<VariantExpression>(&h, std::vector<std::string>{e});
    } catch (const std::runtime_error& error) {
      refused = error.what();
    }
    // A refused expression takes one output row, an accepted one takes a row per VCF line. The
    // prefix "error" plus tab is six characters long, and the message starts after it.
    if (oracle[row].rfind("error\t", 0) == 0) {
      // If the constructor accepted the expression, refused is still empty and this fails, but the
      // row counter stays in step for the next expression.
      EXPECT_EQ(refused, oracle[row].substr(6));
      ++row;
      ++refusals;
      continue;
    }
    ASSERT_TRUE(expression) << refused;
    for (const std::string& l : kLines) {
      SCOPED_TRACE(l);
      ASSERT_LT(row, oracle.size());
      // The row holds the value for the line form, a tab, and the value for the record form.
      const std::size_t tab = oracle[row].find('\t');
      const std::string expectLine = oracleText(oracle[row].substr(0, tab));
      const std::string expectRecord = oracleText(oracle[row].substr(tab + 1));
      ++row;
      // Parsing splits the text in place, so it works on a copy that has to outlive the event.
      std::string copy = l;
      VCFCache::Event event;
      ASSERT_EQ(VCFCache::Event::parse(&event, copy.data()), 0);
      std::vector<double> out;
      expression->evaluate(event, out);
      EXPECT_EQ(text(out.at(0)), expectLine) << "line form";
      VCFRecord record;
      TNModel::parseRecord(event, h, record);
      expression->evaluate(record, out);
      EXPECT_EQ(text(out.at(0)), expectRecord) << "record form";
      ++values;
    }
  }
  // Rows left over would mean that the two sides disagree on how many results there are.
  EXPECT_EQ(row, oracle.size());
  EXPECT_GT(values, 200);
  EXPECT_GT(refusals, 20);
}

}  // namespace
}  // namespace model
