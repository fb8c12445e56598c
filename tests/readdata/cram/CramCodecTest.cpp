// CramCodecTest.cpp: decoders of the stored encodings on damaged slices, and
// rANS streams of another encoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/cram/CramCodec.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/cram/Rans.h"
#include "testutil/FileText.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"

// A stop-byte array read from an external block that is empty (no data at
// all) or used up fails instead of searching memory it does not have (the
// fuzzer found the empty block).
TEST(CramCodecTest, StopByteArrayFromAnEmptyOrUsedUpBlockFails) {
  const uint8_t params[] = {'\t', 7};  // stop byte, block id 7
  std::unique_ptr<CramCodec> codec = cram_codec_from_header(E_BYTE_ARRAY_STOP, params, 2, E_BYTE_ARRAY_BLOCK, 0x300);
  ASSERT_NE(codec, nullptr);
  CramSlice s;
  auto* b = new CramBlock;
  b->content_type = EXTERNAL;
  b->content_id = 7;
  s.block.emplace_back(b);
  std::vector<uint8_t> out;
  int n = 0;
  EXPECT_EQ(codec->decode_values(&s, codec.get(), nullptr, &out, &n), -1);  // no data

  const char text[] = "ab\tc";
  b->data = static_cast<uint8_t*>(std::malloc(sizeof text - 1));
  std::memcpy(b->data, text, sizeof text - 1);
  b->uncomp_size = b->comp_size = sizeof text - 1;
  EXPECT_EQ(codec->decode_values(&s, codec.get(), nullptr, &out, &n), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
  EXPECT_EQ(codec->decode_values(&s, codec.get(), nullptr, &out, &n), -1);  // "c" has no stop byte
  b->byte = b->uncomp_size;
  EXPECT_EQ(codec->decode_values(&s, codec.get(), nullptr, &out, &n), -1);  // used up
}

// The format's codec streams (order 0 and 1 of each quality file) decode to
// their originals: the first column of each line, lines joined.
TEST(CramCodecTest, RansStreamsOfAnotherEncoderDecodeToTheirOriginals) {
  NEED_SHARED_TESTDATA();
  const std::string dir = sharedTestData("hts-specs/test/cram/codecs/");
  for (const char* name : {"q4", "q8", "q40+dir", "qvar"}) {
    std::istringstream lines(commandOutput("gzip -cd '" + dir + "gzip/" + name + ".gz'"));
    std::string expect, line;
    while (std::getline(lines, line)) expect += line.substr(0, line.find_first_of(" \t"));
    for (const char* order : {".0", ".1"}) {
      SCOPED_TRACE(std::string(name) + order);
      std::string in = readFile(dir + "rans4x8/" + name + order);
      std::size_t n = 0;
      uint8_t* out = rans_decode_block(reinterpret_cast<const uint8_t*>(in.data()), in.size(), &n);
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(std::string(reinterpret_cast<char*>(out), n) == expect);
      std::free(out);
      // Cut short, it is refused.
      EXPECT_EQ(rans_decode_block(reinterpret_cast<const uint8_t*>(in.data()), in.size() / 2, &n), nullptr);
    }
  }
}
