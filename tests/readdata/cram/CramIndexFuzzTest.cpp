// CramIndexFuzzTest.cpp: the .crai fuzz target's body on a fixed set of
// damaged indexes (the libFuzzer target in fuzz/ runs it without bounds):
// each one loads into a table of the CRAM's references that answers queries
// inside the file, or is refused with a message.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "readdata/cram/CramIndexFuzzBody.h"
#include "testutil/ShellCommand.h"

#include <zlib.h>

namespace {

// The bytes of a gzip stream of `text`, as index writers store it.
std::string gzipped(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

TEST(CramIndexFuzzTest, DamagedIndexesLoadWithinBoundsOrAreRefused) {
  // short.cram's index, its references renumbered into the fuzz bounds.
  const std::string plain =
      commandOutput("gzip -dc '" + std::string(KESTROVA_TEST_DATA) + "/readdata/cram/short.cram.crai'");
  ASSERT_FALSE(plain.empty());
  auto load = [](const std::string& bytes) {
    return craifuzz::loadAndQuery(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  ASSERT_EQ(load(plain), 22);
  ASSERT_EQ(load(gzipped(plain)), 22);

  std::mt19937 rng(20261225);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::string alphabet("0123456789-\t \n\r\0x+9", 19);
  int loaded = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bad = plain;
    const int kind = static_cast<int>(rng() % 6);
    for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) {
      std::size_t at = pick(bad.size());
      switch (kind) {
        case 0: bad[at] = alphabet[pick(alphabet.size())]; break;            // one character
        case 1: bad.insert(at, 1, alphabet[pick(alphabet.size())]); break;   // one more
        case 2: bad.erase(at, 1 + pick(8)); break;                           // some fewer
        case 3: bad.insert(at, std::to_string(rng()) + std::to_string(rng())); break;  // a large number
        case 4: bad = bad.substr(0, at); break;                              // cut
        default: bad[at] = static_cast<char>(rng()); break;                  // any byte
      }
      if (bad.empty()) break;
    }
    SCOPED_TRACE(bad);
    // Every fifth one as the gzip stream it would be stored as.
    const int64_t r = load(round % 5 == 0 ? gzipped(bad) : bad);
    ASSERT_GE(r, -1);
    (r >= 0 ? loaded : refused) += 1;
  }
  // Both outcomes are met (a changed digit often still makes a good line).
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 1000);
  // A gzip stream cut short or damaged is refused, never read as less.
  const std::string gz = gzipped(plain);
  for (std::size_t cut : {gz.size() - 1, gz.size() - 9, gz.size() / 2, std::size_t{12}}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(load(gz.substr(0, cut)), -1);
  }
}
