// AbsentQualitiesRunTest.cpp: reads stored without base qualities (QUAL "*")
// in QualCal: left out of the table, with a warning that counts them; and
// under a table applied on input (-q), written as they came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/QualityRewrite.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kRef = kData + "ref.fa";
const std::string kShort = kData + "short.bam";

// Known sites every 997 bases of chr1 and chr2.
std::string knownSites(const TempDir& dir) {
  std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n##contig=<ID=chr2,length=40000>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  for (const char* contig : {"chr1", "chr2"})
    for (int pos = 500; pos < 39000; pos += 997) text += std::string(contig) + "\t" + std::to_string(pos) + "\t.\tA\tC\t.\t.\t.\n";
  const std::string path = dir.write("sites.vcf", text);
  commandOutput("bgzip -f '" + path + "' && tabix -p vcf '" + path + ".gz'");
  return path + ".gz";
}

// The table without the lines that name the run's inputs.
std::string tableRows(const std::string& path) { return commandOutput("grep -v -e '\\.bam' -e '\\.vcf' '" + path + "'"); }

struct QualityMix {
  TempDir dir{"qcal_absent_quals"};
  std::string sites = knownSites(dir);
  // chr1 as stored, with qualities; chr2 and chr3 without.
  std::string withQuals = dir.file("chr1.bam");
  std::string without = rewriteQualities(kShort, dir.file("chr23.bam"), -1, "chr2 chr3");
  std::string mixed = dir.file("mixed.bam");
  QualityMix() {
    commandOutput("samtools view -b -o '" + withQuals + "' '" + kShort + "' chr1 && samtools index '" + withQuals +
                  "' && samtools merge -c -p -f -o '" + mixed + "' '" + withQuals + "' '" + without +
                  "' && samtools index '" + mixed + "'");
  }
};

}  // namespace

// The reads without qualities add nothing to the table, and the run says how
// many it left out: every chr2 and chr3 read that QualCal would count (mapped,
// primary or supplementary, not a duplicate, not QC-failed, MAPQ 1-254).
TEST(QualCalAbsentQualitiesRunTest, QualCalLeavesReadsWithoutQualitiesOutAndCountsThem) {
  QualityMix mix;
  const ToolResult all = runTool(KESTROVA_BINARY, {"-t", "2", "-r", kRef, "-i", mix.mixed, "--algo", "QualCal", "-k",
                                                    mix.sites, mix.dir.file("mixed.table")});
  ASSERT_EQ(all.status, 0) << all.err;
  const ToolResult some = runTool(KESTROVA_BINARY, {"-t", "2", "-r", kRef, "-i", mix.withQuals, "--algo", "QualCal",
                                                     "-k", mix.sites, mix.dir.file("chr1.table")});
  ASSERT_EQ(some.status, 0) << some.err;
  EXPECT_SAME_TEXT(tableRows(mix.dir.file("mixed.table")), tableRows(mix.dir.file("chr1.table")));
  const std::string counted =
      commandOutput("samtools view -c -F 0x704 -q 1 '" + mix.without + "' | tr -d '\\n'");
  ASSERT_NE(counted, "0");
  EXPECT_NE(all.err.find("QualCal: " + counted + " reads without base qualities (QUAL \"*\") are left out of the table"),
            std::string::npos)
      << all.err;
  EXPECT_EQ(some.err.find("without base qualities"), std::string::npos) << some.err;
}

// A table applied on input recalibrates the reads that have qualities and
// leaves the others without, and without BI/BD fields: ReadWriter writes them
// as they came.
TEST(QualCalAbsentQualitiesRunTest, TableOnInputLeavesQualitiesAbsent) {
  QualityMix mix;
  const std::string table = mix.dir.file("chr1.table");
  ASSERT_EQ(runTool(KESTROVA_BINARY, {"-r", kRef, "-i", mix.withQuals, "--algo", "QualCal", "-k", mix.sites, table}).status,
            0);
  const std::string out = mix.dir.file("out.bam");
  const ToolResult r = runTool(KESTROVA_BINARY, {"-r", kRef, "-i", mix.mixed, "-q", table, "--algo", "ReadWriter", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string fields = " | sort";
  const std::string before = commandOutput("samtools view '" + mix.without + "'" + fields);
  ASSERT_FALSE(before.empty());
  EXPECT_SAME_TEXT(commandOutput("samtools view '" + out + "' chr2 chr3" + fields), before);
  // The reads with qualities were recalibrated.
  EXPECT_FALSE(commandOutput("samtools view '" + out + "' chr1" + fields) ==
               commandOutput("samtools view '" + mix.withQuals + "'" + fields));
}
