// VcfRecordCheckTest.cpp: which data lines are refused as records, and what
// the refusal says; the header's sample count.
#include "readdata/vcf/VcfRecordCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "readdata/vcf/VcfHeaderCheck.h"

namespace {

TEST(VcfRecordCheckTest, RefusesShortLinesBadPositionsRefsAndEndBeforePos) {
  struct Case {
    const char* line;
    int samples;
    const char* fault;  // empty: a usable record
  };
  const Case cases[] = {
      // Well-formed: sites only, with samples, a telomere, END at or after
      // POS, END among other keys, an END-like key, a CRLF line's END.
      {"c\t5\t.\tA\tG\t.\t.\t.", 0, ""},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1", 2, ""},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\t", 2, ""},  // an empty column at the end names no sample
      {"c\t0\t.\tN\t.\t.\t.\t.", 0, ""},
      {"c\t5\t.\tA\t<NON_REF>\t.\t.\tEND=5\tGT\t0/0", 1, ""},
      {"c\t5\t.\tA\t<NON_REF>\t.\t.\tDP=3;END=900;X=1\tGT\t0/0", 1, ""},
      {"c\t5\t.\tA\tG\t.\t.\tXEND=1;SVEND=2", 0, ""},
      {"c\t5\t.\tA\t<DEL>\t.\t.\tEND=10\r", 0, ""},
      {"c\t2147483647\t.\tA\tG\t.\t.\t.", 0, ""},
      // Columns cut: a truncated line, a lost INFO, an empty line.
      {"c\t5\t.\tA", 0, "4 columns, fewer than the 8 fixed ones"},
      {"c\t5\t.\tA\tG\t.\t.", 0, "7 columns, fewer than the 8 fixed ones"},
      {"c\t5\t.\tA\tG\t.\t.\r", 0, "7 columns, fewer than the 8 fixed ones"},
      {"", 0, "1 column, fewer than the 8 fixed ones"},
      // Sample columns missing: one, all of them, FORMAT as well.
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1", 2, "10 columns, fewer than the 11 of the fixed ones, FORMAT and the header's 2 samples"},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT", 2, "9 columns, fewer than the 11 of the fixed ones, FORMAT and the header's 2 samples"},
      {"c\t5\t.\tA\tG\t.\t.\t.", 1, "8 columns, fewer than the 10 of the fixed ones, FORMAT and the header's 1 sample"},
      // Sample columns cut short: an empty GT, or one without its last
      // allele; a haploid, missing or phased GT, a GT not first and an empty
      // column without GT (VCF 4.5) are well-formed.
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\t", 2, "GT '' of sample column 2 is no genotype"},
      {"c\t5\t.\tA\tG\t.\t.\t.\tLAA:LEC\t\t1:1", 2, ""},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT:AD\t0/1:1,2\t0/", 2, "GT '0/' of sample column 2 is no genotype"},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT:AD\t1|:1,2\t0/1", 2, "GT '1|' of sample column 1 is no genotype"},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT:AD\t:1,2\t0/1", 2, "GT '' of sample column 1 is no genotype"},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT:AD\t0/1:1,2\t0", 2, ""},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT\t./.\t.\r", 2, ""},
      {"c\t5\t.\tA\tG,T\t.\t.\t.\tGT:AD\t|1|0/2:3\t.|.:.", 2, ""},
      {"c\t5\t.\tA\tG\t.\t.\t.\tAD:GT\t1,2:0/\t3", 2, ""},
      // Two lines run together: more columns than the header's samples, or a
      // sample with more subfields than FORMAT has keys; fewer is allowed.
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\t0/0", 2, "more columns than the 11 of the fixed ones, FORMAT and the header's 2 samples"},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1c\t5\t.\tA", 2, "more columns than the 11 of the fixed ones, FORMAT and the header's 2 samples"},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT:DP\t0/1:3:7\t1/1", 2, "sample column 1 has 3 subfields, more than the 2 FORMAT keys"},
      {"c\t5\trs1\tA\tG\t.\t.\t.c\t9\trs2\tA\tC\t.\t.\t.", 0, "more columns than the 9 of the fixed ones and FORMAT, with no sample in the header"},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT\t\t", 0, ""},
      {"c\t5\t*\t*\t*\t*\t*\t1\t2\t3", 0, ""},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT:AD:DP\t0/1\t1/1:1,2", 2, ""},
      // POS not a position.
      {"c\tabc\t.\tA\tG\t.\t.\t.", 0, "POS 'abc' is not a valid position"},
      {"c\t-5\t.\tA\tG\t.\t.\t.", 0, "POS '-5' is not a valid position"},
      {"c\t5x\t.\tA\tG\t.\t.\t.", 0, "POS '5x' is not a valid position"},
      {"c\t\t.\tA\tG\t.\t.\t.", 0, "POS '' is not a valid position"},
      {"c\t2147483648\t.\tA\tG\t.\t.\t.", 0, "POS '2147483648' is not a valid position"},
      // REF made of bases, in either case, as bcftools takes it; anything
      // else (IUPAC codes included) is refused.
      {"c\t5\t.\tacgtN\tA\t.\t.\t.", 0, ""},
      {"c\t5\t.\tZ\tG\t.\t.\t.", 0, "REF 'Z' is not made of bases (A, C, G, T, N)"},
      {"c\t5\t.\tR\tG\t.\t.\t.", 0, "REF 'R' is not made of bases (A, C, G, T, N)"},
      {"c\t5\t.\tA*\tG\t.\t.\t.", 0, "REF 'A*' is not made of bases (A, C, G, T, N)"},
      {"c\t5\t.\t.\tG\t.\t.\t.", 0, "REF '.' is not made of bases (A, C, G, T, N)"},
      {"c\t5\t.\t\tG\t.\t.\t.", 0, "REF '' is not made of bases (A, C, G, T, N)"},
      {"c\t5\t.\t<DEL>\tA\t.\t.\tEND=9", 0, "REF '<DEL>' is not made of bases (A, C, G, T, N)"},
      // A line without alleles: a row of our own data files in the VCF layout.
      {"c\t5\t*\t*\t*\t*\t*\t1;2;3", 0, ""},
      {"c\t5\t.\t*\tA\t.\t.\t.", 0, "REF '*' is not made of bases (A, C, G, T, N)"},
      // A telomere at POS 0 that covers bases of the contig.
      {"c\t0\t.\tN\t<NON_REF>\t.\t.\tEND=50\tGT\t0/0", 1, "a record at POS 0 (a telomere) covers no base, but this one reaches base 50"},
      {"c\t0\t.\tNA\tN\t.\t.\t.", 0, "a record at POS 0 (a telomere) covers no base, but this one reaches base 1"},
      {"c\t0\t.\tN\t.[c:5[\t.\t.\tEND=0", 0, ""},
      // INFO END before POS, or not a position.
      {"c\t500\t.\tA\t<NON_REF>\t.\t.\tEND=100\tGT\t0/0", 1, "INFO END 100 lies before POS 500"},
      {"c\t500\t.\tA\t<NON_REF>\t.\t.\tDP=1;END=499", 0, "INFO END 499 lies before POS 500"},
      {"c\t500\t.\tA\t<NON_REF>\t.\t.\tEND=abc\tGT\t0/0", 1, "INFO END 'abc' is not a valid position"},
      {"c\t500\t.\tA\t<NON_REF>\t.\t.\tEND=\tGT\t0/0", 1, "INFO END '' is not a valid position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(vcfRecordFault(c.line, c.samples), c.fault);
  }
}

// The rules of a header that types the keys readers compute with, and one sample.
VcfRecordRules oneSampleRules() {
  VcfHeaderCheck check;
  for (const char* line : {"##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">",
                           "##INFO=<ID=AF,Number=A,Type=Float,Description=\"d\">",
                           "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"d\">",
                           "##INFO=<ID=QD,Number=1,Type=Float,Description=\"a caller's own key\">",
                           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"d\">",
                           "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"d\">",
                           "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"d\">",
                           "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"d\">",
                           "##FORMAT=<ID=GL,Number=G,Type=Float,Description=\"d\">",
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1"})
    EXPECT_EQ(check.add(line), "") << line;
  return check.rules();
}

TEST(VcfRecordCheckTest, RefusesBadAllelesQualitiesFiltersNumbersAndGenotypes) {
  const VcfRecordRules rules = oneSampleRules();
  struct Case {
    const char* alt;
    const char* qual;
    const char* filter;
    const char* info;
    const char* sample;  // FORMAT GT:AD:GQ:PL
    const char* fault;   // a part of the refusal; empty: a usable record
  };
  const Case cases[] = {
      // ALT: bases, "*", <ID>, breakends (a telomere's "." too), "." alone,
      // and a "." among alleles as the readers of this system take it.
      {"G,<NON_REF>", "5", "PASS", "DP=3", "0/1:1,2,3:9:0,1,2,3,4,5", ""},
      {"*,g,<*:DEL>", ".", ".", ".", "1/2:.:.:.", ""},
      {"G[c:5[", ".", ".", ".", "0/1", ""},
      {"]c:5]A", ".", ".", ".", "0/1", ""},
      {".[c:5[", ".", ".", ".", "0/1", ""},
      {".A,A.", ".", ".", ".", "0/2", ""},
      {"G,.", ".", ".", ".", "0/1", ""},
      {"R", ".", ".", ".", "0/1", "ALT 'R' is not an allele"},
      {"A T", ".", ".", ".", "0/1", "ALT 'A T' is not an allele"},
      {"A,,T", ".", ".", ".", "0/1", "ALT 'A,,T' has an empty allele"},
      {"G,", ".", ".", ".", "0/1", "has an empty allele"},
      {"<INS>BLAH>", ".", ".", ".", "0/1", "ALT '<INS>BLAH>' is not an allele"},
      {"[c:5[", ".", ".", ".", "0/1", "ALT '[c:5[' is not an allele"},
      {"G[c:x[", ".", ".", ".", "0/1", "is not an allele"},
      // QUAL: "." or a number of at least 0.
      {"G", "1e3", ".", ".", "0/1", ""},
      {"G", "12.", ".", ".", "0/1", ""},
      {"G", ".5", ".", ".", "0/1", ""},
      {"G", "-0.5", ".", ".", "0/1", "QUAL: the quality -0.5 is out of range"},
      {"G", "Infinity", ".", ".", "0/1", ""},
      {"G", "quality", ".", ".", "0/1", "QUAL: the quality \"quality\" is not a number"},
      {"G", "5x", ".", ".", "0/1", "QUAL: the quality \"5x\" is not a number"},
      {"G", "-100", ".", ".", "0/1", "QUAL: the quality -100 is out of range"},
      // FILTER: "." or names joined by ";".
      {"G", ".", "q10;LowQual", ".", "0/1", ""},
      {"G", ".", "q10;.", ".", "0/1", "FILTER 'q10;.' mixes \".\""},
      {"G", ".", "PASS;", ".", "0/1", "FILTER 'PASS;': a filter name is empty"},
      {"G", ".", "my filter", ".", "0/1", "a filter name holds white space"},
      {"G", ".", "q12;0", ".", "0/1", "a filter name is \"0\", which VCF reserves"},
      // INFO values of keys the header types as numbers, each one whole.
      {"G,T", ".", ".", "DP=+5;AF=0.5,1e-5;AC=.,2;QD=abc;XX=text", "0/1", ""},
      {"G", ".", ".", "AF=nan;DP=;DB", "0/1", ""},
      {"G", ".", ".", "DP=abc", "0/1", "INFO: DP \"abc\" is not a whole number"},
      {"G", ".", ".", "AC=1;DP=12abc", "0/1", "INFO: DP \"12abc\" is not a whole number"},
      {"G", ".", ".", "DP=1.5", "0/1", "INFO: DP \"1.5\" is not a whole number"},
      {"G", ".", ".", "DP=3000000000", "0/1", "INFO: DP 3000000000 is out of range"},
      {"G", ".", ".", "AF=0.5x", "0/1", "INFO: AF \"0.5x\" is not a number"},
      {"G,T", ".", ".", "AC=1,abc", "0/1", "INFO: AC \"abc\" is not a whole number"},
      // Sample values of typed FORMAT keys; counts are not checked (GATK's
      // own gVCFs carry short PL lists).
      {"G", ".", ".", ".", "0/1:1,2:99:0,1", ""},
      {"G", ".", ".", ".", "./.:.:.:.", ""},
      {"G", ".", ".", ".", "0/1:1,x", "sample column 1, FORMAT: AD \"x\" is not a whole number"},
      {"G", ".", ".", ".", "0/1:1,2:9.5", "sample column 1, FORMAT: GQ \"9.5\" is not a whole number"},
      {"G", ".", ".", ".", "0/1:1,2:9:0,1,abc", "FORMAT: PL \"abc\" is not a whole number"},
      // A point makes no whole number, even as the first character.
      {"G", ".", ".", ".", "0/1:1,2:.5", "sample column 1, FORMAT: GQ \".5\" is not a whole number"},
      {"G", ".", ".", ".", "0/1:.5,2", "sample column 1, FORMAT: AD \".5\" is not a whole number"},
      {"G", ".", ".", ".", "0/1:1,2:99:0,.,2", ""},
      // Plain columns of every length, across 16-byte blocks: ten digits,
      // an empty value, one subfield too many, a bad item at the end.
      {"G", ".", ".", ".", "0/1:1,2:9:0,1,999999999", ""},
      {"G", ".", ".", ".", "0/1:1,2:9:0,1,9999999999", "FORMAT: PL 9999999999 is out of range"},
      {"G", ".", ".", ".", "0/1:1,2::0", ""},
      {"G", ".", ".", ".", "0/1:1,2:9:0,1,2:5", "has 5 subfields, more than the 4 FORMAT keys"},
      {"G", ".", ".", ".", "0/1:10,11:12:13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30", ""},
      {"G", ".", ".", ".", "0/1:10,11:12:13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,3x",
       "FORMAT: PL \"3x\" is not a whole number"},
      {"G", ".", ".", ".", "0/1:10,11:12:13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,3x",
       "FORMAT: PL \"3x\" is not a whole number"},
      {"G", ".", ".", ".", "0/1:1,2:9:0,1,2,", "FORMAT: PL \"\" is not a whole number"},
      {"G", ".", ".", ".", "0/2:1,2:9:0,1,2", "names allele 2"},
      // GT: a genotype naming alleles the record has; after ALT "." real
      // files give allele 1, which passes.
      {"G", ".", ".", ".", "0/2", "GT '0/2' of sample column 1 names allele 2, but the record has 2 (REF and 1 ALT)"},
      {"G,T", ".", ".", ".", "1|3", "names allele 3"},
      {".", ".", ".", ".", "0|1:1,2", ""},
      {"G", ".", ".", ".", "1/C", "GT '1/C' of sample column 1 is no genotype"},
  };
  for (const Case& c : cases) {
    const std::string line = std::string("c\t5\trs1\tA\t") + c.alt + "\t" + c.qual + "\t" + c.filter + "\t" + c.info +
                             "\tGT:AD:GQ:PL\t" + c.sample;
    SCOPED_TRACE(line);
    const std::string fault = vcfRecordFault(line.c_str(), rules);
    if (*c.fault == '\0')
      EXPECT_EQ(fault, "");
    else
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
  // ID and FORMAT keys.
  const struct {
    const char* line;
    const char* fault;
  } columns[] = {
      {"c\t5\trs1;rs2\tA\tG\t.\t.\t.\tGT\t0/1", ""},
      {"c\t5\trs1 rs2\tA\tG\t.\t.\t.\tGT\t0/1", "ID 'rs1 rs2' is not"},
      {"c\t5\t;rs1\tA\tG\t.\t.\t.\tGT\t0/1", "ID ';rs1' is not"},
      {"c\t5\trs1;\tA\tG\t.\t.\t.\tGT\t0/1", "ID 'rs1;' is not"},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT::AD\t0/1", "FORMAT 'GT::AD' has an empty key"},
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT:G S\t0/1", "FORMAT 'GT:G S' has an empty key or one holding a blank"},
      // A row of this system's own data files: only its layout is checked.
      {"c\t5\t*\t*\t*\t*\t*\t1;2;3\tDP=abc\tx", ""},
  };
  for (const auto& c : columns) {
    SCOPED_TRACE(c.line);
    const std::string fault = vcfRecordFault(c.line, rules);
    if (*c.fault == '\0')
      EXPECT_EQ(fault, "");
    else
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
}

// One checker over the lines of a file keeps the rules of the FORMAT layouts
// it met last: every line, in any order of more layouts than it keeps, gets
// the refusal a check of its own gives. It refuses a control byte first, as
// the field rule words it, wherever the byte stands.
TEST(VcfRecordCheckTest, OneCheckerForAFileGivesEachLineItsOwnFault) {
  const VcfRecordRules rules = oneSampleRules();
  const std::string head = "c\t5\t.\tA\tG\t.\t.\tDP=3\t";
  const char* samples[][2] = {
      {"GT:AD:GQ", "0/1:1,2:9"},     {"GT:AD:GQ", "0/1:1,x:9"},  {"GQ:AD", "9:1,2"},  {"GQ:AD", "x:1,2"},
      {"AD:GQ", "1,2:x"},            {"GT:PL", "0/1:0,1,2"},     {"GT:PL", "0/3:0,1,2"}, {"PL:GT", "0,1,x:0/1"},
      {"GT:GL:PL", "0/1:-1.5,0,.:9"}, {"GT:GL:PL", "0/1:-1.5,0,.:9.5"}, {"GT::AD", "0/1"}, {"AD:GT", "1,2,3:0/1"},
  };
  VcfRecordChecker checker(rules);
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < std::size(samples); ++i) {
      const auto& s = samples[(i * 5 + static_cast<std::size_t>(round)) % std::size(samples)];
      const std::string line = head + s[0] + "\t" + s[1];
      SCOPED_TRACE(line);
      EXPECT_EQ(checker.fault(line.c_str(), line.size()), vcfRecordFault(line.c_str(), rules));
    }
  std::string line = "c\tx\t.\tA\tG\t.\t.\t.\tGT\t0/1\x01";
  EXPECT_EQ(checker.fault(line.c_str(), line.size() - 1), "POS 'x' is not a valid position");
  EXPECT_EQ(checker.fault(line.c_str(), line.size()), "a control byte 0x01 at column 23");
  line[3] = '\0';
  EXPECT_EQ(checker.fault(line.c_str(), line.size()), "a NUL byte at column 4");
  line[3] = '\x7f';
  EXPECT_EQ(checker.fault(line.c_str(), line.size()), "a control byte 0x7f at column 4");
  // A CR ending the line is its newline's; one inside it is a control byte.
  line = "c\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\r";
  EXPECT_EQ(checker.fault(line.c_str(), line.size()), "");
  line = "c\t5\t.\tA\tG\t.\t.\t.\r\tGT\t0/1";
  EXPECT_EQ(checker.fault(line.c_str(), line.size()), "a control byte 0x0d at column 16");
  // In a key or a value of any column, also past a NUL (the checks of one
  // line and of samples alone are the same check).
  const struct {
    std::string line;
    const char* fault;
  } controls[] = {
      {std::string("c\t5\t.\tA\tG\t.\t.\tDP=3\tG\0T\t0/1", 26), "a NUL byte at column 21"},
      {std::string("c\t5\t.\tA\tG\t.\t.\tDP=3\tGT\t0/1\0", 26), "a NUL byte at column 26"},
      {"c\t5\t.\tA\tG\t.\t.\tD\x1fP=3\tGT\t0/1", "a control byte 0x1f at column 16"},
      {"c\t5\tr\x7fs\tA\tG\t.\t.\tDP=3\tGT\t0/1", "a control byte 0x7f at column 6"},
      {"c\t5\t.\tA\tG\t.\t.\tDP=3\x0b\tGT\t0/1", "a control byte 0x0b at column 19"},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(checker.fault(c.line.data(), c.line.size()), c.fault);
    EXPECT_EQ(vcfRecordFault(c.line, rules), c.fault);
    EXPECT_EQ(vcfRecordFault(c.line, 1), c.fault);
  }
}

TEST(VcfRecordCheckTest, FilterNames) {
  for (const char* good : {"PASS", "LowQual", "VQSRTrancheSNP99.90to100.00+", "q10", "a=b"})
    EXPECT_EQ(vcfFilterIdFault(good), "") << good;
  const struct {
    const char* id;
    const char* fault;
  } bad[] = {{"", "is empty"},           {"0", "reserves"},           {"a\tb", "white space"},
             {"a b", "white space"},     {"a;b", "holds ';'"},        {"a,b", "holds ','"},
             {"a>b", "holds '>'"},       {"a\"b", "holds '\"'"},      {"a\x7f", "control byte"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.id);
    EXPECT_NE(vcfFilterIdFault(b.id).find(b.fault), std::string::npos) << vcfFilterIdFault(b.id);
  }
}

TEST(VcfRecordCheckTest, SamplesNamedByTheHeaderLine) {
  struct Case {
    const char* line;
    int samples;
  };
  const Case cases[] = {
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", 0},
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\n", 0},
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n", 1},
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3\r\n", 3},
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2", 2},
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\t\n", 2},
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t\n", 0},
      {"##INFO=<ID=END>\tFORMAT\tS1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(vcfHeaderSampleCount(c.line), c.samples);
  }
}

}  // namespace
