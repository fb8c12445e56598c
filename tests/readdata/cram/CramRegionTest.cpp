// CramRegionTest.cpp: region queries through the .crai return what samtools
// returns for the same region; the index and the integers refuse damage.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/bam/BamTestUtil.h"
#include "readdata/cram/CraiIndex.h"
#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramTestUtil.h"
#include "readdata/cram/CramRef.h"
#include "testutil/FileText.h"
#include "testutil/SharedTestData.h"

namespace {

// The records of [start, end) of contig tid through the region cursor.
std::vector<std::string> queryRegion(const std::string& cram, const std::string& ref,
                                     std::vector<std::tuple<int, int, int>> regions, bool decodeMd = false) {
  FAHandle fa(ref);
  std::unique_ptr<BAMHandle> h = BAMHandle::open(cram, &fa, true);
  h->setOptions({{"decode_md", decodeMd ? "1" : "0"}});
  h->readHeader();
  auto* in = static_cast<CRAMImpl*>(h.get());
  std::vector<std::string> all;
  std::unique_ptr<BAMHandle::FetchState> fs = h->newFetchState();
  for (auto [tid, start, end] : regions) {
    fs->query(tid, start, end, -1);
    std::vector<bam1_t*> got;
    std::string sam = cramtest::samOf(*in, [&](bam1_t*& b) {
      if (!fs->current) return false;
      freeBamRecord(b);
      b = cloneBamRecord(fs->current);
      fs->advance();
      return true;
    });
    for (const std::string& line : cramtest::splitLines(sam)) all.push_back(line);
  }
  fs.reset();
  h.reset();
  BAMHandle::releaseReference(&fa);
  return all;
}

}  // namespace

TEST(CramRegionTest, CraiQueriesMatchSamtools) {
  NEED_SHARED_TESTDATA();
  const std::string dir = sharedTestData("hts-specs/test/cram/");
  const std::string ref = dir + "ce.fa";
  struct Case {
    const char* file;
    int tid, start, end;
    const char* region;
  };
  const Case cases[] = {
      {"1406_index_long", 0, 100, 2000, "CHROMOSOME_I:101-2000"},
      {"1406_index_long", 0, 900000, 1009800, "CHROMOSOME_I:900001-1009800"},
      {"1405_index_multisliceref", 1, 0, 5000, "CHROMOSOME_II:1-5000"},
      {"1403_index_multiref", 2, 0, 100000, "CHROMOSOME_III:1-100000"},
      {"1400_index_simple", 0, 1000, 1100, "CHROMOSOME_I:1001-1100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.region);
    std::string cram = dir + "3.0/passed/" + c.file + ".cram";
    std::vector<std::string> expect = cramtest::splitLines(commandOutput(
        "REF_PATH=: samtools view --no-PG --input-fmt-option decode_md=0 -T '" + ref + "' '" + cram + "' " + c.region));
    EXPECT_EQ(queryRegion(cram, ref, {{c.tid, c.start, c.end}}), expect);
  }
}

// Random regions, in random order through one cursor, over a file whose
// contigs span several containers of two slices each.
TEST(CramRegionTest, RandomRegionsMatchSamtools) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/";
  const std::string cram = data + "cram/short.cram", ref = data + "bam/ref.fa";
  const char* const names[] = {"chr1", "chr2", "chr3", "chr4"};
  const int lengths[] = {60000, 40000, 25000, 5000};
  std::mt19937 rng(2024);
  std::vector<std::tuple<int, int, int>> regions;
  for (int k = 0; k < 24; ++k) {
    int tid = static_cast<int>(rng() % 4);
    int len = k % 3 == 0 ? 1 + static_cast<int>(rng() % 50) : 1 + static_cast<int>(rng() % 8000);
    int start = static_cast<int>(rng() % static_cast<unsigned>(lengths[tid]));
    regions.emplace_back(tid, start, std::min(start + len, lengths[tid]));
  }
  regions.emplace_back(0, 0, lengths[0]);       // a whole contig
  regions.emplace_back(2, 24990, lengths[2]);   // its last bases
  int records = 0;
  std::vector<std::string> got = queryRegion(cram, ref, regions, true);
  std::vector<std::string> expect;
  for (auto [tid, start, end] : regions) {
    std::string region = std::string(names[tid]) + ":" + std::to_string(start + 1) + "-" + std::to_string(end);
    std::vector<std::string> lines = cramtest::splitLines(
        commandOutput("REF_PATH=: samtools view --no-PG -T '" + ref + "' '" + cram + "' " + region));
    records += static_cast<int>(lines.size());
    expect.insert(expect.end(), lines.begin(), lines.end());
  }
  EXPECT_GT(records, 2500);
  EXPECT_EQ(got, expect);
}

TEST(CramRegionTest, MalformedCraiLineIsRejected) {
  TempDir dir("crai_test");
  std::string cram = dir.file("x.cram");
  dir.write("x.cram.crai", "0\t1\t100\t500\t200\t300\n0\t50\tbad\t500\t200\t300\n");
  CraiEntry* index = nullptr;
  int count = 0;
  const CraiBounds bounds{cram, 2, 26, -1};
  std::string why;
  EXPECT_EQ(crai_load(&index, &count, (cram + ".crai").c_str(), bounds, &why), -2);
  EXPECT_EQ(index, nullptr);
  dir.write("x.cram.crai", "0\t1\t100\t500\t200\t300\n0\t20\t10\t500\t200\t300\n1\t5\t10\t900\t40\t50\n");
  ASSERT_EQ(crai_load(&index, &count, (cram + ".crai").c_str(), bounds, &why), 0);
  EXPECT_EQ(count, 3);
  // The second line lies inside the first: it becomes its child.
  EXPECT_EQ(index[1].child_count, 1);
  EXPECT_EQ(index[1].e[0].child_count, 1);
  EXPECT_EQ(cram_index_query(index, count, 1, 1, nullptr)->container_offset, 900);
  EXPECT_EQ(cram_index_query(index, count, 2, 1, nullptr), nullptr);
  crai_free(index, count);
}

TEST(CramRegionTest, CutIntegersAndMisSizedBlocksAreErrors) {
  const uint8_t itf8[] = {0xE0, 0x01, 0x02};  // a 4-byte ITF8 cut after 3
  int32_t v;
  EXPECT_EQ(cram_itf8_get(itf8, itf8 + 3, &v), -1);
  EXPECT_EQ(cram_itf8_get(itf8, itf8 + 2, &v), -1);
  const uint8_t ltf8[] = {0xFF, 1, 2, 3};
  int64_t w;
  EXPECT_EQ(cram_ltf8_get(ltf8, ltf8 + 4, &w), -1);

  // A bzip2 block that decodes to fewer bytes than it declares.
  char plain[100];
  std::memset(plain, 'A', sizeof plain);
  char packed[400];
  unsigned int packedLen = sizeof packed;
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed, &packedLen, plain, sizeof plain, 1, 0, 30), BZ_OK);
  for (int32_t declared : {99, 101, 100}) {
    CramBlock b;
    b.method = BZIP2;
    b.comp_size = static_cast<int32_t>(packedLen);
    b.uncomp_size = declared;
    b.data = static_cast<uint8_t*>(std::malloc(packedLen));
    std::memcpy(b.data, packed, packedLen);
    EXPECT_EQ(cram_uncompress_block(&b), declared == 100 ? 0 : -1) << declared;
  }
}

// A .crai that lost lines leads past slices it no longer lists: a contig's
// first (its reads were lost at exit 0), the second of a container, a
// container, a whole contig, the reads without a contig. Each read starts
// after the indexed slice before the one the index answers, so every region,
// whole contigs and the reads without a contig included, reads what it reads
// with the whole index.
TEST(CramRegionTest, AnIndexThatLostLinesLosesNoRead) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/";
  const std::string cram = data + "cram/short.cram", ref = data + "bam/ref.fa";
  const std::vector<std::string> lines = cramtest::splitLines(commandOutput("gzip -dc '" + cram + ".crai'"), false);
  ASSERT_EQ(lines.size(), 22u);  // chr1 1-10, chr2 11-17, chr3 18-21, the unplaced 22; two slices a container
  const std::vector<std::tuple<int, int, int>> regions = {
      {0, 0, 60000}, {1, 0, 40000}, {2, 0, 25000}, {3, 0, 5000}, {-1, 0, 0},
      {0, 12000, 13000}, {1, 0, 200}, {1, 6400, 6500}, {2, 24000, 25000}};
  const std::vector<std::string> whole = queryRegion(cram, ref, regions);
  EXPECT_GT(whole.size(), 5000u);
  struct Case {
    const char* what;
    std::vector<int> lost;  // line numbers, from 1
  };
  const Case cases[] = {
      {"the file's first slice", {1}},
      {"the second slice of a container", {2}},
      {"a container", {3, 4}},
      {"a contig's first slice", {11}},
      {"a contig's first container", {11, 12}},
      {"every slice of a contig", {11, 12, 13, 14, 15, 16, 17}},
      {"a contig's last slice", {10}},
      {"the reads without a contig", {22}},
      {"the last slices", {21, 22}},
      {"every other slice", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("crai_lost");
    const std::string copy = dir.file("x.cram");
    std::filesystem::copy_file(cram, copy);
    std::string crai;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (std::find(c.lost.begin(), c.lost.end(), static_cast<int>(i) + 1) == c.lost.end()) crai += lines[i] + "\n";
    dir.write("x.cram.crai", crai);
    const std::vector<std::string> got = queryRegion(copy, ref, regions);
    EXPECT_EQ(got.size(), whole.size());
    EXPECT_TRUE(got == whole);  // (a failure would print thousands of reads)
  }
}

// A CRAM of containers of several references (multiref_htsjdk.cram: one of
// chr1, one of chr2 and chr3, one of chr3 and the reads without a contig,
// as Picard writes a small file) through each index that it can have: the
// .cram.bai Picard writes, the .crai samtools and htsjdk write. Each lost a
// line or a bin of one reference of a slice shared with others, which leaves
// no gap in the file: the reads of chr2 or chr3, or the reads without a
// contig, were lost (chr2 and chr3 read none through a .bai that lost its
// only bin). Every region reads what it reads with the whole index.
TEST(CramRegionTest, AnIndexOfSharedSlicesThatLostLinesOrBinsLosesNoRead) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/";
  const std::string cram = data + "cram/multiref_htsjdk.cram", ref = data + "bam/ref.fa";
  const std::vector<std::tuple<int, int, int>> regions = {
      {0, 0, 60000}, {1, 0, 40000}, {2, 0, 25000}, {3, 0, 5000}, {-1, 0, 0},
      {1, 30000, 40000}, {2, 0, 100}, {2, 17000, 25000}, {0, 45000, 60000}};
  TempDir dir("shared_lost");
  const std::string copy = dir.file("x.cram");
  std::filesystem::copy_file(cram, copy);
  commandOutput("samtools index '" + copy + "'");
  const std::vector<std::string> samtoolsCrai =
      cramtest::splitLines(commandOutput("gzip -dc '" + copy + ".crai'"), false);
  const std::vector<std::string> htsjdkCrai =
      cramtest::splitLines(commandOutput("gzip -dc '" + data + "cram/multiref_htsjdk.crai'"), false);
  // Line 1 is chr1's, 2 chr2's and 3 chr3's in the shared slice of the
  // second container, 4 chr3's and 5 the reads without a contig in the third.
  ASSERT_EQ(samtoolsCrai.size(), 5u);
  ASSERT_EQ(htsjdkCrai.size(), 5u);
  const std::vector<std::string> whole = queryRegion(copy, ref, regions);
  ASSERT_GT(whole.size(), 2100u);

  auto check = [&](const std::string& what) {
    SCOPED_TRACE(what);
    const std::vector<std::string> got = queryRegion(copy, ref, regions);
    EXPECT_EQ(got.size(), whole.size());
    EXPECT_TRUE(got == whole);  // (a failure would print thousands of reads)
  };
  for (const auto* lines : {&samtoolsCrai, &htsjdkCrai})
    for (const std::vector<int>& lost : std::vector<std::vector<int>>{{2}, {3}, {4}, {5}, {3, 4}, {2, 5}}) {
      std::string crai;
      for (std::size_t i = 0; i < lines->size(); ++i)
        if (std::find(lost.begin(), lost.end(), static_cast<int>(i) + 1) == lost.end()) crai += (*lines)[i] + "\n";
      dir.write("x.cram.crai", crai);
      check(std::string(lines == &samtoolsCrai ? "samtools" : "htsjdk") + " .crai without line " +
            std::to_string(lost[0]) + (lost.size() > 1 ? " and " + std::to_string(lost[1]) : ""));
    }
  std::filesystem::remove(dir.file("x.cram.crai"));
  // Picard's .cram.bai: chr1 bin 585, chr2 585, chr3 585 (the second
  // container) and 4682 (the third).
  for (auto [tid, bins] : std::vector<std::pair<int32_t, std::vector<uint32_t>>>{
           {1, {585}}, {2, {585}}, {2, {4682}}, {2, {585, 4682}}, {0, {585}}}) {
    std::filesystem::copy_file(cram + ".bai", copy + ".bai", std::filesystem::copy_options::overwrite_existing);
    bamtest::dropBins(copy, tid, bins);
    check(".cram.bai without bin " + std::to_string(bins[0]) + (bins.size() > 1 ? " and more" : "") +
          " of contig " + std::to_string(tid));
  }
}

// An index that names a container where none begins (chr1's last line moved
// a byte) cannot be trusted to tell which references the slice before a
// region holds: the region read is refused, naming the index, where it was
// read as if the line were right.
TEST(CramRegionTest, AnIndexNamingAContainerWhereNoneBeginsIsRefusedByName) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/";
  TempDir dir("crai_moved");
  const std::string copy = dir.file("x.cram");
  std::filesystem::copy_file(data + "cram/short.cram", copy);
  std::vector<std::string> lines =
      cramtest::splitLines(commandOutput("gzip -dc '" + data + "cram/short.cram.crai'"), false);
  ASSERT_EQ(lines[9], "0\t54892\t5023\t90707\t11331\t8276");
  lines[9] = "0\t54892\t5023\t90708\t11331\t8276";
  std::string crai;
  for (const std::string& line : lines) crai += line + "\n";
  dir.write("x.cram.crai", crai);
  try {
    queryRegion(copy, data + "bam/ref.fa", {{1, 0, 200}});
    FAIL() << "the region was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to read cram file " + copy + ": its index " + copy +
                                         ".crai names a container at byte 90708, where none can be read; index "
                                         "the CRAM again with: samtools index " +
                                         copy + "\n");
  }
}

namespace {

// `indexed` + ".bai" written again with each chunk of contig `tid` passed
// through `change`.
void changeChunks(const std::string& indexed, int32_t tid, const std::function<void(BamIndex::Chunk&)>& change) {
  BamIndex index(indexed);
  index.load(indexed);
  BamIndex::BinMap bins;
  for (const BamIndex::Bin bin : index.bins(tid)) {
    bins[bin.number].assign(bin.chunks.begin(), bin.chunks.end());
    if (bin.number != BamIndex::kPseudoBin)
      for (BamIndex::Chunk& c : bins[bin.number]) change(c);
  }
  const auto windows = index.linear(tid);
  index.setContig(tid, bins, std::vector<uint64_t>(windows.begin(), windows.end()));
  index.writeFile(indexed + ".bai");
}

}  // namespace

// An index whose slices for a region its containers' headers deny cannot be
// trusted for that region: the read is refused, naming the CRAM and the
// index, where it read none of the region's reads at exit 0 (a line of chr2's
// first slice listed for chr1: the read ended on chr2's container) or read
// on from a slice that is not there. short.cram's containers hold one contig
// each; its .crai line 9 is chr1's slice at offset 237 of the container at
// byte 90707, 10 the one at 11331, 11 to 17 chr2's, 18 chr3's first.
// multiref_htsjdk.cram's chr1 is the one slice of the container at 305.
TEST(CramRegionTest, AnIndexItsContainersDenyIsRefusedForARegionByName) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/";
  const std::string ref = data + "bam/ref.fa";
  TempDir dir("denied");
  const std::string shortCram = dir.file("short.cram"), shared = dir.file("shared.cram");
  std::filesystem::copy_file(data + "cram/short.cram", shortCram);
  std::filesystem::copy_file(data + "cram/multiref_htsjdk.cram", shared);
  const std::vector<std::string> lines =
      cramtest::splitLines(commandOutput("gzip -dc '" + data + "cram/short.cram.crai'"), false);
  ASSERT_EQ(lines[8], "0\t48969\t6013\t90707\t237\t11094");
  ASSERT_EQ(lines[9], "0\t54892\t5023\t90707\t11331\t8276");
  ASSERT_EQ(lines[10], "1\t11\t6504\t110341\t237\t11133");
  // `line` for line `at` (none when empty), the lines from `lost` on to
  // `lostEnd` dropped.
  auto craiWith = [&](std::size_t at, const std::string& line, std::size_t lost = 0, std::size_t lostEnd = 0) {
    std::vector<std::string> changed = lines;
    changed[at] = line;
    std::string crai;
    for (std::size_t i = 0; i < changed.size(); ++i)
      if (i < lost || i >= lostEnd) crai += changed[i] + "\n";
    dir.write("short.cram.crai", crai);
  };
  auto refusal = [&](const std::string& cram, std::tuple<int, int, int> region) {
    try {
      queryRegion(cram, ref, {region});
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("the region was read");
  };
  const std::string again = "; index the CRAM again with: samtools index ";
  const std::string shortBy = "Error: Failed to read cram file " + shortCram + ": its index " + shortCram + ".crai ";

  craiWith(9, "0\t54892\t5023\t90707\t11330\t8276");
  EXPECT_EQ(refusal(shortCram, {0, 58000, 58100}),
            shortBy + "names the slice at offset 11330 of the container at byte 90707, which has no slice there" +
                again + shortCram + "\n");
  craiWith(0, "1\t11\t6504\t657\t234\t11124");
  EXPECT_EQ(refusal(shortCram, {1, 0, 1000}),
            shortBy + "lists the slice at offset 234 of the container at byte 657 for contig chr2, but the "
                      "container holds contig chr1 alone" + again + shortCram + "\n");
  // Without chr2's lines (11 to 17), the read starts on the slice before
  // chr3's first listed one: listed for chr1, it is chr3's.
  ASSERT_EQ(lines[17], "2\t13\t5823\t183243\t234\t10946");
  craiWith(17, "0\t13\t5823\t183243\t234\t10946", 10, 17);
  EXPECT_EQ(refusal(shortCram, {1, 0, 1000}),
            shortBy + "lists the slice at offset 234 of the container at byte 183243 for contig chr1, but the "
                      "container holds contig chr3 alone" + again + shortCram + "\n");
  craiWith(8, "2\t48969\t6013\t90707\t237\t11094");
  EXPECT_EQ(refusal(shortCram, {0, 54900, 55000}),
            shortBy + "lists the slice at offset 11331 of the container at byte 90707 for contig chr1 after a slice "
                      "it lists for contig chr3: the index, or the file, is not in coordinate order" +
                again + shortCram + "\n");

  // Picard's .cram.bai naming a fourth slice of chr1's container of one.
  std::filesystem::copy_file(data + "cram/multiref_htsjdk.cram.bai", shared + ".bai");
  changeChunks(shared, 0, [](BamIndex::Chunk& c) { c = {c.first | 3, c.second | 4}; });
  EXPECT_EQ(refusal(shared, {0, 0, 1000}), "Error: Failed to read cram file " + shared + ": its index " + shared +
                                               ".bai names slice number 3 of the container at byte 305, which has "
                                               "no slice there" + again + shared + "\n");
}

// A CRAM's .bai with a chunk that ends before it begins would lead a region
// read past the slice it names: it is refused as it loads, by name.
TEST(CramRegionTest, ACramBaiChunkEndingBeforeItBeginsIsRefusedAsItLoads) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/";
  TempDir dir("backwards");
  const std::string shared = dir.file("shared.cram");
  std::filesystem::copy_file(data + "cram/multiref_htsjdk.cram", shared);
  std::filesystem::copy_file(data + "cram/multiref_htsjdk.cram.bai", shared + ".bai");
  changeChunks(shared, 1, [](BamIndex::Chunk& c) { c.second = c.first - 1; });
  try {
    queryRegion(shared, data + "bam/ref.fa", {{1, 0, 1000}});
    FAIL() << "the region was read";
  } catch (const std::runtime_error& e) {
    // chr2's one slice is the first of the container at byte 51804.
    EXPECT_EQ(std::string(e.what()), "Error: Failed to load index file " + shared +
                                         ".bai: bin 585 of reference 1 has a chunk that ends before it begins "
                                         "(3395026944, 3395026943); index the CRAM again\n");
  }
}

// Good indexes of a CRAM of containers of several references (Picard's
// multiref_htsjdk.cram: its .cram.bai, htsjdk's and samtools' .crai) are
// trusted: each region reads what samtools reads of it. A .cram.bai that lost
// every bin from a region on (htsjdk's of short.cram without chr1's bins 4684
// and 585, which hold its last 16 kb window) finds the region's reads from
// the window of its linear index.
TEST(CramRegionTest, GoodCramIndexesAndABaiThatLostARegionsBinsReadAsSamtools) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/";
  const std::string ref = data + "bam/ref.fa";
  TempDir dir("trusted");
  auto expectAsSamtools = [&](const std::string& cram, const std::string& samtoolsCram,
                              const std::vector<std::pair<std::tuple<int, int, int>, std::string>>& regions) {
    for (const auto& [region, name] : regions) {
      SCOPED_TRACE(cram + " " + name);
      const std::vector<std::string> want =
          cramtest::splitLines(commandOutput("samtools view --no-PG --input-fmt-option decode_md=0 -T '" + ref +
                                             "' '" + samtoolsCram + "' '" + name + "'"));
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(queryRegion(cram, ref, {region}), want);
    }
  };
  const std::string shared = dir.file("shared.cram"), oracle = dir.file("samtools/shared.cram");
  std::filesystem::create_directory(dir.file("samtools"));
  std::filesystem::copy_file(data + "cram/multiref_htsjdk.cram", shared);
  std::filesystem::copy_file(shared, oracle);
  commandOutput("samtools index '" + oracle + "'");
  const std::vector<std::pair<std::tuple<int, int, int>, std::string>> sharedRegions = {
      {{0, 40000, 41000}, "chr1:40001-41000"}, {{1, 0, 100000}, "chr2"},          {{2, 0, 100}, "chr3:1-100"},
      {{2, 17000, 25000}, "chr3:17001-25000"}, {{-1, 0, 0}, "*"}};
  for (const std::string& index : {data + "cram/multiref_htsjdk.cram.bai", data + "cram/multiref_htsjdk.crai",
                                   oracle + ".crai"}) {
    const bool bai = index.ends_with(".bai");
    std::filesystem::remove(shared + ".bai");
    std::filesystem::remove(shared + ".crai");
    std::filesystem::copy_file(index, shared + (bai ? ".bai" : ".crai"));
    expectAsSamtools(shared, oracle, sharedRegions);
  }
  const std::string shortCram = dir.file("short.cram");
  std::filesystem::copy_file(data + "cram/short.cram", shortCram);
  std::filesystem::copy_file(data + "cram/short_htsjdk.cram.bai", shortCram + ".bai");
  bamtest::dropBins(shortCram, 0, {4684, 585});
  expectAsSamtools(shortCram, data + "cram/short.cram",
                   {{{0, 55000, 56000}, "chr1:55001-56000"}, {{0, 40000, 60000}, "chr1:40001-60000"}});
}
