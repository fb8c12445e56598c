// CramConformanceTest.cpp: the format's own conformance files decode to the
// records of their SAM files; damaged and unsupported files are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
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

// Records as samtools prints them with its defaults (decode_md=1: MD and NM
// made from the reference where the record lacks them), sorted.
std::vector<std::string> samtoolsView(const std::string& cram, const std::string& ref) {
  return cramtest::splitLines(
      commandOutput("REF_PATH=: samtools view --no-PG -T '" + ref + "' '" + cram + "' 2>/dev/null"));
}

// Every record carries MD and NM at most once.
void expectSingleMdNm(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::size_t md = 0, nm = 0;
    for (std::size_t at = 0; (at = line.find("\tMD:Z:", at)) != std::string::npos; ++at) ++md;
    for (std::size_t at = 0; (at = line.find("\tNM:i:", at)) != std::string::npos; ++at) ++nm;
    EXPECT_LE(md, 1u) << line;
    EXPECT_LE(nm, 1u) << line;
  }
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

// With MD/NM made from the reference, as users compare with samtools:
// IUPAC and N read bases stored apart from substitutions (0503, 0600, 0601),
// reads running past the contig's end (1200; c1#bounds of the second
// writer), records that store MD/NM themselves (0707, 0708, md#1). The
// second writer's files cover CRAM 2.1.
TEST(CramConformanceTest, PeerFilesDecodeLikeSamtoolsWithMdAndNm) {
  NEED_SHARED_TESTDATA();
  // The conformance files where MD/NM take some thought (the others were
  // checked by hand), and every CRAM 2.1 file of the second writer.
  std::vector<std::pair<std::string, std::string>> files;  // cram, reference
  for (const char* name : {"0500_mapped", "0503_mapped", "0600_mapped", "0601_mapped", "0707_tag", "0708_tag",
                           "1003_qual", "1006_seq", "1200_overflow"})
    files.emplace_back(sharedTestData(kCramDir + "3.0/passed/" + name + ".cram"), sharedTestData(kCramDir + "ce.fa"));
  const std::string htsjdk = sharedTestData("htsjdk/src/test/resources/htsjdk/samtools/cram/");
  for (const auto& entry : std::filesystem::directory_iterator(htsjdk)) {
    const std::string name = entry.path().filename().string();
    auto endsWith = [&](const std::string& suffix) {
      return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // Its 3.0 files repeat the 2.1 ones: those where MD/NM matter stand for them.
    bool picked3 = name == "c1#bounds.3.0.cram" || name == "md#1.3.0.cram" || name == "c1#noseq.3.0.cram" ||
                   name == "amb#amb.3.0.cram";
    if (!endsWith(".2.1.cram") && !picked3) continue;
    // The reference is named by the part before '#'.
    std::string stem = name.substr(0, name.find('#'));
    std::string ref = htsjdk + stem + ".fa";
    if (!std::filesystem::exists(ref)) ref = sharedTestData("htslib/test/" + stem + ".fa");
    files.emplace_back(entry.path().string(), ref);
  }
  int withMd = 0;
  for (const auto& [cram, ref] : files) {
    SCOPED_TRACE(cram);
    try {
      std::vector<std::string> got = cramtest::decodeCram(cram, ref, true);
      EXPECT_EQ(got, samtoolsView(cram, ref));
      expectSingleMdNm(got);
      withMd += std::any_of(got.begin(), got.end(),
                            [](const std::string& l) { return l.find("\tMD:Z:") != std::string::npos; });
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(files.size(), 9u + 33u + 4u);
  EXPECT_GT(withMd, 25);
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

// htsjdk (Picard SamFormatConverter) stores a read without bases (SEQ "*",
// as aligners write secondary records) with length 0 and a feature for every
// base; htslib reads it as SEQ and QUAL "*" with the CIGAR the features
// spell. The file also holds supplementary, unmapped, clipped and gapped
// reads, N and IUPAC bases and reads without qualities
// (make_htsjdk_cram.sh). Compared record by record.
TEST(CramConformanceTest, HtsjdkReadsWithoutBasesDecodeLikeSamtools) {
  const std::string dir = std::string(KESTROVA_TEST_DATA) + "/readdata/cram/";
  const std::string cram = dir + "htsjdk.cram", ref = dir + "htsjdk.fa";
  std::vector<std::string> got = cramtest::decodeCram(cram, ref, true, false);
  std::vector<std::string> expect = cramtest::splitLines(
      commandOutput("REF_PATH=: samtools view --no-PG -T '" + ref + "' '" + cram + "' 2>/dev/null"), false);
  ASSERT_EQ(got.size(), expect.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expect[i]) << "record " << i;
  // The fixture keeps its point: secondary records without bases, each with
  // a CIGAR.
  int withoutBases = 0;
  for (const std::string& line : got) {
    std::vector<std::string> f = tabFields(line);
    ASSERT_GE(f.size(), 11u) << line;
    if ((std::stoi(f[1]) & 0x100) && f[9] == "*" && f[5] != "*") ++withoutBases;
  }
  EXPECT_GT(withoutBases, 10);
}
