// CnvTextFuzzTest.cpp: a bounded, deterministic random-mutation run over
// coverage, tangent-normal, segment and het pileup files (the libFuzzer target
// in fuzz/ runs the same body without bounds): each is taken or refused, and
// what is taken holds only targets and values a run can use.
#include "CnvTextFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The prefix is the selector that exerciseCnvText takes modulo 4. Building it as a one-character
// string keeps kCoverage, whose byte is zero, from vanishing as a C string terminator would.
std::string kind(cnvtest::CnvTextKind k, const std::string& text) { return std::string(1, static_cast<char>(k)) + text; }

// One text per reader over the fuzzTargets() layout. The segment rows span its ends: chr1 runs
// from 1000 to 2900 in ten targets, chr2 from 1000 to 1900 in five.
std::vector<std::string> seeds() {
  std::string coverage = "##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname\tA\tB\n";
  std::string tangent = "contig\tstart\tstop\tname\tT\n";
  for (const NamedInterval& t : cnvtest::fuzzTargets().targets) {
    const std::string row = std::string(t.contig) + "\t";
    coverage += row + std::to_string(t.start) + "\t" + std::to_string(t.end) + "\t" + t.name + "\t" +
                std::to_string(t.start % 97) + "\t1234567\n";
    // Starts are one-based here, so the target [1000, 1100) is written as 1001 to 1100, while the
    // coverage row keeps 1000.
    tangent += row + std::to_string(t.start + 1) + "\t" + std::to_string(t.end) + "\t" + t.name + "\t-0.25\n";
  }
  const std::string segments = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
                               "T\tchr1\t1001\t2900\t10\t1.032000\t0\nT\tchr2\t1001\t1900\t5\t0.500000\t-\n";
  // The negative count and the hexadecimal position are deliberate parts of a seed that must still
  // be taken.
  const std::string het = "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nchr1\t1050\t12\t9\nchr1\t1250\t7\t-2\nchr2\t0x400\t3\t4\n";
  return {kind(cnvtest::kCoverage, coverage), kind(cnvtest::kTangentNormal, tangent),
          kind(cnvtest::kSegmentFile, segments), kind(cnvtest::kHetPileup, het)};
}

}  // namespace

TEST(CnvTextFuzzTest, MutatedTextsAreTakenOrRefused) {
  const std::vector<std::string> all = seeds();
  auto exercise = [](const std::string& m) {
    return cnvtest::exerciseCnvText(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
  };
  // A refused seed would leave its reader tested on little but refusals, so stop before mutating.
  for (const std::string& s : all) ASSERT_TRUE(exercise(s)) << s;
  std::mt19937 rng(1225);
  // Holds a zero byte in the middle, so picks use sizeof less the terminator, not strlen.
  const char kBytes[] = "0123456789-+.xe\t\n \r#\0\xff";
  int taken = 0;
  const int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    std::string m = all[rng() % all.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && m.size() > 1; ++e) {
      // Never 0, so the selector survives; the size check above also keeps this modulus from being
      // zero.
      const std::size_t at = 1 + rng() % (m.size() - 1);
      switch (rng() % 6) {
        case 0: m[at] = static_cast<char>(m[at] ^ (1 << (rng() % 8))); break;
        case 1: m[at] = kBytes[rng() % (sizeof kBytes - 1)]; break;
        case 2: m.erase(at, 1 + rng() % 8); break;
        case 3: m.resize(at); break;
        case 4: m.insert(at, 1, kBytes[rng() % (sizeof kBytes - 1)]); break;
        default: {  // a number made far larger
          const std::size_t d = m.find_first_of("0123456789", at);
          // With three nines, 1000 becomes 9991000; without a later digit the edit does nothing.
          if (d != std::string::npos) m.insert(d, std::string(1 + rng() % 12, '9'));
          break;
        }
      }
    }
    taken += exercise(m);
  }
  // More than 60 of the 3000 must be taken and at least one refused, so both paths are exercised.
  EXPECT_GT(taken, kRounds / 50);
  EXPECT_LT(taken, kRounds);
}
