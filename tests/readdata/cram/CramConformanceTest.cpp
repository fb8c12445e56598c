// CramConformanceTest.cpp: the format's own conformance files decode to the
// records of their SAM files; damaged and unsupported files are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/cram/CramTestUtil.h"
#include "testutil/FileText.h"
#include "testutil/SharedTestData.h"

namespace {

const std::string kCramDir = "hts-specs/test/cram/";

std::string errorOf(const std::string& cram, const std::string& ref) {
  try {
    cramtest::decodeCram(cram, ref, false);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(CramConformanceTest, EveryPassedFileDecodesToItsSam) {
  NEED_SHARED_TESTDATA();
  const std::string dir = sharedTestData(kCramDir + "3.0/passed");
  const std::string ref = sharedTestData(kCramDir + "ce.fa");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string path = entry.path().string();
    if (entry.path().extension() != ".cram" || entry.path().filename().string().rfind("level-", 0) == 0) continue;
    SCOPED_TRACE(path);
    ++files;
    std::string sam = path.substr(0, path.size() - 5) + ".sam";
    // As samtools compares them: decode_md=0, lines sorted.
    try {
      EXPECT_EQ(cramtest::decodeCram(path, ref, false), cramtest::splitLines(readFile(sam)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(files, 62);
}

// Real reads at three codec choices, without an external reference: level 4
// holds lzma blocks of a 64 MiB dictionary, and the placed unmapped reads
// carry the writer's cF tag, which is not a tag of the read.
TEST(CramConformanceTest, LevelFilesDecodeLikeSamtools) {
  NEED_SHARED_TESTDATA();
  for (const char* level : {"level-1", "level-2", "level-4"}) {
    SCOPED_TRACE(level);
    const std::string cram = sharedTestData(kCramDir + "3.0/passed/" + level + ".cram");
    std::vector<std::string> expect =
        cramtest::splitLines(commandOutput("REF_PATH=: samtools view --no-PG '" + cram + "'"), false);
    ASSERT_EQ(expect.size(), 20000u);
    std::vector<std::string> got = cramtest::decodeCram(cram, "", true, false);
    ASSERT_EQ(got.size(), expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expect[i]) << "record " << i;
  }
}

TEST(CramConformanceTest, MissingEndOfFileContainerIsAnError) {
  NEED_SHARED_TESTDATA();
  std::string why = errorOf(sharedTestData(kCramDir + "3.0/failed/0000_empty_noeof.cram"), "");
  EXPECT_NE(why.find("end-of-file container is missing"), std::string::npos) << why;
}

TEST(CramConformanceTest, Cram31IsRefusedClearly) {
  NEED_SHARED_TESTDATA();
  std::string why = errorOf(sharedTestData(kCramDir + "3.1/passed/level-1.cram"), "");
  EXPECT_NE(why.find("CRAM version 3.1 is not supported"), std::string::npos) << why;
}
