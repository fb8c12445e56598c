// HTTPIndexNamesTest.cpp: the files beside a remote object, as readers look
// them up: a presigned URL's index is asked for with its suffix before the
// query (x.bam.bai?sig=..), for BAM, block-gzipped VCF and FASTA inputs, and a
// remote reference's .fai is looked up on its server, never on the local disk.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/BamIndex.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "testutil/RemoteServers.h"

namespace {

const std::string kData = KESTROVA_TEST_DATA;
// What a presigned URL carries; the stub serves by path and ignores it.
const std::string kQuery = "?X-Amz-Credential=AKID%2F20260101&X-Amz-Signature=0123abcd&X-Amz-Security-Token=tok";

// The paths the stub was asked for, in order.
std::vector<std::string> askedPaths(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& line : stubRequests(dir)) {
    std::size_t at = line.find(R"("path": ")") + 9;
    out.push_back(line.substr(at, line.find('"', at) - at));
  }
  return out;
}

bool asked(const TempDir& dir, const std::string& path) {
  for (const std::string& p : askedPaths(dir))
    if (p == path) return true;
  return false;
}

class HTTPIndexNamesTest : public testing::Test {
 protected:
  std::unique_ptr<LocalServer> serve(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string script = "{";
    for (const auto& [path, file] : files) script += (script.size() > 1 ? ", \"" : "\"") + path + R"(": {"file": ")" + file + "\"}";
    return startStub(dir, script + "}");
  }
  TempDir dir;
  ScopedEnv noProxy{"http_proxy", nullptr};
};

TEST_F(HTTPIndexNamesTest, PresignedUrlsFindTheirIndexesBeforeTheQuery) {
  const std::string bam = kData + "/readdata/bam/short.bam", vcf = kData + "/algo/metrics/vc/dbsnp.vcf.gz";
  auto stub = serve({{"/short.bam", bam}, {"/short.bam.bai", bam + ".bai"}, {"/dbsnp.vcf.gz", vcf},
                     {"/dbsnp.vcf.gz.tbi", vcf + ".tbi"}});
  testing::internal::CaptureStderr();
  BamIndex index(stub->url("/short.bam") + kQuery);
  EXPECT_NO_THROW(index.load(stub->url("/short.bam") + kQuery));
  EXPECT_TRUE(asked(dir, "/short.bam.bai" + kQuery)) << testing::PrintToString(askedPaths(dir));

  EXPECT_NO_THROW(VCFCache cache(stub->url("/dbsnp.vcf.gz") + kQuery));
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(asked(dir, "/dbsnp.vcf.gz.tbi" + kQuery)) << testing::PrintToString(askedPaths(dir));
  EXPECT_EQ(printed, "");
}

// A remote reference's index is on its server: found there, or missing with
// a message that says so (and sends nobody to index the URL).
TEST_F(HTTPIndexNamesTest, RemoteReferenceIndexIsLookedUpOnItsServer) {
  const std::string ref = kData + "/readdata/bam/ref.fa";
  auto stub = serve({{"/ref.fa", ref}, {"/ref.fa.fai", ref + ".fai"}, {"/bare.fa", ref}});
  FAHandle fasta(stub->url("/ref.fa") + kQuery);
  std::vector<Contig> contigs;
  fasta.getContigs(contigs);
  EXPECT_FALSE(contigs.empty());
  EXPECT_TRUE(asked(dir, "/ref.fa.fai" + kQuery)) << testing::PrintToString(askedPaths(dir));

  testing::internal::CaptureStderr();
  try {
    FAHandle bare(stub->url("/bare.fa"));
    ADD_FAILURE() << "opened without an index";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("(looked for " + stub->url("/bare.fa.fai") + " or " + stub->url("/bare.fai") +
                        " on its server): a remote reference needs its .fai index beside it"),
              std::string::npos)
        << what;
    EXPECT_EQ(what.find("samtools faidx"), std::string::npos) << what;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(asked(dir, "/bare.fa.fai"));
  EXPECT_TRUE(asked(dir, "/bare.fai"));
}

}  // namespace
