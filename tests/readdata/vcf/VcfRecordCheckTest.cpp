// VcfRecordCheckTest.cpp: which data lines are refused as records, and what
// the refusal says; the header's sample count.
#include "readdata/vcf/VcfRecordCheck.h"

#include <gtest/gtest.h>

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
      {"c\t5\t.\tA\tG\t.\t.\t.\tGT:AD\t|1|0/12:3\t.|.:.", 2, ""},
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
