// VariantExpressionTest.cpp: values of feature expressions on split VCF lines
// and on records, and the texts refused at construction with their messages.
#include "algo/model/expr/VariantExpression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace model {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::unique_ptr<VCFHeader> testHeader() {
  auto h = std::make_unique<VCFHeader>();
  h->addInfo("DP", "1", "Integer", "\"depth\"");
  h->addInfo("AD", "R", "Integer", "\"allele depths\"");
  h->addInfo("AF", "A", "Float", "\"frequency\"");
  h->addInfo("PAIR", "2", "Float", "\"two values\"");
  h->addInfo("DB", "0", "Flag", "\"flag\"");
  h->addInfo("NAME", "1", "String", "\"text\"");
  h->addEntry("INFO", "NT", "Number", "1", nullptr);  // no Type at all
  h->addFormat("GT", "1", "String", "\"genotype\"");
  h->addFormat("AD", "R", "Integer", "\"allele depths\"");
  h->addFormat("DP", "1", "Integer", "\"depth\"");
  h->addFormat("GQ", "1", "Integer", "\"genotype quality\"");
  h->addSample("NORMAL");
  h->addSample("TUMOR");
  return h;
}

// A data line split in place, as the indexed reader hands it over.
struct Line {
  explicit Line(const std::string& t) : text(t) { EXPECT_EQ(VCFCache::Event::parse(&event, text.data()), 0); }
  std::string text;
  VCFCache::Event event;
};

const char* const kLines[] = {
    // 0: lists in INFO and both samples; a flag and an entry ending in "="
    "chr1\t100\t.\tA\tC\t50.5\tPASS\tDP=10;AD=3,4;AF=0.25;DB;PAIR=\tGT:AD:DP\t0/1:5,6:11\t1/1:7,8:15",
    // 1: QUAL "."; an INFO value "."; more sample values than FORMAT keys; one sample
    "chr1\t200\t.\tA\tC\t.\t.\tAD=.\tGT:AD\t0/1:1,2:9:9",
    // 2: no FORMAT column
    "chr1\t300\t.\tA\tC\t7\t.\tDP=2",
    // 3: a repeated key (the last one counts); a sample with a key left without value; empty value
    "chr1\t400\t.\tAC\tA\t9\t.\tDP=1;DP=5\tGT:AD:DP\t0/1\t0/1::",
};

double evalLine(const VCFHeader& header, const std::string& expression, int line) {
  VariantExpression e(&header, {expression});
  Line l(kLines[line]);
  std::vector<double> out{1, 2, 3};
  EXPECT_TRUE(e.evaluate(l.event, out));
  EXPECT_EQ(out.size(), 1u);
  return out.empty() ? -12345 : out[0];
}

void expectSame(double expected, double got) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(got)) << got;
  else
    EXPECT_DOUBLE_EQ(expected, got);
}

TEST(VariantExpressionTest, ValuesOnTextLines) {
  const auto header = testHeader();
  struct Case { const char* expression; int line; double value; };
  const Case cases[] = {
      {"1+2*3", 0, 7},          {"8/2/2", 0, 2},           {"8-2-2", 0, 4},
      {"-(2+3)", 0, -5},        {"+DP", 0, 10},            {"DP/0", 0, 0.5},
      {"0/0", 0, 0.5},          {"DP/AF", 2, kNaN},        // division by an absent field
      {"AF/0", 2, 0.5},         // an absent field divided by zero
      {"AF+1", 2, kNaN},        {"AF*0", 2, kNaN},         {"1-AF", 2, kNaN},
      {"AD", 0, 7},             {"AD[1]", 0, 4},           {"AD[2]", 0, kNaN},
      {"AD", 1, 0},             // "." reads 0
      {"AD<1>[0]", 0, 7},       {"AD<0>", 0, 11},          {"DP<1>", 0, 15},
      {"AD <1> [ 1 ]", 0, 8},   {"AD<00001>[001]", 0, 8},  // leading zeros
      {"QUAL", 0, 50.5},        {"QUAL", 1, 0},            {"QUAL[3]", 0, 50.5},
      {"AD<1>", 1, kNaN},       // no second sample column
      {"AD<0>[1]", 1, 2},       {"DP<0>", 1, kNaN},        // extra values ignored, DP not in FORMAT
      {"AD<0>", 2, kNaN},       // no FORMAT column
      {"DP", 3, 5},             {"AD<0>", 3, kNaN},        // key without value keeps NaN
      {"AD<1>", 3, 0},          // empty value reads 0
      {"DP<1>", 3, 0},
      {"7%3", 0, 1},            {"-7%3", 0, -1},           {"7%0", 0, 0.5},
      {"7.5%2", 0, 1.5},        {"--3", 0, 3},             {"2*-3", 0, -6},
      {"-(-DP)", 0, 10},        {"inf", 0, kInf},          {"-Infinity", 0, -kInf},
      {"NaN", 0, kNaN},         {"nan(0x1)+1", 0, kNaN},   {"1e3", 0, 1000},
      {"2E-1", 0, 0.2},         {".5+5.", 0, 5.5},         {" ( DP ) * 2 ", 0, 20},
      {"\t1\n+\v2\f*\r3", 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " on line " + std::to_string(c.line));
    expectSame(c.value, evalLine(*header, c.expression, c.line));
  }
}

TEST(VariantExpressionTest, RefusedTextsAndTheirMessages) {
  const auto header = testHeader();
  const std::string expectation = "boost::spirit::qi::expectation_failure";
  struct Case { std::string expression; std::string message; };
  const std::vector<Case> cases = {
      {"--DP", expectation},       {"1+", expectation},         {"(1+2", expectation},
      {"DP<", expectation},        {"DP[x]", expectation},      {"AD<0", expectation},
      {"2*", expectation},         {"AD[99999999999]", expectation},
      {"1 2", "Failed to parse expression 1 2"},
      {")", "Failed to parse expression )"},
      {"", "Failed to parse expression "},
      {"infDP", "Failed to parse expression infDP"},
      {"nancy", "Failed to parse expression nancy"},
      {"2e", "Failed to parse expression 2e"},
      {"X.Y", "Failed to parse expression X.Y"},
      {"1DP", "Failed to parse expression 1DP"},
      {"DB", "Non-numeric field DB"},
      {"NAME", "Non-numeric field NAME"},
      {"NT", "Non-numeric field NT"},
      {"GT<0>", "Non-numeric field GT"},
      {"GQ", "Unknown info field GQ"},
      {"FOO<0>", "Unknown genotype field FOO"},
      {"AD<2>", "Invalid sample index 2"},
      {"DP[0]", "Subscript for scalar field DP"},
      {"DP<0>[0]", "Subscript for scalar field DP"},
      {"PAIR[2]", "Subscript out of bound for array field PAIR"},
      {"DP+\xc3\xa9", "Non-ASCII character in expression DP+\xc3\xa9"},
      {std::string(3000, '(') + "1" + std::string(3000, ')'),
       "Expression nested too deeply: " + std::string(3000, '(') + "1" + std::string(3000, ')')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression.substr(0, 40));
    try {
      VariantExpression e(header.get(), {"DP", c.expression});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Variables are checked in their own order, not in the text's: a missing
  // INFO field is reported before a FORMAT one only when it sorts first.
  try {
    VariantExpression e(header.get(), {"FOO<0> + BAR"});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown info field BAR");
  }
  // Nesting that stays within the limits is fine.
  EXPECT_NO_THROW(VariantExpression(header.get(), {std::string(1000, '(') + "1" + std::string(1000, ')')}));
  // A subscript on a list of unknown length is not checked.
  EXPECT_NO_THROW(VariantExpression(header.get(), std::vector<std::string>{"PAIR[1]", "AF[7]"}));
}

TEST(VariantExpressionTest, ListsShareSlotsAndKeepOrder) {
  const auto header = testHeader();
  VariantExpression e(header.get(), {"DP", "DP+1", "AD[0]*AD[1]", "QUAL/DP"});
  Line l(kLines[0]);
  std::vector<double> out;
  e.evaluate(l.event, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_DOUBLE_EQ(out[0], 10);
  EXPECT_DOUBLE_EQ(out[1], 11);
  EXPECT_DOUBLE_EQ(out[2], 12);
  EXPECT_DOUBLE_EQ(out[3], 5.05);
  VariantExpression none(header.get(), {});
  none.evaluate(l.event, out);
  EXPECT_TRUE(out.empty());
}

TEST(VariantExpressionTest, ValuesOnRecords) {
  const auto header = testHeader();
  VCFRecord r;
  r.qual = kNaN;
  r.info["DP"] = {"10"};
  r.info["AD"] = {"3", "4"};
  r.info["AF"] = {};
  r.samples["TUMOR"]["AD"] = {"7", "8"};
  r.samples["NORMAL"]["DP"] = {"."};
  struct Case { const char* expression; double value; };
  const Case cases[] = {
      {"QUAL", kNaN},     {"QUAL/0", 0.5},   {"DP+AD", 17},   {"AD[1]", 4},     {"AD[2]", kNaN},
      {"AF", kNaN},       {"AD<1>[0]", 7},   {"AD<1>", 15},   {"AD<0>", kNaN},  {"DP<0>", 0},
      {"PAIR", kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    VariantExpression e(header.get(), {c.expression});
    std::vector<double> out;
    EXPECT_TRUE(e.evaluate(r, out));
    ASSERT_EQ(out.size(), 1u);
    expectSame(c.value, out[0]);
  }
  r.qual = 30;
  VariantExpression q(header.get(), {"QUAL*2"});
  std::vector<double> out;
  q.evaluate(r, out);
  EXPECT_DOUBLE_EQ(out.at(0), 60);
}

}  // namespace
}  // namespace model
