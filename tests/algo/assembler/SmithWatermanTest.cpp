// SmithWatermanTest.cpp: the fills, the plain and alternative-path aligners,
// against worked cases, a plain statement of their rules, and parasail's scores.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/SWFill.h"
#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/SWPairs.h"
#include "algo/assembler/SWReference.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace SMITHWATERMAN;

namespace {

struct Aligned {
  std::string cigar;
  int32_t offset, score, endRow, endCol;
  bool major = false;
};

Aligned run(SmithWaterman& aligner, const std::string& ref, const std::string& read,
            const SWParameters& p = kStandardParameters) {
  SWAlignmentResult r;
  aligner.align(r, ref.data(), static_cast<int32_t>(ref.size()), read.data(), static_cast<int32_t>(read.size()), p);
  return {cigarElementsToString(r.cigar), r.alignment_offset, r.score, r.end_row, r.end_col, r.tie_flag_major != 0};
}

Aligned align(bool local, int32_t strategy, const std::string& ref, const std::string& read,
              const SWParameters& p = kStandardParameters) {
  SWPairwiseAlignment aligner(local, strategy);
  return run(aligner, ref, read, p);
}

// Number of pairs of the randomized comparisons: a quick seeded subset unless
// KESTROVA_SW_PAIRS asks for more (the full run is 100000).
std::size_t pairCount(std::size_t quick) {
  const char* env = std::getenv("KESTROVA_SW_PAIRS");
  return env ? std::strtoull(env, nullptr, 10) : quick;
}
std::size_t maxLength(std::size_t quick) { return std::getenv("KESTROVA_SW_PAIRS") ? 1000 : quick; }

template <typename Body>
void parallelFor(std::size_t n, Body body) {
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (std::size_t i = t; i < n; i += threads) body(i);
    });
  for (auto& th : pool) th.join();
}

}  // namespace

TEST(SmithWatermanTest, WorkedCases) {
  struct Case {
    bool local;
    int32_t strategy;
    const char* ref;
    const char* read;
    const char* cigar;
    int32_t offset;
  };
  const Case cases[] = {
      {false, SOFTCLIP, "ACGT", "ACGT", "4M", 0},
      // A read running past the reference end: clipped, or part of the last run.
      {false, SOFTCLIP, "TTTTACGTACGGA", "ACGTACGGACCCTTG", "9M6S", 4},
      {false, EXTEND_MATCH, "TTTTACGTACGGA", "ACGTACGGACCCTTG", "15M", 4},
      // A read starting before the reference: the leading bases join the first run.
      {false, EXTEND_MATCH, "ACGTACGGATTTT", "CCCTTGACGTACGGA", "15M", -6},
      {false, SOFTCLIP, "ACGTACGGATTTT", "CCCTTGACGTACGGA", "6S9M", 0},
      // GLOBAL starts in the corner and closes with the left-over sequence.
      {false, GLOBAL, "GGGACGTACGGA", "ACGTACGGA", "3D9M", 0},
      {false, GLOBAL, "ACGTACGGA", "TTACGTACGGA", "2I9M", 0},
      {false, GAPPED_START, "ACGTACGGATTTTT", "ACGTACGGA", "9M", 0},
      // LOCAL without one equal byte: everything is clipped.
      {true, LOCAL, "AAAA", "CCC", "3S", 0},
      {true, LOCAL, "TTTTACGTACGGATTTT", "GGACGTACGGACC", "2S9M2S", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.read + " strategy " + std::to_string(c.strategy));
    const Aligned a = align(c.local, c.strategy, c.ref, c.read);
    EXPECT_EQ(a.cigar, c.cigar);
    EXPECT_EQ(a.offset, c.offset);
  }
  const Aligned a = align(false, SOFTCLIP, "ACGT", "ACGT");
  EXPECT_EQ(a.score, 800);
  EXPECT_EQ(a.endRow, 4);
  EXPECT_EQ(a.endCol, 4);
  SWPairwiseAlignment aligner(false, SOFTCLIP);
  SWAlignmentResult r;
  EXPECT_THROW(aligner.align(r, "A", 0, "A", 1, kStandardParameters), std::runtime_error);
  EXPECT_THROW(aligner.align(r, "A", 1, "A", 0, kStandardParameters), std::runtime_error);
  EXPECT_THROW(fillLocal("A", 1, "A", 0, nullptr, nullptr, kStandardParameters, SOFTCLIP), std::runtime_error);
}

TEST(SmithWatermanTest, FillBoundariesAndByteScoring) {
  std::vector<int32_t> buffer;
  const std::string ref = "ACGN", read = "ACGN";
  for (int32_t strategy : {SOFTCLIP, GLOBAL}) {
    const SWPlanes q = layoutPlanes(planeArea(buffer, planeAreaValues(4, 4)), 4, 4);
    fillVectorised(ref.data(), 4, read.data(), 4, kStandardParameters, strategy, q);
    if (strategy == GLOBAL) {
      EXPECT_EQ(q.h(0, 3), -282);
      EXPECT_EQ(q.h(3, 0), -282);
    } else {
      EXPECT_EQ(q.h(0, 3), 0);
      EXPECT_EQ(q.h(3, 0), 0);
    }
    for (int i = 1; i <= 4; ++i) EXPECT_GE(q.h(i, i), 200 * i);  // N against N is a match
  }
  // A lower-case reference byte is an 'N' to the vectorised fill, itself to the scalar ones.
  const SWPlanes q = layoutPlanes(planeArea(buffer, planeAreaValues(1, 1)), 1, 1);
  fillVectorised("a", 1, "N", 1, kStandardParameters, SOFTCLIP, q);
  EXPECT_EQ(q.h(1, 1), 200);
  std::vector<int32_t> S(4), T(4);
  fillLocal("a", 1, "a", 1, S.data(), T.data(), kStandardParameters, SOFTCLIP);
  EXPECT_EQ(S[3], 200);
  fillLocal("a", 1, "N", 1, S.data(), T.data(), kStandardParameters, SOFTCLIP);
  EXPECT_EQ(S[3], 0);  // floored
  fillAlphabet("N", 1, "N", 1, S.data(), T.data(), kStandardParameters, SOFTCLIP, "ACGT", 4);
  EXPECT_EQ(S[3], -150);  // outside the alphabet nothing matches
}

// The vector fill against the plain loops, and both against the plain
// statement of the recurrences, cell for cell.
TEST(SmithWatermanTest, VectorFillEqualsScalarFill) {
  std::mt19937_64 rng(20240611);
  std::vector<int32_t> a, b;
  const SWParameters sets[] = {swpairs::kScoreSets[0], swpairs::kScoreSets[1], swpairs::kScoreSets[2],
                               swpairs::kScoreSets[3], {3, -2, -1, -4}};
  for (int n = 0; n < 300; ++n) {
    const swpairs::Pair pr = swpairs::randomPair(rng, 200);
    const SWParameters& p = sets[n % 5];
    const int32_t strategy = n % 4;
    const int32_t R = static_cast<int32_t>(pr.ref.size()), L = static_cast<int32_t>(pr.read.size());
    const SWPlanes v = layoutPlanes(planeArea(a, planeAreaValues(R, L)), R, L);
    const SWPlanes s = layoutPlanes(planeArea(b, planeAreaValues(R, L)), R, L);
    fillVectorised(pr.ref.data(), R, pr.read.data(), L, p, strategy, v);
    fillVectorisedScalar(pr.ref.data(), R, pr.read.data(), L, p, strategy, s);
    const swref::Planes o = swref::planes(pr.ref, pr.read, p, strategy);
    for (int32_t i = 0; i <= R; ++i)
      for (int32_t j = 0; j <= L; ++j) {
        ASSERT_EQ(v.h(i, j), s.h(i, j)) << n << " at " << i << "," << j;
        ASSERT_EQ(s.h(i, j), o.H[i][j]) << n << " at " << i << "," << j;
        if (i > 0) {
          ASSERT_EQ(v.v(i, j), s.v(i, j)) << n;
          ASSERT_EQ(v.e(i, j), s.e(i, j)) << n;
          ASSERT_EQ(s.v(i, j), o.V[i][j]) << n;
          ASSERT_EQ(s.e(i, j), o.E[i][j]) << n;
        }
      }
  }
}

// The other members of the fill family on random pairs short enough for 16-bit
// scores: the stand-alone vector fill over a raw, misaligned area equals the
// aligner's; fillPlain equals the plain statement of the unfloored recurrence
// and the vector fill's H; the 16-bit fill equals fillPlain cell for cell,
// trace lengths included.
TEST(SmithWatermanTest, FamilyFillsEqualOnRandomPairs) {
  std::mt19937_64 rng(20261212);
  std::vector<int32_t> aligned, raw;
  for (int n = 0; n < 400; ++n) {
    const swpairs::Pair pr = swpairs::randomPair(rng, 80);
    const SWParameters& p = swpairs::kScoreSets[n % 4];
    const int32_t strategy = (n / 4) % 5;
    SCOPED_TRACE("pair " + std::to_string(n) + " strategy " + std::to_string(strategy) + "\nref " + pr.ref +
                 "\nread " + pr.read);
    const int32_t R = static_cast<int32_t>(pr.ref.size()), L = static_cast<int32_t>(pr.read.size());
    const SWPlanes v = layoutPlanes(planeArea(aligned, planeAreaValues(R, L)), R, L);
    fillVectorised(pr.ref.data(), R, pr.read.data(), L, p, strategy, v);
    raw.assign(planeAreaValues(R, L) + 1, 7);
    const SWPlanes a = fillVectorised(pr.ref.data(), R, pr.read.data(), L, p, strategy, raw.data() + 1);
    const std::size_t n32 = (R + 1) * static_cast<std::size_t>(L + 1);
    std::vector<int32_t> S(n32), T(n32);
    fillPlain(pr.ref.data(), R, pr.read.data(), L, S.data(), T.data(), p, strategy);
    const swref::Table want = swref::scalarFill(pr.ref, pr.read, p, strategy, false, false);
    std::vector<int16_t> S16(n32), T16(n32);
    fillVectorised16(pr.ref.data(), R, pr.read.data(), L, S16.data(), T16.data(), p, strategy, 0);
    for (int32_t i = 0; i <= R; ++i)
      for (int32_t j = 0; j <= L; ++j) {
        const std::size_t c = i * static_cast<std::size_t>(L + 1) + j;
        ASSERT_EQ(a.h(i, j), v.h(i, j)) << i << "," << j;
        if (i > 0) {
          ASSERT_EQ(a.v(i, j), v.v(i, j)) << i << "," << j;
          ASSERT_EQ(a.e(i, j), v.e(i, j)) << i << "," << j;
        }
        ASSERT_EQ(S[c], want.S[i][j]) << i << "," << j;
        ASSERT_EQ(T[c], want.T[i][j]) << i << "," << j;
        ASSERT_EQ(S[c], v.h(i, j)) << i << "," << j;
        ASSERT_EQ(S16[c], S[c]) << i << "," << j;
        ASSERT_EQ(T16[c], T[c]) << i << "," << j;
      }
  }
}

// The 16-bit fill's caller-given boundary, its saturation and its limits.
TEST(SmithWatermanTest, Fill16BoundaryAndLimits) {
  std::vector<int16_t> S(16), T(16);
  fillVectorised16("ACG", 3, "ACG", 3, S.data(), T.data(), kStandardParameters, SOFTCLIP, 100);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(S[k], 100) << k;
    EXPECT_EQ(S[k * 4], 100) << k;
  }
  EXPECT_EQ(S[15], 700);
  // The gap strategies keep their gap scores whatever the given value.
  fillVectorised16("ACG", 3, "ACG", 3, S.data(), T.data(), kStandardParameters, GLOBAL, 100);
  EXPECT_EQ(S[3], -282);
  EXPECT_EQ(S[12], -282);
  EXPECT_EQ(T[3], -3);
  EXPECT_EQ(T[12], 3);
  // A long match saturates at the 16-bit limit instead of wrapping around.
  std::mt19937_64 rng(5);
  const std::string same = swpairs::randomBases(rng, 200);
  std::vector<int16_t> S2(201 * 201), T2(201 * 201);
  fillVectorised16(same.data(), 200, same.data(), 200, S2.data(), T2.data(), kStandardParameters, SOFTCLIP, 0);
  EXPECT_EQ(S2[100 * 201 + 100], 20000);
  EXPECT_EQ(S2[200 * 201 + 200], 32767);
  EXPECT_THROW(fillVectorised16("A", 0, "A", 1, S.data(), T.data(), kStandardParameters, SOFTCLIP, 0),
               std::runtime_error);
  const std::string longRead(32768, 'A');
  EXPECT_THROW(fillVectorised16("A", 1, longRead.data(), 32768, nullptr, nullptr, kStandardParameters, SOFTCLIP, 0),
               std::invalid_argument);
  EXPECT_THROW(fillVectorised16("A", 1, "A", 1, S.data(), T.data(), {40000, -1, -1, -1}, SOFTCLIP, 0),
               std::invalid_argument);
}

// The family on a table of shapes around the lane widths (4 and 8) and of
// bytes the fills score differently, under every strategy and score set:
// fillPlain equals the plain recurrence, the 16-bit fill equals fillPlain, the
// stand-alone vector fill equals the aligner's, and where the reference holds
// only A, C, G, T and N the vector fill's H equals fillPlain's S.
TEST(SmithWatermanTest, FamilyFillsOnShapesAndBytes) {
  struct Case {
    std::string ref, read;
  };
  std::mt19937_64 rng(40);
  std::vector<Case> cases = {{"A", "A"},          {"A", "C"},        {"N", "N"},           {"A", "ACGTACGTA"},
                             {"ACGTACGTA", "T"},  {"acgt", "ACGT"},  {"ACXT", "ACXT"},     {"NNNN", "ACGN"}};
  for (const auto& [r, q] : std::vector<std::pair<int, int>>{{7, 8}, {8, 8}, {9, 16}, {16, 17}, {17, 7}, {33, 31}})
    cases.push_back({swpairs::randomBases(rng, r), swpairs::randomBases(rng, q)});
  std::vector<int32_t> aligned, raw;
  for (const Case& c : cases)
    for (int32_t strategy = 0; strategy < 5; ++strategy)
      for (const SWParameters& p : swpairs::kScoreSets) {
        SCOPED_TRACE(c.ref + " / " + c.read + " strategy " + std::to_string(strategy) + " open " +
                     std::to_string(p.gap_open));
        const int32_t R = static_cast<int32_t>(c.ref.size()), L = static_cast<int32_t>(c.read.size());
        const std::size_t n32 = (R + 1) * static_cast<std::size_t>(L + 1);
        std::vector<int32_t> S(n32), T(n32);
        fillPlain(c.ref.data(), R, c.read.data(), L, S.data(), T.data(), p, strategy);
        std::vector<int16_t> S16(n32), T16(n32);
        fillVectorised16(c.ref.data(), R, c.read.data(), L, S16.data(), T16.data(), p, strategy, 0);
        const SWPlanes v = layoutPlanes(planeArea(aligned, planeAreaValues(R, L)), R, L);
        fillVectorised(c.ref.data(), R, c.read.data(), L, p, strategy, v);
        raw.assign(planeAreaValues(R, L) + 3, -1);
        const SWPlanes a = fillVectorised(c.ref.data(), R, c.read.data(), L, p, strategy, raw.data() + 3);
        const bool scoredAlike = c.ref.find_first_not_of("ACGTN") == std::string::npos;
        const swref::Table want = swref::scalarFill(c.ref, c.read, p, strategy, false, false);
        for (int32_t i = 0; i <= R; ++i)
          for (int32_t j = 0; j <= L; ++j) {
            const std::size_t at = i * static_cast<std::size_t>(L + 1) + j;
            ASSERT_EQ(S[at], want.S[i][j]) << i << "," << j;
            ASSERT_EQ(T[at], want.T[i][j]) << i << "," << j;
            ASSERT_EQ(S16[at], S[at]) << i << "," << j;
            ASSERT_EQ(T16[at], T[at]) << i << "," << j;
            ASSERT_EQ(a.h(i, j), v.h(i, j)) << i << "," << j;
            if (i > 0) {
              ASSERT_EQ(a.v(i, j), v.v(i, j)) << i << "," << j;
              ASSERT_EQ(a.e(i, j), v.e(i, j)) << i << "," << j;
            }
            if (scoredAlike) {
              ASSERT_EQ(v.h(i, j), S[at]) << i << "," << j;
            }
          }
      }
}

// The alternative-path matrix print, worked by hand: AG against AC. Cell (1, 2)
// ends an insertion (-60 beats the diagonal's -150), which fillAlterPath
// always marks; (2, 1) a deletion, never marked.
TEST(SmithWatermanTest, AlterPathMatrixPrint) {
  auto field = [](const std::string& s) { return std::string(12 - s.size(), ' ') + s; };
  const std::string want = "  " + field(" ") + field("A") + field("G") + "\n" +                //
                           "  " + field("0:0") + field("0:0") + field("0:0") + "\n" +         //
                           "A " + field("0:0") + field("200:0") + field("-60:-1*") + "\n" +   //
                           "C " + field("0:0") + field("-60:1") + field("50:0") + "\n";
  SWPairwiseAlignmentWithAlterPath aligner(false, SOFTCLIP);
  SWPairwiseAlignmentWithAlterPath::print_matrices = true;
  testing::internal::CaptureStdout();
  const Aligned got = run(aligner, "AC", "AG");
  const std::string out = testing::internal::GetCapturedStdout();
  SWPairwiseAlignmentWithAlterPath::print_matrices = false;
  EXPECT_EQ(out, want);
  EXPECT_EQ(got.cigar, "2M");
  EXPECT_EQ(got.score, 50);
  // Off, nothing is printed.
  testing::internal::CaptureStdout();
  run(aligner, "AC", "AG");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A plain fill's negative trace values are moves, not marks.
  std::vector<int32_t> S(9), T(9);
  fillPlain("AC", 2, "AG", 2, S.data(), T.data(), kStandardParameters, GLOBAL);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  dumpMatrices(f, "AC", 2, "AG", 2, S.data(), T.data());
  std::rewind(f);
  char line[256];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_EQ(std::string(line), "  " + field("0:0") + field("-260:-1") + field("-271:-2") + "\n");
}

// Local mode on the floored planes against fillLocal and traceMatrix, for the
// dangling-haplotype settings (LOCAL, kLocalParameters) and the other score
// sets: H equals S cell for cell, in the vector form and the plain loops, and
// the aligner reports the matrix's CIGAR, offset, score and end cell. Some
// references carry 'N' (read back from the 'N' profile row), some a byte the
// planes cannot score (the aligner then keeps the matrix).
TEST(SmithWatermanTest, LocalModeOnPlanesEqualsMatrix) {
  std::mt19937_64 rng(5150);
  std::vector<int32_t> a, b;
  const std::size_t n = pairCount(2000), maxLen = maxLength(300);
  for (std::size_t k = 0; k < n; ++k) {
    swpairs::Pair pr = swpairs::randomPair(rng, maxLen);
    if (k % 5 == 0) pr.ref[rng() % pr.ref.size()] = 'N';
    if (k % 50 == 1) pr.ref[rng() % pr.ref.size()] = 'R';
    const SWParameters& p = k % 2 == 0 ? kLocalParameters : swpairs::kScoreSets[k / 2 % 4];
    SCOPED_TRACE("pair " + std::to_string(k) + "\nref " + pr.ref + "\nread " + pr.read);
    const int32_t R = static_cast<int32_t>(pr.ref.size()), L = static_cast<int32_t>(pr.read.size());
    const std::size_t w = static_cast<std::size_t>(L) + 1;
    std::vector<int32_t> S((static_cast<std::size_t>(R) + 1) * w), T(S.size());
    fillLocal(pr.ref.data(), R, pr.read.data(), L, S.data(), T.data(), p, LOCAL);
    if (pr.ref.find('R') == std::string::npos) {
      const SWPlanes v = layoutPlanes(planeArea(a, planeAreaValues(R, L)), R, L);
      const SWPlanes s = layoutPlanes(planeArea(b, planeAreaValues(R, L)), R, L);
      fillVectorised(pr.ref.data(), R, pr.read.data(), L, p, LOCAL, v, true);
      fillVectorisedScalar(pr.ref.data(), R, pr.read.data(), L, p, LOCAL, s, true);
      for (int32_t i = 0; i <= R; ++i)
        for (int32_t j = 0; j <= L; ++j) {
          ASSERT_EQ(v.h(i, j), S[i * w + j]) << "at " << i << "," << j;
          ASSERT_EQ(s.h(i, j), S[i * w + j]) << "at " << i << "," << j;
        }
    }
    SWAlignmentResult want;
    traceMatrix(want, R, L, S.data(), T.data(), LOCAL);
    SWPairwiseAlignment aligner(true, LOCAL);
    SWAlignmentResult got;
    aligner.align(got, pr.ref.data(), R, pr.read.data(), L, p);
    ASSERT_EQ(cigarElementsToString(got.cigar), cigarElementsToString(want.cigar));
    ASSERT_EQ(got.alignment_offset, want.alignment_offset);
    ASSERT_EQ(got.score, want.score);
    ASSERT_EQ(got.end_row, want.end_row);
    ASSERT_EQ(got.end_col, want.end_col);
  }
  // A byte outside A, C, G, T, N matches itself, as in fillLocal.
  const Aligned r = align(true, LOCAL, "ACGTACGTRRRRACGTACGT", "ACGTACGTRRRRACGTACGT", kLocalParameters);
  EXPECT_EQ(r.cigar, "20M");
  EXPECT_EQ(r.score, 20);
}

// Every strategy and score set on random pairs gives the CIGAR and offset of
// the plain statement of the rules, and each CIGAR re-scores to its score.
TEST(SmithWatermanTest, RandomPairsMatchPlainRules) {
  const std::size_t n = pairCount(1500), maxLen = maxLength(250);
  std::atomic<std::size_t> failures{0};
  parallelFor(n, [&](std::size_t k) {
    std::mt19937_64 rng(1000003 * k + 17);
    const swpairs::Pair pr = swpairs::randomPair(rng, maxLen);
    const SWParameters& p = swpairs::kScoreSets[k % 4];
    auto check = [&](const Aligned& got, const swref::Alignment& want, const char* what, int32_t strategy) {
      bool ok = got.cigar == want.cigar && got.offset == want.offset && got.score == want.score;
      if (ok && strategy != EXTEND_MATCH && got.offset >= 0)
        ok = swref::rescore(got.cigar, got.offset, pr.ref, pr.read, p) == got.score;
      if (!ok && failures++ < 5)
        ADD_FAILURE() << what << " strategy " << strategy << " pair " << k << " set " << k % 4 << "\nref " << pr.ref
                      << "\nread " << pr.read << "\ngot " << got.cigar << " @" << got.offset << " " << got.score
                      << "\nwant " << want.cigar << " @" << want.offset << " " << want.score;
    };
    for (int32_t s : {SOFTCLIP, GLOBAL, GAPPED_START, EXTEND_MATCH})
      check(align(false, s, pr.ref, pr.read, p), swref::alignPlanes(pr.ref, pr.read, p, s), "planes", s);
    check(align(true, LOCAL, pr.ref, pr.read, p), swref::alignTable(pr.ref, pr.read, p, LOCAL, true), "local", LOCAL);
    const int32_t s = static_cast<int32_t>(k % 4);
    SWPairwiseAlignmentWithAlterPath alter(false, s);
    const Aligned got = run(alter, pr.ref, pr.read, p);
    const swref::Alignment want = swref::alignTable(pr.ref, pr.read, p, s, false);
    check(got, want, "alter path", s);
    if (got.major != want.tieMajor && failures++ < 5) ADD_FAILURE() << "tie flag, pair " << k;
  });
  EXPECT_EQ(failures.load(), 0u) << "of " << n << " pairs";
}

// parasail's best scores: nw for GLOBAL, sg for SOFTCLIP and EXTEND_MATCH,
// sg_de (read global, reference end free) for GAPPED_START, sw for LOCAL. Our
// ends also include the boundary cells at the end of row 0 and column 0 (the
// read wholly before or after the reference), which parasail's end-free forms
// leave out: 0 for the clipping strategies, the read's gap for GAPPED_START.
TEST(SmithWatermanTest, BestScoresEqualParasail) {
  if (runCommand(std::string(KESTROVA_PYTHON) + " -c 'import parasail'").status != 0)
    FAIL() << "python3-parasail is missing: scripts/setup installs it";
  const std::size_t n = pairCount(600), maxLen = maxLength(300);
  std::vector<swpairs::Pair> pairs(n);
  std::vector<std::array<int32_t, 5>> ours(n);
  parallelFor(n, [&](std::size_t k) {
    std::mt19937_64 rng(7777 * k + 5);
    pairs[k] = swpairs::randomPair(rng, maxLen);
    const SWParameters& p = swpairs::kScoreSets[k % 4];
    ours[k] = {align(false, GLOBAL, pairs[k].ref, pairs[k].read, p).score,
               align(false, SOFTCLIP, pairs[k].ref, pairs[k].read, p).score,
               align(false, GAPPED_START, pairs[k].ref, pairs[k].read, p).score,
               align(true, LOCAL, pairs[k].ref, pairs[k].read, p).score,
               align(false, EXTEND_MATCH, pairs[k].ref, pairs[k].read, p).score};
  });
  // Eight parasail processes over eighths of the pairs, read back in order.
  TempDir dir("sw_parasail");
  const std::size_t parts = 8;
  for (std::size_t part = 0; part < parts; ++part) {
    std::ofstream in(dir.file("pairs." + std::to_string(part)));
    for (std::size_t k = part * n / parts; k < (part + 1) * n / parts; ++k) {
      const SWParameters& p = swpairs::kScoreSets[k % 4];
      in << p.match << ' ' << p.mismatch << ' ' << -p.gap_open << ' ' << -p.gap_extend << ' ' << pairs[k].ref << ' '
         << pairs[k].read << '\n';
    }
  }
  const std::string script = std::string(KESTROVA_TEST_DATA) + "/../algo/assembler/parasail_scores.py";
  commandOutput("cd " + dir.path() + " && for i in $(seq 0 " + std::to_string(parts - 1) + "); do " +
                KESTROVA_PYTHON + " " + script + " < pairs.$i > scores.$i & done; wait");
  std::string out;
  for (std::size_t part = 0; part < parts; ++part) out += readFile(dir.file("scores." + std::to_string(part)));
  std::istringstream lines(out);
  std::size_t bad = 0;
  for (std::size_t k = 0; k < n; ++k) {
    int32_t nw, sg, sgde, sw;
    ASSERT_TRUE(lines >> nw >> sg >> sgde >> sw) << k;
    const SWParameters& p = swpairs::kScoreSets[k % 4];
    sg = std::max(sg, 0);
    sgde = std::max(sgde, p.gap_open + (static_cast<int32_t>(pairs[k].read.size()) - 1) * p.gap_extend);
    const bool ok = ours[k][0] == nw && ours[k][1] == sg && ours[k][2] == sgde && ours[k][3] == sw && ours[k][4] == sg;
    if (!ok && bad++ < 5)
      ADD_FAILURE() << "pair " << k << " set " << k % 4 << ": ours " << ours[k][0] << ' ' << ours[k][1] << ' '
                    << ours[k][2] << ' ' << ours[k][3] << ' ' << ours[k][4] << ", parasail " << nw << ' ' << sg << ' '
                    << sgde << ' ' << sw << "\nref " << pairs[k].ref << "\nread " << pairs[k].read;
  }
  EXPECT_EQ(bad, 0u) << "of " << n << " pairs";
}

TEST(SmithWatermanTest, AlterPathFlags) {
  SWPairwiseAlignmentWithAlterPath aligner(false, GLOBAL);
  EXPECT_FALSE(run(aligner, "ACGTACGT", "ACGTACGT").major);
  // Every insertion cell is marked.
  const Aligned ins = run(aligner, "ACGTACGT", "ACGTGGCCACGT");
  EXPECT_EQ(ins.cigar, "4M4I4M");
  EXPECT_TRUE(ins.major);
  // Deletions are never marked.
  const Aligned del = run(aligner, "ACGTCCCGGGACGT", "ACGTACGT");
  EXPECT_EQ(del.cigar, "4M6D4M");
  EXPECT_FALSE(del.major);
  SWAlignmentResult r;
  aligner.align(r, "ACGT", 4, "ACGT", 4, kStandardParameters);
  EXPECT_EQ(r.fill_status, 0);
}

// A gap of 1000 bases or more is its own length, never a marked shorter move.
TEST(SmithWatermanTest, AlterPathLongGaps) {
  std::mt19937_64 rng(3);
  const std::string left = swpairs::randomBases(rng, 60), right = swpairs::randomBases(rng, 60);
  const std::string middle = swpairs::randomBases(rng, 1200);
  SWPairwiseAlignmentWithAlterPath aligner(false, GLOBAL);
  const Aligned del = run(aligner, left + middle + right, left + right);
  EXPECT_EQ(del.cigar, "60M1200D60M");
  EXPECT_FALSE(del.major);
  const Aligned ins = run(aligner, left + right, left + middle + right);
  EXPECT_EQ(ins.cigar, "60M1200I60M");
  EXPECT_EQ(swref::alignTable(left + right, left + middle + right, kStandardParameters, GLOBAL, false).cigar,
            "60M1200I60M");
}
