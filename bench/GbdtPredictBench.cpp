// GbdtPredictBench.cpp: rows per second of the LightGBM-format predictor on
// one thread, raw scores of a whole batch. First checks the model against
// the raw scores another predictor gave for a few rows (make_gbdt_models.py).
//   GbdtPredictBench MODEL.txt CHECK.tsv ROWS
// CHECK.tsv lines: the row's features, then its raw scores, tab-separated.
// The timed rows are multiples of 1/1024 in [0, 1), as the check rows are.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/model/gbdt/GbdtModel.h"
#include "algo/model/gbdt/GbdtPredictor.h"

namespace {

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODEL.txt CHECK.tsv ROWS\n", argv[0]);
    return 2;
  }
  std::ifstream modelFile(argv[1]);
  std::stringstream text;
  text << modelFile.rdbuf();
  const gbdt::GbdtPredictor p(gbdt::GbdtModel::parse(text.str()));
  const int cols = p.numFeatures(), classes = p.numClass();

  std::vector<double> rows, want;
  std::ifstream check(argv[2]);
  for (std::string line; std::getline(check, line);) {
    std::istringstream s(line);
    double v;
    for (int i = 0; i < cols && s >> v; ++i) rows.push_back(v);
    for (int k = 0; k < classes && s >> v; ++k) want.push_back(v);
  }
  const std::size_t nCheck = want.size() / classes;
  std::vector<double> got(want.size());
  p.predictRaw(rows.data(), nCheck, got.data());
  double worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
  std::printf("check rows %zu, largest raw-score difference %.3g\n", nCheck, worst);
  // The other predictor adds float32 leaf values in float32.
  if (nCheck == 0 || worst > 1e-4) return 1;

  const std::size_t n = std::strtoull(argv[3], nullptr, 10);
  std::vector<double> m(n * cols);
  std::mt19937_64 rng(5);
  for (double& v : m) v = static_cast<double>(rng() >> 54) / 1024;
  std::vector<double> out(n * classes);
  p.predictRaw(m.data(), std::min<std::size_t>(n, 1000), out.data());  // warm-up
  const double start = cpuSeconds();
  p.predictRaw(m.data(), n, out.data());
  const double seconds = cpuSeconds() - start;
  double sum = 0;
  for (double v : out) sum += v;
  std::printf("kestrova rows/s %.0f (%zu rows, %d trees, checksum %.6g)\n", n / seconds, n, p.numTrees(), sum);
  return 0;
}
