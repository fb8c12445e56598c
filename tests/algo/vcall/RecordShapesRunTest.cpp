// RecordShapesRunTest.cpp: the germline callers over the record-shapes sets
// (testutil/RecordShapes.h), all in one run per set: the reads respelled
// (BAM and CRAM), with further reads stored without bases, or with valid
// records of unusual shapes away from every variant, are called as the plain
// reads are, and the haplotype BAM holds the same realigned reads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "algo/vcall/CallRecords.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/RecordShapes.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

struct Caller {
  const char* label;
  std::vector<std::string> options;
  const char* output;
};

// The Haplotyper's VCF run also writes the haplotype BAM; gVCF mode calls
// one sample.
const std::vector<Caller> kCallers = {
    {"Genotyper", {"Genotyper", "--var_type", "both"}, "genotyper.vcf.gz"},
    {"Haplotyper", {"Haplotyper"}, "hap.vcf.gz"},
    {"HaplotyperGvcf", {"Haplotyper", "--sample", "TUMOR", "--emit_mode", "gvcf"}, "hap.g.vcf.gz"},
    {"Germalyx", {"Germalyx"}, "germalyx.vcf.gz"},
};

struct InputSet {
  const char* label;
  std::string input;
};

// Every set against plain; respelled also as CRAM.
std::vector<InputSet> inputSets() {
  return {{"plain", shapes::bam("plain")},
          {"respelled", shapes::bam("respelled")},
          {"respelled.cram", shapes::cram("respelled")},
          {"baseless", shapes::bam("baseless")},
          {"counted", shapes::bam("counted")}};
}

// chrL holds only the ultra-long reads of baseless.bam, one of them with
// bases: evidence plain.bam lacks. The runs call chrA and chrB.
ToolResult callAll(const TempDir& dir, const std::string& input) {
  std::vector<std::string> args{"-t", "2", "-r", shapes::ref(), "-i", input,
                                "--interval", "chrA:1-14000", "--interval", "chrB:1-6000"};
  for (const Caller& c : kCallers) {
    args.push_back("--algo");
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.options.size() == 1 && c.options[0] == "Haplotyper") {
      args.push_back("--bam_output");
      args.push_back(dir.file("hap.bam"));
    }
    args.push_back(dir.file(c.output));
  }
  return runTool(KESTROVA_BINARY, args);
}

std::string records(const std::string& vcf) { return commandOutput("bcftools view -H " + vcf); }

// The haplotype BAM's records but for PNEXT: a mate's stored position, which
// a leading deletion moves in respelled.bam.
std::string hapBamRecords(const std::string& bam) {
  return commandOutput("samtools view " + bam + " | cut -f 1-7,9-");
}

class CallerRecordShapesRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const InputSet& r : inputSets()) {
      dirs_[r.label] = new TempDir(std::string("shapes_callers_") + r.label);
      results_[r.label] = callAll(*dirs_[r.label], r.input);
    }
  }
  static void TearDownTestSuite() {
    for (auto& [label, dir] : dirs_) delete dir;
    dirs_.clear();
    results_.clear();
  }
  static std::string file(const std::string& run, const std::string& name) { return dirs_.at(run)->file(name); }

  static std::map<std::string, TempDir*> dirs_;
  static std::map<std::string, ToolResult> results_;
};

std::map<std::string, TempDir*> CallerRecordShapesRunTest::dirs_;
std::map<std::string, ToolResult> CallerRecordShapesRunTest::results_;

}  // namespace

// Before, respelled.bam ended the run (its zero-length and P elements), the
// Genotyper took alleles and depth from reads without bases, and a leading or
// trailing deletion gave a read depth where it has no base (INFO and FORMAT
// DP, the gVCF's blocks).
TEST_F(CallerRecordShapesRunTest, EverySetCallsWhatPlainCalls) {
  for (const InputSet& r : inputSets())
    ASSERT_EQ(results_.at(r.label).status, 0) << r.label << "\n" << results_.at(r.label).err;
  for (const Caller& c : kCallers) {
    SCOPED_TRACE(c.label);
    const std::string plain = records(file("plain", c.output));
    std::size_t variants = 0;
    for (const CallRecord& rec : parseCallRecords(plain))
      if (rec.alt != "." && rec.alt != "<NON_REF>") ++variants;
    // The fixture plants tens of SNPs and indels on chrA.
    EXPECT_GT(variants, 20u);
    for (const InputSet& r : inputSets()) {
      SCOPED_TRACE(r.label);
      EXPECT_SAME_TEXT(records(file(r.label, c.output)), plain);
    }
  }
  // Only the run that left reads out of base evidence says so.
  for (const InputSet& r : inputSets())
    EXPECT_EQ(results_.at(r.label).err.find(shapes::kLeftOut) != std::string::npos, r.label == std::string("baseless"))
        << r.label;
}

// The reads the haplotype BAM takes from the input get new alignments (or
// their own cut to the region), so they carry real bases wherever the input
// stored "=", and respelled reads are written as the plain ones.
TEST_F(CallerRecordShapesRunTest, HaplotypeBamAsOnPlain) {
  const std::string plain = hapBamRecords(file("plain", "hap.bam"));
  EXPECT_GT(splitLines(plain).size(), 1000u);
  for (const InputSet& r : inputSets()) {
    SCOPED_TRACE(r.label);
    ASSERT_EQ(results_.at(r.label).status, 0) << results_.at(r.label).err;
    EXPECT_SAME_TEXT(hapBamRecords(file(r.label, "hap.bam")), plain);
  }
}
