// ModelFuzzTest.cpp: a bounded, deterministic random-mutation run over model
// files and their payloads (the libFuzzer targets in fuzz/ run the same
// bodies without bounds): sealed texts, tumor-normal model JSON with its
// forests, forest documents and LightGBM texts are taken or refused, never
// crash, hang or predict outside [0, 1].
#include "ModelFuzzBodies.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "algo/model/gbdt/GbdtTestText.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

// A forest on two features (DP and QD) as a document.
std::string smallForest() {
  cv::Mat X(150, 2, CV_32F), Y(150, 1, CV_32F), varType = cv::Mat::zeros(3, 1, CV_8U);
  varType.at<std::uint8_t>(2, 0) = 1;
  for (int i = 0; i < 150; ++i) {
    X.at<float>(i, 0) = static_cast<float>(i % 60);
    X.at<float>(i, 1) = static_cast<float>((i * 7) % 11) / 2;
    Y.at<float>(i, 0) = i % 60 > 25 ? 1.f : 0.f;
  }
  cv::setRNGSeed(5);
  model::RandomForest forest;
  model::ForestParams p;
  p.maxTrees = 4;
  p.maxDepth = 6;
  forest.train(X, Y, varType, cv::Mat(), p);
  return model::writeForestDocument(forest);
}

std::string tnPayload(const std::string& forest) {
  nlohmann::json j;
  j["Models"]["SNP"] = {{"cutoff", 0.5}, {"ModelType", "RF"}, {"RF", forest}, {"Features", "DP,QD"}};
  j["Models"]["INDEL"] = {{"cutoff", 0.4}, {"RF", forest}, {"Features", "AD<1>[1],AF<1>"}};
  return j.dump();
}

std::string kind(modeltest::PayloadKind k, const std::string& text) { return std::string(1, static_cast<char>(k)) + text; }

// `rounds` mutations of the seeds through `body`; returns how many were taken.
template <class Body>
int mutate(const std::vector<std::string>& seeds, int rounds, std::uint32_t seed, Body body, std::size_t keep = 0) {
  std::mt19937 rng(seed);
  const char kBytes[] = "0123456789-+.;:,\t\n \"[]{}eE=#A/\\\0\xff";
  int taken = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string m = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && m.size() > keep; ++e) {
      const std::size_t at = keep + rng() % (m.size() - keep);
      switch (rng() % 5) {
        case 0: m[at] = static_cast<char>(m[at] ^ (1 << (rng() % 8))); break;
        case 1: m[at] = kBytes[rng() % (sizeof kBytes - 1)]; break;
        case 2: m.erase(at, 1 + rng() % 16); break;
        case 3: m.resize(at); break;
        default: m.insert(at, 1, kBytes[rng() % (sizeof kBytes - 1)]); break;
      }
    }
    taken += body(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
  }
  return taken;
}

}  // namespace

TEST(ModelFuzzTest, MutatedModelFilesAreOpenedOrRefused) {
  TempDir dir;
  std::vector<std::string> seeds;
  for (const std::string& payload : {std::string("{}"), tnPayload("x"), std::string(3000, 'a')}) {
    const std::string path = dir.file("m" + std::to_string(seeds.size()) + ".model");
    ASSERT_TRUE(saveModelFile(path, "##Created on 2018-8-7 by Kestrova Inc \n", payload));
    seeds.push_back(readFile(path));
  }
  testing::internal::CaptureStderr();
  for (const std::string& s : seeds)
    EXPECT_TRUE(modeltest::exerciseModelText(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  // The cipher and zlib's checksum leave almost no damage undetected.
  EXPECT_LT(mutate(seeds, 600, 20241225, modeltest::exerciseModelText), 60);
  testing::internal::GetCapturedStderr();
}

TEST(ModelFuzzTest, MutatedPayloadsAreTakenOrRefused) {
  const std::string forest = smallForest();
  const std::vector<std::string> seeds = {
      kind(modeltest::kTnModelJson, tnPayload(forest)), kind(modeltest::kForestDocument, forest),
      kind(modeltest::kGbdtText, gbdtModelText({gbdtStump(2, "1"), gbdtStump(10, "0.5")}, 1, 2)),
      kind(modeltest::kGbdtText, gbdtModelText({gbdtStump(2, "1"), gbdtStump(2, "3"), gbdtStump(8, "2"),
                                                gbdtStump(2, "-1")},
                                               4, 3))};
  for (const std::string& s : seeds)
    ASSERT_TRUE(modeltest::exerciseModelPayload(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()))
        << s.substr(0, 200);
  testing::internal::CaptureStderr();
  const int taken = mutate(seeds, 1500, 7, modeltest::exerciseModelPayload, 1);
  testing::internal::GetCapturedStderr();
  EXPECT_GT(taken, 15);
  EXPECT_LT(taken, 1500);
}
