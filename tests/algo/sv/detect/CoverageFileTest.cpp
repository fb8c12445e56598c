// CoverageFileTest.cpp: coverage files: window means against samtools depth of the SV fixture's
// tumor reads, the boundary cases of the layout, and the two failures.
#include "algo/sv/detect/CoverageFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace sv {
namespace {

// `values` as a coverage file of stem and contig.
void writeBpu(const std::string& stem, const std::string& contig, const std::vector<std::int32_t>& values) {
  std::string bytes(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int k = 0; k < 4; ++k) bytes[4 * i + std::size_t(k)] = char((std::uint32_t(values[i]) >> (8 * k)) & 0xFF);
  writeFile(stem + "_" + contig + ".bpu", bytes);
}

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(CoverageFileTest, MeansEqualSamtoolsDepth) {
  TempDir dir("svcov");
  const std::string fixture = KESTROVA_SV_FIXTURE;
  const std::string stem = dir.file("tumor");
  commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                "/algo/sv/make_bpu.py " + fixture + "/tumor.bam chrB " + stem);
  std::vector<long> depth;
  std::stringstream in(commandOutput("samtools depth -a -r chrB " + fixture + "/tumor.bam"));
  for (std::string name; in >> name;) {
    long pos = 0, d = 0;
    in >> pos >> d;
    depth.push_back(d);
  }
  ASSERT_EQ(depth.size(), 150000u);
  CoverageHandles handles;
  std::mt19937 rng(43);
  for (int round = 0; round < 100; ++round) {
    const long a = 1 + long(rng() % 149000);
    const long b = a + 1 + long(rng() % 1000);
    double sum = 0;
    for (long p = a; p < b; ++p) sum += double(depth[std::size_t(p - 1)]);
    SCOPED_TRACE(std::to_string(a) + "-" + std::to_string(b));
    EXPECT_NEAR(meanCoverage(handles, stem, a, b, "chrB"), sum / double(b - a), 1e-3);
  }
  EXPECT_EQ(handles.size(), 1u);
}

TEST(CoverageFileTest, LayoutCases) {
  TempDir dir("svcov");
  const std::string stem = dir.file("s");
  std::vector<std::int32_t> values(1000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::int32_t(i + 1);  // position p holds p
  writeBpu(stem, "chr1", values);
  CoverageHandles handles;
  EXPECT_FLOAT_EQ(meanCoverage(handles, stem, 995, 1005, "chr1"), (995 + 996 + 997 + 998 + 999) / 10.0f);
  EXPECT_FLOAT_EQ(meanCoverage(handles, stem, 10, 12, "chr1"), 10.5f);
  EXPECT_EQ(meanCoverage(handles, stem, 20, 20, "chr1"), 0.0f);
  EXPECT_EQ(meanCoverage(handles, stem, 30, 20, "chr1"), 0.0f);
  // Position 0 is in no file: the window is answered from position 1 on.
  EXPECT_FLOAT_EQ(meanCoverage(handles, stem, 0, 4, "chr1"), (1 + 2 + 3) / 4.0f);

  // A missing file gives 0.0 and is not looked for again.
  EXPECT_EQ(meanCoverage(handles, stem, 1, 10, "chr2"), 0.0f);
  writeBpu(stem, "chr2", values);
  EXPECT_EQ(meanCoverage(handles, stem, 1, 10, "chr2"), 0.0f);
  EXPECT_EQ(handles.size(), 2u);

  std::vector<CoverageHandles> tables;
  const std::vector<std::string> stems = {stem, dir.file("absent")};
  EXPECT_EQ(sampleCoverage(tables, stems, 10, 20, "chr1", "chr2"), (std::vector<float>{-1.0f, -1.0f}));
  EXPECT_EQ(sampleCoverage(tables, stems, 20, 10, "chr1", "="), (std::vector<float>{14.5f, 0.0f}));
  // [80, 180): the mean of 80..179.
  EXPECT_EQ(windowCoverage(tables, stems, 130, "chr1"), (std::vector<float>{129.5f, 0.0f}));
  EXPECT_EQ(windowCoverage(tables, stems, 30, "chr1"), (std::vector<float>{(79 * 80 / 2) / 80.0f, 0.0f}));
  EXPECT_TRUE(sampleCoverage(tables, {}, 1, 5, "chr1", "chr1").empty());
}

TEST(CoverageFileTest, TruncatedAndUnopenableFilesFail) {
  TempDir dir("svcov");
  const std::string stem = dir.file("s");
  writeBpu(stem, "chr1", std::vector<std::int32_t>(100, 7));
  CoverageHandles handles;
  EXPECT_FLOAT_EQ(meanCoverage(handles, stem, 1, 50, "chr1"), 7.0f);
  std::filesystem::resize_file(stem + "_chr1.bpu", 40);  // cut after the length was taken
  EXPECT_EQ(errorOf([&] { meanCoverage(handles, stem, 5, 50, "chr1"); }),
            "Error: Failed to read coverage file " + stem +
                "_chr1.bpu, corrupted/truncated file at offset 40\n");

  std::filesystem::create_directory(stem + "_chr3.bpu");
  EXPECT_EQ(errorOf([&] { meanCoverage(handles, stem, 5, 50, "chr3"); }),
            "Error: Failed to process coverage file " + stem + "_chr3.bpu: Is a directory\n");
}

// A file that is no whole number of counts, holds more counts than its contig
// has bases, or a negative count is refused naming it; each was read on at
// exit 0, the counts shifted, wrapped or past the contig.
TEST(CoverageFileTest, DamagedFilesAreRefused) {
  TempDir dir("svcov");
  const std::string stem = dir.file("s");
  const ContigLengths contigs = {{"chr1", 100}, {"chr2", 100}, {"chr3", 100}};
  std::vector<std::int32_t> values(100, 7);
  writeBpu(stem, "chr1", values);
  writeFile(stem + "_chr1.bpu", readFile(stem + "_chr1.bpu") + "\x01");
  values.push_back(7);
  writeBpu(stem, "chr2", values);
  values.pop_back();
  values[41] = -3;
  writeBpu(stem, "chr3", values);
  struct Case { const char* contig; std::string message; };
  const Case cases[] = {
      {"chr1",
       "Failed to read coverage file " + stem + "_chr1.bpu: its 401 bytes are no whole number of 4-byte counts"},
      {"chr2",
       "Failed to read coverage file " + stem + "_chr2.bpu: it holds 101 counts, more than the 100 bases of chr2"},
      {"chr3", "Failed to read coverage file " + stem + "_chr3.bpu: the count of position 42 is negative (-3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contig);
    CoverageHandles handles;
    handles.setContigs(&contigs);
    EXPECT_EQ(errorOf([&] { meanCoverage(handles, stem, 1, 60, c.contig); }), c.message);
  }
  // Counts before the negative one read as ever.
  CoverageHandles handles;
  EXPECT_FLOAT_EQ(meanCoverage(handles, stem, 1, 42, "chr3"), 7.0f);
}

}  // namespace
}  // namespace sv
