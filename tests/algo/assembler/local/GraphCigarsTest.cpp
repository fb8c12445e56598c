// GraphCigarsTest.cpp: haplotypes from graph paths: admission by a CIGAR that
// spans the window, duplicates, dangling paths placed or re-aligned, the
// two-sided alignment of many candidates; and the iterative CIGARs of the
// multi-k-mer assembler with their base-by-base rewrite.
#include <gtest/gtest.h>

#include <random>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/local/GraphCigars.h"
#include "algo/assembler/local/IterativeCigar.h"
#include "algo/assembler/local/LocalAssemblyTestUtil.h"
#include "base/log/Logger.h"

namespace {

const Logger& testLogger() {
  static const Logger logger("HCAssembler");
  return logger;
}

HaplotypeInfo info(const std::string& seq, bool source = true, bool sink = true, double score = 0) {
  return HaplotypeInfo{score, seq, false, source, sink};
}

std::vector<std::string> basesOf(const AssemblyResultSet& set) {
  std::vector<std::string> out;
  for (const auto& h : set.haplotypes) out.push_back(std::string(h->bases, h->len));
  return out;
}

// A window of 80 bases without repeats, with its reference haplotype in a set.
struct CigarWindow {
  std::mt19937_64 rng{17};
  asmtest::Window w{asmtest::randomBases(rng, 80)};
  AssemblyResultSet set;
  SWBuffers buffers;
  CigarWindow() { set.add(&w.refHap); }
  void graph(std::vector<HaplotypeInfo>& haps, int32_t threshold = 16, bool log = false) {
    computeGraphCigars(haps, set, w.refHap.loc, w.ref.data(), static_cast<int32_t>(w.ref.size()), threshold, buffers,
                       25, testLogger(), log);
  }
  void cigar(std::vector<HaplotypeInfo>& haps, bool realign, int32_t debug = 0) {
    computeCigar(haps, set, w.refHap.loc, w.ref.data(), static_cast<int32_t>(w.ref.size()), 16, buffers, 25,
                 testLogger(), realign, debug);
  }
  const Haplotype* find(const std::string& bases) const {
    for (const auto& h : set.haplotypes)
      if (std::string(h->bases, h->len) == bases) return h.get();
    return nullptr;
  }
};

}  // namespace

TEST(GraphCigarsTest, AdmitsSpanningCandidates) {
  CigarWindow c;
  std::string snp = c.w.ref, del = c.w.ref, ins = c.w.ref;
  snp[40] = snp[40] == 'A' ? 'C' : 'A';
  del.erase(30, 4);
  ins.insert(50, "GGT");
  std::vector<HaplotypeInfo> haps{info(snp, true, true, -0.5), info(c.w.ref), info(del), info(snp), info(ins)};
  haps[1].isRef = true;
  testing::internal::CaptureStderr();
  c.graph(haps, 16, true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(basesOf(c.set), (std::vector<std::string>{c.w.ref, snp, del, ins}));
  const Haplotype* h = c.find(snp);
  EXPECT_EQ(cigarElementsToString(h->cigar), "80M");
  EXPECT_EQ(h->score, -0.5);
  EXPECT_EQ(h->loc.toString(), "chr1:1000-1080");
  EXPECT_EQ(cigarElementsToString(c.find(del)->cigar), "30M4D46M");
  EXPECT_NE(log.find("HCAssembler INFO :Adding haplotype 80M from graph with kmer 25"), std::string::npos) << log;
  // A window under 30 bases admits nothing through the CIGAR test.
  asmtest::Window small(c.w.ref.substr(0, 29));
  AssemblyResultSet set;
  set.add(&small.refHap);
  std::string alt = small.ref;
  alt[10] = alt[10] == 'A' ? 'C' : 'A';
  std::vector<HaplotypeInfo> one{info(alt)};
  computeGraphCigars(one, set, small.refHap.loc, small.ref.data(), 29, 16, c.buffers, 25, testLogger(), false);
  EXPECT_EQ(set.getHaplotypeCount(), 1);
}

// Past the two-sided threshold the candidates are sorted and aligned with the
// shared rows reused; the CIGARs are those of the one-at-a-time alignment.
TEST(GraphCigarsTest, TwoSidedMatchesPlain) {
  CigarWindow c;
  std::vector<HaplotypeInfo> haps;
  for (int i = 0; i < 24; ++i) {
    std::string s = c.w.ref;
    const int at = 5 + static_cast<int>(c.rng() % 70);
    if (i % 3 == 0) s[at] = s[at] == 'A' ? 'T' : 'A';
    else if (i % 3 == 1) s.erase(at, 1 + c.rng() % 6);
    else s.insert(at, asmtest::randomBases(c.rng, 1 + c.rng() % 6));
    haps.push_back(info(s));
  }
  for (std::size_t n : {std::size_t{16}, std::size_t{17}, haps.size()}) {
    SCOPED_TRACE(n);
    std::vector<HaplotypeInfo> some(haps.begin(), haps.begin() + static_cast<std::ptrdiff_t>(n));
    CigarWindow plain, twoSided;
    std::vector<HaplotypeInfo> copy = some;
    plain.graph(some, 1000);
    twoSided.graph(copy, 16);
    ASSERT_EQ(plain.set.getHaplotypeCount(), twoSided.set.getHaplotypeCount());
    for (const auto& h : plain.set.haplotypes) {
      const Haplotype* o = twoSided.find(std::string(h->bases, h->len));
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(cigarElementsToString(o->cigar), cigarElementsToString(h->cigar));
    }
  }
  EXPECT_TRUE(compareBases(c.find(c.w.ref), c.find(c.w.ref)) == false);
  Haplotype a, b;
  char x[] = "ACG", y[] = "ACGT", z[] = "AC\xC0";
  a.bases = x, a.len = 3, b.bases = y, b.len = 4;
  EXPECT_TRUE(compareBases(&a, &b));  // equal start, shorter first
  b.bases = z, b.len = 3;
  EXPECT_TRUE(compareBases(&a, &b));  // unsigned bytes
}

// Dangling paths: placed by a local alignment and completed with reference
// bases, or re-aligned when their alignment leaves bases unaligned inside the
// window.
TEST(GraphCigarsTest, DanglingPaths) {
  CigarWindow c;
  const std::string& ref = c.w.ref;
  std::string head = ref.substr(0, 50);  // reaches only the source, ends early
  head[20] = head[20] == 'A' ? 'C' : 'A';
  std::vector<HaplotypeInfo> haps{info(head, true, false)};
  c.cigar(haps, false);
  std::string completed = head + ref.substr(50);
  ASSERT_NE(c.find(completed), nullptr);
  EXPECT_EQ(cigarElementsToString(c.find(completed)->cigar), "80M");
  // Unaligned bases inside the window (a soft clip away from the reference
  // ends): completed with them dropped when re-alignment is off...
  const std::string junk = "TTTTTTTTTT";
  std::string clipped = junk + ref.substr(20, 40);
  clipped[30] = clipped[30] == 'A' ? 'C' : 'A';
  CigarWindow off;
  std::vector<HaplotypeInfo> a{info(clipped, false, false)};
  off.cigar(a, false);
  EXPECT_EQ(a[0].seq, clipped.substr(10));  // shortened in place
  ASSERT_EQ(off.set.getHaplotypeCount(), 2);
  EXPECT_EQ(std::string(off.set.haplotypes[1]->bases, 80), ref.substr(0, 20) + clipped.substr(10) + ref.substr(60));
  // ... and kept, soft-clipped, with a span that starts at the alignment, when it is on.
  CigarWindow on;
  std::vector<HaplotypeInfo> b{info(clipped, false, false, -1.5)};
  testing::internal::CaptureStderr();
  on.cigar(b, true, 4);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(on.set.getHaplotypeCount(), 2);
  const Haplotype& h = *on.set.haplotypes[1];
  EXPECT_EQ(std::string(h.bases, h.len), clipped + ref.substr(60));
  EXPECT_EQ(cigarElementsToString(h.cigar), "10S60M");
  EXPECT_EQ(h.loc.toString(), "chr1:1020-1080");
  EXPECT_EQ(h.score, -1.5);
  EXPECT_NE(err.find("DanglingHap " + clipped + " align to ref at 20, cigar 10S40M, matching score ("), std::string::npos) << err;
  EXPECT_NE(err.find("DanglingHap " + clipped + " realign to ref at range (20, 60) and got 40M\n"), std::string::npos) << err;
  // A path that aligns nowhere is all soft clip at offset 0: completed, it is
  // the reference again, a duplicate.
  CigarWindow none;
  std::vector<HaplotypeInfo> n{info("NNNNNNNNNNNN", false, true)};
  none.cigar(n, true, 0);
  EXPECT_TRUE(n[0].seq.empty());
  EXPECT_EQ(none.set.getHaplotypeCount(), 1);
}

TEST(NormalizeHapCigarTest, RewritesFromBases) {
  asmtest::Window w("ACGTACGTAC");  // 1000..1010
  struct Case {
    std::string bases;
    int32_t start;
    const char* cigar;
    const char* want;
    const char* loc;
  };
  const Case cases[] = {
      // The X base differs: the open region closes at the next match, l = 2, m = 1.
      {"ACGTTGTAC", 1000, "4M1X1D4M", "5M1D4M", "chr1:1000-1010"},
      // Differences at the first bases: a soft clip, and the span moves.
      {"TTGTACGTAC", 1000, "10M", "2S8M", "chr1:1002-1010"},
      {"ACGTACGTTT", 1000, "10M", "8M2S", "chr1:1000-1008"},
      {"ACGTAAACGTAC", 1000, "5M2I5M", "5M2I5M", "chr1:1000-1010"},
      {"CGTACGTAC", 1001, "9M", "9M", "chr1:1001-1010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bases);
    Haplotype h;
    std::string b = c.bases;
    h.bases = b.data();
    h.len = b.size();
    h.loc = {c.start, c.start + static_cast<int32_t>(cigarReferenceLength(parseCigar(c.cigar))), "chr1"};
    h.cigar = parseCigar(c.cigar);
    normalizeHapCigar(w.refHap, h);
    EXPECT_EQ(cigarElementsToString(h.cigar), c.want);
    EXPECT_EQ(h.loc.toString(), c.loc);
  }
  Haplotype bad;
  std::string b = "ACGT";
  bad.bases = b.data(), bad.len = 4, bad.loc = {1000, 1004, "chr1"}, bad.cigar = parseCigar("2M2N2M");
  testing::internal::CaptureStderr();
  EXPECT_THROW(normalizeHapCigar(w.refHap, bad), std::runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid orgCigar op 3 in haplotype\n");
}

TEST(IterativeCigarTest, AdmitsBestFirst) {
  CigarWindow c;
  const std::string& ref = c.w.ref;
  std::string snp = ref, del = ref;
  snp[40] = snp[40] == 'A' ? 'C' : 'A';
  del.erase(30, 4);
  std::string head = ref.substr(0, 45);  // dangling: loses against any complete candidate
  head[20] = head[20] == 'A' ? 'G' : 'A';
  // The reference candidate is done from the start; the one identical to the
  // reference is admitted and refused by the set as a duplicate.
  std::vector<HaplotypeInfo> haps{info(head, true, false), info(ref), info(del), info(snp), info(ref.substr(0, 25))};
  haps.push_back(info(ref));
  haps.back().isRef = true;
  testing::internal::CaptureStderr();
  computeCigarIterative(haps, c.set, c.w.refHap.loc, c.w.refHap, testLogger(), 4);
  const std::string err = testing::internal::GetCapturedStderr();
  // Admission order: the reference copy (best score), the SNP, the deletion, then the dangling head.
  EXPECT_EQ(basesOf(c.set), (std::vector<std::string>{ref, snp, del, head + ref.substr(45)}));
  EXPECT_EQ(cigarElementsToString(c.find(del)->cigar), "30M4D46M");
  EXPECT_EQ(c.find(del)->loc.toString(), "chr1:1000-1080");
  EXPECT_EQ(cigarElementsToString(c.find(snp)->cigar), "80M");
  EXPECT_DOUBLE_EQ(c.find(snp)->score, (79 * 200 - 150) * 0.001);
  // 25 bases never cover 30 reference bases.
  EXPECT_NE(err.find("Hap_4 " + ref.substr(0, 25) + " failed to align ue to cigar"), std::string::npos);
  EXPECT_NE(err.find("Align to hap :bases="), std::string::npos);
  EXPECT_NE(err.find("Add haplotype 1 : "), std::string::npos);
  // Nothing to place, or a set that is not the reference alone.
  CigarWindow empty;
  std::vector<HaplotypeInfo> none;
  computeCigarIterative(none, empty.set, empty.w.refHap.loc, empty.w.refHap, testLogger(), 0);
  EXPECT_EQ(empty.set.getHaplotypeCount(), 1);
  try {
    computeCigarIterative(none, c.set, c.w.refHap.loc, c.w.refHap, testLogger(), 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "assemblyResultSet.getHaplotypeCount() == 1");
  }
}

// Equal best scores: the earlier candidate first; later candidates are placed
// through the haplotype they align best to and carried over to the reference.
TEST(IterativeCigarTest, TiesAndCarryOver) {
  CigarWindow c;
  const std::string& ref = c.w.ref;
  std::string a = ref, b = ref;
  a[20] = a[20] == 'A' ? 'C' : 'A';
  b[60] = b[60] == 'A' ? 'C' : 'A';
  std::string both = a;
  both[60] = b[60];
  both.insert(70, "TTT");
  std::vector<HaplotypeInfo> haps{info(b), info(a), info(both)};
  computeCigarIterative(haps, c.set, c.w.refHap.loc, c.w.refHap, testLogger(), 0);
  ASSERT_EQ(basesOf(c.set), (std::vector<std::string>{ref, b, a, both}));
  const Haplotype* h = c.find(both);
  EXPECT_EQ(h->loc.toString(), "chr1:1000-1080");
  EXPECT_EQ(cigarReferenceLength(h->cigar), 80);
  std::vector<Event> events;
  h->getEvents(c.w.refHap, events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].loc.start, 1020);
  EXPECT_EQ(events[1].loc.start, 1060);
  EXPECT_EQ(events[2].type, Event::kInsertion);
}
