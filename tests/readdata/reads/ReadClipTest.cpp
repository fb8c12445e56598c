// ReadClipTest.cpp: clips to windows, after trimming, around a locus, their
// order and the clip lists, on hand-worked reads and against pysam on real reads.
#include "readdata/reads/ReadClip.h"

#include "readdata/reads/ClipTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <sstream>
#include <string>
#include <vector>

using cliptest::makeRead;
using cliptest::PairFields;

namespace {

struct Expect {
  int soff, eoff;
  Locus sloc, eloc;
};

void expectClip(bool ok, const ReadClip& c, const Expect& want) {
  ASSERT_TRUE(ok);
  EXPECT_EQ(c.soff, want.soff);
  EXPECT_EQ(c.eoff, want.eoff);
  EXPECT_EQ(c.sloc, want.sloc);
  EXPECT_EQ(c.eloc, want.eloc);
  EXPECT_EQ(c.mate, nullptr);
}

std::vector<uint8_t> quals(int n, uint8_t q, std::initializer_list<int> low = {}, uint8_t lowQ = 5) {
  std::vector<uint8_t> v(static_cast<std::size_t>(n), q);
  for (int i : low) v[static_cast<std::size_t>(i)] = lowQ;
  return v;
}

}  // namespace

TEST(ReadClipTest, ClipToWindowAroundIndels) {
  struct Case { const char* cigar; Locus s, e; Expect want; };
  const Case cases[] = {
      {"10M2I10M", 110, 120, {10, 22, 110, 120}},  // the insertion at the window start belongs to the clip
      {"10M2I10M", 100, 110, {0, 12, 100, 110}},   // and one at the window end too
      {"10M5D10M", 102, 112, {2, 10, 102, 110}},   // the end falls inside the deletion
      {"10M5D10M", 112, 130, {10, 20, 115, 125}},  // the start moves past the deletion
      {"10M5D10M", 100, 115, {0, 10, 100, 110}},   // a window ending where the deletion ends
      {"5S10M3S", 0, 1000, {0, 18, 100, 110}},     // a whole read keeps its soft clips
      {"5S10M3S", 101, 105, {6, 10, 101, 105}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " [" + std::to_string(c.s) + "," + std::to_string(c.e) + ")");
    auto r = makeRead("r", 100, c.cigar);
    ReadClip clip;
    bool ok = r->clipToWindow(c.s, c.e, clip);
    expectClip(ok, clip, c.want);
    EXPECT_EQ(clip.read, r.get());
    EXPECT_EQ(clip.alnStart, clip.sloc);
    EXPECT_EQ(clip.alnEnd, clip.eloc);
  }
  auto r = makeRead("r", 100, "10M5D10M");
  ReadClip clip;
  EXPECT_FALSE(r->clipToWindow(110, 115, clip));  // only deleted positions
  EXPECT_FALSE(r->clipToWindow(0, 100, clip));
  EXPECT_FALSE(r->clipToWindow(125, 200, clip));
}

TEST(ReadClipTest, TrimAndClipCases) {
  ReadClip clip;
  // Low qualities on the first 3 and last 2 of 20 bases.
  auto trimmed = makeRead("r", 100, "20M", "", quals(20, 30, {0, 1, 2, 18, 19}));
  expectClip(trimmed->trimAndClip(0, 1000, 20, clip, 0), clip, {3, 18, 103, 118});
  EXPECT_EQ(clip.alnStart, 100u);
  EXPECT_EQ(clip.alnEnd, 120u);

  // Soft clips count unless option bit 0 is set.
  auto soft = makeRead("r", 100, "5S20M");
  expectClip(soft->trimAndClip(0, 1000, 0, clip, 0), clip, {0, 25, 95, 120});
  expectClip(soft->trimAndClip(0, 1000, 0, clip, 1), clip, {5, 25, 100, 120});

  // A leading soft clip that reaches before position 0.
  auto early = makeRead("r", 4, "10S20M");
  expectClip(early->trimAndClip(0, 100, 0, clip, 0), clip, {6, 30, 4, 24});

  // Adapter read-through: a forward read at 1000 with its reverse mate at 1050
  // and a 150-base template is cut at 1150 with option 2 only.
  PairFields fwd{0x1 | 0x20, 1050, 150};
  auto through = makeRead("r", 1000, "200M", "", {}, fwd);
  expectClip(through->trimAndClip(0, 5000, 0, clip, 2), clip, {0, 150, 1000, 1150});
  expectClip(through->trimAndClip(0, 5000, 0, clip, 0), clip, {0, 200, 1000, 1200});
  // The reverse mate starting before it is cut at the mate's start.
  PairFields rev{0x1 | 0x10, 1000, -150};
  auto mate = makeRead("m", 990, "5S100M", "", {}, rev);
  expectClip(mate->trimAndClip(0, 5000, 0, clip, 2), clip, {15, 105, 1000, 1090});
  // Option 2 on a read that is no pair uses the aligned span.
  expectClip(soft->trimAndClip(0, 1000, 0, clip, 2), clip, {5, 25, 100, 120});

  // Every good base in the leading soft clip: the spans move up to the aligned start.
  auto lowTail = makeRead("r", 100, "10S20M", "", quals(30, 5, {0, 1, 2}, 30));
  expectClip(lowTail->trimAndClip(0, 1000, 20, clip, 0), clip, {0, 3, 97, 100});

  EXPECT_FALSE(trimmed->trimAndClip(0, 1000, 40, clip, 0));  // no base good enough
  EXPECT_FALSE(trimmed->trimAndClip(118, 1000, 20, clip, 0));  // only trimmed bases in the window
}

TEST(ReadClipTest, ClipForRegionCases) {
  struct Case { const char* cigar; Locus a, b, y; int margin; std::vector<uint8_t> q; Expect want; };
  const Case cases[] = {
      {"20M", 90, 200, 110, 5, {}, {0, 20, 95, 125}},
      {"20M", 105, 115, 110, 5, {}, {5, 15, 100, 120}},
      {"20M", 90, 200, 110, 5, quals(20, 30, {0, 1, 2}, 20), {3, 20, 98, 125}},  // quality 20 is trimmed too
      {"10M5D10M", 100, 110, 105, 2, {}, {0, 10, 98, 112}},  // the end stays before the deletion
      {"2I10M", 0, 1000, 105, 3, {}, {0, 12, 95, 113}},      // a leading insertion widens the start
      {"10M2I", 0, 1000, 105, 0, {}, {0, 12, 100, 112}},     // and a trailing one the end
      {"5S20M", 98, 110, 100, 0, {}, {3, 15, 98, 110}},      // a window start in the soft clip
      {"20M5S", 90, 123, 110, 0, {}, {0, 23, 100, 123}},     // a window end in the soft clip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " [" + std::to_string(c.a) + "," + std::to_string(c.b) + ")");
    auto r = makeRead("r", 100, c.cigar, "", c.q);
    ReadClip clip;
    clip.alnStart = 7;
    clip.alnEnd = 9;
    expectClip(r->clipForRegion(c.a, c.b, c.y, c.margin, 20, clip), clip, c.want);
    EXPECT_EQ(clip.alnStart, 7u);  // not written
    EXPECT_EQ(clip.alnEnd, 9u);
  }
  ReadClip clip;
  EXPECT_FALSE(makeRead("r", 100, "20M", "", quals(20, 20))->clipForRegion(0, 300, 110, 5, 20, clip));
}

// A record with SEQ "*" and a CIGAR has no bases: no clip may reach into them.
TEST(ReadClipTest, ReadWithoutBasesGivesNoClip) {
  bamtest::RecordPtr b(newBamRecord());
  auto ops = bamtest::parseCigar("50M");
  ASSERT_EQ(setBamRecord(b.get(), "s", 1, 0x100, 0, 100, 150, 0, 1, ops.data(), -1, -1, 0, 0, "", nullptr, 0,
                         nullptr), 0);
  BAMRead r(b.get(), nullptr, false, 0);
  ASSERT_EQ(r.len, 0);
  ReadClip clip;
  EXPECT_FALSE(r.clipToWindow(0, 1000, clip));
  EXPECT_FALSE(r.clipToWindow(110, 120, clip));
  EXPECT_FALSE(r.trimAndClip(0, 1000, 0, clip, 0));
  EXPECT_FALSE(r.clipForRegion(0, 1000, 120, 5, 0, clip));
  // A CIGAR that reads more bases than the record has is cut at its bases.
  auto shortSeq = makeRead("t", 100, "30M", std::string(20, 'C'), quals(20, 30));
  ASSERT_TRUE(shortSeq->clipToWindow(0, 1000, clip));
  EXPECT_EQ(clip.eoff, 20);
  EXPECT_FALSE(shortSeq->clipToWindow(125, 1000, clip));
  ASSERT_TRUE(shortSeq->clipForRegion(0, 1000, 110, 5, 0, clip));
  EXPECT_LE(clip.eoff, 20);
}

TEST(ReadClipTest, ClipOrder) {
  auto a = makeRead("b", 100, "10M");
  auto revA = makeRead("a", 100, "10M", "", {}, {0x10, -1, 0});
  auto nameA = makeRead("a", 100, "10M");
  auto later = makeRead("a", 101, "10M");
  // Paired and first: without 0x1 the 0x40 bit would mean nothing.
  auto flagged = makeRead("a", 100, "10M", "", {}, {0x41, -1, 0});
  std::vector<ReadClip> clips(5);
  Read* order[] = {nameA.get(), flagged.get(), a.get(), revA.get(), later.get()};
  Read* shuffled[] = {later.get(), revA.get(), a.get(), flagged.get(), nameA.get()};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(shuffled[i]->clipToWindow(0, 1000, clips[static_cast<std::size_t>(i)]));
  std::sort(clips.begin(), clips.end());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(clips[static_cast<std::size_t>(i)].read, order[i]) << i;
}

TEST(ReadClipTest, ClipListsAndMateIndex) {
  auto r1 = makeRead("x", 100, "20M");
  auto r2 = makeRead("x", 105, "20M");
  auto r3 = makeRead("x", 110, "20M");
  auto other = makeRead("y", 102, "20M");
  auto outside = makeRead("z", 500, "20M");
  std::list<Read*> reads{r3.get(), outside.get(), r1.get(), other.get(), r2.get()};
  std::vector<ReadClip> clips{ReadClip{}};
  std::vector<int> mates{7};
  makeReadClipsIndexed(0, 200, reads, clips, mates);
  ASSERT_EQ(clips.size(), 4u);
  EXPECT_EQ(clips[0].read, r1.get());
  EXPECT_EQ(clips[1].read, other.get());
  EXPECT_EQ(mates, (std::vector<int>{3, -1, 0, 0}));  // the third x pairs with the first

  std::list<Read*> far{outside.get()};
  makeReadClipsIndexed(0, 200, far, clips, mates);
  EXPECT_TRUE(clips.empty());
  EXPECT_TRUE(mates.empty());

  makeReadClips(0, 200, 0, reads, clips, 0);
  ASSERT_EQ(clips.size(), 4u);
  EXPECT_EQ(clips[3].read, r3.get());
  for (const ReadClip& c : clips) EXPECT_EQ(c.mate, nullptr);
}

// The clips of every read of the fixtures as pysam's view of the reads gives them.
TEST(ReadClipTest, AgreesWithPysamOnRealReads) {
  for (const char* bam : {"short.bam", "long.bam", "overlap.bam"}) {
    SCOPED_TRACE(bam);
    cliptest::OracleOutput oracle = cliptest::runOracle(std::string(KESTROVA_TEST_DATA) + "/readdata/bam/" + bam);
    ASSERT_GT(oracle.reads.size(), 100u);
    std::size_t checked = 0, noBases = 0;
    std::vector<std::string> wrong;
    for (const cliptest::OracleRead& o : oracle.reads) {
      Read& r = *o.read;
      noBases += r.len == 0;
      for (const std::string& line : o.checks) {
        std::istringstream in(line);
        char kind;
        in >> kind;
        ReadClip clip;
        bool ok;
        if (kind == 'C') {
          Locus s, e;
          in >> s >> e;
          ok = r.clipToWindow(s, e, clip);
        } else if (kind == 'T') {
          Locus s, e;
          int q;
          uint32_t opts;
          in >> s >> e >> q >> opts;
          ok = r.trimAndClip(s, e, static_cast<uint8_t>(q), clip, opts);
        } else {
          Locus a, b, y;
          int d, t;
          in >> a >> b >> y >> d >> t;
          ok = r.clipForRegion(a, b, y, d, static_cast<uint8_t>(t), clip);
        }
        std::string want;
        std::getline(in >> std::ws, want);
        ++checked;
        if (ok && (clip.soff < 0 || clip.eoff > r.len || clip.soff >= clip.eoff))
          wrong.push_back(std::string(r.name) + " " + r.cigarString() + ": " + line + ": outside the bases");
        std::string got = cliptest::describe(ok, clip);
        if (got != want && wrong.size() < 20)
          wrong.push_back(std::string(r.name) + " " + r.cigarString() + " at " + std::to_string(r.pos) + ": " + line +
                          ", got " + got);
      }
    }
    EXPECT_GT(checked, 1000u);
    if (std::string(bam) == "long.bam") {
      EXPECT_GT(noBases, 0u);  // secondary records without SEQ
    }
    for (const std::string& w : wrong) ADD_FAILURE() << w;
  }
}
