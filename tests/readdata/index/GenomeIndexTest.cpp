// GenomeIndexTest.cpp: choosing the index kind, the contig registry, offset
// translation and chunk merging.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "readdata/index/IndexTestUtil.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/index/LinearChrIndex.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/OffsetTranslator.h"
#include "readdata/index/Tabix.h"

using Chunks = std::vector<GenomeIndex::Chunk>;

TEST(GenomeIndexTest, CreateChoosesTheKind) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("d.gz"));
  writeFile(dir.file("x.gz.idx"), "");
  writeFile(dir.file("y.vcf.tbi"), "");
  struct Case {
    const char* name;
    bool tabix;
  };
  const Case cases[] = {
      {"x.vcf", false},      {"x.vcf.gz", true}, {"x.gz", false},  // x.gz.idx exists
      {"d.gz/x.vcf", false}, {"x.GZ", false},    {"x.gzip", false},
      {"y.vcf", true},       {"z.bed.gz", true}, {"gz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = GenomeIndex::create(dir.file(c.name), GenomeIndex::Param{});
    EXPECT_EQ(dynamic_cast<Tabix*>(index.get()) != nullptr, c.tabix);
    EXPECT_EQ(dynamic_cast<LinearIndex*>(index.get()) != nullptr, !c.tabix);
  }
}

TEST(GenomeIndexTest, ContigRegistry) {
  LinearIndex index(GenomeIndex::Param{});
  std::string names[] = {"chr1", "chr2"};
  EXPECT_EQ(index.setContigs({{names[0].c_str(), 0, 1000}, {names[1].c_str(), 0, 2000}}), 2u);
  names[0] = "gone";  // the index keeps its own copies of the names
  EXPECT_STREQ(index.contigs()[0].name, "chr1");
  EXPECT_EQ(index.contigs()[1].end, 2000u);

  auto chr2 = index.newContigIndex("chr2");
  chr2->setOffset(0);
  chr2->add(10, 20, 30);
  chr2->add(15, 25, 40);
  chr2->finish();
  index.addContigIndex(std::move(chr2));
  auto chrX = index.newContigIndex("chrX");  // not in the list: appended
  chrX->setOffset(40);
  chrX->add(5, 6, 50);
  chrX->finish();
  index.addContigIndex(std::move(chrX));

  EXPECT_EQ(index.featureCount(), 3u);
  ASSERT_EQ(index.contigs().size(), 3u);
  EXPECT_STREQ(index.contigs()[2].name, "chrX");
  EXPECT_EQ(index.contigs()[2].end, 0u);
  EXPECT_EQ(index.getContigIndex("chr1"), nullptr);  // listed, never indexed
  EXPECT_EQ(index.getContigIndex("chr9"), nullptr);
  ASSERT_NE(index.getContigIndex("chr2"), nullptr);
  EXPECT_EQ(index.getContigIndex("chr2")->featureCount(), 2);
  EXPECT_THROW(index.addContigIndex(index.newContigIndex("chr2")), std::logic_error);

  // A new list keeps the indexes of the names it has, and one of a name it
  // lacks stays listed after it rather than being lost.
  std::string again[] = {"chr2", "chr3"};
  EXPECT_EQ(index.setContigs({{again[0].c_str(), 0, 2000}, {again[1].c_str(), 0, 3000}}), 3u);
  ASSERT_EQ(index.contigs().size(), 3u);
  EXPECT_STREQ(index.contigs()[0].name, "chr2");
  EXPECT_STREQ(index.contigs()[1].name, "chr3");
  EXPECT_STREQ(index.contigs()[2].name, "chrX");
  ASSERT_NE(index.getContigIndex("chr2"), nullptr);
  EXPECT_EQ(index.getContigIndex("chr2")->featureCount(), 2);
  ASSERT_NE(index.getContigIndex("chrX"), nullptr);
  EXPECT_EQ(index.getContigIndex("chr3"), nullptr);
  EXPECT_EQ(index.getContigIndex("chr1"), nullptr);
}

TEST(GenomeIndexTest, OffsetTranslation) {
  // Appended data: every offset moves by the distance between the ends.
  BlockMap none;
  OffsetTranslator append(none, 4000, 1000);
  EXPECT_EQ(append(1000), 4000);
  EXPECT_EQ(append(1500), 4500);

  // A range copy's map: the partial first block, then whole blocks.
  BlockMap map =
      indextest::blockMap({{(5LL << 16) | 100, (9LL << 16) | 40}, {7LL << 16, 12LL << 16}});
  OffsetTranslator copy(map, 0, 0);
  EXPECT_EQ(copy((5LL << 16) | 100), (9LL << 16) | 40);
  EXPECT_EQ(copy((5LL << 16) | 300), (9LL << 16) | 240);
  EXPECT_EQ(copy(7LL << 16), 12LL << 16);
  EXPECT_EQ(copy((8LL << 16) | 7), (13LL << 16) | 7);
  EXPECT_THROW(copy(5LL << 16), std::logic_error);
}

TEST(GenomeIndexTest, MergeChunks) {
  struct Case {
    Chunks in;
    int shift;
    Chunks out;
  };
  const std::int64_t b1 = 1LL << 16;
  const Case cases[] = {
      {{}, 0, {}},
      {{{40, 50}, {20, 30}, {10, 20}}, 0, {{10, 30}, {40, 50}}},
      {{{10, 50}, {20, 30}}, 0, {{10, 50}}},
      // Ends inside compressed block 1 and begins in it: joined with shift 16 only.
      {{{0, b1 | 10}, {b1 | 500, b1 | 600}}, 0, {{0, b1 | 10}, {b1 | 500, b1 | 600}}},
      {{{0, b1 | 10}, {b1 | 500, b1 | 600}}, 16, {{0, b1 | 600}}},
      {{{0, b1 | 10}, {2 * b1, 3 * b1}}, 16, {{0, b1 | 10}, {2 * b1, 3 * b1}}},
  };
  for (const Case& c : cases) {
    Chunks chunks = c.in;
    mergeChunks(chunks, c.shift);
    EXPECT_EQ(chunks, c.out);
  }
}
