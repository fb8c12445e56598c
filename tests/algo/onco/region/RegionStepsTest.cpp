// RegionStepsTest.cpp: the region steps both haplotype-based tumor-normal
// callers take, with each caller's rules: padding, the reads dropped at fetch,
// candidate variants, clip pairing and the clip status marks.
#include "algo/onco/region/RegionSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/onco/region/RegionRules.h"
#include "algo/pairhmm/ReadMarks.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/record/BamRecord.h"

namespace {

using onco::RegionRules;

// A haplotype over [100, 100 + ref length) with its bases and CIGAR.
struct Hap {
  // h.bases points into this string, so a Hap has to stay where it was built: after a copy or a
  // move the pointer would still lead to the old object.
  std::string text;
  Haplotype h;
  Hap(std::string bases, std::vector<std::uint32_t> cigar, bool ref = false) : text(std::move(bases)) {
    h.bases = text.data();
    h.len = text.size();
    // The span counts reference bases, so it stays at ten for the haplotype of 12 bases with an
    // insertion and for the one of 9 with a deletion.
    h.loc = {100, 110, "c1"};
    h.isRef = ref;
    h.cigar = std::move(cigar);
  }
};

// Packs a CIGAR element as BAM does, the length above the low four bits that hold the operation:
// two inserted bases (code 1) give 2 * 16 + 1 = 33.
std::uint32_t op(std::uint32_t n, int code) { return n << 4 | static_cast<std::uint32_t>(code); }

}  // namespace

TEST(RegionStepsTest, RulesOfBothCallers) {
  const RegionRules two = RegionRules::forTNhaplotyper2(), one = RegionRules::forTNhaplotyper();
  EXPECT_EQ(two.padding, 100u);
  EXPECT_EQ(one.padding, 100u);
  EXPECT_EQ(two.fetchMinMapQual, 20);
  EXPECT_EQ(two.fetchMinLength, 30);
  EXPECT_FALSE(two.dropLowMapQualClips);
  // No read falls at fetch for its mapping quality under these rules; UsableReads shows a tumor
  // clip of quality 10 failing later instead.
  EXPECT_EQ(one.fetchMinMapQual, 0);
  EXPECT_TRUE(one.dropLowMapQualClips);
  EXPECT_EQ(two.trimIndelPadding, 150);
  EXPECT_EQ(two.trimSnvPadding, 20);
  EXPECT_EQ(two.trimMaxExtension, 25);
  EXPECT_EQ(one.trimIndelPadding, 150);
  EXPECT_EQ(one.trimSnvPadding, 50);
  EXPECT_EQ(one.trimMaxExtension, 25);
  EXPECT_EQ(two.minUsableBases, 1);
  EXPECT_EQ(one.minUsableBases, 30);
  EXPECT_FALSE(two.checkNonNormalReads);
  EXPECT_TRUE(one.checkNonNormalReads);
  EXPECT_FALSE(two.leftAlignAlways);
  EXPECT_TRUE(one.leftAlignAlways);
  // In both rule sets this flag is the opposite of leftAlignAlways.
  EXPECT_TRUE(onco::realignRules(two).leftAlignSingleIndelOnly);
  EXPECT_FALSE(onco::realignRules(one).leftAlignSingleIndelOnly);
  EXPECT_DOUBLE_EQ(onco::realignRules(two).tieMargin, 1e-4);
}

TEST(RegionStepsTest, PaddingWithinTheContig) {
  struct Case {
    std::uint32_t start, end, length, paddedStart, paddedEnd;
  };
  // Positions are unsigned, so a start below the padding must be held at 0 before it wraps: 30
  // less 100 gives 0, and 9990 + 100 is cut to 10000. The last row lands exactly on both limits.
  const Case cases[] = {
      {500, 800, 10000, 400, 900},
      {30, 200, 10000, 0, 300},     // near the contig start
      {9850, 9990, 10000, 9750, 10000},  // near the contig end
      {100, 9900, 10000, 0, 10000},
  };
  for (const Case& c : cases) {
    const Interval p = onco::padRegion({"c1", c.start, c.end}, 100, c.length);
    EXPECT_EQ(p.start, c.paddedStart);
    EXPECT_EQ(p.end, c.paddedEnd);
  }
}

TEST(RegionStepsTest, ReadsDroppedAtFetch) {
  std::vector<std::unique_ptr<Read>> owned;
  std::list<Read*> reads;
  // Quality 19 and length 29 are each one short of the stricter minimum; 20 with 30 meets both
  // exactly and stays, so the limits are inclusive.
  for (auto [mapq, len] : {std::pair{19, 100}, {20, 30}, {60, 29}, {60, 150}}) {
    owned.push_back(std::make_unique<Read>());
    owned.back()->mapq = static_cast<std::uint8_t>(mapq);
    owned.back()->len = len;
    reads.push_back(owned.back().get());
  }
  // The lists borrow the reads that `owned` keeps alive; each rule set filters its own copy, and
  // `reads` stays whole for the last comparison.
  std::list<Read*> two = reads, one = reads;
  onco::dropFetchedReads(two, RegionRules::forTNhaplotyper2());
  onco::dropFetchedReads(one, RegionRules::forTNhaplotyper());
  EXPECT_EQ(two, (std::list<Read*>{owned[1].get(), owned[3].get()}));
  EXPECT_EQ(one, reads);
}

TEST(RegionStepsTest, CandidateVariants) {
  Hap ref("ACGTACGTAC", {op(10, kCigarMatch)}, true);
  Hap snv("ACGAACGTAC", {op(10, kCigarMatch)});                            // T>A at 103
  Hap withN("ACGTACNTAC", {op(10, kCigarMatch)});                          // T>N at 106: left out
  Hap insAndSnv("ACGATTACGTAC", {op(4, kCigarMatch), op(2, kCigarIns), op(6, kCigarMatch)});  // T>A and +TT at 103
  Hap del("ACGTAGTAC", {op(5, kCigarMatch), op(1, kCigarDel), op(4, kCigarMatch)});         // -C after 104
  // The order matters: an entry's haplotype number is the index in this vector, and alleles come
  // out in the same order.
  std::vector<const Haplotype*> haps{&ref.h, &snv.h, &withN.h, &insAndSnv.h, &del.h};
  activeregion::VarMap map;
  std::vector<Allele> alleles;
  onco::buildVariants(ref.h, haps, map, alleles);
  ASSERT_EQ(alleles.size(), 5u);
  EXPECT_EQ(alleles[0].extra, 1);
  EXPECT_EQ(alleles[3].length, 12);
  EXPECT_EQ(map.count(106), 0u);
  // Presence is asserted before map[103] is read, because operator[] would insert an empty list
  // for a missing position.
  ASSERT_EQ(map.count(103), 1u);
  const std::vector<activeregion::VarEntry>& at103 = map[103];
  ASSERT_EQ(at103.size(), 2u);
  EXPECT_EQ(at103[0].haplotype, 1);
  EXPECT_EQ(std::string(at103[0].alt.bases, 1), "A");
  EXPECT_EQ(at103[0].alt.extra, 0);
  // One widened entry for the substitution and the insertion of haplotype 3.
  EXPECT_EQ(at103[1].haplotype, 3);
  // REF is the single T at 103; ALT is the substituted A followed by the inserted TT, 1 + 2 = 3
  // bases.
  EXPECT_EQ(at103[1].ref.length, 1);
  EXPECT_EQ(at103[1].alt.length, 3);
  ASSERT_EQ(map.count(104), 1u);
  EXPECT_EQ(map[104][0].haplotype, 4);
  // The deletion is keyed at the base before it: REF is the A at 104 plus the deleted C at 105.
  EXPECT_EQ(map[104][0].ref.length, 2);
  EXPECT_EQ(map[104][0].alt.extra, onco::kIndelAnchor);
}

namespace {

// Clips point at reads held by unique_ptr, so growing the vectors leaves those pointers valid. The
// reads also point at the two read groups inside this object, which therefore must not be copied
// or moved.
struct Clips {
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips;
  ReadGroup normal, tumor;
  Clips() {
    normal.sampleIndex = 1;
    tumor.sampleIndex = 0;
  }
  void add(const char* name, int bases, int mapq = 60, bool isNormal = false, int mateTid = 0) {
    reads.push_back(std::make_unique<Read>());
    Read& r = *reads.back();
    r.name = name;
    r.mapq = static_cast<std::uint8_t>(mapq);
    r.tid = 0;
    r.mateTid = mateTid;
    if (mateTid >= 0) r.flag = 0x1;
    if (mateTid > 0) r.status = Read::badMate;  // as a BAM record with its mate elsewhere gets it
    r.readGroup = isNormal ? &normal : &tumor;
    ReadClip c;
    c.read = &r;
    // A start other than 0 makes the length differ from eoff: 29 bases end at 34, which would
    // wrongly pass a minimum of 30 if eoff alone were tested.
    c.soff = 5;
    c.eoff = 5 + bases;
    clips.push_back(c);
  }
};

}  // namespace

TEST(RegionStepsTest, ClipsPairedByName) {
  Clips c;
  for (const char* name : {"a", "b", "a", "c", "a", "b"}) c.add(name, 50);
  std::vector<std::int32_t> mates;
  // Links need not be mutual: clip 2 points at clip 0, while clip 0 points at clip 4. A name seen
  // once gives -1.
  onco::linkClipsByName(c.clips, mates);
  // One name on three clips: the first names the third, both later ones the first.
  EXPECT_EQ(mates, (std::vector<std::int32_t>{4, 5, 0, -1, 0, 1}));
}

TEST(RegionStepsTest, UsableReads) {
  Clips c;
  c.add("empty", 0);
  c.add("one base", 1);
  c.add("29 bases", 29);
  c.add("low mapq", 40, 10);
  c.add("low mapq normal", 40, 10, true);
  c.add("mate elsewhere", 40, 60, false, 3);
  c.add("unpaired", 40, 60, false, -1);
  c.add("30 bases", 30);
  c.add("30 bases mapq 0", 30, 0);
  struct Case {
    RegionRules rules;
    std::vector<std::uint32_t> pass;
  };
  const Case cases[] = {
      {RegionRules::forTNhaplotyper2(), {0, 1, 1, 1, 1, 1, 1, 1, 1}},
      {RegionRules::forTNhaplotyper(), {0, 0, 0, 0, 1, 0, 1, 1, 0}},
      {RegionRules::forSomalyx(0), {0, 0, 0, 0, 1, 0, 1, 1, 0}},
      {RegionRules::forSomalyx(2), {0, 0, 0, 1, 1, 1, 1, 1, 1}},  // syn modes: the length alone
  };
  for (const Case& k : cases) {
    // Three words for nine clips: the call has to extend the vector as well as keep the old bits.
    std::vector<std::uint32_t> status{0, 0, 4};  // words already there keep their bits
    std::vector<double> matrix;
    onco::markUsableReads(c.clips, 2, k.rules, 1, 20, status, matrix);
    ASSERT_EQ(matrix.size(), 18u);
    for (std::size_t j = 0; j < c.clips.size(); ++j) {
      SCOPED_TRACE(c.clips[j].read->name);
      EXPECT_EQ(status[j] & onco::kClipPassBaseFilter, k.pass[j]);
      // The status bit and the mark in the clip's matrix row must agree, here for rows of two
      // haplotypes.
      EXPECT_EQ(pairhmm::isUnusableRead(&matrix[j * 2]), k.pass[j] == 0);
    }
    EXPECT_EQ(status[2] & 4, 4u);
  }
}

TEST(RegionStepsTest, WellExplainedReads) {
  Clips c;
  c.add("100 bases", 100);  // ceil(2) errors allowed: threshold -8
  c.add("400 bases", 400);  // 8 errors, held to max_error_per_read 2: -8
  c.add("10 bases", 10);    // 1 error: -4
  c.add("unscored", 10);
  // Two scores per clip, of which the better one is tested: -8 just meets its threshold, -8.01
  // just misses it, and -4 meets the third clip's.
  std::vector<double> matrix{-9, -8, -20, -8.01, -4, -5, 0, 0};
  // Without this mark the last clip's scores of 0 would pass its threshold of -4.
  pairhmm::markUnusableRead(&matrix[6]);
  std::vector<std::uint32_t> status(4, 0);
  onco::markWellExplained(c.clips, 2, matrix, 2.0, status);
  EXPECT_EQ(status, (std::vector<std::uint32_t>{2, 0, 2, 0}));
}
