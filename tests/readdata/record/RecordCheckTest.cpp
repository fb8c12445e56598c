// RecordCheckTest.cpp: the record check against the SAM rules it holds a
// record to, stated here on their own: the clips of every short CIGAR, and a
// name or quality byte out of range at every place of names and reads of the
// lengths where its tests change how they read.
#include "readdata/record/RecordCheck.h"

#include "readdata/bam/BamTestUtil.h"
#include "readdata/record/BamRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace bamtest;

namespace {

bool says(const char* why, const char* part) { return why && std::string(why).find(part) != std::string::npos; }

// Every CIGAR of up to five elements of M, I, D, S, H, P and zero-length M,
// S and H, mapped and unmapped. SAM 1.4.6 on the elements that count (no
// length 0, no P): an H between two others is refused, else an S that is
// not at an end or beside an end's H; a mapped read of clips alone places no
// base. An unmapped read's CIGAR says nothing.
TEST(RecordCheckTest, ClipsOfEveryShortCigar) {
  const std::vector<std::string> elements = {"1M", "1I", "1D", "1S", "1H", "1P", "0M", "0S", "0H"};
  const std::regex hardInside("[^H]H+[^H]"), clipsAtEnds("H*S*[^HS]*S*H*");
  std::vector<std::size_t> at;
  for (std::size_t length = 0; length <= 5; ++length) {
    at.assign(length, 0);
    while (true) {
      std::string cigar, counted;  // the elements that count, by letter
      for (std::size_t i : at) {
        cigar += elements[i];
        if (elements[i][0] != '0' && elements[i][1] != 'P') counted += elements[i][1];
      }
      const auto ops = parseCigar(cigar);
      const std::string bases(static_cast<std::size_t>(cigarQueryLength(ops.data(), static_cast<int>(ops.size()))),
                              'A');
      for (std::uint16_t flag : {0, 0x4}) {
        SCOPED_TRACE(cigar + " flag " + std::to_string(flag));
        auto b = makeRecord("r", 100, cigar, bases, flag);
        const char* why = checkBamAlignment(b.get());
        if (flag & 0x4) {
          EXPECT_EQ(why, nullptr) << why;
        } else if (length == 0) {
          EXPECT_TRUE(says(why, "has no CIGAR")) << why;
        } else if (counted.find_first_not_of("SH") == std::string::npos) {
          EXPECT_TRUE(says(why, "places no base")) << why;
        } else if (std::regex_search(counted, hardInside)) {
          EXPECT_TRUE(says(why, "hard clip (H) between other operations")) << why;
        } else if (!std::regex_match(counted, clipsAtEnds)) {
          EXPECT_TRUE(says(why, "soft clip (S) between other operations")) << why;
        } else {
          EXPECT_EQ(why, nullptr) << why;
        }
      }
      std::size_t k = 0;
      while (k < length && ++at[k] == elements.size()) at[k++] = 0;
      if (k == length) break;
    }
  }
}

// A B or an unknown code is told wherever it stands, before any other fault
// of the record: the first one met is the one told.
TEST(RecordCheckTest, UnknownOperationToldFirst) {
  struct Case {
    const char* cigar;
    std::uint32_t lastOp;  // the code of the last element, written over it
    const char* refused;
  };
  const Case cases[] = {
      {"5S5H5M5S5M1M", kCigarBack, "B (back)"},  // and clips between others
      {"5S5H5M5S5M1M", 10, "unknown operation"},
      {"5H", 15, "unknown operation"},  // and no base placed
      {"1M", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    auto b = makeRecord("", 100, c.cigar, "");  // and an empty name
    std::uint32_t* cigar = bamCigar(b.get());
    const int last = static_cast<int>(b->n_cigar) - 1;
    const std::uint32_t word = (cigarOpAt(cigar, last) & ~15u) | c.lastOp;
    std::memcpy(reinterpret_cast<unsigned char*>(cigar) + 4 * last, &word, 4);
    const char* why = checkBamAlignment(b.get());
    if (c.refused) {
      EXPECT_TRUE(says(why, c.refused)) << why;
    } else {
      EXPECT_TRUE(says(why, "name is empty")) << why;
    }
  }
}

// Names of 1 to 40 characters and reads of lengths about the 16-byte blocks
// the tests read: one byte out of range at each place is refused, and the
// bytes beside a name or the qualities (the NUL, CIGAR, bases, aux fields)
// are never judged.
TEST(RecordCheckTest, EveryNameAndQualityByteIsJudged) {
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string name(length, '~');
    auto b = makeRecord(name, 100, "1M", "A", 0, auxZ("RG", std::string(20, '\x01')));
    ASSERT_EQ(checkBamAlignment(b.get()), nullptr) << length;
    for (std::size_t i = 0; i < length; ++i)
      for (char c : {'\x1f', '\x7f'}) {
        bamName(b.get())[i] = c;
        EXPECT_TRUE(says(checkBamAlignment(b.get()), "no printable character")) << length << " at " << i;
        bamName(b.get())[i] = ' ';
        EXPECT_EQ(checkBamAlignment(b.get()), nullptr) << length << " at " << i;
      }
  }
  for (int length : {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 80, 128, 150, 151, 300}) {
    const std::string bases(static_cast<std::size_t>(length), 'A');
    std::vector<std::uint8_t> quals(bases.size(), kMaxBaseQuality);
    auto b = makeRecord("r", 100, std::to_string(length) + "M", bases, 0,
                        auxField("XQ", 'C', {0xfe}), quals);
    ASSERT_EQ(checkBamAlignment(b.get()), nullptr) << length;
    for (int i = 0; i < length; ++i) {
      bamQual(b.get())[i] = kMaxBaseQuality + 1;
      EXPECT_TRUE(says(checkBamAlignment(b.get()), "base quality above 93")) << length << " at " << i;
      bamQual(b.get())[i] = 0;
      EXPECT_EQ(checkBamAlignment(b.get()), nullptr) << length << " at " << i;
    }
    // A first byte 0xff: a read stored without qualities, whatever follows.
    bamQual(b.get())[length - 1] = 0xfe;
    bamQual(b.get())[0] = 0xff;
    EXPECT_EQ(checkBamAlignment(b.get()), nullptr) << length;
  }
}

}  // namespace
