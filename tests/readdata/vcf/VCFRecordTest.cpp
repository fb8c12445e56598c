// VCFRecordTest.cpp: allele slices and symbolic codes, and the text of a
// record: columns, missing values, key orders, and values that are no
// finite number.
#include "readdata/vcf/VCFRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "readdata/vcf/VcfTestUtil.h"

using vcftest::StringStream;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string text(const VCFRecord& r, const std::vector<std::string>& samples = {}) {
  StringStream out("", true);
  r.write(&out, samples);
  return out.text;
}

Allele slice(const char* s) {
  Allele a;
  a.bases = s;
  a.length = static_cast<std::int32_t>(std::strlen(s));
  return a;
}

}  // namespace

TEST(AlleleTest, SymbolicNamesBecomeCodesAndKeepTheirText) {
  struct Case {
    const char* text;
    int length;       // as constructed
    int code;         // -1: not symbolic
    const char* str;  // Allele::str
  };
  const Case cases[] = {
      {"<NON_REF>", 1, Allele::kNonRefCode, "<NON_REF>"},
      {"<*:DEL>", 1, Allele::kDeletionCode, "<*:DEL>"},
      {"<>", 2, -1, "<>"},
      {"A", 1, -1, "A"},
      {"ACGT", 4, -1, "ACGT"},
      // An unknown name keeps its text whole: code 0 would be a zero byte.
      {"<DUP:TANDEM>", 12, -1, "<DUP:TANDEM>"},
      {"<NON_REF", 8, -1, "<NON_REF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Allele a(c.text, 0);
    EXPECT_EQ(a.length, c.length);
    EXPECT_EQ(a.extra, 0);
    if (c.code >= 0)
      EXPECT_EQ(a.bases[0], c.code);
    else
      EXPECT_EQ(a.bases, c.text);
    EXPECT_EQ(a.str(), c.str);
  }
  EXPECT_EQ(*symbolicAlleleCode("<FOO>", 5), 0);
  const char* elsewhere = "xx<NON_REF>";
  EXPECT_EQ(Allele("<NON_REF>", 9), Allele(elsewhere + 2, 9));
  EXPECT_NE(Allele("A", 1), Allele("C", 1));
  // The length counts: "AC" with length 1 is "A".
  EXPECT_EQ(Allele("AC", 1), Allele("A", 0));
}

TEST(VCFRecordTest, ColumnsAndMissingValues) {
  VCFRecord r;
  r.chrom = "chr1";
  r.pos = 99;
  r.ref = slice("a");
  EXPECT_EQ(text(r), "chr1\t100\t.\tA\t.\t.\t.\t.\n");

  r.ref = slice("acgtRYn");
  r.alts = {slice("acg"), Allele("<NON_REF>", 0)};
  r.id = "rs1";
  r.qual = 1234.5678;
  r.filters = {"q10", "LowQual"};
  r.setInfoFlag("DB", true);
  r.addInfo("AF", 0.5);
  r.addInfo("AC", 1);
  EXPECT_EQ(text(r),
            "chr1\t100\trs1\tACGTNNN\tacg,<NON_REF>\t1234.57\tLowQual;q10\tAC=1;AF=0.50;DB\n");

  r.clear();
  EXPECT_TRUE(std::isnan(r.qual));
  EXPECT_TRUE(r.alts.empty() && r.info.empty() && r.filters.empty() && r.chrom.empty());
  r.ref = slice("T");
  r.qual = 30;
  EXPECT_EQ(text(r), ".\t1\t.\tT\t.\t30.00\t.\t.\n");
}

TEST(VCFRecordTest, TypedAddersFormatAsPrintf) {
  VCFRecord r;
  r.addInfo("A", 2.0 / 3);
  r.addInfo("B", 7L);
  r.addInfo("C", std::size_t{8});
  r.addInfo("D", "%s-%d", "x", 3);
  std::string hundred(100, 'v');
  r.addInfo("E", "%s", hundred.c_str());
  EXPECT_EQ(r.info["A"], VCFRecord::Values{"0.67"});
  EXPECT_EQ(r.info["B"], VCFRecord::Values{"7"});
  EXPECT_EQ(r.info["C"], VCFRecord::Values{"8"});
  EXPECT_EQ(r.info["D"], VCFRecord::Values{"x-3"});
  EXPECT_EQ(r.info["E"], VCFRecord::Values{hundred});  // never truncated

  r.setInfoFlag("A", true);  // values dropped, written bare
  EXPECT_TRUE(r.info["A"].empty());
  r.setInfoFlag("B", false);
  r.setInfoFlag("absent", false);
  EXPECT_EQ(r.info.count("B"), 0u);
  EXPECT_EQ(r.info.count("absent"), 0u);
}

TEST(VCFRecordTest, FormatColumnsAndMissingSamples) {
  VCFRecord r;
  r.chrom = "1";
  r.ref = slice("A");
  r.alts = {slice("C")};
  r.addFormat("S1", "GT", "0/1");
  r.addFormat("S1", "AD", 3);
  r.addFormat("S1", "AD", 4);
  r.addFormat("S2", "DP", 7);
  r.addFormat("S3", "ZZ", 1);  // not requested, still adds its key
  const std::string site = "1\t1\t.\tA\tC\t.\t.\t.\t";
  EXPECT_EQ(text(r, {"S1", "S2", "S4"}),
            site + "GT:AD:DP:ZZ\t0/1:3,4:.:.\t./.:.:7:.\t./.\n");
  EXPECT_EQ(r.getFormat("S1", "AD"), (VCFRecord::Values{"3", "4"}));
  EXPECT_TRUE(r.getFormat("S1", "PL").empty());
  EXPECT_TRUE(r.getFormat("S9", "GT").empty());
  EXPECT_EQ(r.samples.count("S9"), 0u);  // nothing created

  VCFRecord bare;
  bare.chrom = "1";
  bare.ref = slice("A");
  EXPECT_EQ(text(bare, {"S1"}), "1\t1\t.\tA\t.\t.\t.\t.\tGT\t./.\n");

  // Without GT, a missing value is "." also in the first field: "./." would
  // be a parse error in a numeric field.
  VCFRecord noGT;
  noGT.chrom = "1";
  noGT.ref = slice("A");
  noGT.addFormat("S1", "AD", 3);
  noGT.addFormat("S1", "DP", 5);
  noGT.addFormat("S2", "DP", 6);
  EXPECT_EQ(text(noGT, {"S1", "S2", "S3"}), "1\t1\t.\tA\t.\t.\t.\t.\tAD:DP\t3:5\t.:6\t.\n");
}

TEST(VCFRecordTest, ValuesThatAreNoFiniteNumberNeverReachTheText) {
  VCFRecord r;
  r.chrom = "1";
  r.ref = slice("A");
  r.alts = {slice("C"), slice("G")};
  r.qual = kInf;
  r.addInfo("QD", kNaN);           // a site value: left out
  r.addInfo("FS", "%f", -kInf);    // through a format too
  r.addInfo("AF", 0.5);
  r.addInfo("AF", kNaN);           // one per allele: "."
  r.addInfo("MLEAF", "%.2f,%.2f", kInf, 0.25);
  r.addInfo("DP", 12);
  r.addInfo("NOTE", "%s", "infinite");  // words are no numbers
  r.addFormat("S1", "GT", "0/1");
  r.addFormat("S1", "AB", kNaN);
  r.addFormat("S1", "AF", 0.1);
  r.addFormat("S1", "AF", -kNaN);
  EXPECT_EQ(text(r, {"S1"}),
            "1\t1\t.\tA\tC,G\t.\t.\tAF=0.50,.;DP=12;MLEAF=.,0.25;NOTE=infinite\t"
            "GT:AB:AF\t0/1:.:0.10,.\n");
  // The stored text stays what was formatted, for readers of the record.
  EXPECT_EQ(r.info["QD"], VCFRecord::Values{"nan"});

  VCFRecord onlyNaN;
  onlyNaN.chrom = "1";
  onlyNaN.ref = slice("A");
  onlyNaN.addInfo("QD", kNaN);
  EXPECT_EQ(text(onlyNaN), "1\t1\t.\tA\t.\t.\t.\t.\n");
}

TEST(VCFRecordTest, NoZeroByteForAnUnnamedCode) {
  VCFRecord r;
  r.chrom = "1";
  r.ref = slice("A");
  r.alts = {Allele("<INV>", 0)};
  Allele unnamed;
  unnamed.bases = symbolicAlleleCode("<FOO>", 5);
  unnamed.length = 1;
  r.alts.push_back(unnamed);
  std::string line = text(r);
  EXPECT_EQ(line.find('\0'), std::string::npos);
  EXPECT_EQ(line, "1\t1\t.\tA\t<INV>,.\t.\t.\t.\n");
}

TEST(VCFRecordTest, StreamErrorsAreLeftToTheCaller) {
  VCFRecord r;
  r.ref = slice("A");
  StringStream out("", true);
  out.failWrites = true;
  r.write(&out, {});
  EXPECT_EQ(out.error(), ENOSPC);
}
