// VariantDatumTest.cpp: allele classes of records and what a datum takes from
// a data line: place, SNP and transition flags, QUAL, the input filters that
// exclude it, and annotation values with missing, flag, "." and infinite
// values.
#include "algo/varcal/VariantDatum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using varcal::classifyAlleles;
using varcal::VariantDatum;

TEST(VariantDatumTest, ClassifiesAllelesByText) {
  struct Case {
    const char* ref;
    const char* alt;
    int bits;
    int count;
  };
  const Case cases[] = {
      {"A", "G", 1, 1},
      {"A", "G,AT", 3, 2},        // SNP and insertion: an INDEL record
      {"AC", "GT", 4, 1},         // same length, longer than one base: MNP
      {"A", "A", 0, 1},           // ALT equal to REF adds nothing
      {"A", ".", 1, 1},           // "." is text like any other
      {"A", "*", 1, 1},           // so is the spanning deletion
      {"A", "<DEL>", 2, 1},       // a symbolic allele counts by its length
      {"ACGTT", "<DEL>", 4, 1},
      {"A", "G,", 1, 2},          // an empty allele adds nothing but counts
      {"ACG", "A,ACG,ACGT", 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.alt);
    int count = -1;
    EXPECT_EQ(classifyAlleles(c.ref, c.alt, &count), c.bits);
    EXPECT_EQ(count, c.count);
  }
}

namespace {

struct Filled {
  bool kept;
  VariantDatum d;
};

Filled fill(std::string line, const std::set<std::string>& ignored = {}) {
  VCFCache::Event e{};
  std::vector<char> text(line.begin(), line.end());
  text.push_back('\0');
  EXPECT_EQ(VCFCache::Event::parse(&e, text.data()), 0);
  Filled f;
  int count = 0;
  f.d.variantType = static_cast<std::uint16_t>(classifyAlleles(e.line + e.refOffset, e.line + e.altOffset, &count));
  f.d.altCount = static_cast<std::uint16_t>(count);
  ContigNameIndex contigs{{"chr1", 0}, {"chr2", 1}};
  f.kept = varcal::fillDatum(e, f.d, {"QD", "MQ", "FS"}, contigs, ignored);
  return f;
}

}  // namespace

TEST(VariantDatumTest, FillsPlaceFlagsAndQual) {
  Filled f = fill("chr2\t10001\t.\tA\tG\t45.5\tPASS\tQD=3.5;MQ=60;FS=0");
  ASSERT_TRUE(f.kept);
  EXPECT_EQ(f.d.start, 10000);
  EXPECT_EQ(f.d.end, 10001);
  EXPECT_EQ(f.d.contigIndex, 1);
  EXPECT_TRUE(f.d.isSNP);
  EXPECT_TRUE(f.d.isTransition);
  EXPECT_DOUBLE_EQ(f.d.originalQual, 45.5);
  EXPECT_EQ(f.d.annotations, (std::vector<double>{3.5, 60, 0}));

  for (const char* alt : {"C", "T"}) {
    f = fill(std::string("chr1\t5\t.\tA\t") + alt + "\t.\t.\tQD=1");
    EXPECT_TRUE(f.d.isSNP);
    EXPECT_FALSE(f.d.isTransition) << alt;
    EXPECT_EQ(f.d.originalQual, 0);
  }
  f = fill("chrUn\t5\t.\tAC\tGT,TT\t.\t.\tQD=1");
  EXPECT_EQ(f.d.contigIndex, -1);
  EXPECT_FALSE(f.d.isSNP);  // an MNP record
  EXPECT_EQ(f.d.end, 6);
  // A record's end is its INFO END where it has one, as ApplyVarCal reads it.
  f = fill("chr1\t100\t.\tA\t<DEL>\t.\t.\tQD=1;END=400");
  EXPECT_EQ(f.d.end, 400);
}

TEST(VariantDatumTest, MissingAndUnreadableValuesAreNaN) {
  // A flag, ".", text, and an absent key are all missing, and so is any
  // value that is not finite; a comma list gives its first number; a
  // repeated key its last value.
  for (const char* info : {"QD;MQ=.;FS=abc", "QD=inf;MQ=1e999;FS=-inf", "QD=nan;MQ=-1e400,2;FS=Infinity"}) {
    SCOPED_TRACE(info);
    Filled f = fill(std::string("chr1\t5\t.\tA\tG\t1\t.\t") + info);
    ASSERT_TRUE(f.kept);
    for (double v : f.d.annotations) EXPECT_TRUE(std::isnan(v));
  }
  Filled f = fill("chr1\t5\t.\tA\tG\t1\t.\tQD=1e308;FS=-0.5");
  EXPECT_EQ(f.d.annotations[0], 1e308);
  EXPECT_EQ(f.d.annotations[2], -0.5);
  f = fill("chr1\t5\t.\tA\tG\t1\t.\tQD=2.5,7;FS=1;FS=4;DP=9");
  EXPECT_EQ(f.d.annotations[0], 2.5);
  EXPECT_TRUE(std::isnan(f.d.annotations[1]));
  EXPECT_EQ(f.d.annotations[2], 4);
}

// What the reader refuses before a datum is filled: an annotation's first
// value that is text. Missing values, words for non-finite numbers and
// numbers past a double's range stay missing; keys the model does not use
// are not its business.
TEST(VariantDatumTest, AnnotationTextIsRefused) {
  struct Case {
    const char* info;
    const char* fault;
  };
  const Case cases[] = {
      {"QD;MQ=.;FS=", ""},
      {"QD=inf;MQ=1e999;FS=-Infinity", ""},
      {"QD=2.5,abc;DP=abc;SOR=x", ""},
      {"QD=abc", "INFO QD: value \"abc\" is not a number (an annotation of the model)"},
      {"MQ=60;FS=3.5x", "INFO FS: value \"3.5x\" is not a number"},
      {"FS=0x1p3", "INFO FS: value \"0x1p3\" is not a number"},
      {"QD= 4", "INFO QD: value \" 4\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    std::string line = std::string("chr1\t5\t.\tA\tG\t1\t.\t") + c.info;
    VCFCache::Event e{};
    ASSERT_EQ(VCFCache::Event::parse(&e, line.data()), 0);
    const std::string fault = varcal::annotationFault(e, {"QD", "MQ", "FS"});
    if (*c.fault == '\0')
      EXPECT_EQ(fault, "");
    else
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
}

TEST(VariantDatumTest, InputFiltersExcludeUnlessIgnored) {
  struct Case {
    const char* filter;
    bool kept;
    bool keptIgnoringLowQual;
  };
  const Case cases[] = {
      {".", true, true},       {"PASS", true, true},         {"pass", true, true},
      {"LowQual", false, true}, {"PASS;LowQual", false, true}, {"LowQual;Other", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::string line = std::string("chr1\t5\t.\tA\tG\t1\t") + c.filter + "\tQD=1";
    EXPECT_EQ(fill(line).kept, c.kept);
    EXPECT_EQ(fill(line, {"LowQual"}).kept, c.keptIgnoringLowQual);
  }
}

TEST(VariantDatumTest, PriorOdds) {
  EXPECT_NEAR(varcal::priorLog10Odds(2.0), -0.23292, 1e-5);
  EXPECT_NEAR(varcal::priorLog10Odds(15.0), 1.48604, 1e-5);
}
