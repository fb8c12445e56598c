// LocusScanTest.cpp: TNhaplotyper's active-locus test on crafted pileups:
// the alt-fraction minimum, the tumor LOD, the normal check and deletions.
#include "algo/onco/TNhaplotyper/LocusScan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"

namespace onco::tnhaplotyper {
namespace {

constexpr int kTumor = 0;
constexpr int kNormal = 1;
constexpr std::uint32_t kStart = 1000;

// Reads over a 20-base all-A reference window starting at 1000.
struct Pileup {
  std::string ref = std::string(20, 'A');
  ReadGroup tumorGroup, normalGroup;
  std::vector<std::unique_ptr<Read>> owned;
  std::list<std::vector<std::uint32_t>> cigars;
  std::list<std::string> bases;
  std::list<std::vector<std::uint8_t>> quals;
  std::list<Read*> list;

  Pileup() {
    tumorGroup.sampleIndex = kTumor;
    normalGroup.sampleIndex = kNormal;
  }

  // `count` reads of 20 bases from 1000 with base `b` at 1010 (or a one-base
  // deletion there when b is 'D').
  void add(int count, char b, int sample, std::uint8_t qual = 30) {
    for (int i = 0; i < count; ++i) {
      std::string seq(20, 'A');
      if (b == 'D') {
        seq.resize(19);
        cigars.push_back({10u << 4 | kCigarMatch, 1u << 4 | kCigarDel, 9u << 4 | kCigarMatch});
      } else {
        seq[10] = b;
        cigars.push_back({20u << 4 | kCigarMatch});
      }
      bases.push_back(seq);
      quals.emplace_back(seq.size(), qual);
      auto read = std::make_unique<Read>();
      read->cigar = cigars.back().data();
      read->cigarLen = static_cast<std::int32_t>(cigars.back().size());
      read->bases = bases.back().data();
      read->quals = quals.back().data();
      read->len = static_cast<std::int32_t>(seq.size());
      read->pos = kStart;
      read->end = kStart + 20;
      read->mapq = 60;
      read->readGroup = sample == kTumor ? &tumorGroup : &normalGroup;
      owned.push_back(std::move(read));
      list.push_back(owned.back().get());
    }
  }

  LocusScan scan(const LocusScanOptions& o) {
    LocusScan s;
    s.run(kStart, 20, ref.data(), list, o, nullptr);
    return s;
  }
};

LocusScanOptions options() {
  LocusScanOptions o;
  o.tumorSample = kTumor;
  o.normalNamed = true;
  return o;
}

}  // namespace

TEST(LocusScanTest, OneAltInAThousandPassesTheFractionAndIsDecidedByTheLod) {
  Pileup p;
  p.add(999, 'A', kTumor);
  p.add(1, 'C', kTumor);
  const LocusScan s = p.scan(options());
  EXPECT_DOUBLE_EQ(s.stats()[10].tumorFraction, 0.001);
  EXPECT_EQ(s.status()[10], kLocusLowTumorLod);  // LOD about 2.6, below 4
  EXPECT_EQ(s.status()[9], kLocusLowFraction);   // no alt base at all
}

TEST(LocusScanTest, NormalAltBasesAndCoverageDecideTheNormalCheck) {
  struct Case {
    int normalRef, normalAlt;
    bool named;
    std::uint32_t status;
  };
  const Case cases[] = {
      {40, 0, true, 0},                     // a clean normal
      {40, 4, true, kLocusNormalExplains},  // 4 alt bases, whatever the LOD
      {0, 0, true, 0},                      // no normal read: stays active
      {40, 4, false, 0},                    // no normal sample named
      {3, 0, true, kLocusNormalExplains},   // too few reads: LOD at most 1
  };
  for (const Case& c : cases) {
    Pileup p;
    p.add(10, 'A', kTumor);
    p.add(10, 'C', kTumor);
    p.add(c.normalRef, 'A', kNormal);
    p.add(c.normalAlt, 'C', kNormal);
    LocusScanOptions o = options();
    o.normalNamed = c.named;
    const LocusScan s = p.scan(o);
    EXPECT_EQ(s.status()[10], c.status) << c.normalRef << " " << c.normalAlt << " " << c.named;
    EXPECT_EQ(s.stats()[10].normalCovered, c.normalRef + c.normalAlt > 0);
  }
}

TEST(LocusScanTest, DeletionsCountAsQualityThirtyAltsBelowThatMinimum) {
  for (const int minBaseQual : {10, 29, 30}) {
    Pileup p;
    p.add(10, 'A', kTumor);
    p.add(10, 'D', kTumor);
    LocusScanOptions o = options();
    o.minBaseQual = minBaseQual;
    // Bases of quality 40 pass every minimum here.
    for (auto& q : p.quals) std::fill(q.begin(), q.end(), 40);
    const LocusScan s = p.scan(o);
    const bool counted = minBaseQual < 30;
    EXPECT_EQ(s.stats()[10].tumorAlt, counted ? 10 : 0) << minBaseQual;
    EXPECT_EQ(s.stats()[10].depth, 20);
    EXPECT_EQ(s.status()[10] == 0, counted) << minBaseQual;
  }
}

TEST(LocusScanTest, LowMappingQualityTumorReadsAndNonAcgtReferenceAreOut) {
  Pileup p;
  p.add(10, 'C', kTumor);
  for (Read* r : p.list) r->mapq = 19;
  p.ref[5] = 'N';
  const LocusScan s = p.scan(options());
  EXPECT_EQ(s.status()[10], kLocusNoTumorBase);
  EXPECT_EQ(s.stats()[10].depth, 0);
  EXPECT_EQ(s.status()[5], kLocusNotAcgt);
}

}  // namespace onco::tnhaplotyper
