// CramFuzzTest.cpp: the fuzz target's body on a fixed set of cut and damaged
// conformance files: every one must end in an orderly way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/CramFuzzBody.h"
#include "readdata/cram/CramRef.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/FileText.h"
#include "testutil/SharedTestData.h"

TEST(CramFuzzTest, CutAndFlippedFilesFailCleanly) {
  NEED_SHARED_TESTDATA();
  const std::string dir = sharedTestData("hts-specs/test/cram/");
  FAHandle fa(dir + "ce.fa");
  CramRef* ref = CramRef::instanceFor(&fa);
  uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
  for (const char* name : {"0500_mapped", "0705_tag", "0902_comp_bz2", "0903_comp_lzma", "0905_comp_rans1",
                           "1100_HUFFMAN", "1101_BETA", "1403_index_multiref", "1005_qual"}) {
    SCOPED_TRACE(name);
    std::string text = readFile(dir + "3.0/passed/" + name + ".cram");
    std::vector<uint8_t> file(text.begin(), text.end());
    EXPECT_GT(cramfuzz::decodeAll(file.data(), file.size(), ref), 0);
    for (int k = 0; k < 40; ++k) {
      std::size_t cut = next() % file.size();
      cramfuzz::decodeAll(file.data(), cut, ref);
    }
    for (int k = 0; k < 150; ++k) {
      std::vector<uint8_t> bad = file;
      for (int f = 0; f < 1 + static_cast<int>(next() % 4); ++f) bad[next() % bad.size()] ^= static_cast<uint8_t>(1 + next() % 255);
      cramfuzz::decodeAll(bad.data(), bad.size(), ref);
    }
  }
  CramRef::destroyFor(&fa);
}

// htsjdk's file (make_htsjdk_cram.sh): reads stored without bases with a
// feature for every base, unmapped and supplementary reads, padding, tags of
// every type; cut and flipped the same way.
TEST(CramFuzzTest, CutAndFlippedHtsjdkFileFailsCleanly) {
  const std::string dir = std::string(KESTROVA_TEST_DATA) + "/readdata/cram/";
  FAHandle fa(dir + "htsjdk.fa");
  CramRef* ref = CramRef::instanceFor(&fa);
  std::string text = readFile(dir + "htsjdk.cram");
  std::vector<uint8_t> file(text.begin(), text.end());
  EXPECT_EQ(cramfuzz::decodeAll(file.data(), file.size(), ref), 201);
  uint32_t seed = 777;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
  for (int k = 0; k < 60; ++k) cramfuzz::decodeAll(file.data(), next() % file.size(), ref);
  for (int k = 0; k < 400; ++k) {
    std::vector<uint8_t> bad = file;
    for (int f = 0; f < 1 + static_cast<int>(next() % 4); ++f) bad[next() % bad.size()] ^= static_cast<uint8_t>(1 + next() % 255);
    cramfuzz::decodeAll(bad.data(), bad.size(), ref);
  }
  CramRef::destroyFor(&fa);
}

// Inputs the fuzzer stopped on (see the README beside them) end in an
// orderly way.
TEST(CramFuzzTest, FuzzerFindingsEndInAnOrderlyWay) {
  NEED_SHARED_TESTDATA();
  FAHandle fa(sharedTestData("hts-specs/test/cram/ce.fa"));
  CramRef* ref = CramRef::instanceFor(&fa);
  const std::string dir = std::string(KESTROVA_TEST_DATA) + "/readdata/cram/fuzz_findings/";
  for (const char* name : {"stop_byte_empty_block.cram", "feature_past_empty_read.cram"}) {
    SCOPED_TRACE(name);
    std::string text = readFile(dir + name);
    ASSERT_FALSE(text.empty());
    std::vector<uint8_t> file(text.begin(), text.end());
    cramfuzz::decodeAll(file.data(), file.size(), ref);
  }
  CramRef::destroyFor(&fa);
}
