// Engine kinds against third-party expectations, against a plain forward
// pass in long double, and against each other.
#include "algo/vcall/PairHMMEngines.h"

#include "algo/vcall/PairHMMTestUtil.h"
#include "testutil/SharedTestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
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
  for (const std::string& name : engineNames()) {
    SCOPED_TRACE(name);
    onFreshThread([&] {
      auto engine = createPairHMMEngine(name);
      ASSERT_TRUE(engine);
      for (std::size_t k = 0; k < cases.size(); ++k) {
        double got = computeCase(*engine, cases[k]);
        EXPECT_NEAR(got, cases[k].expected, 1e-4) << "case " << k;
        EXPECT_NEAR(got, exact[k], isDoubleKind(name) ? 1e-9 : 1e-4) << "case " << k;
      }
    });
  }
}
