// ControlBytesRunTest.cpp: every text input of a run takes one definition of
// a control byte (the C0 controls and DEL): the interval list, BED and region
// files, the RefSeq table, the read-name list, the SAM header, the VCF header
// and records, the FASTA index and the recalibration table each refuse 0x01
// and 0x7f alike, naming the file, and read the same text without the byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RunTool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";

std::string headerOf(const std::string& bam) { return commandOutput("samtools view -H '" + bam + "'"); }

// `text` with the mark "^" turned into `byte` (or dropped for a byte of 0).
std::string marked(std::string text, char byte) {
  const std::size_t at = text.find('^');
  if (byte == 0) return text.erase(at, 1);
  text[at] = byte;
  return text;
}

}  // namespace

// Before, the line rule let DEL through where the name rule refused it: each
// file but the name list was read at exit 0 with the DEL inside a name, a
// comment or a value.
TEST(ControlBytesRunTest, EveryTextInputRefusesC0AndDelAlike) {
  TempDir dir("control_bytes");
  const std::string ref = kData + "ref.fa", bam = kData + "short.bam";
  const std::string sqLines = commandOutput("samtools view -H '" + bam + "' | grep -P '^@(HD|SQ)'");
  const std::string vcfHead =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n##INFO=<ID=X,Number=1,Type=String,Description=\"x\">\n";
  const std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  const std::string table = dir.file("made.table");
  ASSERT_EQ(runTool(KESTROVA_BINARY, {"-r", ref, "-i", bam, "--algo", "QualCal", table}).status, 0);
  const std::string tableText = readFile(table);
  // The recalibration table's arguments section, with a mark in one value.
  std::string markedTable = tableText;
  markedTable.insert(markedTable.find("\tnull\n") + 5, "^");

  struct Case {
    const char* input;
    const char* name;  // the file's name
    std::string text;  // with "^" where the byte goes
    std::vector<std::string> words;  // "%" for the file
    // Makes the file the run reads from the written text, when it is no text.
    std::function<std::string(const std::string& path)> make = {};
  };
  const Case cases[] = {
      {"interval list", "t.interval_list", sqLines + "chr1\t100\t2000\t+\tna^me\n",
       {"-r", ref, "-i", bam, "--interval", "%", "--algo", "QualDistribution", dir.file("out.txt")}},
      {"BED", "t.bed", "chr1\t100\t2000\tna^me\n",
       {"-r", ref, "-i", bam, "--interval", "%", "--algo", "QualDistribution", dir.file("out.txt")}},
      {"region file", "t.list", "chr1:100-2000^\n",
       {"-r", ref, "-i", bam, "--interval", "%", "--algo", "QualDistribution", dir.file("out.txt")}},
      {"RefSeq table", "genes.txt",
       "585\tNM_1\tchr1\t+\t50\t800\t120\t700\t2\t100,550,\t200,700,\t0\tG^1\tcmpl\tcmpl\t0,1,\n",
       {"-r", ref, "-i", bam, "--algo", "CoverageMetrics", "--gene_list", "%", dir.file("cov")}},
      {"read-name list", "names.txt", "read^1\n",
       {"-r", ref, "-i", bam, "--algo", "Dedup", "--dup_read_name", "%", dir.file("out.bam")}},
      {"SAM header", "h.bam", headerOf(bam) + "@CO\ta note^\n",
       {"-r", ref, "-i", "%", "--algo", "QualDistribution", dir.file("out.txt")},
       [&](const std::string& path) {
         commandOutput("mv '" + path + "' '" + path + ".sam' && samtools reheader '" + path + ".sam' '" + bam +
                       "' > '" + path + "' && samtools index '" + path + "'");
         return path;
       }},
      {"VCF header", "h.vcf", vcfHead + "##note=a^b\n" + columns + "chr1\t500\t.\tA\tC\t.\t.\tX=a\n",
       {"-r", ref, "-i", bam, "--algo", "QualCal", "-k", "%", dir.file("out.table")},
       [](const std::string& path) {
         commandOutput("bgzip -f '" + path + "' && tabix -f -p vcf '" + path + ".gz'");
         return path + ".gz";
       }},
      {"VCF record", "r.vcf", vcfHead + columns + "chr1\t500\t.\tA\tC\t.\t.\tX=a^b\n",
       {"-r", ref, "-i", bam, "--algo", "QualCal", "-k", "%", dir.file("out.table")},
       [](const std::string& path) {
         commandOutput("bgzip -f '" + path + "' && tabix -f -p vcf '" + path + ".gz'");
         return path + ".gz";
       }},
      {"FASTA index", "ref.fa.fai", [&] {
         std::string fai = readFile(kData + "ref.fa.fai");
         return fai.insert(fai.find("chr4\t") + 3, "^");
       }(),
       {"-r", dir.file("ref.fa"), "-i", bam, "--algo", "QualDistribution", dir.file("out.txt")},
       [&](const std::string& path) {
         commandOutput("cp '" + ref + "' '" + dir.file("ref.fa") + "'");
         return path;
       }},
      {"recalibration table", "t.table", markedTable,
       {"-r", ref, "-i", bam, "-q", "%", "--algo", "QualDistribution", dir.file("out.txt")}},
  };
  for (const Case& c : cases) {
    for (char byte : {'\0', '\x01', '\x7f'}) {
      SCOPED_TRACE(std::string(c.input) + " with byte " + std::to_string(byte));
      commandOutput("rm -rf '" + dir.path() + "'/*");
      std::string path = dir.write(c.name, marked(c.text, byte));
      if (c.make) path = c.make(path);
      std::vector<std::string> words;
      for (const std::string& w : c.words) words.push_back(w == "%" ? path : w);
      const ToolResult r = runTool(KESTROVA_BINARY, words);
      if (byte == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
        continue;
      }
      EXPECT_NE(r.status, 0) << r.err;
      const std::string said = std::string(c.input) == "read-name list"
                                   ? "holds a byte that is no printable character"
                                   : (byte == 1 ? "a control byte 0x01 at column " : "a control byte 0x7f at column ");
      EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
      const std::string named = c.name;
      EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    }
  }
}
