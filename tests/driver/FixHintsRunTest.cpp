// FixHintsRunTest.cpp: whole runs whose input or option mistake used to be
// reported in words that sent the user the wrong way (the last index name
// tried, "corrupted" for a stale index, a track name taken for a file, a
// missing panel called a missing target file): each must end non-zero naming
// the file or option at fault and the command or option that mends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ErrorTexts.h"
#include "RunTool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kRef = kData + "ref.fa";

}  // namespace

TEST(FixHintsRunTest, MessagesNameTheFileAndTheFix) {
  TempDir dir("fix_hints");
  const std::string out = dir.file("out");
  // A BAM without any index, and one under the index of another BAM.
  const std::string noBai = dir.file("nobai.bam");
  const std::string stale = dir.file("stale.bam");
  commandOutput("cp '" + kData + "short.bam' '" + noBai + "' && cp '" + kData + "short.bam' '" + stale +
                "' && cp '" + kData + "long.bam.bai' '" + stale + ".bai'");
  // A reference without its .fai.
  const std::string noFai = dir.file("nofai.fa");
  commandOutput("cp '" + kRef + "' '" + noFai + "'");
  // Known sites compressed with plain gzip, indexed as if they were bgzipped.
  const std::string gzipped = dir.write("sites.vcf",
                                        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n"
                                        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t100\t.\tN\tA\t50\tPASS\t.\n");
  commandOutput("cp '" + gzipped + "' '" + dir.file("bgz.vcf") + "' && bgzip '" + dir.file("bgz.vcf") +
                "' && tabix -p vcf '" + dir.file("bgz.vcf.gz") + "' && gzip '" + gzipped + "' && cp '" +
                dir.file("bgz.vcf.gz.tbi") + "' '" + gzipped + ".gz.tbi'");
  const std::string bgzipped = dir.file("bgz.vcf.gz");
  struct Case {
    const char* fault;
    std::vector<std::string> args;
    std::vector<std::string> texts;  // all in the error, in this order
  };
  const std::vector<Case> cases = {
      {"a BAM without an index",
       {"-r", kRef, "-i", noBai, "--interval", "chr1:1-1000", "--algo", "ReadWriter", out + ".bam"},
       {"Failed to load index file " + noBai + ".bai or " + dir.file("nobai.bai"), "samtools index " + noBai}},
      {"a BAM under the index of another BAM",
       {"-r", kRef, "-i", stale, "--algo", "ReadWriter", out + ".bam"},
       {"Failed to read " + stale, "samtools quickcheck " + stale, "index was made for another file",
        "samtools index " + stale}},
      {"known sites compressed with plain gzip",
       {"-r", kRef, "-i", kData + "short.bam", "--algo", "QualCal", "-k", gzipped + ".gz", out + ".table"},
       {"vcf file " + gzipped + ".gz is not BGZF-compressed", "bgzip", "tabix"}},
      {"a reference without its .fai",
       {"-r", noFai, "-i", kData + "short.bam", "--algo", "ReadWriter", out + ".bam"},
       {"Failed to find FASTA index file for " + noFai, noFai + ".fai", "samtools faidx " + noFai}},
      {"a --known word that names a file, not a track",
       {"-r", kRef, "--algo", "VariantEvaluator", "--eval", bgzipped, "--dbsnp", bgzipped, "--known", bgzipped,
        out + ".txt"},
       {"VariantEvaluator: --known " + bgzipped + " names no track", "one of: dbsnp"}},
      {"a --known word without any comparison track",
       {"-r", kRef, "--algo", "VariantEvaluator", "--eval", bgzipped, "--known", "dbsnp", out + ".txt"},
       {"VariantEvaluator: --known dbsnp names no track", "no --dbsnp or --comp track"}},
      {"CNV with neither a panel nor targets",
       {"-r", kRef, "-i", kData + "short.bam", "--algo", "CNV", out + ".cnv"},
       {"CNV: missing target file.", "--pon", "--target", "--create_pon"}},
      {"TNsv with a tumor sample the BAM does not hold",
       {"-r", kRef, "-i", kData + "short.bam", "--algo", "TNsv", "--tumor_sample", "TUMOR", out},
       {"TNsv: unmatched sample name sample1", "samples (SM) sample1", "--tumor_sample", "--normal_sample"}},
      {"TNsv with an empty tumor sample",
       {"-r", kRef, "-i", kData + "short.bam", "--algo", "TNsv", "--tumor_sample", "", out},
       {"TNsv: ", "samples (SM) sample1", "--tumor_sample"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    expectFailureSaying(runTool(KESTROVA_BINARY, c.args), c.texts);
  }
}
