// PairHMMEngineTest.cpp: engine kinds against third-party expectations, against a plain forward
// pass in long double, and against each other.
#include "algo/pairhmm/PairHMMEngines.h"

#include "algo/pairhmm/PairHMMTestUtil.h"
#include "testutil/SharedTestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <cstring>
#include <random>

using namespace phmmtest;

namespace {

// The textbook forward recursion with every start weighted 1/H, in long
// double and straight from the Phred values: an oracle independent of the
// engines' tables, scaling and meeting of forward and backward halves.
double referenceLikelihood(const std::string& read, const std::string& hap, const std::vector<uint8_t>& qual,
                           const std::vector<uint8_t>& ins, const std::vector<uint8_t>& del,
                           const std::vector<uint8_t>& gcp) {
  using L = long double;
  const std::size_t R = read.size(), H = hap.size();
  auto err = [](int q) { return std::pow(10.0L, -q / 10.0L); };
  std::vector<L> m((R + 1) * (H + 1), 0), x(m), y(m);
  auto at = [H](std::size_t i, std::size_t j) { return i * (H + 1) + j; };
  for (std::size_t j = 0; j <= H; ++j) y[at(0, j)] = 1.0L / static_cast<L>(H);
  for (std::size_t i = 1; i <= R; ++i) {
    const std::size_t k = i - 1;
    const L mm = 1 - (err(ins[k]) + err(del[k])), im = 1 - err(gcp[k]), mi = err(ins[k]), ii = err(gcp[k]),
            md = err(del[k]), dd = err(gcp[k]);
    for (std::size_t j = 1; j <= H; ++j) {
      bool same = read[k] == hap[j - 1] || read[k] == 'N' || hap[j - 1] == 'N';
      L e = same ? 1 - err(qual[k]) : err(qual[k]) / 3;
      m[at(i, j)] = e * (m[at(i - 1, j - 1)] * mm + im * (x[at(i - 1, j - 1)] + y[at(i - 1, j - 1)]));
      x[at(i, j)] = x[at(i - 1, j)] * ii + m[at(i - 1, j)] * mi;
      y[at(i, j)] = y[at(i, j - 1)] * dd + m[at(i, j - 1)] * md;
    }
  }
  L sum = 0;
  for (std::size_t j = 0; j <= H; ++j) sum += m[at(R, j)] + x[at(R, j)];
  return static_cast<double>(std::log10(sum));
}

// Opens the reuse state of a scalar kind.
template <class Base>
struct Peek : Base {
  using Base::bwdLen;
  using Base::fwdEnd;
  using Base::prevHap;
};

struct PlainRead {
  std::string bases;
  std::vector<uint8_t> qual, ins, del, gcp;
  explicit PlainRead(std::string b) : bases(std::move(b)) {
    for (std::size_t i = 0; i < bases.size(); ++i) {
      qual.push_back(static_cast<uint8_t>(20 + i % 17));
      ins.push_back(static_cast<uint8_t>(40 + i % 5));
      del.push_back(static_cast<uint8_t>(38 + i % 7));
      gcp.push_back(10);
    }
  }
  int len() const { return static_cast<int>(bases.size()); }
  void feed(pairhmm::PairHMM::Engine& e) const { setRead(e, len(), qual.data(), ins.data(), del.data(), gcp.data()); }
  double on(pairhmm::PairHMM::Engine& e, const std::string& hap, bool debug = false) const {
    return e.compute(len(), bases.data(), static_cast<int>(hap.size()), hap.data(), debug);
  }
};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The file's expectations carry single-precision rounding (about 6e-6 from
// an exact computation), so double kinds are held to 1e-9 against the exact
// oracle instead, and every kind to 1e-4 against the file.
TEST(PairHMMEngineTest, EveryKindReproducesTheThirdPartyCases) {
  NEED_SHARED_TESTDATA();
  const auto cases = loadDataCases(sharedTestData("gatk/src/test/resources/pairhmm-testdata.txt"));
  ASSERT_EQ(cases.size(), 104u);
  std::vector<double> exact;
  for (const DataCase& c : cases) {
    exact.push_back(referenceLikelihood(c.read, c.hap, c.qual, c.ins, c.del, c.gcp));
    EXPECT_NEAR(exact.back(), c.expected, 1e-5) << c.read << " " << c.hap;
  }
  for (const std::string& name : runnableEngineNames()) {
    SCOPED_TRACE(name);
    onFreshThread([&] {
      auto engine = pairhmm::createPairHMMEngine(name);
      ASSERT_TRUE(engine);
      for (std::size_t k = 0; k < cases.size(); ++k) {
        double got = computeCase(*engine, cases[k]);
        EXPECT_NEAR(got, cases[k].expected, 1e-4) << "case " << k;
        EXPECT_NEAR(got, exact[k], isDoubleKind(name) ? 1e-9 : 1e-4) << "case " << k;
      }
    });
  }
}

TEST(PairHMMEngineTest, ReuseOfTheSameHaplotypeComputesNothing) {
  Peek<pairhmm::EngineRH<double>> rh;
  Peek<pairhmm::EngineHR<float>> hr;
  const PlainRead read("ACGTTGCA");
  for (pairhmm::PairHMM::Engine* e : std::initializer_list<pairhmm::PairHMM::Engine*>{&rh, &hr}) e->init(8, 12, 0);
  read.feed(rh);
  read.feed(hr);
  const std::string hap = "TTACGTTGCAGG";
  const std::string copy = hap;  // equal bases elsewhere: reuse goes by content
  double first = read.on(rh, hap);
  EXPECT_EQ(rh.fwdEnd, 6);
  EXPECT_EQ(rh.bwdLen, 6);
  double second = read.on(rh, copy);
  EXPECT_TRUE(sameBits(first, second));
  EXPECT_EQ(rh.fwdEnd, 6);
  EXPECT_EQ(rh.bwdLen, 6);
  double hrFirst = read.on(hr, hap);
  EXPECT_TRUE(sameBits(hrFirst, read.on(hr, copy)));
  // A new read forgets the previous haplotype.
  read.feed(rh);
  EXPECT_EQ(rh.prevHap, nullptr);
}

TEST(PairHMMEngineTest, TheMiddleIsSplitAndTheForwardSideTakesTheOddColumn) {
  Peek<pairhmm::EngineRH<double>> e;
  const PlainRead read("ACGTA");
  e.init(5, 9, 0);
  read.feed(e);
  // The engine keeps a pointer to the previous haplotype: keep the texts alive.
  const std::string first = "GACGTAC", second = "GACGTAG";
  testing::internal::CaptureStderr();
  double v = read.on(e, first, true);
  std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.fwdEnd, 4);
  EXPECT_EQ(e.bwdLen, 3);
  // Forward columns 1..4, meeting rows 4..1 at column 4 (distance 3), start
  // terms at distances 1..3, the sum.
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = trace.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(trace.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 8u + 8u + 3u + 1u);
  EXPECT_EQ(lines[0].substr(0, 10), "fx[5,0] = ");
  EXPECT_EQ(lines[7].substr(0, 10), "fm[5,4] = ");
  EXPECT_EQ(lines[8].substr(0, 10), "fm[4,4] = ");
  EXPECT_NE(lines[8].find("\tbm[1,3] = "), std::string::npos);
  EXPECT_EQ(lines[15].substr(0, 10), "fy[1,4] = ");
  EXPECT_NE(lines[15].find("\tby[4,3] = "), std::string::npos);
  EXPECT_EQ(lines[16].substr(0, 10), "by[5,1] = ");
  EXPECT_EQ(lines[18].substr(0, 10), "by[5,3] = ");
  EXPECT_EQ(lines[19].substr(0, 6), "sum = ");
  EXPECT_TRUE(std::isfinite(v));

  // A haplotype differing in its last base keeps forward columns 1..4 and
  // computes the rest from the end.
  // d = 4 (capped by fwdEnd), s = 0, e = 4 + (7 - 4 + 1) / 2.
  read.on(e, second);
  EXPECT_EQ(e.fwdEnd, 6);
  EXPECT_EQ(e.bwdLen, 1);
}

TEST(PairHMMEngineTest, EveryKindMatchesTheExactOracleIncludingNAndLowerCase) {
  // 'N' in either sequence matches; a lower-case base matches nothing but N.
  std::mt19937 gen(11);
  std::vector<std::pair<PlainRead, std::string>> pairs;
  for (int k = 0; k < 300; ++k) {
    std::string read = randomBases(gen, 1 + static_cast<int>(gen() % 30));
    std::string hap = randomBases(gen, 1 + static_cast<int>(gen() % 50));
    if (k % 3 == 0 && hap.size() >= read.size()) hap.replace(gen() % (hap.size() - read.size() + 1), read.size(), read);
    pairs.emplace_back(PlainRead(read), hap);
  }
  pairs.emplace_back(PlainRead("A"), "A");
  pairs.emplace_back(PlainRead("N"), "C");
  pairs.emplace_back(PlainRead("ACGT"), "NNNN");
  pairs.emplace_back(PlainRead("acgt"), "ACGT");
  for (const std::string& name : runnableEngineNames()) {
    SCOPED_TRACE(name);
    onFreshThread([&] {
      auto e = pairhmm::createPairHMMEngine(name);
      e->init(30, 50, 0);
      for (const auto& [read, hap] : pairs) {
        read.feed(*e);
        double exact = referenceLikelihood(read.bases, hap, read.qual, read.ins, read.del, read.gcp);
        if (exact < -30) continue;  // far tails: floats lose them, batches redo them in double
        EXPECT_NEAR(read.on(*e, hap), exact, isDoubleKind(name) ? 1e-9 : 2e-4 * std::max(1.0, -exact)) << read.bases
                                                                                                          << " " << hap;
      }
    });
  }
}

TEST(PairHMMEngineTest, ReusedColumnsGiveTheFreshResultAndRhEqualsHr) {
  constexpr int kMaxRead = 30, kMaxHap = 50;
  const auto reads = fuzzReads(1500, 99, kMaxRead, kMaxHap, 8);
  for (const char* precision : {"d", "f"}) {
    SCOPED_TRACE(precision);
    const std::vector<double> rh = runAll(std::string(precision) + "rh", reads, kMaxRead, kMaxHap);
    const std::vector<double> hr = runAll(std::string(precision) + "hr", reads, kMaxRead, kMaxHap);
    // Each pair alone: the read prepared again before every haplotype.
    std::vector<double> fresh;
    auto e = pairhmm::createPairHMMEngine(std::string(precision) + "rh");
    e->init(kMaxRead, kMaxHap, 0);
    for (const FuzzRead& r : reads) {
      for (const std::string& h : r.haps) {
        setRead(*e, static_cast<int>(r.bases.size()), r.qual.data(), r.ins.data(), r.del.data(), r.gcp.data());
        fresh.push_back(e->compute(static_cast<int>(r.bases.size()), r.bases.data(), static_cast<int>(h.size()),
                                   h.data(), false));
      }
    }
    std::size_t mismatches = 0, drift = 0;
    for (std::size_t k = 0; k < rh.size(); ++k) {
      mismatches += !sameBits(rh[k], hr[k]);
      const double tolerance = precision[0] == 'd' ? 1e-12 : 1e-5 * std::max(1.0, std::fabs(fresh[k]) / 10);
      if (std::isfinite(fresh[k]) && fresh[k] > -64.12 && !(std::fabs(rh[k] - fresh[k]) <= tolerance)) ++drift;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(drift, 0u);
  }
}

TEST(PairHMMEngineTest, VectorTracesMatchTheScalarOnes) {
  // The same lines in the same order; forward values print the same, backward
  // ones and the sum may differ in the last digits.
  const PlainRead read("GATCCAGT");
  const std::string haps[] = {"TTGATCCAGTAA", "TTGATCCAGTAG", "TGATCAG", "TGATCAG"};
  std::vector<std::string> expected[2];
  for (const std::string& name : runnableEngineNames()) {
    SCOPED_TRACE(name);
    onFreshThread([&] {
      auto e = pairhmm::createPairHMMEngine(name);
      e->init(8, 12, 0);
      read.feed(*e);
      testing::internal::CaptureStderr();
      for (const std::string& h : haps) read.on(*e, h, true);
      std::vector<std::string> fields;
      std::string trace = testing::internal::GetCapturedStderr(), field;
      for (char c : trace) {
        if (c == '\t' || c == '\n') {
          fields.push_back(field);
          field.clear();
        } else {
          field += c;
        }
      }
      std::vector<std::string>& want = expected[isDoubleKind(name) ? 0 : 1];
      if (want.empty()) {
        want = fields;
        return;
      }
      ASSERT_EQ(fields.size(), want.size());
      std::size_t differing = 0;
      for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::size_t eq = want[k].find(" = ");
        ASSERT_EQ(fields[k].substr(0, eq + 3), want[k].substr(0, eq + 3));
        if (want[k][0] == 'f') {
          differing += fields[k] != want[k];
        } else {
          double a = std::stod(fields[k].substr(eq + 3)), b = std::stod(want[k].substr(eq + 3));
          differing += !(std::fabs(a - b) <= std::fabs(b) * (isDoubleKind(name) ? 1e-13 : 1e-5));
        }
      }
      EXPECT_EQ(differing, 0u);
    });
  }
}
