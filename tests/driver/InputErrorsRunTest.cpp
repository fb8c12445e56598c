// InputErrorsRunTest.cpp: whole runs given inputs that used to fail with a
// message blaming something else (a directory as a BAM, a cut BAM under its
// index, an index made for an earlier VCF, targets on contigs the reference
// lacks, the model trainers' missing files and keys, TNcnv's missing inputs):
// each must end non-zero with the kept text, the file or option at fault and
// what to do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ErrorTexts.h"
#include "RunTool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kRef = kData + "ref.fa";

// A bgzipped VCF of one SNP every 20 bases of chr1 after `comments` comment
// lines in its header, indexed by tabix.
std::string writeVcf(const TempDir& dir, const std::string& name, int comments) {
  std::string text = "##fileformat=VCFv4.2\n";
  for (const char* contig : {"chr1\t60000", "chr2\t40000", "chr3\t25000", "chr4\t5000"}) {
    const std::string c(contig);
    text += "##contig=<ID=" + c.substr(0, 4) + ",length=" + c.substr(5) + ">\n";
  }
  for (int i = 0; i < comments; ++i) text += "##comment=line " + std::to_string(i) + " of a longer header\n";
  text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  for (int pos = 100; pos < 59000; pos += 20) text += "chr1\t" + std::to_string(pos) + "\t.\tN\tA\t50\tPASS\t.\n";
  const std::string path = dir.write(name, text);
  commandOutput("bgzip -f '" + path + "' && tabix -f -p vcf '" + path + ".gz'");
  return path + ".gz";
}

}  // namespace

TEST(InputErrorsRunTest, MisleadingErrorsNameTheRealProblemAndTheRemedy) {
  TempDir dir("input_errors");
  const std::string out = dir.file("out");
  std::filesystem::create_directory(dir.file("adir"));
  // short.bam cut in half under its whole index: the unmapped reads, asked
  // for first, lie past the cut.
  const std::string cut = dir.file("cut.bam");
  commandOutput("head -c 200000 '" + kData + "short.bam' > '" + cut + "' && cp '" + kData + "short.bam.bai' '" +
                cut + ".bai'");
  // The index of a VCF with a longer header beside one with the same records:
  // its offsets lie past the shorter file's end, which its loading sees.
  const std::string stale = writeVcf(dir, "stale.vcf", 0);
  const std::string earlier = writeVcf(dir, "earlier.vcf", 2000);
  commandOutput("cp '" + earlier + ".tbi' '" + stale + ".tbi'");
  const std::string foreignTargets = dir.write("targets.bed", "1\t100\t300\tt1\n1\t500\t700\tt2\n2\t100\t300\tt3\n");
  const std::string emptyJson = dir.write("empty.json", "{}");
  const std::string tangentNormal =
      dir.write("tn.tsv", "contig\tstart\tstop\tname\tT\nchr1\t101\t300\tt1\t1.0\nchr1\t501\t700\tt2\t0.9\n");
  struct Case {
    const char* fault;
    std::vector<std::string> args;
    std::vector<std::string> texts;  // all in the error, in this order
  };
  const std::vector<Case> cases = {
      {"a directory as a BAM",
       {"-r", kRef, "-i", dir.file("adir"), "--algo", "ReadWriter", out + ".bam"},
       {"Failed to open " + dir.file("adir") + ": Is a directory"}},
      {"a cut BAM under its whole index",
       {"-t", "1", "-r", kRef, "-i", cut, "--algo", "Realigner", out + ".bam"},
       {"The index of BAM file " + cut + " does not fit it", "past the end of the file",
        "samtools quickcheck", "index it again"}},
      {"an index made for an earlier version of the VCF",
       {"-r", kRef, "--algo", "VariantEvaluator", "--eval", stale, out + ".txt"},
       {"Failed to load indices from tabix file " + stale + ".tbi", "past the end of the data file",
        "the index was made for another file or an earlier version of it", "index it again",
        "Failed to load index for " + stale}},
      {"CNV targets on contigs the reference lacks",
       {"-r", kRef, "-i", kData + "short.bam", "--algo", "CNV", "--target", foreignTargets, "--create_pon",
        out + ".h5"},
       {"Target file does not contain any valid entries.", foreignTargets,
        "names contigs the reference lacks (1, 2)"}},
      {"DNAModelTrain without --hyper_param",
       {"-r", kRef, "--algo", "DNAModelTrain", out + ".model"},
       {"DNAModelTrain: Hyperparameters are not readable: no --hyper_param file given", "{\"num_trees\": 100}"}},
      {"DNAModelTrain with a hyperparameter file that is not there",
       {"-r", kRef, "--algo", "DNAModelTrain", "--hyper_param", dir.file("absent.json"), out + ".model"},
       {"DNAModelTrain: Hyperparameters are not readable: " + dir.file("absent.json") +
        ": No such file or directory"}},
      {"DNAModelTrain without a model stencil",
       {"-r", kRef, "--algo", "DNAModelTrain", "--hyper_param", emptyJson, out + ".model"},
       {"DNAModelTrain: Failed to load the model file. No model stencil given",
        "--passthru --algo DNAModelTrain --param stencil.json stencil.model", "--model"}},
      {"TNModelTrain with a parameter file without inputs",
       {"-r", kRef, "--algo", "TNModelTrain", "-p", emptyJson},
       {"Missing required inputs in Model Parameters File.", emptyJson, "\"TruthVCF\" and \"InputVCF\""}},
      {"TNcnv with a tangent-normal file that is not there",
       {"-r", kRef, "--interval", foreignTargets, "--algo", "TNcnv", "--tumor_sample", "T", "--normal_sample", "N",
        "--tan_normal", dir.file("absent.tsv"), "--cnv", tangentNormal, out},
       {"Incorrect input target weights file. " + dir.file("absent.tsv") + ": No such file or directory"}},
      {"TNcnv without the driver's --interval",
       {"-r", kRef, "--algo", "TNcnv", "--tumor_sample", "T", "--normal_sample", "N", "--tan_normal",
        tangentNormal, "--cnv", tangentNormal, out},
       {"TNcnv: missing interval list or bed file.", "--interval targets.bed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    expectFailureSaying(runTool(KESTROVA_BINARY, c.args), c.texts);
  }
}
