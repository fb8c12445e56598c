// SvRecordWriterTest.cpp: SV VCF lines and FASTQ records: bcftools reads and normalizes a VCF made of
// every writer's lines against the reference they were cut from, bwa reads
// the FASTQ, and the table cases of the columns.
#include "algo/sv/detect/SvRecordWriter.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace sv {
namespace {

struct Reference {
  std::vector<std::string> names;
  std::vector<std::string> seqs;
  // Takes a 1-based position, as VCF does.
  char at(int contig, std::int64_t pos) const { return seqs[std::size_t(contig)][std::size_t(pos - 1)]; }
  std::string fasta() const {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
      out += ">" + names[i] + "\n";
      // faidx needs all lines of a contig except the last to have the same length. The 4000 bases
      // give 66 lines of 60 and one of 40.
      for (std::size_t p = 0; p < seqs[i].size(); p += 60) out += seqs[i].substr(p, 60) + "\n";
    }
    return out;
  }
};

Reference makeReference() {
  std::mt19937 rng(41);
  Reference ref;
  for (const char* name : {"chr1", "chr5", "chrUn_gl000220"}) {
    std::string s(4000, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    ref.names.push_back(name);
    ref.seqs.push_back(s);
  }
  return ref;
}

// The detection driver's header with the declarations its records need.
std::string header(const Reference& ref, bool normal) {
  // The value of normal has to match the writer state used for the records, because it decides
  // whether the header names one or two sample columns.
  std::string h =
      "##fileformat=VCFv4.1\n"
      "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for imprecise variants\">\n"
      "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"Confidence interval around END for imprecise variants\">\n"
      "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position of the variant described in this record\">\n"
      "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise structural variation\">\n"
      "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n"
      "##INFO=<ID=SVLEN,Number=.,Type=Integer,Description=\"Difference in length between REF and ALT alleles\">\n"
      "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic mutation in primary\">\n"
      "##FILTER=<ID=q30,Description=\"Quality below 30\">\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n";
  for (const char* alt : {"BND", "INS", "DEL", "DUP", "INV", "FUS"})
    h += std::string("##ALT=<ID=") + alt + ",Description=\"" + alt + "\">\n";
  for (std::size_t i = 0; i < ref.names.size(); ++i)
    h += "##contig=<ID=" + ref.names[i] + ",length=" + std::to_string(ref.seqs[i].size()) + ">\n";
  h += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR";
  h += normal ? "\tNORMAL\n" : "\n";
  return h;
}

// Produces 21 lines in a fixed order that the tests index into: 16 from the eight breakend pairs,
// then the insertion, then four imprecise records.
std::string everyWriter(const Reference& ref, const SvWriterState& state) {
  std::string out;
  std::uint64_t counter = 0;
  int pos = 200;
  for (bool before : {true, false}) {
    for (bool after : {true, false}) {
      for (const char* inserted : {"", "ACGTT"}) {
        pos += 100;
        // The mate lies 7 bases further on, so swapped positions would show: the first pair is 300
        // on chr1 and 307 on chr5. Each REF is read at the position its own line carries.
        writeBndPair(out, state, before, after, inserted, inserted, "chr1", 35.2, 30, "chr5", pos,
                     pos + 7, ref.at(0, pos), ref.at(1, pos + 7), {5, 20}, {4, 2});
      }
    }
  }
  writeInsertion(out, state, "chr1", 1500, ref.at(0, 1500), {5, 20}, 12.0, 30, {4, 30}, counter);
  for (const char* type : {"DEL", "DUP", "INV"})
    writeImpreciseSV(out, state, type, "chr5", 2500, 2100, counter, ref.at(1, 2100));
  writeImpreciseSV(out, state, "FUS", "chr1", 3000, 3000, counter, ref.at(0, 3000));
  // Breakend pairs do not move the counter; the insertion and the four imprecise records do.
  EXPECT_EQ(counter, 5u);
  return out;
}

TEST(SvRecordWriterTest, BcftoolsReadsAndNormalizesEveryWriter) {
  TempDir dir("svwriter");
  const Reference ref = makeReference();
  const std::string fa = dir.write("ref.fa", ref.fasta());
  commandOutput("samtools faidx " + fa);
  for (bool normal : {false, true}) {
    SCOPED_TRACE(normal ? "with normal" : "tumor only");
    SvWriterState state{normal};
    const std::string vcf = dir.write("calls.vcf", header(ref, normal) + everyWriter(ref, state));
    // The order of the redirections matters: stderr goes to the captured output before stdout is
    // discarded, so any warning about the header or a record makes the text non-empty.
    EXPECT_EQ(commandOutput("bcftools view " + vcf + " 2>&1 >/dev/null"), "");
    // htslib 1.16 takes an ALT of the form REF + inserted bases + "[p[" for a
    // plain allele, which "-c e" rejects as non-ACGTN although VCF 4.1 section
    // 5.4 allows it; "-c w" checks every REF alike and reports each mismatch.
    const CommandResult norm =
        runCommand("bcftools norm -c w -f " + fa + " -o /dev/null " + vcf + " 2>&1");
    EXPECT_EQ(norm.status, 0) << norm.out;
    // With "-c w" a mismatch is only a warning and the exit status stays 0, so the text has to be
    // searched as well.
    EXPECT_EQ(norm.out.find("REF_MISMATCH"), std::string::npos) << norm.out;
    std::string strictText;
    // Matches an ALT that starts with REF plus inserted bases and then a bracket, such as
    // AGG[chr5:2000[. The form with the bracket first, ]chr1:1000]CCC, stays in the strict file.
    const std::regex insertedThenBracket("\t[ACGT]{2,}[\\[\\]]");
    for (const std::string& line : splitLines(readFile(vcf)))
      if (!std::regex_search(line, insertedThenBracket)) strictText += line + "\n";
    const std::string strict = dir.write("strict.vcf", strictText);
    const CommandResult normStrict =
        runCommand("bcftools norm -c e -f " + fa + " -o /dev/null " + strict + " 2>&1");
    EXPECT_EQ(normStrict.status, 0) << normStrict.out;
    const std::vector<std::string> rows =
        splitLines(commandOutput("bcftools query -f '%ALT[\\t%AD]\\n' " + vcf));
    ASSERT_EQ(rows.size(), 8u * 2 + 5);
    for (const std::string& row : rows) {
      std::size_t tabs = std::count(row.begin(), row.end(), '\t');
      // The query prints ALT and then one AD field per sample, so the number of tabs equals the
      // number of samples.
      EXPECT_EQ(tabs, normal ? 2u : 1u) << row;
    }
    // The depth of 20 with 5 supporting reads is written as 15,5, reference reads first. The
    // normal sample gets missing values.
    EXPECT_EQ(rows[0], std::string("]chr5:307]") + ref.at(0, 300) + "\t15,5" + (normal ? "\t.,." : ""));
    EXPECT_EQ(rows[1].substr(0, 11), std::string(1, ref.at(1, 307)) + "[chr1:300[");
    // Row 16 is the first line after the breakends. An insertion adds up both sides: 5 + 4 = 9
    // supporting reads out of 20 + 30, which leaves 41.
    EXPECT_EQ(rows[16], std::string("<INS>\t41,9") + (normal ? "\t.,." : ""));
  }
}

TEST(SvRecordWriterTest, ColumnsOfEachWriter) {
  SvWriterState tumorOnly;
  SvWriterState withNormal{true};
  std::string out;
  // The quality is rounded before it is compared, so 29.5 becomes 30 and passes, while 29.49 below
  // becomes 29 and gets q30. A support of 5 above a depth of 3 gives 0 reference reads, not a
  // negative count.
  writeBndPair(out, tumorOnly, true, true, "", "", "chr1", 29.5, 30, "chr5", 1000, 2000, 'A',
               'C', {5, 3}, {4, 10});
  EXPECT_EQ(out,
            "chr1\t1000\t.\tA\t]chr5:2000]A\t30\tPASS\tSVTYPE=BND;SOMATIC\tGT:AD\t./.:0,5\n"
            "chr5\t2000\t.\tC\tC[chr1:1000[\t30\tPASS\tSVTYPE=BND;SOMATIC\tGT:AD\t./.:6,4\n");
  out.clear();
  writeBndPair(out, tumorOnly, false, false, "GG", "CC", "chr1", 29.49, 30, "chr5", 1000, 2000,
               'A', 'C', {5, 3}, {4, 10});
  // The inserted bases always sit between REF and the junction: after REF when the bracket follows
  // it, and before REF when the bracket comes first, as in the next check.
  EXPECT_NE(out.find("\tAGG[chr5:2000[\t29\tq30\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\t]chr1:1000]CCC\t29\tq30\t"), std::string::npos) << out;

  std::uint64_t counter = 7;
  out.clear();
  writeImpreciseSV(out, withNormal, "DEL", "chr2", 500, 200, counter, 'G');
  EXPECT_EQ(out,
            "chr2\t200\t.\tG\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=301;"
            "SOMATIC;CIEND=-100,100;END=501\tGT\t./.\t./.\n");
  out.clear();
  writeInsertion(out, withNormal, "chr2", 10, 'T', {5, 20}, 40, 30, {4, 30}, counter);
  EXPECT_EQ(out, "chr2\t10\t.\tT\t<INS>\t40\tPASS\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:41,9\t./.:.,.\n");
  // The counter began at 7 and each of the two records added one.
  EXPECT_EQ(counter, 9u);

  // Long contig names and inserted bases are written whole.
  const std::string longName(5000, 'c'), longInsert(2000, 'A');
  out.clear();
  writeBndPair(out, tumorOnly, false, true, longInsert, longInsert, longName, 50, 30, longName, 1,
               9, 'A', 'C', {1, 1}, {1, 1});
  // A contig name of 5000 letters and an insertion of 2000 bases would expose a buffer of limited
  // size anywhere on the way to the line.
  EXPECT_NE(out.find("A" + longInsert + "]" + longName + ":9]"), std::string::npos);
}

TEST(SvRecordWriterTest, SvTypeMasks) {
  // Names are matched without regard to case, and a leading minus takes a type away. Without ALL
  // the mask starts empty, so removing INV from DEL changes nothing.
  EXPECT_EQ(parseSvTypeMask("del,-INV"), kSvDel);
  // The expected value is a plain complement, so bits that belong to no type are set as well.
  EXPECT_EQ(parseSvTypeMask("ALL,-INV"), ~kSvInv);
  EXPECT_EQ(parseSvTypeMask("dup,Fus"), kSvDup | kSvFus);
  testing::internal::CaptureStderr();
  EXPECT_EQ(parseSvTypeMask("foo"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: unrecognized SV Type: FOO\n");
}

TEST(SvRecordWriterTest, BwaReadsTheFastqAndNamesSplitBack) {
  TempDir dir("svfastq");
  const Reference ref = makeReference();
  const std::string fa = dir.write("ref.fa", ref.fasta());
  commandOutput("bwa index " + fa + " 2>/dev/null");
  std::string fq;
  const std::vector<std::string> names = {readName(kRecordPrefix, "chrUn_gl000220", 0),
                                          readName(kSingleDelDupPrefix, "chr1", 12),
                                          readName(kDoubleInversionPrefix, "L", 3)};
  for (std::size_t i = 0; i < names.size(); ++i)
    writeFastqRecord(fq, names[i], ref.seqs[i].substr(1000, 80));
  const std::string reads = dir.write("reads.fq", fq);
  const std::vector<std::string> sam =
      splitLines(commandOutput("bwa mem " + fa + " " + reads + " 2>/dev/null | grep -v '^@'"));
  // One line per read is expected, in the order of the FASTQ, so the loop below can compare by
  // index.
  ASSERT_EQ(sam.size(), names.size());
  for (std::size_t i = 0; i < sam.size(); ++i) {
    const std::string name = sam[i].substr(0, sam[i].find('\t'));
    EXPECT_EQ(name, names[i]);
    EXPECT_NE(sam[i].find("\t" + ref.names[i] + "\t1001\t"), std::string::npos) << sam[i];
  }
  std::string prefix, middle;
  std::int64_t index = -1;
  // The prefix ends at the first underscore and the index starts after the last one, so the
  // underscore inside chrUn_gl000220 stays in the middle part.
  ASSERT_TRUE(splitReadName(names[0], prefix, middle, index));
  EXPECT_EQ(prefix, "RS");
  EXPECT_EQ(middle, "chrUn_gl000220");
  EXPECT_EQ(index, 0);
  ASSERT_TRUE(splitReadName(names[2], prefix, middle, index));
  EXPECT_EQ(middle, "L");
  EXPECT_EQ(index, 3);
  // With a single underscore there is no middle part between prefix and index, so the name is
  // refused.
  EXPECT_FALSE(splitReadName("RS_7", prefix, middle, index));
}

}  // namespace
}  // namespace sv
