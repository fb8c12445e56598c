// JunctionMatchTest.cpp: breakpoint records cut from planted junctions pair up under both pair tests,
// with the positions at the junction and the inserted bases as each side sees
// them; records of unrelated loci never pair.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/detect/PackedMatch.h"
#include "algo/sv/detect/PointMtStruct.h"

namespace sv {
namespace {

constexpr int kSeed = 20;
constexpr int kLeft = 80;   // a's anchored bases
constexpr int kRight = 90;  // b's anchored bases
constexpr int kTail = 60;   // bases of the far side that each clip reaches

std::string randomText(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// One record with what the pair tests need beside it: its reverse-complemented
// words and their k-mers.
struct Side {
  PointMtStruct record;
  std::unique_ptr<BASE_BIN_TYPE[]> rev;
  int filler = 0;
  KmerPositionIndex positions;
  KmerSet kmers;
};

// `along` is the record's read in the orientation of the junction read: for
// the first record anchor then clip, for the second clip then anchor.
void make(Side& s, char side, bool first, const std::string& along, int breakAt,
          std::uint32_t pos, PackedSeqArena& arena) {
  // A first record's reverse-complemented packing is the junction read itself
  // when it is an 'R' record; a second record's packing is when it is an 'L' one.
  const bool asRead = first ? side == 'R' : side == 'L';
  const std::string genome = asRead ? along : revCompText(along);
  const int bk = asRead ? breakAt : int(along.size()) - breakAt;
  s.record.side = side;
  s.record.pos = pos;
  s.record.support = 5;
  std::string before = genome.substr(0, std::size_t(bk)), after = genome.substr(std::size_t(bk));
  if (side == 'L')
    packEvidence(s.record, before, after, arena);
  else
    packEvidence(s.record, after, before, arena);
  const int n = int(s.record.length());
  const std::size_t w = packedWords(std::size_t(n));
  s.rev = std::make_unique<BASE_BIN_TYPE[]>(w);
  revCompWords(s.record.bases, w, s.rev.get());
  s.filler = int(32 * w) - n;
  const std::uint64_t mask = (std::uint64_t(1) << (2 * kSeed)) - 1;
  for (int x = 0; x + kSeed <= n; ++x) {
    const std::uint64_t kmer = packedWindow(s.rev.get(), s.filler + x, kSeed) & mask;
    s.positions[kmer].push_back(x);
    s.kmers.insert(kmer);
  }
  // The seed centred on the breakpoint, in packed order.
  s.record.seedOffset = std::int16_t(s.record.clipLen - kSeed / 2);
  s.record.midSeed = packedWindow(s.record.bases, s.record.seedOffset, kSeed) & mask;
}

PartialMatchOptions options() {
  PartialMatchOptions o;
  o.minDistance = 150;
  o.maxDistance = 1000000;
  o.seedLength = kSeed;
  o.seedMask = (std::uint64_t(1) << (2 * kSeed)) - 1;
  return o;
}

TEST(JunctionMatchTest, PlantedJunctionsPairUnderBothTests) {
  std::mt19937 rng(29);
  const char sides[][2] = {{'R', 'L'}, {'L', 'R'}, {'R', 'R'}, {'L', 'L'}};
  int checked = 0;
  for (const auto& sd : sides) {
    for (bool sameContig : {true, false}) {
      for (int inserted = 0; inserted <= 10; ++inserted) {
        for (int homology = 0; homology <= 5; ++homology) {
          if (inserted && homology) continue;  // one or the other at a junction
          SCOPED_TRACE(std::string(sd, 2) + (sameContig ? " same" : " cross") + " ins " +
                       std::to_string(inserted) + " hom " + std::to_string(homology));
          // The junction read: left part (ending in the homology), inserted
          // bases, right part (starting with the homology).
          const std::string hom = randomText(rng, std::size_t(homology));
          const std::string ins = randomText(rng, std::size_t(inserted));
          const std::string left = randomText(rng, kLeft + kTail) + hom;
          const std::string right = hom + randomText(rng, kRight + kTail);
          const std::string alongA = left.substr(left.size() - kLeft) + ins +
                                     right.substr(std::size_t(homology), kTail);
          const std::string alongB = left.substr(left.size() - homology - kTail, kTail) + ins +
                                     right.substr(0, kRight);
          const std::uint32_t posA = 5000, posB = sameContig ? 9000 : 300;
          PackedSeqArena arena;
          Side a, b;
          make(a, sd[0], true, alongA, kLeft, posA, arena);
          make(b, sd[1], false, alongB, kTail + inserted, posB, arena);
          const std::uint32_t contigB = sameContig ? 0 : 1;
          const long p1 = long(posA) - (sd[0] == 'R' ? 1 : 0);
          const long p2 = long(posB) - (sd[1] == 'R' ? 1 : 0);
          // Over a homology a's position moves by its length, away from its clip.
          const long expected1 = sd[0] == 'R' ? p1 - homology : p1 + homology;
          // Inserted bases in each record's genome orientation.
          const std::string seen1 = sd[0] == 'R' ? ins : revCompText(ins);
          const std::string seen2 = sd[1] == 'L' ? ins : revCompText(ins);

          GroupList groups;
          std::unique_ptr<BNDIndex> pair;
          partialMatchPair(a.record, b.record, a.kmers, a.rev.get(), int(a.record.length()),
                           a.filler, 0, contigB, groups, options(), pair);
          ASSERT_TRUE(pair);
          EXPECT_EQ(pair->pos1, expected1);
          EXPECT_EQ(pair->pos2, p2);
          EXPECT_EQ(pair->seq1, inserted ? seen1 : "");
          EXPECT_EQ(pair->seq2, inserted ? seen2 : "");
          EXPECT_EQ(pair->E1, inserted ? inserted : -homology);

          std::unique_ptr<BNDIndex> seeded;
          ASSERT_TRUE(seedMatchPair(a.positions, a.record, a.rev.get(), int(a.record.length()),
                                    b.record, 0, contigB, sd[0] == 'L', 150, 1000000, seeded, 40,
                                    10, kSeed, a.record.anchorLen));
          EXPECT_EQ(seeded->pos1, expected1);
          EXPECT_EQ(seeded->pos2, p2);
          EXPECT_EQ(seeded->seq1, pair->seq1);
          EXPECT_EQ(seeded->seq2, pair->seq2);
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 4 * 2 * 16);
}

TEST(JunctionMatchTest, UnrelatedLociAndUsedRecordsNeverPair) {
  std::mt19937 rng(31);
  for (int round = 0; round < 50; ++round) {
    PackedSeqArena arena;
    Side a, b;
    make(a, round % 2 ? 'R' : 'L', true, randomText(rng, kLeft + kTail), kLeft, 5000, arena);
    make(b, round % 3 ? 'R' : 'L', false, randomText(rng, kTail + kRight), kTail, 9000, arena);
    GroupList groups;
    std::unique_ptr<BNDIndex> pair;
    partialMatchPair(a.record, b.record, a.kmers, a.rev.get(), int(a.record.length()), a.filler,
                     0, 0, groups, options(), pair);
    EXPECT_FALSE(pair);
    EXPECT_FALSE(seedMatchPair(a.positions, a.record, a.rev.get(), int(a.record.length()),
                               b.record, 0, 0, a.record.side == 'L', 150, 1000000, pair, 40, 10,
                               kSeed, a.record.anchorLen));
  }
  // A junction whose second record was consumed, or whose records lie too
  // close on one contig, gives no pair.
  const std::string left = randomText(rng, 200), right = randomText(rng, 200);
  PackedSeqArena arena;
  Side a, b;
  make(a, 'R', true, left.substr(120) + right.substr(0, kTail), kLeft, 5000, arena);
  make(b, 'L', false, left.substr(200 - kTail) + right.substr(0, kRight), kTail, 5100, arena);
  GroupList groups;
  std::unique_ptr<BNDIndex> pair;
  partialMatchPair(a.record, b.record, a.kmers, a.rev.get(), int(a.record.length()), a.filler, 0,
                   0, groups, options(), pair);
  EXPECT_FALSE(pair);  // 100 apart, at most 150 allowed
  partialMatchPair(a.record, b.record, a.kmers, a.rev.get(), int(a.record.length()), a.filler, 0,
                   1, groups, options(), pair);
  EXPECT_TRUE(pair);
  markUsed(b.record, groups);
  partialMatchPair(a.record, b.record, a.kmers, a.rev.get(), int(a.record.length()), a.filler, 0,
                   1, groups, options(), pair);
  EXPECT_FALSE(pair);
}

}  // namespace
}  // namespace sv
