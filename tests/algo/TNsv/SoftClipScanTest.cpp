// SoftClipScanTest.cpp: soft-clip breakpoint candidates from hand-made reads: which clips count,
// how unclipped and normal reads confirm or reject a candidate, and where a
// partial match moves the breakpoint.
#include "algo/TNsv/SoftClipScan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <string>
#include <vector>

#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"
#include "testutil/RunningPool.h"

namespace sv {
namespace {

constexpr int kTumor = 0;
constexpr int kNormal = 1;

// Reads with their own storage; a deque keeps them in place as it grows.
class Reads {
 public:
  Reads() {
    tumor_.sampleIndex = kTumor;
    normal_.sampleIndex = kNormal;
  }
  // `cigar` in SAM text; the read's end follows from it.
  Read& add(std::uint32_t pos, const std::string& cigar, const std::string& bases, int sample = kTumor,
            std::uint8_t mapq = 60) {
    Stored& s = stored_.emplace_back();
    s.name = "r" + std::to_string(stored_.size());
    s.bases = bases;
    std::uint32_t refLen = 0, queryLen = 0, n = 0;
    for (char c : cigar) {
      if (std::isdigit(static_cast<unsigned char>(c))) {
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        continue;
      }
      const std::string ops = "MIDNSHP=X";
      const auto code = static_cast<std::uint32_t>(ops.find(c));
      s.cigar.push_back(n << 4 | code);
      if (c == 'M' || c == 'D' || c == 'N' || c == '=' || c == 'X') refLen += n;
      if (c == 'M' || c == 'I' || c == 'S' || c == '=' || c == 'X') queryLen += n;
      n = 0;
    }
    EXPECT_EQ(queryLen, bases.size()) << cigar;
    s.quals.assign(bases.size(), 30);
    Read& r = s.read;
    r.name = s.name.c_str();
    r.bases = s.bases.data();
    r.quals = s.quals.data();
    r.len = static_cast<std::int32_t>(bases.size());
    r.mapq = mapq;
    r.pos = pos;
    r.end = pos + refLen;
    r.cigar = s.cigar.data();
    r.cigarLen = static_cast<std::int32_t>(s.cigar.size());
    r.readGroup = sample == kTumor ? &tumor_ : &normal_;
    all_.push_back(&r);
    return r;
  }
  const std::vector<Read*>& all() const { return all_; }

 private:
  struct Stored {
    std::string name, bases;
    std::vector<std::uint32_t> cigar;
    std::vector<std::uint8_t> quals;
    Read read;
  };
  std::deque<Stored> stored_;
  std::vector<Read*> all_;
  ReadGroup tumor_, normal_;
};

std::vector<SoftClipCall> scan(const Reads& reads, const TNsv::OncoSVAlgoParam& param = {},
                               thread_coop* pool = nullptr) {
  SoftClipWindow w;
  w.pool = pool;
  w.scanStart = 0;
  w.scanEnd = 1000;
  w.fetchStart = 0;
  w.fetchEnd = 1000;
  w.tumorIndex = kTumor;
  std::vector<std::uint64_t> coverage(1000, 0);
  for (const Read* r : reads.all())
    if (r->readGroup->sampleIndex == kTumor)
      for (std::uint32_t p = r->pos; p < r->end; ++p) ++coverage[p];
  return findSoftClipCalls(reads.all(), param, w, coverage);
}

const std::string kClip = "ACGTTGCAAC";                          // 10 bases
const std::string kAligned = "GGATCCTTAGCAGTCAATGGCTAACGTTACG";  // 31 bases

TEST(SoftClipScanTest, ClipNeedsHalfAgainItsLengthOfAlignedBases) {
  struct Case {
    const char* what;
    std::uint32_t aligned;
    std::size_t calls;
  };
  const Case cases[] = {
      {"6 aligned bases: 6 x 1.5 = 9 <= 10", 6, 0},
      {"7 aligned bases: 10.5 > 10", 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reads reads;
    const std::string aligned = kAligned.substr(0, c.aligned);
    const std::string cigar = "10S" + std::to_string(c.aligned) + "M";
    reads.add(100, cigar, kClip + aligned);
    reads.add(100, cigar, kClip + aligned);
    EXPECT_EQ(scan(reads).size(), c.calls);
  }
}

TEST(SoftClipScanTest, BothSidesGiveTheirLineFields) {
  Reads reads;
  // Two reads clipped at their start at 100, two at their end at 331.
  reads.add(100, "10S31M", kClip + kAligned);
  reads.add(100, "10S31M", kClip + kAligned, kTumor, 50);
  reads.add(300, "31M12S", kAligned + "TTTTGGGGCCCC");
  reads.add(300, "31M12S", kAligned + "TTTTGGGGCCCC");
  const std::vector<SoftClipCall> calls = scan(reads);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].pos, 100u);
  EXPECT_EQ(calls[0].endPos, 101u);
  EXPECT_EQ(calls[0].type, 'L');
  EXPECT_EQ(calls[0].alt, kClip);
  EXPECT_EQ(calls[0].ref, kAligned);
  EXPECT_EQ(calls[0].rct, 2u);
  EXPECT_EQ(calls[0].tmapq, 110u);
  EXPECT_EQ(calls[0].rd, 2u);
  EXPECT_EQ(calls[1].pos, 331u);
  EXPECT_EQ(calls[1].type, 'R');
  EXPECT_EQ(calls[1].alt, "TTTTGGGGCCCC");
  EXPECT_EQ(calls[1].ref, kAligned);
  EXPECT_EQ(calls[1].rd, 0u);  // the reads end before 331
}

TEST(SoftClipScanTest, ClipKeepsOnlyBasesBetweenNAndBreakpoint) {
  Reads reads;
  const std::string clip = "TTNGG" + std::string("ACGTACGTACGT");  // 17 bases, N at 2
  reads.add(100, "17S31M", clip + kAligned);
  reads.add(100, "17S31M", clip + kAligned);
  const std::vector<SoftClipCall> calls = scan(reads);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].alt, "GGACGTACGTACGT");
}

TEST(SoftClipScanTest, ClipAndAdjacentInsertionCountAsOneClip) {
  Reads reads;
  // 6 clipped and 5 inserted bases at the start; 5 inserted and 6 clipped at the end.
  reads.add(100, "6S5I31M", kClip + "A" + kAligned);
  reads.add(100, "6S5I31M", kClip + "A" + kAligned);
  reads.add(400, "31M5I6S", kAligned + "A" + kClip);
  reads.add(400, "31M5I6S", kAligned + "A" + kClip);
  const std::vector<SoftClipCall> calls = scan(reads);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].alt, kClip + "A");
  EXPECT_EQ(calls[1].pos, 431u);
  EXPECT_EQ(calls[1].alt, "A" + kClip);
}

// The read cache reads a deletion at a read's edge as a skip (N), evidence of
// nothing: a clip beside it is a clip at the aligned base, with an insertion
// beyond the skip still part of it. Each case pairs a read so spelled with one
// without the deletion: one candidate of both, where the plain read puts it.
TEST(SoftClipScanTest, ClipBesideAnEdgeSkipStandsAtTheAlignedBase) {
  struct Case {
    const char* what;
    std::uint32_t pos;
    const char* cigar;
    std::uint32_t plainPos;
    const char* plainCigar;
    std::string bases, alt;
    std::uint32_t at;
  };
  const Case cases[] = {
      {"leading clip, then a skip", 95, "10S5N31M", 100, "10S31M", kClip + kAligned, kClip, 100},
      {"leading clip and insertion around a skip", 95, "6S5N5I31M", 100, "6S5I31M", kClip + "A" + kAligned,
       kClip + "A", 100},
      {"a skip, then a trailing clip", 300, "31M4N10S", 300, "31M10S", kAligned + kClip, kClip, 331},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reads reads;
    reads.add(c.pos, c.cigar, c.bases);
    reads.add(c.plainPos, c.plainCigar, c.bases);
    const std::vector<SoftClipCall> calls = scan(reads);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pos, c.at);
    EXPECT_EQ(calls[0].alt, c.alt);
    EXPECT_EQ(calls[0].rct, 2u);
  }
}

TEST(SoftClipScanTest, OneClippedReadIsNoCandidate) {
  Reads reads;
  reads.add(100, "10S31M", kClip + kAligned);
  EXPECT_TRUE(scan(reads).empty());
}

TEST(SoftClipScanTest, NormalReadHoldingTheJunctionRejects) {
  struct Case {
    const char* what;
    std::string normalBases;
    std::uint32_t normalPos;
    std::size_t calls;
  };
  const std::string junction = kClip + kAligned.substr(0, 10);
  const Case cases[] = {
      {"the junction at the breakpoint", kClip + kAligned, 90, 0},
      {"the junction elsewhere in the read", "CCCCCCCCCC" + junction + "CCCCCCCCCC", 95, 0},
      // Its base before the breakpoint differs from the clip's last base.
      {"a normal read of the reference only", "GGGGGGGGGG" + kAligned.substr(0, 30), 90, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reads reads;
    reads.add(100, "10S31M", kClip + kAligned);
    reads.add(100, "10S31M", kClip + kAligned);
    reads.add(c.normalPos, std::to_string(c.normalBases.size()) + "M", c.normalBases, kNormal);
    EXPECT_EQ(scan(reads).size(), c.calls);
  }
}

TEST(SoftClipScanTest, PartialMatchMovesBreakpointIntoClip) {
  Reads reads;
  const std::string clip = "ACGTTGCAACGGATTACAGT";  // 20 bases
  reads.add(200, "20S31M", clip + kAligned);
  reads.add(200, "20S31M", clip + kAligned);
  // An unclipped tumor read from 170: its last 3 bases before 200 agree with
  // the clip, the one before them does not.
  std::string left(30, 'C');
  left[26] = clip[16] == 'C' ? 'G' : 'C';
  left[27] = clip[17];
  left[28] = clip[18];
  left[29] = clip[19];
  reads.add(170, "50M", left + kAligned.substr(0, 20));
  const std::vector<SoftClipCall> calls = scan(reads);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].pos, 197u);
  EXPECT_EQ(calls[0].alt, clip.substr(0, 17));
  EXPECT_EQ(calls[0].ref, clip.substr(17) + kAligned);
  EXPECT_EQ(calls[0].rct, 2u);
}

TEST(SoftClipScanTest, UnclippedTumorReadThroughJunctionSupports) {
  Reads reads;
  reads.add(100, "10S31M", kClip + kAligned);
  reads.add(100, "10S31M", kClip + kAligned);
  // Aligned through the junction (a mismatch-tolerant aligner would): the
  // clip's bases stand left of 100.
  reads.add(80, "41M", "GGGGGGGGGG" + kClip + kAligned.substr(0, 21));
  const std::vector<SoftClipCall> calls = scan(reads);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rct, 3u);
}

TEST(SoftClipScanTest, MappingQuality255IsSkippedOutsideSynMode) {
  for (int syn : {0, 1}) {
    SCOPED_TRACE(syn);
    Reads reads;
    reads.add(100, "10S31M", kClip + kAligned, kTumor, 255);
    reads.add(100, "10S31M", kClip + kAligned, kTumor, 255);
    TNsv::OncoSVAlgoParam param;
    param.syn_mode = syn;
    param.min_read_support = 1;
    EXPECT_EQ(scan(reads, param).size(), syn ? 1u : 0u);
  }
}

TEST(SoftClipScanTest, ManyCandidatesGiveTheSameCallsOnAPool) {
  // More than 100 candidates send the support checks to the pool; without one
  // they run inline, and the calls must not differ.
  Reads reads;
  for (std::uint32_t k = 0; k < 120; ++k) {
    reads.add(5 + k * 8, "10S31M", kClip + kAligned);
    reads.add(5 + k * 8, "10S31M", kClip + kAligned);
  }
  reads.add(300, "41M", kClip + kAligned, kNormal);
  const std::vector<SoftClipCall> inlineCalls = scan(reads);
  EXPECT_GT(inlineCalls.size(), 100u);
  EXPECT_LT(inlineCalls.size(), 120u);  // the normal read rejects some
  RunningPool pool(3);
  const std::vector<SoftClipCall> pooled = scan(reads, {}, pool.get());
  ASSERT_EQ(pooled.size(), inlineCalls.size());
  for (std::size_t i = 0; i < pooled.size(); ++i) {
    EXPECT_EQ(pooled[i].pos, inlineCalls[i].pos);
    EXPECT_EQ(pooled[i].rct, inlineCalls[i].rct);
  }
}

TEST(SoftClipScanTest, MapRefToReadAndFragmentClip) {
  const std::vector<std::array<std::uint32_t, 3>> triples = {{100, 110, 5}, {112, 120, 15}};
  struct Case {
    std::uint32_t pos;
    std::int64_t offset;
  };
  for (const Case& c : {Case{100, 5}, Case{109, 14}, Case{110, -1}, Case{112, 15}, Case{119, 22}, Case{99, -1}}) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(mapRefToRead(c.pos, triples), c.offset);
  }
  Reads reads;
  // A forward read of a pair whose fragment (insert 80) ends before the read.
  Read& fwd = reads.add(1000, "100M", std::string(100, 'A'));
  fwd.flag = 1 | 2 | 0x20;
  fwd.matePos = 980;
  fwd.insertSize = 80;
  std::uint32_t s = 0, e = UINT32_MAX;
  clipToFragment(fwd, s, e, -1);
  EXPECT_EQ(s, 1000u);
  EXPECT_EQ(e, 1080u);
  // A reverse read whose mate starts after it: it reads through into the adapter.
  Read& rev = reads.add(1000, "100M", std::string(100, 'A'));
  rev.flag = 1 | 2 | 0x10;
  rev.matePos = 1020;
  rev.insertSize = -80;
  s = 0;
  e = UINT32_MAX;
  clipToFragment(rev, s, e, -1);
  EXPECT_EQ(s, 1020u);
  EXPECT_EQ(e, 1100u);
  // Insert size 0: only the read's own span.
  rev.insertSize = 0;
  s = 0;
  e = UINT32_MAX;
  clipToFragment(rev, s, e, -1);
  EXPECT_EQ(s, 1000u);
}

}  // namespace
}  // namespace sv
