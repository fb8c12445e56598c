// ActiveLociTest.cpp: the counts TNhaplotyper2 takes from a window's reads and
// the active test of each position, on crafted reads.
#include "algo/onco/TNhaplotyper2/ActiveLoci.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/math/Log10Math.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"

namespace onco::tnhaplotyper2 {
namespace {

constexpr int kTumor = 0;
constexpr int kNormal = 1;

// A read over a 40-base reference window starting at 1000: its CIGAR as text,
// its bases and one quality for every base unless `quals` is given.
struct Reads {
  std::string ref = std::string(40, 'A');
  ReadGroup tumorGroup, normalGroup;
  std::vector<std::unique_ptr<Read>> owned;
  std::vector<std::vector<std::uint32_t>> cigars;
  std::vector<std::string> bases;
  std::vector<std::vector<std::uint8_t>> quals;
  std::list<Read*> list;

  Reads() {
    tumorGroup.sampleIndex = kTumor;
    normalGroup.sampleIndex = kNormal;
    owned.reserve(64);
    cigars.reserve(64);
    bases.reserve(64);
    quals.reserve(64);
  }

  Read& add(std::uint32_t pos, const char* cigar, const std::string& seq, int sample, std::uint8_t qual = 30) {
    std::vector<std::uint32_t> ops;
    std::uint32_t refLen = 0;
    for (const char* c = cigar; *c != '\0';) {
      std::uint32_t n = 0;
      while (*c >= '0' && *c <= '9') n = n * 10 + static_cast<std::uint32_t>(*c++ - '0');
      const char op = *c++;
      const int code = op == 'M' ? kCigarMatch : op == 'I' ? kCigarIns : op == 'D' ? kCigarDel : kCigarSoftClip;
      if (op == 'M' || op == 'D') refLen += n;
      ops.push_back(n << 4 | static_cast<std::uint32_t>(code));
    }
    cigars.push_back(ops);
    bases.push_back(seq);
    quals.emplace_back(seq.size(), qual);
    auto read = std::make_unique<Read>();
    read->cigar = cigars.back().data();
    read->cigarLen = static_cast<std::int32_t>(ops.size());
    read->bases = bases.back().data();
    read->quals = quals.back().data();
    read->len = static_cast<std::int32_t>(seq.size());
    read->pos = pos;
    read->end = pos + refLen;
    read->mapq = 60;
    read->readGroup = sample == kTumor ? &tumorGroup : sample == kNormal ? &normalGroup : nullptr;
    owned.push_back(std::move(read));
    list.push_back(owned.back().get());
    return *owned.back();
  }

  // Counts of [from, from + n) of the tumor, or of the normal.
  std::vector<LocusCounts> count(std::uint32_t from, std::uint32_t n, bool tumor) {
    std::vector<LocusCounts> t(n), m(n);
    countLoci(from, from + n, ref.data() + (from - 1000), list, kTumor, t.data(), m.data());
    return tumor ? t : m;
  }
};

std::string as(std::size_t n, char c) { return std::string(n, c); }

}  // namespace

TEST(ActiveLociTest, CountsOfSubstitutionsAndIndels) {
  Reads r;
  // A mismatch at 1005 of quality 30, and one of quality 6 (no evidence) at 1007.
  Read& snv = r.add(1000, "10M", "AAAAACAGAA", kTumor);
  snv.quals[7] = 6;
  // A 2-base deletion after 1019: credited to 1019 and to both deleted positions.
  r.add(1010, "10M2D5M", as(15, 'A'), kTumor);
  // A 3-base insertion after 1034, credited to 1034.
  r.add(1030, "5M3I2M", as(10, 'A'), kTumor);
  std::vector<LocusCounts> c = r.count(1000, 40, true);
  EXPECT_EQ(c[5].depth, 1);
  EXPECT_EQ(c[5].altCount, 1);
  EXPECT_EQ(c[5].qualSum, 30);
  EXPECT_EQ(c[7].altCount, 0);
  EXPECT_EQ(c[19].altCount, 1);  // the base before the deletion
  EXPECT_EQ(c[19].qualSum, 40);
  EXPECT_EQ(c[20].depth, 1);
  EXPECT_EQ(c[20].altCount, 1);
  EXPECT_EQ(c[21].qualSum, 40);
  EXPECT_EQ(c[22].altCount, 0);
  EXPECT_EQ(c[34].altCount, 1);
  EXPECT_EQ(c[34].qualSum, 50);
  EXPECT_EQ(c[34].depth, 1);
  // Nothing reached the normal.
  for (const LocusCounts& n : r.count(1000, 40, false)) EXPECT_EQ(n.depth, 0);
}

// An indel at the first position of the window credits no position before it.
TEST(ActiveLociTest, IndelAtTheWindowStartCreditsNothingBefore) {
  Reads r;
  r.add(1000, "10M2D5M", as(15, 'A'), kTumor);
  r.add(1000, "10M3I5M", as(18, 'A'), kTumor);
  std::vector<LocusCounts> c = r.count(1010, 10, true);
  EXPECT_EQ(c[0].depth, 2);  // the deletion's first base, and the read with the insertion
  EXPECT_EQ(c[0].altCount, 1);
  EXPECT_EQ(c[0].qualSum, 40);
  // The window one further to the left sees both indels at its last position.
  c = r.count(1009, 10, true);
  EXPECT_EQ(c[0].altCount, 2);
  EXPECT_EQ(c[0].qualSum, 40 + 50);
}

TEST(ActiveLociTest, SoftClipNeighbours) {
  struct Case {
    const char* what;
    const char* cigar;
    std::uint32_t pos;
    int clipped;     // offset of the clipped base next to the aligned one
    int aligned;     // offset of the aligned base next to the clip
    std::uint8_t clipQual, alignedQual;
    char alignedBase;
    std::int32_t alt, qual;
  };
  const Case cases[] = {
      {"clip after, both good", "8M2S", 1000, 8, 7, 30, 30, 'A', 1, 30},
      {"clip after, clipped base poor", "8M2S", 1000, 8, 7, 5, 30, 'A', 0, 0},
      {"clip after, aligned base poor", "8M2S", 1000, 8, 7, 30, 6, 'A', 0, 0},
      {"clip before, both good", "2S8M", 1000, 1, 2, 30, 30, 'A', 1, 30},
      {"clip before, aligned base poor", "2S8M", 1000, 1, 2, 30, 6, 'C', 0, 0},
      {"clip before, clipped poor, mismatch", "2S8M", 1000, 1, 2, 5, 25, 'C', 1, 25},
      {"clip before, clipped poor, match", "2S8M", 1000, 1, 2, 5, 25, 'A', 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Reads r;
    Read& read = r.add(k.pos, k.cigar, as(10, 'A'), kTumor);
    read.quals[k.clipped] = k.clipQual;
    read.quals[k.aligned] = k.alignedQual;
    read.bases[k.aligned] = k.alignedBase;
    const std::uint32_t at = k.pos + static_cast<std::uint32_t>(k.clipped < k.aligned ? 0 : 7);
    std::vector<LocusCounts> c = r.count(1000, 10, true);
    EXPECT_EQ(c[at - 1000].depth, 1);
    EXPECT_EQ(c[at - 1000].altCount, k.alt);
    EXPECT_EQ(c[at - 1000].qualSum, k.qual);
  }
}

// A pair of opposite strands with a short insert: the forward read counts only
// up to its start plus the insert size; with insert 150 it counts whole.
TEST(ActiveLociTest, AdapterBoundaryOfShortFragments) {
  for (const std::int32_t insert : {80, 150}) {
    SCOPED_TRACE(insert);
    Reads r;
    r.ref = as(200, 'A');
    Read& read = r.add(1000, "100M", as(100, 'A'), kTumor);
    read.flag = 0x1 | 0x20;  // paired, mate reverse
    read.matePos = 1000;
    read.insertSize = insert;
    std::vector<LocusCounts> c = r.count(1000, 100, true);
    EXPECT_EQ(c[79].depth, 1);
    EXPECT_EQ(c[80].depth, insert == 80 ? 0 : 1);
  }
}

// Reads of a third sample or without a read group count as normal.
TEST(ActiveLociTest, OtherReadsCountAsNormal) {
  Reads r;
  r.add(1000, "10M", as(10, 'A'), 5);
  r.add(1000, "10M", as(10, 'A'), kNormal);
  r.owned.front()->readGroup = nullptr;
  EXPECT_EQ(r.count(1000, 10, false)[3].depth, 2);
  EXPECT_EQ(r.count(1000, 10, true)[3].depth, 0);
}

TEST(ActiveLociTest, StatusOfAPosition) {
  // Tumor counts giving a LOD of exactly 2 (qualSum chosen to fit).
  LocusCounts atThreshold{10, 2, 0};
  const double base = tumorLod(atThreshold);
  atThreshold.qualSum = static_cast<std::int32_t>(std::lround((2.0 - base) * 10));
  const float lodAtThreshold = static_cast<float>(tumorLod(atThreshold));
  const LocusCounts strong{30, 10, 300};
  struct Case {
    const char* what;
    LocusCounts tumor, normal;
    bool hasNormal;
    double germlineAf;  // < 0: no germline resource
    bool pon;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"no tumor read", {0, 0, 0}, {}, true, -1, false, kNoTumorRead},
      {"LOD equal to the threshold passes", atThreshold, {}, false, -1, false, 0},
      {"weak tumor", {30, 1, 20}, {}, false, -1, false, kLowTumorLod},
      {"normal alt count above 0.3 x depth and qualSum above 100", strong, {10, 4, 101}, true, -1, false,
       kNormalEvidence},
      {"normal alt count equal to 0.3 x depth", strong, {10, 3, 200}, true, -1, false, 0},
      {"normal qualSum equal to 100", strong, {10, 5, 100}, true, -1, false, 0},
      {"tumor-only, germline AF 0.02", strong, {}, false, 0.02, false, kGermlineAf},
      {"tumor-only, germline AF 0.01", strong, {}, false, 0.01, false, 0},
      {"with a normal the resource is not read", strong, {10, 0, 0}, true, 0.5, false, 0},
      {"in the panel of normals", strong, {}, false, -1, true, kInPon},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ActiveTest test;
    test.minInitTumorLod = k.what == cases[1].what ? lodAtThreshold : 2.0f;
    test.hasNormal = k.hasNormal;
    bool germlineRead = false;
    if (k.germlineAf >= 0)
      test.germlineAbove = [&](std::uint32_t, double* af) {
        germlineRead = true;
        *af = k.germlineAf;
        return k.germlineAf > test.maxGermlineAf;
      };
    if (k.pon) test.inPon = [](std::uint32_t) { return true; };
    std::uint32_t status = 0;
    markActiveLoci(1000, 1, &k.tumor, &k.normal, test, &status);
    EXPECT_EQ(status, k.status);
    if (k.hasNormal) {
      EXPECT_FALSE(germlineRead);
    }
  }
}

}  // namespace onco::tnhaplotyper2
