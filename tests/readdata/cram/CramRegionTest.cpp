// CramRegionTest.cpp: region queries through the .crai return what samtools
// returns for the same region; the index and the integers refuse damage.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <memory>
#include <string>
#include <vector>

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
                                     std::vector<std::tuple<int, int, int>> regions) {
  FAHandle fa(ref);
  std::unique_ptr<BAMHandle> h = BAMHandle::open(cram, &fa, true);
  h->setOptions({{"decode_md", "0"}});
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

TEST(CramRegionTest, MalformedCraiLineIsRejected) {
  TempDir dir("crai_test");
  std::string cram = dir.file("x.cram");
  dir.write("x.cram.crai", "0\t1\t100\t500\t200\t300\n0\t50\tbad\t500\t200\t300\n");
  CraiEntry* index = nullptr;
  int count = 0;
  EXPECT_EQ(crai_load(&index, &count, cram.c_str()), -1);
  EXPECT_EQ(index, nullptr);
  dir.write("x.cram.crai", "0\t1\t100\t500\t200\t300\n0\t20\t10\t500\t200\t300\n1\t5\t10\t900\t40\t50\n");
  ASSERT_EQ(crai_load(&index, &count, cram.c_str()), 0);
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
