// VarcalMixtureFit.cpp: trains the recalibration's Gaussian mixture on a
// matrix of annotations and writes the natural-log mixture density of each
// row of a second matrix, for the fit-quality check against sklearn and the
// speed bench (bench/run_varcal_mixture.sh). Matrices are text, one row of
// whitespace-separated numbers per point.
//   VarcalMixtureFit [-t THREADS] [-k GAUSSIANS] [-s SEED] [--max_iter N]
//                    [--timers] TRAIN SCORE > scores
// Prints the training and scoring wall seconds and the iteration count on
// standard error; --timers adds the named timers' report.
#include "algo/varcal/Datum.h"
#include "algo/varcal/GaussianMixtureModel.h"
#include "base/math/JavaUtilRandom.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<varcal::Datum> readMatrix(const char* path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("Failed to open file ") + path);
  std::vector<varcal::Datum> rows;
  std::size_t width = 0;
  for (std::string line; std::getline(in, line);) {
    varcal::Datum d;
    const char* p = line.c_str();
    char* end = nullptr;
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
      d.annotations.push_back(v);
      p = end;
    }
    if (d.annotations.empty()) continue;
    if (width == 0) width = d.annotations.size();
    if (d.annotations.size() != width)
      throw std::runtime_error(std::string(path) + ": row " + std::to_string(rows.size() + 1) + " has " +
                               std::to_string(d.annotations.size()) + " values, not " + std::to_string(width));
    d.isNull.assign(width, false);
    rows.push_back(std::move(d));
  }
  return rows;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1, gaussians = 8, maxIter = 150;
  std::int64_t seed = 47382911;
  bool timers = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-t" || a == "-k" || a == "-s" || a == "--max_iter") && i + 1 < argc) {
      const char* v = argv[++i];
      if (a == "-t") threads = std::atoi(v);
      if (a == "-k") gaussians = std::atoi(v);
      if (a == "-s") seed = std::atoll(v);
      if (a == "--max_iter") maxIter = std::atoi(v);
    } else if (a == "--timers") {
      timers = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2 || threads < 1 || gaussians < 1) {
    std::cerr << "usage: VarcalMixtureFit [-t THREADS] [-k GAUSSIANS] [-s SEED] [--max_iter N] TRAIN SCORE\n";
    return 1;
  }
  try {
    std::vector<varcal::Datum> train = readMatrix(files[0]);
    std::vector<varcal::Datum> score = readMatrix(files[1]);
    if (train.empty()) throw std::runtime_error(std::string(files[0]) + ": no rows");
    std::vector<varcal::Datum*> trainList, scoreList;
    for (auto& d : train) trainList.push_back(&d);
    for (auto& d : score) scoreList.push_back(&d);

    // -t N: N - 1 workers beside the calling thread, which helps while it waits.
    thread_coop pool;
    std::atomic<bool> running{true};
    for (int i = 1; i < threads; ++i)
      pool.startWorker([&] {
        while (running) pool.run(10);
      });

    varcal::GaussianMixtureParams params;
    params.max_iter = maxIter;
    JavaUtil::Random rand(seed);
    const int d = static_cast<int>(train[0].annotations.size());
    varcal::GaussianMixtureModel model(gaussians, d, params, &rand);
    model.setPool(threads > 1 ? &pool : nullptr);

    auto start = std::chrono::steady_clock::now();
    model.train(trainList);
    const double trainSeconds = seconds(start);
    start = std::chrono::steady_clock::now();
    model.evaluateData(scoreList, false);
    const double scoreSeconds = seconds(start);

    running = false;
    pool.stopWaiting();
    pool.release();
    pool.join();

    std::string out;
    char buf[32];
    for (const varcal::Datum* s : scoreList) {
      std::snprintf(buf, sizeof buf, "%.10g\n", s->lod * 2.302585092994046);
      out += buf;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fprintf(stderr, "train_seconds %.3f score_seconds %.3f iterations %d valid %d\n", trainSeconds,
                 scoreSeconds, model.iterations(), model.isValid() ? 1 : 0);
    if (timers) printProfileReport(std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "VarcalMixtureFit: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
