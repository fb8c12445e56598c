// LinearIndexTest.cpp: .idx files: the byte layout against hand-checked golden
// files, loading (also of files written by htsjdk), header checks, corrupt
// files, and the choice of record form by VCF_INDEX_TYPE.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/files/RunFiles.h"
#include "readdata/index/IndexTestUtil.h"
#include "readdata/index/IntervalTreeChrIndex.h"
#include "readdata/index/LinearChrIndex.h"
#include "readdata/index/LinearIndex.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"

namespace fs = std::filesystem;

static const std::string kGoldenDir = std::string(KESTROVA_TEST_DATA) + "/readdata/index/idx/";

static void setMtime(const std::string& path, time_t seconds) {
  struct utimbuf t = {seconds, seconds};
  ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
}

// Indexes a plain VCF or BED text file as a writer would, with byte offsets.
static void indexTextFile(GenomeIndex& index, const std::string& path, bool bed = false) {
  std::ifstream in(path, std::ios::binary);
  indextest::IndexFeeder feeder(index);
  std::string line;
  std::int64_t offset = 0;
  while (std::getline(in, line)) {
    std::int64_t next = offset + std::int64_t(line.size()) + 1;
    indextest::Feature f;
    if (indextest::parseFeature(line, bed, f))
      feeder.record(f.contig, f.start, f.end, offset, next);
    offset = next;
  }
  feeder.finish();
}

// Builds the golden index in a fresh directory, saved under the relative
// name the golden files hold; returns the bytes written.
static std::string buildGolden(const GenomeIndex::Param& param) {
  TempDir dir;
  fs::copy_file(kGoldenDir + "golden.vcf", dir.file("golden.vcf"));
  setMtime(dir.file("golden.vcf"), 1500000000);
  std::string cwd = fs::current_path();
  fs::current_path(dir.path());
  LinearIndex index(param);
  index.setContigs({{"chr1", 0, 50000}, {"chr2", 0, 60000}, {"chr3", 0, 1000}});
  indexTextFile(index, "golden.vcf");
  bool saved = index.save("golden.vcf");
  fs::current_path(cwd);
  EXPECT_TRUE(saved);
  return readFile(dir.file("golden.vcf.idx"));
}

// The lines of `contig` overlapping [start, end), read through the index
// (empty set when the index has nothing there).
static std::set<std::string> queryLines(GenomeIndex& index, const std::string& dataPath,
                                        const std::string& contig, std::uint32_t start,
                                        std::uint32_t end, bool bed = false) {
  std::set<std::string> lines;
  GenomeIndex::ContigIndex* ci = index.getContigIndex(contig);
  if (!ci) return lines;
  std::vector<GenomeIndex::Chunk> chunks;
  if (ci->query(start, end, chunks)) {
    std::ifstream in(dataPath, std::ios::binary);
    for (const auto& [begin, stop] : chunks) {
      in.clear();
      in.seekg(begin);
      std::string line;
      while (in.tellg() < stop && std::getline(in, line)) {
        indextest::Feature f;
        if (indextest::parseFeature(line, bed, f) && f.contig == contig && f.start < end &&
            start < f.end)
          lines.insert(line);
      }
    }
  }
  index.releaseContigIndex(ci);
  return lines;
}

static std::set<std::string> scanLines(const std::string& dataPath, const std::string& contig,
                                       std::uint32_t start, std::uint32_t end, bool bed = false) {
  std::set<std::string> lines;
  std::ifstream in(dataPath, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    indextest::Feature f;
    if (indextest::parseFeature(line, bed, f) && f.contig == contig && f.start < end &&
        start < f.end)
      lines.insert(line);
  }
  return lines;
}

TEST(LinearIndexTest, WritesTheGoldenLayout) {
  EXPECT_SAME_TEXT(buildGolden(GenomeIndex::Param{}), readFile(kGoldenDir + "linear.idx"));
  GenomeIndex::Param full;
  full.fullIndex = true;
  EXPECT_SAME_TEXT(buildGolden(full), readFile(kGoldenDir + "linear_full.idx"));
}

TEST(LinearIndexTest, WritesTheGoldenIntervalTreeLayout) {
  // The record form is fixed per process by the first index built, so the
  // interval-tree form is built in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VCF_INDEX_TYPE", "2", 1);
        bool same =
            buildGolden(GenomeIndex::Param{}) == readFile(kGoldenDir + "tree.idx");
        std::fprintf(stderr, same ? "same\n" : "different\n");
        std::_Exit(same ? 0 : 1);
      },
      testing::ExitedWithCode(0), "same");
}

TEST(LinearIndexTest, IndexTypeComesFromTheEnvironmentOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;  // null: unset
    int type;
  };
  const Case cases[] = {{nullptr, 1}, {"", 1}, {"0", 1}, {"3", 1}, {"1", 1}, {"2", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    EXPECT_EXIT(
        {
          if (c.value)
            setenv("VCF_INDEX_TYPE", c.value, 1);
          else
            unsetenv("VCF_INDEX_TYPE");
          LinearIndex first(GenomeIndex::Param{});
          setenv("VCF_INDEX_TYPE", c.type == 2 ? "1" : "2", 1);  // too late to matter
          LinearIndex second(GenomeIndex::Param{});
          auto chr = second.newContigIndex("chr1");
          bool tree = dynamic_cast<IntervalTreeChrIndex*>(chr.get()) != nullptr;
          bool ok = first.header().indexType == c.type && second.header().indexType == c.type &&
                    tree == (c.type == 2);
          std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(LinearIndexTest, LoadsTheGoldenFilesBack) {
  for (const char* name : {"linear.idx", "linear_full.idx", "tree.idx"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::string data = dir.file("golden.vcf");
    fs::copy_file(kGoldenDir + "golden.vcf", data);
    fs::copy_file(kGoldenDir + name, data + ".idx");
    setMtime(data, 1500000000);
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(index.load(data));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(index.header().indexType, name[0] == 't' ? 2 : 1);
    EXPECT_EQ(index.header().fileName, "golden.vcf");
    EXPECT_EQ(index.header().fileSize, 154);
    ASSERT_EQ(index.contigs().size(), 3u);  // the dictionary's order, chr3 without records
    EXPECT_STREQ(index.contigs()[2].name, "chr3");
    EXPECT_EQ(index.getContigIndex("chr3"), nullptr);
    // Tree files count intervals, not records.
    EXPECT_EQ(index.featureCount(), name[0] == 't' ? 2u : 4u);
    EXPECT_EQ(index.getContigIndex("chr1")->startOffset(), 60);
    EXPECT_EQ(index.getContigIndex("chr1")->endOffset(), 130);
    for (auto [contig, start, end] : {std::tuple{"chr1", 0u, 50000u},
                                      {"chr1", 100u, 101u},
                                      {"chr1", 16103u, 16104u},
                                      {"chr1", 16104u, 16199u},
                                      {"chr2", 41000u, 41001u},
                                      {"chr2", 0u, 40999u}}) {
      SCOPED_TRACE(std::string(contig) + ":" + std::to_string(start));
      EXPECT_EQ(queryLines(index, data, contig, start, end), scanLines(data, contig, start, end));
    }
  }
}

// Files written by htsjdk (linear and interval-tree forms) load and answer
// every query like a scan of the data.
TEST(LinearIndexTest, ReadsIndexesWrittenByHtsjdk) {
  NEED_SHARED_TESTDATA();
  const std::string base = sharedTestData(
      "gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/");
  const char* files[] = {
      "varianteval/VariantEval/CEU.trio.callsForVE.vcf",
      "varianteval/VariantEval/"
      "NA12878.hg19.HiSeq.WGS.cleaned.ug.snpfiltered.indelfiltered.optimized.cut.subset.vcf",
      "GenotypeGVCFs/combine.single.sample.pipeline.1.vcf",
      "GenotypeGVCFs/ad-bug-input.vcf",  // interval trees
      "GenotypeGVCFs/combined.MT.g.vcf",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    std::string data = base + file;
    ASSERT_TRUE(fs::exists(data + ".idx"));
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    bool loaded = index.load(data);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << err;
    // Copies are newer than their indexes; anything else is unexpected.
    if (!err.empty()) {
      EXPECT_EQ(err, "Warning: outdated index file " + data + ".idx\n");
    }
    ASSERT_GT(index.featureCount(), 0u);
    for (const Contig& c : index.contigs()) {
      GenomeIndex::ContigIndex* ci = index.getContigIndex(c.name);
      if (!ci) continue;
      std::set<std::string> all = scanLines(data, c.name, 0, 1u << 31);
      if (all.empty()) continue;
      // Windows around the first, middle and last records and beyond.
      std::vector<std::uint32_t> starts;
      for (const std::string& line : all) {
        indextest::Feature f;
        indextest::parseFeature(line, false, f);
        starts.push_back(f.start);
      }
      std::sort(starts.begin(), starts.end());
      for (std::uint32_t s : {starts.front(), starts[starts.size() / 2], starts.back()}) {
        for (std::uint32_t width : {1u, 500u, 100000u}) {
          std::uint32_t from = s > width ? s - width / 2 : 0;
          EXPECT_EQ(queryLines(index, data, c.name, from, from + width),
                    scanLines(data, c.name, from, from + width))
              << c.name << ":" << from << "+" << width;
        }
      }
      EXPECT_EQ(queryLines(index, data, c.name, 0, 1u << 31), all);
    }
  }
}

TEST(LinearIndexTest, HeaderChecksAgainstTheDataFile) {
  TempDir dir;
  std::string data = dir.file("golden.vcf");
  fs::copy_file(kGoldenDir + "golden.vcf", data);
  std::string idx = readFile(kGoldenDir + "linear.idx");
  writeFile(data + ".idx", idx);

  setMtime(data, 1500000001);  // changed after the index was written
  {
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(index.load(data));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: outdated index file " + data + ".idx\n");
  }
  writeFile(
      data, readFile(kGoldenDir + "golden.vcf") + "chr2\t50000\t.\tA\tG\t.\t.\t.\n");
  setMtime(data, 1500000000);
  {
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.load(data));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "File size mismatch in index header " + data + ".idx\n");
  }
  // A size of 4294967295 means unknown: no check of it, but the record after
  // chr2's data shows an index of an earlier version (it was read as none).
  std::int64_t unknown = LinearIndex::kUnknown;
  std::memcpy(idx.data() + 23, &unknown, 8);
  writeFile(data + ".idx", idx);
  {
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.load(data));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to load indices from index file " + data +
                  ".idx: contig chr2: the record at the end of its data (offset 154) is of contig chr2 too: the index "
                  "lost an offset, or was made for another file or an earlier version of it; index it again\n");
  }
  writeFile(data, readFile(kGoldenDir + "golden.vcf"));
  {
    LinearIndex index(GenomeIndex::Param{});
    EXPECT_TRUE(index.load(data));
  }
}

TEST(LinearIndexTest, OldVersionDictionaryBecomesProperties) {
  TempDir dir;
  std::string data = dir.file("old.vcf");
  writeFile(data, "chr1\t5\t.\tA\tG\t.\t.\t.\n");
  std::string idx;
  auto i32 = [&](std::int32_t v) { idx.append(reinterpret_cast<const char*>(&v), 4); };
  auto i64 = [&](std::int64_t v) { idx.append(reinterpret_cast<const char*>(&v), 8); };
  auto str = [&](const char* s) { idx.append(s, std::strlen(s) + 1); };
  i32(LinearIndex::kMagic), i32(1), i32(1), str("old.vcf"), i64(LinearIndex::kUnknown),
      i64(LinearIndex::kUnknown), str(""), i32(0x8000);
  i32(1), str("chr1"), i32(1000);  // the old dictionary
  i32(1), str("chr1"), i32(8000), i32(1), i32(1), i32(0), i32(1), i64(0), i64(19);  // the data: 19 bytes
  writeFile(data + ".idx", idx);
  LinearIndex index(GenomeIndex::Param{});
  ASSERT_TRUE(index.load(data));
  EXPECT_EQ(index.header().version, 3);
  EXPECT_EQ(index.header().flags, 0);
  using Props = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(index.header().properties, (Props{{"DICT:chr1", "1000"}}));
  ASSERT_EQ(index.contigs().size(), 1u);
  EXPECT_EQ(queryLines(index, data, "chr1", 0, 10), scanLines(data, "chr1", 0, 10));
}

// Damaged files fail the load with one line naming the file; nothing is
// half-loaded and nothing asserts.
TEST(LinearIndexTest, RejectsDamagedFiles) {
  const std::string linear = readFile(kGoldenDir + "linear.idx");
  const std::string tree = readFile(kGoldenDir + "tree.idx");
  auto patch = [](std::string bytes, std::size_t at, std::int32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
    return bytes;
  };
  // Layout: header 95 bytes, record count at 95, chr1 record at 99 (bin
  // width at 104, bin count at 108; interval count at 104), chr2 name at 140.
  std::string duplicate = linear;
  duplicate.replace(143, 1, "1");
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // %s: the index path
  };
  const Case cases[] = {
      {"magic only in part", linear.substr(0, 2),
       "Failed to load header from index file %s: file truncated"},
      {"cut in the header", linear.substr(0, 40),
       "Failed to load header from index file %s: file truncated"},
      {"cut in a record", linear.substr(0, 170),
       "Failed to load indices from index file %s: file truncated"},
      {"no record count", linear.substr(0, 95),
       "Failed to load indices from index file %s: file truncated"},
      {"wrong magic", patch(linear, 0, 0x12345678), "File %s is not an index file"},
      {"unknown type", patch(linear, 4, 3), "File %s is not an index file"},
      {"negative property count", patch(linear, 44, -1),
       "Failed to load header from index file %s: negative property count"},
      {"negative record count", patch(linear, 95, -2),
       "Failed to load indices from index file %s: negative contig count"},
      {"negative bin count", patch(linear, 108, -1),
       "Failed to load indices from index file %s: negative bin count for contig chr1"},
      {"zero bin width", patch(linear, 104, 0),
       "Failed to load indices from index file %s: bin width 0 for contig chr1"},
      {"contig twice", duplicate,
       "Failed to load indices from index file %s: contig chr1 listed twice"},
      {"negative interval count", patch(tree, 104, -5),
       "Failed to load indices from index file %s: negative interval count for contig chr1"},
      {"huge interval count", patch(tree, 104, 0x7fffffff),
       "Failed to load indices from index file %s: file truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string data = dir.file("golden.vcf");
    fs::copy_file(kGoldenDir + "golden.vcf", data);
    setMtime(data, 1500000000);
    writeFile(data + ".idx", c.bytes);
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.load(data));
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, data + ".idx");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + "\n");
  }
  LinearIndex missing(GenomeIndex::Param{});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(missing.load("/nonexistent/x.vcf"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open index file /nonexistent/x.vcf.idx: No such file or directory\n");
}

// Values the format or the data file cannot hold are refused at load with
// one line naming the file, the contig and the value: an offset that goes
// back (a contig whose end lay below its start lost its sites at exit 0),
// lies outside the data or inside a line of it, an offset lost at a contig's
// start or end (the data show its records on the other side), a dictionary
// length that is no number, a flag the
// format lacks, a record of a contig the dictionary does not list, a name
// with a control byte, negative lengths and counts, and bytes after the last
// record.
TEST(LinearIndexTest, RejectsValuesTheFileCannotHold) {
  const std::string linear = readFile(kGoldenDir + "linear.idx");
  const std::string tree = readFile(kGoldenDir + "tree.idx");
  auto patch32 = [](std::string bytes, std::size_t at, std::int32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
    return bytes;
  };
  auto patch64 = [](std::string bytes, std::size_t at, std::int64_t v) {
    std::memcpy(bytes.data() + at, &v, 8);
    return bytes;
  };
  auto text = [](std::string bytes, std::size_t at, const char* t) {
    bytes.replace(at, std::strlen(t), t);
    return bytes;
  };
  // chr1's record without one of its two offsets, its bin count one less.
  auto lost = [&](std::size_t at) { return patch32(std::string(linear).erase(at, 8), 108, 0); };
  // linear.idx: file size at 23, flags at 40, "DICT:chr1" value at 58; chr1
  // record at 99 (name byte "1" at 102, longest feature at 112, feature
  // count at 120, offsets at 124 and 132); the data are 154 bytes. tree.idx:
  // chr1's one interval at 108 (start, end, position at 116, size at 124).
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // %s: the index path
  };
  const Case cases[] = {
      {"end below the start", patch64(linear, 132, 50),
       "Failed to load indices from index file %s: contig chr1: the end of its data (50) lies before the offset of "
       "bin 0 (60)"},
      {"end inside a line", patch64(linear, 132, 100),
       "Failed to load indices from index file %s: contig chr1: the end of its data (100) lies inside a line of the "
       "data file"},
      {"interval ending inside a line", patch32(tree, 124, 50),
       "Failed to load indices from index file %s: contig chr1: the end of an interval (110) lies inside a line of "
       "the data file"},
      {"offset past the data", patch64(linear, 132, 155),
       "Failed to load indices from index file %s: contig chr1: the end of its data (155) lies past the end of the "
       "data file (154): the data file is cut, or the index was made for another file or an earlier version of it; "
       "index it again"},
      // An offset lost (the count says so): the data show chr1's records on
      // either side, which the reads lost at exit 0.
      {"first offset lost", lost(124),
       "Failed to load indices from index file %s: contig chr1: the record at offset 107, before the start of its "
       "data (130), is of contig chr1 too: the index lost an offset, or was made for another file or an earlier "
       "version of it; index it again"},
      {"last offset lost", lost(132),
       "Failed to load indices from index file %s: contig chr1: the record at the end of its data (offset 60) is of "
       "contig chr1 too: the index lost an offset, or was made for another file or an earlier version of it; index "
       "it again"},
      {"negative offset", patch64(linear, 124, -1),
       "Failed to load indices from index file %s: contig chr1: the offset of bin 0 (-1) lies below 0"},
      {"dictionary length no number", text(linear, 58, "5x000"),
       "Failed to load header from index file %s: property \"DICT:chr1\": contig length \"5x000\" is not a whole "
       "number"},
      {"dictionary length negative", text(linear, 58, "-5000"),
       "Failed to load header from index file %s: property \"DICT:chr1\": contig length -5000 is out of range (from "
       "0 to 4294967295)"},
      {"unknown flag", patch32(linear, 40, 4),
       "Failed to load header from index file %s: flags 0x4 where a version 3 file has none"},
      {"negative file size", patch64(linear, 23, -2),
       "Failed to load header from index file %s: file size -2 is negative"},
      {"record named after another contig of the dictionary", text(linear, 102, "3"),
       "Failed to load indices from index file %s: contig chr3: its first record, at offset 60, is of contig "
       "\"chr1\""},
      {"record of a contig not in the dictionary", text(linear, 102, "X"),
       "Failed to load indices from index file %s: contig chrX has a record but is not in the contig dictionary"},
      {"control byte in a name", text(linear, 101, "\x01"),
       "Failed to load indices from index file %s: the contig name \"ch\\x011\" holds a control byte"},
      {"negative longest feature", patch32(linear, 112, -1),
       "Failed to load indices from index file %s: contig chr1: longest feature -1 is negative"},
      {"negative feature count", patch32(linear, 120, -3),
       "Failed to load indices from index file %s: contig chr1: feature count -3 is negative"},
      {"bins past 2^32 positions", patch32(linear, 108, 20000),
       "Failed to load indices from index file %s: contig chr1: 20000 bins of 376000 positions reach past 2^32"},
      {"bytes after the last record", linear + std::string(1, '\0'),
       "Failed to load indices from index file %s: bytes after the last contig record"},
      {"interval start 0", patch32(tree, 108, 0),
       "Failed to load indices from index file %s: contig chr1, interval 0: positions 0 to 16200"},
      {"interval ends before it starts", patch32(tree, 112, 5),
       "Failed to load indices from index file %s: contig chr1, interval 0: positions 101 to 5"},
      {"interval of negative size", patch32(tree, 124, -70),
       "Failed to load indices from index file %s: contig chr1, interval 0: data of -70 bytes at offset 60"},
      {"interval past the data", patch64(tree, 116, 100),
       "Failed to load indices from index file %s: contig chr1, interval 0: data of 70 bytes at offset 100 reach "
       "past the end of the data file (154): the data file is cut, or the index was made for another file or an "
       "earlier version of it; index it again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string data = dir.file("golden.vcf");
    fs::copy_file(kGoldenDir + "golden.vcf", data);
    setMtime(data, 1500000000);
    writeFile(data + ".idx", c.bytes);
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.load(data));
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, data + ".idx");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + "\n");
  }
}

TEST(LinearIndexTest, FailedSaveLeavesNoIndex) {
  TempDir dir;
  LinearIndex index(GenomeIndex::Param{});
  index.setContigs({{"chr1", 0, 1000}});
  // The failure is the caller's to report, in one message.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.save(dir.file("missing/x.vcf")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(index.saveFailure(),
            "Failed to create index file " + dir.file("missing/x.vcf.idx") + ": No such file or directory");
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A run's index is written under a temporary name; when that fails (here
  // every write to /dev/full does, shown as the stream closes) only that goes:
  // the old output keeps its old index.
  const std::string data = dir.write("full.vcf", "old output");
  dir.write("full.vcf.idx", "old index");
  ASSERT_TRUE(runFiles().declareOutput({"Test", "output file", data, RunFiles::Index::kVariants}));
  const std::string staging = runFiles().nameOf(data + ".idx");
  ASSERT_NE(staging, data + ".idx");
  fs::remove(staging);
  fs::create_symlink("/dev/full", staging);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.save(data));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(index.saveFailure(), "Failed to close file " + data + ".idx: No space left on device");
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
  EXPECT_EQ(readFile(data + ".idx"), "old index");
  runFiles().reset();  // the run fails: nothing is replaced
  EXPECT_EQ(readFile(data + ".idx"), "old index");
}

TEST(LinearIndexTest, CoarseBinsAndClones) {
  GenomeIndex::Param coarse;
  coarse.coarse = true;
  LinearIndex index(coarse);
  auto chr = index.newContigIndex("chr1");
  EXPECT_EQ(dynamic_cast<LinearChrIndex&>(*chr).binWidth(), LinearIndex::kCoarseBinWidth);
  index.setContigs({{"chr1", 0, 1000}, {"chr2", 0, 2000}});
  auto copy = index.clone();
  auto* linear = dynamic_cast<LinearIndex*>(copy.get());
  ASSERT_NE(linear, nullptr);
  EXPECT_EQ(linear->binWidth(), LinearIndex::kCoarseBinWidth);
  EXPECT_EQ(linear->contigs().size(), 2u);
  EXPECT_EQ(linear->getContigIndex("chr1"), nullptr);
  EXPECT_FALSE(linear->param().coarse);

  // A clone of a loaded index takes the bin width of its first linear record,
  // so that shard indexes built from it merge with the loaded ones.
  TempDir dir;
  std::string data = dir.file("golden.vcf");
  fs::copy_file(kGoldenDir + "golden.vcf", data);
  fs::copy_file(kGoldenDir + "linear.idx", data + ".idx");
  setMtime(data, 1500000000);
  LinearIndex loaded(GenomeIndex::Param{});
  ASSERT_TRUE(loaded.load(data));
  auto loadedCopy = loaded.clone();
  EXPECT_EQ(dynamic_cast<LinearIndex&>(*loadedCopy).binWidth(), 376000);
  EXPECT_EQ(dynamic_cast<LinearIndex&>(*loadedCopy).header().properties,
            loaded.header().properties);
  EXPECT_EQ(loadedCopy->contigs().size(), 3u);
}
