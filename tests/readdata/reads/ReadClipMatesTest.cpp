// ReadClipMatesTest.cpp: linking the clips of overlapping mates and the shared
// qualities of the overlap, by hand and on real overlapping pairs.
#include "readdata/reads/ReadClip.h"

#include "readdata/reads/ClipTestUtil.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

using cliptest::makeRead;
using cliptest::PairFields;

namespace {

// Two mates of `name`: one at `a` with `cigarA`, one at `b` with `cigarB`.
struct Mates {
  std::unique_ptr<BAMRead> first, second;
  Mates(const char* name, int a, const char* cigarA, int b, const char* cigarB, std::string seqA = "",
        std::string seqB = "", std::vector<uint8_t> qA = {}, std::vector<uint8_t> qB = {})
      : first(makeRead(name, a, cigarA, seqA, qA, PairFields{0x1 | 0x20, b, b + 50 - a})),
        second(makeRead(name, b, cigarB, seqB, qB, PairFields{0x1 | 0x10, a, a - b - 50})) {}
};

std::vector<ReadClip> clipsOf(std::initializer_list<Read*> reads) {
  std::list<Read*> list(reads);
  std::vector<ReadClip> clips;
  makeReadClips(0, 100000, 0, list, clips, 0);
  return clips;
}

}  // namespace

TEST(ReadClipMatesTest, LinksOverlappingMates) {
  Mates m("p", 100, "50M", 130, "50M");
  auto clips = clipsOf({m.second.get(), m.first.get()});
  fixMateOverlaps(clips);
  ASSERT_EQ(clips[0].read, m.first.get());
  EXPECT_EQ(clips[0].mate, &clips[1]);
  EXPECT_EQ(clips[0].mateOffset, 30);
  EXPECT_EQ(clips[0].mateLen, 20);
  EXPECT_EQ(clips[1].mate, &clips[0]);
  EXPECT_EQ(clips[1].mateOffset, 0);
  EXPECT_EQ(clips[1].mateLen, 20);

  // Clips that only touch are not linked, and nothing changes.
  Mates touching("t", 100, "50M", 150, "50M");
  auto apart = clipsOf({touching.first.get(), touching.second.get()});
  EXPECT_FALSE(linkMateClips(apart[0], apart[1]));
  fixMateOverlaps(apart);
  EXPECT_EQ(apart[0].mate, nullptr);
  EXPECT_EQ(apart[1].mate, nullptr);
}

TEST(ReadClipMatesTest, OverlapOffsetInsideTheFirstClip) {
  struct Case { const char* cigarA; int posA; int posB; int offset, len; };
  const Case cases[] = {
      {"10S40M", 110, 105, 5, 45},   // B starts in A's leading soft clip
      {"40M10S", 100, 145, 45, 5},   // in its trailing soft clip
      {"20M5I25M", 100, 130, 35, 15},  // after an insertion of A
      {"20M5D30M", 100, 130, 25, 25},  // after a deletion of A
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigarA);
    Mates m("p", c.posA, c.cigarA, c.posB, "50M");
    auto clips = clipsOf({m.first.get(), m.second.get()});
    ASSERT_EQ(clips.size(), 2u);
    ReadClip& a = clips[0].read == m.first.get() ? clips[0] : clips[1];
    ReadClip& b = &a == &clips[0] ? clips[1] : clips[0];
    ASSERT_TRUE(linkMateClips(b, a));  // either argument order
    EXPECT_EQ(a.mateOffset, c.offset);
    EXPECT_EQ(a.mateLen, c.len);
    EXPECT_EQ(b.mateOffset, 0);
    EXPECT_EQ(b.mateLen, c.len);
  }
}

TEST(ReadClipMatesTest, OnlyMatesStartingBeforeTheClipEndsMeet) {
  // A third clip of a name waits for a fourth.
  auto r1 = makeRead("n", 100, "50M", "", {}, {0x1, 120, 0});
  auto r2 = makeRead("n", 120, "50M", "", {}, {0x1, 100, 0});
  auto r3 = makeRead("n", 140, "50M", "", {}, {0x1, 100, 0});
  // No mate position, or a mate starting at the clip's end: never entered.
  auto lone = makeRead("q", 100, "50M", "", {}, {0x1, -1, 0});
  auto late = makeRead("q", 110, "50M", "", {}, {0x1, 160, 0});
  auto clips = clipsOf({r1.get(), r2.get(), r3.get(), lone.get(), late.get()});
  fixMateOverlaps(clips);
  for (const ReadClip& c : clips) {
    SCOPED_TRACE(std::to_string(c.read->pos) + c.read->name);
    bool linked = c.read == r1.get() || c.read == r2.get();
    EXPECT_EQ(c.mate != nullptr, linked);
  }
}

TEST(ReadClipMatesTest, ManyClipsLinkAsANameMapPairsThem) {
  // Hundreds of clips of few names, so that names come back after their pair
  // was taken (a third clip waits for a fourth), collide in the table and
  // land on erased slots: the links must be those a plain name map gives.
  std::mt19937 rng(5);
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::list<Read*> list;
  for (int i = 0; i < 700; ++i) {
    const int pos = 1000 + static_cast<int>(rng() % 200);
    const int mate = rng() % 8 == 0 ? -1 : pos - 60 + static_cast<int>(rng() % 120);
    reads.push_back(makeRead("pair" + std::to_string(rng() % 160), pos, "50M", "", {}, {0x1, mate, 0}));
    list.push_back(reads.back().get());
  }
  std::vector<ReadClip> clips, expected;
  makeReadClips(0, 100000, 0, list, clips, 0);
  expected = clips;
  std::unordered_map<std::string, std::size_t> waiting;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Read& r = *expected[i].read;
    if (r.matePos == -1 || static_cast<Locus>(r.matePos) >= expected[i].eloc) continue;
    auto [it, added] = waiting.emplace(r.name, i);
    if (added) continue;
    linkMateClips(expected[it->second], expected[i]);
    waiting.erase(it);
  }
  fixMateOverlaps(clips);
  std::size_t linked = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(clips[i].mate == nullptr, expected[i].mate == nullptr);
    if (clips[i].mate == nullptr) continue;
    ++linked;
    EXPECT_EQ(clips[i].mate - clips.data(), expected[i].mate - expected.data());
    EXPECT_EQ(clips[i].mateOffset, expected[i].mateOffset);
    EXPECT_EQ(clips[i].mateLen, expected[i].mateLen);
  }
  EXPECT_GT(linked, 200u);
}

TEST(ReadClipMatesTest, SharedQualities) {
  // Overlap [110, 120): offsets 10-19 of the first read, 0-9 of the second.
  std::string seqA(20, 'A'), seqB(20, 'A');
  seqB[2] = 'C';  // disagrees at position 112
  std::vector<uint8_t> qA(20, 35), qB(20, 35);
  qA[15] = 12;
  qB[5] = 12;
  Mates m("p", 100, "20M", 110, "20M", seqA, seqB, qA, qB);
  auto clips = clipsOf({m.first.get(), m.second.get()});
  uint8_t untouched[20];
  std::fill(std::begin(untouched), std::end(untouched), 99);
  EXPECT_EQ(clips[0].getQuals(untouched), m.first->quals);  // unlinked: straight from the read
  EXPECT_EQ(untouched[0], 99);

  fixMateOverlaps(clips);
  uint8_t bufA[20], bufB[20];
  const uint8_t* a = clips[0].getQuals(bufA);
  const uint8_t* b = clips[1].getQuals(bufB);
  EXPECT_EQ(a, bufA);
  std::vector<int> wantA(20, 35), wantB(20, 35);
  for (int k = 0; k < 10; ++k) wantA[static_cast<std::size_t>(10 + k)] = wantB[static_cast<std::size_t>(k)] = 20;
  wantA[12] = wantB[2] = 0;
  wantA[15] = wantB[5] = 12;
  EXPECT_EQ(std::vector<int>(a, a + 20), wantA);
  EXPECT_EQ(std::vector<int>(b, b + 20), wantB);
  EXPECT_EQ(m.first->quals[12], 35);  // the reads keep their own qualities
}

// Real overlapping 100M mates: at each shared reference position both reads get
// at most 20 when their bases agree and 0 when they do not.
TEST(ReadClipMatesTest, SharedQualitiesOfRealPairs) {
  cliptest::OracleOutput oracle = cliptest::runOracle(std::string(KESTROVA_TEST_DATA) + "/readdata/bam/overlap.bam");
  std::map<std::string, std::string> want;  // "name flag" -> qualities
  for (const std::string& line : oracle.overlapQuals) {
    std::istringstream in(line.substr(2));
    std::string name, quals;
    int flag;
    in >> name >> flag >> quals;
    want[name + " " + std::to_string(flag)] = quals;
  }
  ASSERT_GT(want.size(), 200u);
  std::map<int, std::list<Read*>> byContig;
  for (const cliptest::OracleRead& o : oracle.reads) byContig[o.read->tid].push_back(o.read.get());
  std::size_t compared = 0;
  for (auto& [tid, reads] : byContig) {
    std::vector<ReadClip> clips;
    makeReadClips(0, 1u << 31, 0, reads, clips, 0);
    fixMateOverlaps(clips);
    for (const ReadClip& c : clips) {
      auto it = want.find(std::string(c.read->name) + " " + std::to_string(c.read->flag));
      if (it == want.end()) continue;
      SCOPED_TRACE(it->first);
      ASSERT_NE(c.mate, nullptr);
      ASSERT_EQ(c.soff, 0);
      ASSERT_EQ(c.eoff, 100);
      uint8_t buf[100];
      const uint8_t* q = c.getQuals(buf);
      std::string got;
      for (int i = 0; i < 100; ++i) got += static_cast<char>(q[i] + 33);
      EXPECT_EQ(got, it->second);
      ++compared;
    }
  }
  EXPECT_EQ(compared, want.size());
}
