// JunctionSplitterTest.cpp: pieces of spliced reads (positions, CIGARs,
// bases), splices, the range, overhang clipping and the histogram bins.
#include "algo/rnasplit/JunctionSplitter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "algo/realign/RealignTestReads.h"
#include "algo/rnasplit/OverhangClipper.h"
#include "algo/rnasplit/RNASplitReadsAtJunction.h"
#include "readdata/reads/BAMRead.h"

using namespace rnasplit;
using namespace realigntest;

namespace {

std::string cigarOf(const Read& r) { return cigarToString(r.cigarLen, r.cigar); }
std::string basesOf(Read& r) { return std::string(r.getBases(), static_cast<std::size_t>(r.len)); }

// The pattern is ATGGCA over and over, so bases cut at a wrong read offset show up unless the
// offset is wrong by a multiple of 6: the halves of 100 bases start with ATGGCA and GGCAAT.
std::string numbered(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back("ACGT"[(i * 7 + i / 3) % 4]);
  return s;
}

}  // namespace

TEST(JunctionSplitterTest, PiecesOfSplicedReads) {
  // `first` and `count` cut the expected bases out of the read's own. Skips and deletions use up
  // none, so the third piece of 10M100N5D20M100N10M begins at read base 10 + 20 = 30.
  struct Piece1 { int pos; const char* cigar; int first; int count; };
  struct Case { int pos; const char* cigar; std::vector<Piece1> pieces; };
  // In the third case the hard clips sum the elements left out: 100 + 5 + 20 + 100 + 10 = 235
  // after the first piece, and 10 + 100 + 5 = 115 before the second, which therefore starts at
  // 115.
  const Case cases[] = {
      {1000, "50M1000N50M", {{1000, "50M1050H", 0, 50}, {2050, "1050H50M", 50, 50}}},
      // Hard clips carry the soft clips plus the reference beyond the piece.
      {1000, "10S40M200N40M10S", {{1000, "10S40M250H", 0, 50}, {1240, "250H40M10S", 50, 50}}},
      // A deletion next to a clip is folded into it.
      {0, "10M100N5D20M100N10M", {{0, "10M235H", 0, 10}, {115, "115H20M110H", 10, 20}, {235, "235H10M", 30, 10}}},
      // A CIGAR ending (or beginning) with N makes no piece without bases.
      {500, "20M30N", {{500, "20M", 0, 20}}},
      {500, "30N20M", {{530, "30H20M", 0, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    auto read = makeRead({.pos = c.pos, .cigar = c.cigar, .seq = numbered(100).substr(0, 0)});
    const std::string all = basesOf(*read);
    std::deque<rnasplit::Piece> out;
    // Without a clipper the pieces land in `out`; the range holds every case whole.
    splitAtJunctions(*read, out, 0, 100000, nullptr);
    ASSERT_EQ(out.size(), c.pieces.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(i);
      Read& p = *out[i].read;
      EXPECT_TRUE(out[i].owned());
      EXPECT_EQ(static_cast<int>(p.pos), c.pieces[i].pos);
      EXPECT_EQ(cigarOf(p), c.pieces[i].cigar);
      EXPECT_EQ(basesOf(p), all.substr(c.pieces[i].first, c.pieces[i].count));
    }
  }
}

TEST(JunctionSplitterTest, BasesAndQualitiesFollowTheirPiece) {
  const std::string seq = numbered(100);
  auto read = makeRead({.pos = 1000, .cigar = "50M1000N50M", .seq = seq});
  std::deque<rnasplit::Piece> out;
  splitAtJunctions(*read, out, 0, 100000, nullptr);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(basesOf(*out[0].read), seq.substr(0, 50));
  EXPECT_EQ(basesOf(*out[1].read), seq.substr(50));
}

TEST(JunctionSplitterTest, RangeAndSplices) {
  std::string ref(30000, 'A');
  OverhangClipper clipper;
  clipper.reset(40, 1, ref, 0);
  // Counted from 0, the pieces cover 1000-1049, 2050-2099 and 3100-3149, with the skips between
  // them. The range below starts inside the first skip and reaches 2100, the first base of the
  // second.
  auto read = makeRead({.pos = 1000, .cigar = "50M1000N50M1000N50M"});
  std::deque<rnasplit::Piece> out;
  // Only the middle piece overlaps the range; both splices touch it.
  splitAtJunctions(*read, out, 2000, 2101, &clipper);
  // Given a clipper, the splitter hands the pieces to its queue and leaves `out` alone.
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(clipper.queue().size(), 1u);
  EXPECT_EQ(static_cast<int>(clipper.queue()[0].read->pos), 2050);
  EXPECT_EQ(clipper.spliceCount(), 2u);
  // A read without N is queued whole and not owned.
  auto plain = makeRead({.pos = 5000, .cigar = "30M"});
  splitAtJunctions(*plain, out, 0, 100000, nullptr);
  ASSERT_EQ(out.size(), 1u);
  // The piece points at the caller's read, so `plain` must stay alive for as long as the piece is
  // used.
  EXPECT_EQ(out[0].read, plain.get());
  EXPECT_FALSE(out[0].owned());
}

TEST(JunctionSplitterTest, OverhangClipping) {
  // The reference is all A; reads differ from it only where a case says.
  const std::string ref(5000, 'A');
  struct Case { int pos; std::string seq; int maxBases; int newPos; const char* cigar; const char* why; };
  std::string two = std::string(10, 'A') + "CC" + std::string(8, 'A');
  std::string one = std::string(10, 'A') + "C" + std::string(9, 'A');
  std::string left = "CAAAC" + std::string(15, 'A');
  std::string shortOne = std::string(19, 'A') + "C";
  std::string longRead = std::string(98, 'A') + "CC";
  // The intron set below is 1010-1999. The first read covers 1000-1019 and differs at 1010 and
  // 1011, more than the one difference passed to `reset`, so its last 10 bases become 10H. The
  // last read covers 951-1050, which puts 41 bases past the junction against a limit of 40.
  const Case cases[] = {
      {1000, two, 40, 1000, "10M10H", "10 bases into the intron, 2 differences: clipped"},
      {1000, one, 40, 1000, "20M", "1 difference: kept"},
      {1995, left, 40, 2000, "5H15M", "starts 5 bases before the intron's end"},
      {991, shortOne, 40, 991, "19M1H", "1-base overhang clipped on one difference"},
      {1000, two, 9, 1000, "20M", "overhang longer than overhang_max_bases"},
      {951, longRead, 40, 951, "100M", "41-base overhang: never clipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    OverhangClipper clipper;
    clipper.reset(c.maxBases, 1, ref, 0);
    // The second number is the first base after the intron: the read at 1995 loses 1995-1999 and
    // then starts at 2000.
    clipper.addSplice({1010, 2000});
    auto read = makeRead({.pos = c.pos, .cigar = std::to_string(c.seq.size()) + "M", .seq = c.seq});
    rnasplit::Piece piece;
    piece.assign(read.get(), nullptr);
    clipper.addPiece(std::move(piece));
    ASSERT_EQ(clipper.queue().size(), 1u);
    Read& out = *clipper.queue()[0].read;
    EXPECT_EQ(static_cast<int>(out.pos), c.newPos);
    EXPECT_EQ(cigarOf(out), c.cigar);
  }
  // A splice recorded after the piece clips it too.
  OverhangClipper clipper;
  clipper.reset(40, 1, ref, 0);
  auto read = makeRead({.pos = 1000, .cigar = "20M", .seq = two});
  rnasplit::Piece piece;
  piece.assign(read.get(), nullptr);
  clipper.addPiece(std::move(piece));
  clipper.addSplice({1010, 2000});
  EXPECT_EQ(cigarOf(*clipper.queue()[0].read), "10M10H");
}

TEST(JunctionSplitterTest, HistogramBins) {
  struct Case { int largest; int width; int lines; };
  // The lines expected are largest / width + 1, empty bins included: 257 / 10 gives bins 0 to 25,
  // hence 26 lines.
  const Case cases[] = {{257, 10, 26}, {1000, 50, 21}, {70, 5, 15}, {30, 2, 16}, {9, 1, 10}, {0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest);
    EXPECT_EQ(histogramBinWidth(c.largest), c.width);
    // When the largest value is 0 both entries have the same key, and the count of the first, 3,
    // is the one kept.
    StepHistogram h{{c.largest, 3}, {0, 2}};
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_EQ(writeHistogram(out, h), 0);
    // The stream must be closed before `text` and `size` are read, since open_memstream updates
    // them only on a flush or close; the buffer is then the caller's to free.
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    int lines = 0;
    for (char ch : s) lines += ch == '\n';
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(s.substr(0, 4), c.largest == 0 ? "0 3\n" : "0 2\n");
  }
}
