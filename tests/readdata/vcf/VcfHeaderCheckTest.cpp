// VcfHeaderCheckTest.cpp: which header lines are refused and what the refusal
// says; what passes as real files have it; the rules the definitions set.
#include "readdata/vcf/VcfHeaderCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The eight fixed columns joined by tabs, without FORMAT, so that a row can append what it tests.
// Bare, or with FORMAT alone, the line passes; with "\tS1" it is refused, because whatever follows
// the eight must begin with FORMAT.
const std::string kColumns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";

// Each row hands one line to add() on its own and never calls finish(), so a lone definition is
// not refused for the missing #CHROM line. What a whole header needs is left to the next test.
TEST(VcfHeaderCheckTest, RefusesLinesReadersCannotTake) {
  struct Case {
    // A std::string because one row holds a NUL byte: built with the explicit length 12, it keeps
    // the "b" after the NUL, where a plain C string would end.
    std::string line;
    // Looked up with find(), so a row pins only the words it quotes and the rest of the message
    // may change. The loop dereferences it, so a row that passes needs "" and not a null pointer.
    const char* fault;  // a part of the refusal; empty: the line passes
  };
  // Columns in the messages count from 1. "##source=a" is 10 bytes, so the bad byte after it is at
  // column 11; in the sample row FORMAT is column 9, S1 is 10 and the empty name is 11. The
  // literal "\x01" "b" is split because b is a hex digit and would otherwise join the escape.
  const Case cases[] = {
      // Meta-information lines are key=value.
      {"##Some random plain text", "has no '='"},
      {"##=x", "has no key"},
      {"##INFO<ID=DP=x", "the meta-information key \"INFO<ID\" holds '<'"},
      {"##my,key=x", "holds ','"},
      {"##Mutect Version=2.1", ""},  // as GATK writes it
      {std::string("##source=a\0b", 12), "a NUL byte at column 11"},
      {"##source=a\x01" "b", "a control byte 0x01 at column 11"},
      // Definitions are <...> whole, with an ID the line's kind can carry.
      {"##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\"", "is not closed by '>'"},
      {"##FORMAT=ID=DP", "is not closed by '>' or not opened by '<'"},
      {"##INFO=<ID=X,Number=1,Type=Integer,Description=\"open>", "a quoted value of a ##INFO line is not closed"},
      {"##INFO=<ID=X,Number=1,Type=Integer,Description=\"a \"b\" c\">", "a quoted value of a ##INFO line is not closed"},
      {"##INFO=<Number=1,Type=Integer,Description=\"d\">", "a ##INFO line names no ID"},
      {"##INFO=<ID=,Number=1,Type=Integer,Description=\"d\">", "a ##INFO line names no ID"},
      {"##INFO=<ID=D P,Number=1,Type=Integer,Description=\"d\">", "the ##INFO ID \"D P\" holds white space"},
      {"##INFO=<ID=D;P,Number=1,Type=Integer,Description=\"d\">", "holds ';'"},
      {"##FORMAT=<ID=A:B,Number=1,Type=Integer,Description=\"d\">", "holds ':'"},
      {"##INFO=<ID=X,Number=1,Type=Integer,Description=\"d\",Source>", "is name=value, but \"Source\" is not"},
      {"##INFO=<ID=DP,Number=N,Type=Integer,Description=\"d\">", "##INFO DP: Number \"N\" is not a whole number (a count, A, R, G or \".\")"},
      {"##INFO=<ID=DP,Number=-1,Type=Integer,Description=\"d\">", "Number -1 is out of range"},
      {"##INFO=<ID=DP,Number=1,Type=Int,Description=\"d\">", "Type \"Int\" is not one of Integer, Float, Flag, Character and String"},
      {"##FORMAT=<ID=FT,Number=0,Type=Flag,Description=\"d\">", "Type \"Flag\" is not one of Integer, Float, Character and String"},
      {"##FILTER=<ID=my filter,Description=\"d\">", "the ##FILTER ID \"my filter\" holds white space"},
      {"##FILTER=<ID=0,Description=\"d\">", "is \"0\", which VCF reserves"},
      {"##FILTER=<ID=a;b,Description=\"d\">", "holds ';'"},
      {"##contig=<ID=chr1,length=abc>", "length \"abc\" is not a whole number"},
      {"##contig=<ID=chr1,length=-5>", "length -5 is out of range (from 1 to 2147483647)"},
      {"##contig=<ID=chr1,length=12x>", "length \"12x\" is not a whole number"},
      {"##contig=<ID=chr 1,length=5>", "is no contig name"},
      {"##contig=<ID=*x,length=5>", "is no contig name"},
      {"##contig=<length=5>", "names no ID"},
      {"##ALT=<ID=DEL A,Description=\"d\">", "the ##ALT ID \"DEL A\" holds white space"},
      {"##ALT=<ID=DEL<A,Description=\"d\">", "holds '<'"},
      // One "#" only on the #CHROM line, whose columns are fixed.
      {"#comment", "is neither"},
      {"#CHROM\tPOS ID\tREF\tALT\tQUAL\tFILTER\tINFO", "does not begin with the 8 fixed columns"},
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFOX", "does not begin with the 8 fixed columns"},
      {kColumns + "\tS1", "FORMAT is not the first of them"},
      {kColumns + "\tFORMAT\tS1\tS1", "names the sample \"S1\" twice"},
      {kColumns + "\tFORMAT\tS1\t\tS2", "column 11 names no sample"},
      // What real files carry passes.
      {"##fileformat=VCFv4.2", ""},
      {"##source=a=b", ""},
      {"##reference=", ""},
      {"##PEDIGREE=<Name_0=Something>", ""},
      {"##AnalysisTitleBrackets=<\"not closed", ""},
      {"##INFO=<ID=F1,Type=Flag,Description=\"Flag1\">", ""},  // no Number (a bcftools test input)
      {"##INFO=<ID=AD,Number=R,Type=Integer,Description=Allelic depths>", ""},  // unquoted
      {"##INFO=<ID=X,Number=1,Type=String,Description=\"a, \\\"quoted\\\" b\",Source=\"s\",Version=\"1\">", ""},
      {"##INFO=<ID=1000G,Number=0,Type=Flag,Description=\"d\">", ""},
      {"##INFO=<ID=ID3,Number=2,Type=Flag,Description=\"d\">", ""},  // htslib forces Number=0
      {"##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"d\">", ""},
      {"##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description=\"d\">", ""},
      {"##ALT=<ID=complexcustomcontig!\"#$%&'()*+-./;=?@[\\]^_`{|}~,Description=\"d\">", ""},
      {"##ALT=<ID=*:DEL,Description=\"d\">", ""},
      {"##FILTER=<ID=PASS,Description=\"All filters passed\">", ""},
      {"##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,Description=\"d\">", ""},
      {"##contig=<ID=HLA-A*01:01:01:01,length=3503>", ""},
      {"##contig=<ID=chrUn_JTFH01000001v1_decoy,length=25139,assembly=hg38>", ""},
      {"##contig=<ID=1>", ""},
      {kColumns, ""},
      {kColumns + "\tFORMAT", ""},
      {kColumns + "\tFORMAT\tS1\tS2\t\t", ""},  // trailing tabs name no sample
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new check for each row, since the check remembers the lines it took: several rows are
    // valid #CHROM lines, and the second of them in one header would be refused.
    VcfHeaderCheck check;
    const std::string fault = check.add(c.line);
    // The empty case needs its own branch: find("") matches in any string, so the other branch
    // would pass even when a good line was refused.
    if (*c.fault == '\0')
      EXPECT_EQ(fault, "");
    else
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
}

// One check lives through the whole test, so the order of the calls matters: each step relies on
// the lines taken before it.
TEST(VcfHeaderCheckTest, AHeaderHasItsColumnsLineAndRulesForTheKeysReadersComputeWith) {
  VcfHeaderCheck check;
  // Asked before any line is added. The same check must still take a full header afterwards and
  // finish without a fault, so this early refusal may not stick.
  EXPECT_NE(check.finish().find("no #CHROM line"), std::string::npos);
  // These lines set up the rules read at the end: DP defined twice with different types, AD with
  // an unusual type, and a tab after S2 that must not count as a sample.
  for (const char* line : {"##fileformat=VCFv4.2", "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">",
                           "##INFO=<ID=DP,Number=1,Type=Float,Description=\"second\">",
                           "##INFO=<ID=AF,Number=A,Type=Float,Description=\"d\">",
                           "##INFO=<ID=QD,Number=1,Type=Float,Description=\"the caller's own\">",
                           "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"d\">",
                           "##FORMAT=<ID=AD,Number=R,Type=String,Description=\"d\">",
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\t",
                           // The header model reads "##" lines after the #CHROM line too.
                           "##source=after"})
    EXPECT_EQ(check.add(line), "") << line;
  // ... and a second #CHROM line, whose names it would add to the first's.
  EXPECT_NE(check.add("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1").find("a second #CHROM line"),
            std::string::npos);
  // The '>' is there but does not end the line, so the definition is not whole.
  EXPECT_NE(check.add("##INFO=<ID=X,Number=1>,Type=Integer").find("##INFO line"), std::string::npos);
  // The two refusals just above do not show up here: add() reports a bad line only in its own
  // return value, so a caller has to look at each one, as checkHeaderText does.
  EXPECT_EQ(check.finish(), "");
  const VcfRecordRules& rules = check.rules();
  // S1 and S2 from the first #CHROM line. The refused second one also names S1, and would make
  // this 3 if its names were added.
  EXPECT_EQ(rules.samples, 2);
  // ASSERT rather than EXPECT, because the next line dereferences what find() returns for DP.
  ASSERT_EQ(rules.info.count("DP"), 1u);
  EXPECT_EQ(rules.info.find("DP")->second.type, VcfFieldRule::Type::kInteger);  // the first definition
  EXPECT_EQ(rules.info.find("AF")->second.number, VcfFieldRule::kPerAlt);
  // QD was taken without a fault, yet it leaves no rule: passing add() does not mean that a
  // definition is kept for checking records.
  EXPECT_EQ(rules.info.count("QD"), 0u);
  EXPECT_EQ(rules.format.find("PL")->second.number, VcfFieldRule::kPerGenotype);
  // The rule keeps the type the header declares, String here, though AD is usually an Integer.
  EXPECT_EQ(rules.format.find("AD")->second.type, VcfFieldRule::Type::kString);
}

}  // namespace
