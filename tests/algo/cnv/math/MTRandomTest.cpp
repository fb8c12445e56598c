// MTRandomTest.cpp: the segmentation generator against R's runif() after
// set.seed(), across state regenerations and reseeds.
#include "algo/cnv/math/MTRandom.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cnv::MTRandom;

// Draws of tests/data/algo/cnv/make_mt_random_reference.R by their key.
std::map<std::string, std::vector<double>> rDraws() {
  std::map<std::string, std::vector<double>> out;
  std::ifstream in(std::string(KESTROVA_TEST_DATA) + "/algo/cnv/mt_random_reference.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    for (double v; words >> v;) out[key].push_back(v);
  }
  return out;
}

// Compares `count` draws bit for bit (the reference prints 17 digits).
void expectDraws(MTRandom& g, const std::vector<double>& want, size_t count) {
  ASSERT_GE(want.size(), count);
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(g.nextDouble(), want[i]) << "draw " << i;
}

TEST(MTRandomTest, DrawsEqualRAfterSeedAndEveryReseed) {
  auto draws = rDraws();
  const std::vector<double>& s25 = draws["seed25"];
  const std::vector<double>& s7 = draws["seed7"];
  ASSERT_EQ(s25.size(), 1500u);  // past two regenerations of the 624-word state
  EXPECT_EQ(s25[0], 0.4161184262484312);

  MTRandom g(25);
  expectDraws(g, s25, s25.size());
  g.reseedStored();  // mid-stream: starts over
  expectDraws(g, s25, 700);
  g.reseed(7);
  expectDraws(g, s7, s7.size());
  g.reseed(-1);  // the new seed is the stored one now
  expectDraws(g, s7, 10);
  g.reseed(25);
  expectDraws(g, s25, 10);
}

TEST(MTRandomTest, DrawsStayStrictlyInsideTheUnitInterval) {
  for (int seed : {0, 1, 25, -2, 123456789}) {
    MTRandom g(seed);
    for (int i = 0; i < 20000; ++i) {
      const double x = g.nextDouble();
      ASSERT_GT(x, 0.0);
      ASSERT_LT(x, 1.0);
    }
  }
}

}  // namespace
