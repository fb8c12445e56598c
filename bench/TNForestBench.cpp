// TNForestBench.cpp: trains our random forest as TNModelTrain does (one
// job per tree on THREADS threads, each seeded from OpenCV's generator, the
// documents merged; one job for the whole forest on one thread) on a CSV
// file and predicts another, for bench/run_tnmodel.sh:
//   TNForestBench TRAIN.csv TEST.csv THREADS TREES PROBS_OUT [SEED]
// CSV rows: label, then the features ("nan" for a missing value), no header.
// Prints "train_seconds", "oob_error" and "importance" lines; writes one
// probability per test row to PROBS_OUT.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "algo/model/forest/ForestMerge.h"
#include "algo/model/forest/RandomForest.h"

namespace {

void readCsv(const char* path, cv::Mat& X, cv::Mat& Y) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  std::vector<std::vector<float>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<float> row;
    std::istringstream s(line);
    for (std::string cell; std::getline(s, cell, ',');) row.push_back(std::strtof(cell.c_str(), nullptr));
    rows.push_back(std::move(row));
  }
  const int n = static_cast<int>(rows.size()), f = static_cast<int>(rows.at(0).size()) - 1;
  X.create(n, f, CV_32F);
  Y.create(n, 1, CV_32F);
  for (int i = 0; i < n; ++i) {
    Y.at<float>(i, 0) = rows[static_cast<std::size_t>(i)][0];
    for (int j = 0; j < f; ++j) X.at<float>(i, j) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j) + 1];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s TRAIN.csv TEST.csv THREADS TREES PROBS_OUT [SEED]\n", argv[0]);
    return 2;
  }
  cv::Mat X, Y, Xtest, Ytest;
  readCsv(argv[1], X, Y);
  readCsv(argv[2], Xtest, Ytest);
  const int threads = std::atoi(argv[3]), trees = std::atoi(argv[4]);
  cv::Mat missing = cv::Mat::zeros(X.rows, X.cols, CV_8U);
  for (int i = 0; i < X.rows; ++i)
    for (int j = 0; j < X.cols; ++j) missing.at<std::uint8_t>(i, j) = std::isnan(X.at<float>(i, j));
  model::ForestParams params;
  params.maxTrees = trees;
  params.nactiveVars = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(X.cols))));
  cv::setRNGSeed(argc == 7 ? std::atoi(argv[6]) : 2046);
  std::vector<int> seeds;
  for (int t = 0; t < trees; ++t) seeds.push_back(static_cast<int>(cv::theRNG().next()));

  const auto start = std::chrono::steady_clock::now();
  model::RandomForest forest;
  const model::ForestTrainingSet rows(X, Y, missing);
  if (threads <= 1) {
    cv::setRNGSeed(seeds[0]);
    forest.train(rows, params);
    model::readForestDocument(model::writeForestDocument(forest), forest);
  } else {
    std::vector<std::string> docs(static_cast<std::size_t>(trees));
    std::atomic<int> next{0};
    model::ForestParams one = params;
    one.maxTrees = 1;
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; ++w)
      pool.emplace_back([&]() {
        for (int t; (t = next++) < trees;) {
          cv::setRNGSeed(seeds[static_cast<std::size_t>(t)]);
          model::RandomForest f;
          f.train(rows, one);
          docs[static_cast<std::size_t>(t)] = model::writeForestDocument(f);
        }
      });
    for (std::thread& t : pool) t.join();
    model::readForestDocument(model::mergeForestDocuments(docs), forest);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("train_seconds %.3f\n", seconds);
  std::printf("oob_error %.6f\n", static_cast<double>(forest.oobError()));
  std::printf("importance");
  for (float v : forest.varImportance()) std::printf(" %.6f", static_cast<double>(v));
  std::printf("\n");
  std::ofstream out(argv[5]);
  for (int i = 0; i < Xtest.rows; ++i) out << forest.predictProb(Xtest.row(i), cv::Mat()) << "\n";
  return 0;
}
