// ModelOptionRunTest.cpp: whole runs of the germline callers with --model: a
// sealed bundle's options and model ID reach the run, and bundles that do not
// belong or do not load end it with status 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/model/ModelFile.h"
#include "driver/RunTool.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

// Each test builds a Runs, which owns a temporary directory, seals bundles into it, runs the
// caller binary on the fixture's reference and reads, and reads the compressed VCF back through
// bcftools. The first test compares three runs per algorithm: options from a bundle, the same
// options typed, and none. The second looks at the exit status and the error text alone.
const std::string kFixture = KESTROVA_GENOTYPER_FIXTURE;

struct Runs {
  TempDir dir{"model_option_run"};

  // The segment goes right after --algo, so it has to start with the algorithm's name; the callers
  // here end it with the output path.
  ToolResult run(const std::vector<std::string>& segment) {
    std::vector<std::string> args{"-t", "2", "-r", kFixture + "/ref.fa", "-i", kFixture + "/S1.bam", "--algo"};
    args.insert(args.end(), segment.begin(), segment.end());
    return runTool(KESTROVA_BINARY, args);
  }
  // A failed save is recorded with EXPECT_TRUE because ASSERT_TRUE returns without a value and
  // cannot stand in a function that returns a string; the path comes back either way.
  std::string bundle(const std::string& name, const std::string& json) {
    EXPECT_TRUE(saveModelFile(dir.file(name), "##Created on 2024-1-2 by Kestrova Inc \n", json));
    return dir.file(name);
  }
  std::string header(const std::string& vcf) { return commandOutput("bcftools view -h " + dir.file(vcf)); }
  // -H gives the records without the header, so runs can be compared although their headers differ
  // in the model ID line.
  std::string body(const std::string& vcf) { return commandOutput("bcftools view -H " + dir.file(vcf)); }
};

}  // namespace

TEST(ModelOptionRunTest, BundleOptionsAndModelIdReachTheRun) {
  Runs r;
  for (const std::string algo : {"Haplotyper", "Germalyx"}) {
    SCOPED_TRACE(algo);
    const std::string model =
        r.bundle(algo + ".model", R"({"algo_name":")" + algo +
                                      R"(","algo_param":"--ploidy 1 --call_conf 20","model_ID":"germ-2.1"})");
    ToolResult m = r.run({algo, "--model", model, r.dir.file(algo + "_model.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    ToolResult d = r.run({algo, "--ploidy", "1", "--call_conf", "20", r.dir.file(algo + "_direct.vcf.gz")});
    ASSERT_EQ(d.status, 0) << d.err;
    ToolResult plain = r.run({algo, r.dir.file(algo + "_plain.vcf.gz")});
    ASSERT_EQ(plain.status, 0) << plain.err;

    const std::string calls = r.body(algo + "_model.vcf.gz");
    EXPECT_SAME_TEXT(calls, r.body(algo + "_direct.vcf.gz"));
    EXPECT_NE(calls, r.body(algo + "_plain.vcf.gz"));  // the options did change the calls
    // The newlines on both sides make this match a whole header line, not part of a longer ID.
    EXPECT_NE(r.header(algo + "_model.vcf.gz").find("\n##KestrovaModelID=germ-2.1\n"), std::string::npos);
    EXPECT_EQ(r.header(algo + "_direct.vcf.gz").find("KestrovaModelID"), std::string::npos);
  }
}

TEST(ModelOptionRunTest, ForeignOrUnreadableModelsEndTheRun) {
  Runs r;
  // This bundle is sealed properly, so only its algo_name can make Haplotyper refuse it.
  const std::string foreign = r.bundle("g.model", R"({"algo_name":"Germalyx","model_ID":"x"})");
  // The first line is the one bundle() passes to saveModelFile, but the rest is plain text, so a
  // familiar opening line is not enough to load.
  const std::string plainText = r.dir.write("plain.model", "##Created on 2024-1-2 by Kestrova Inc \n{}\n");
  struct Case {
    const char* what;
    std::string model;
    std::string message;
  };
  const Case cases[] = {
      {"another algorithm's bundle", foreign, "Haplotyper: Incompatible model file " + foreign},
      {"no such file", r.dir.file("absent.model"), "Haplotyper: Failed to load from model file " + r.dir.file("absent.model")},
      {"not sealed", plainText, "Haplotyper: Failed to load from model file " + plainText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult t = r.run({"Haplotyper", "--model", c.model, r.dir.file("out.vcf.gz")});
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find(c.message), std::string::npos) << t.err;
  }
}
