// RandomForestTest.cpp: the forest's predictions, seeds, surrogates and
// importance; its documents read back exactly, open in python3-opencv's
// FileStorage, and merge as one forest.
#include "algo/model/forest/RandomForest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "algo/model/forest/ForestMerge.h"
#include "testutil/Lcg.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace model {
namespace {

// Four features: 0 and 1 decide the class through a ring (not separable by
// one threshold), 2 is a noisy copy of 0, 3 is noise. `missingPercent` of
// the values of features 0 and 1 are NaN.
struct Data {
  cv::Mat X, Y, varType, missing;
};

Data makeData(int n, std::uint64_t seed, int missingPercent = 0) {
  Lcg rng(seed);
  Data d;
  d.X = cv::Mat(n, 4, CV_32F);
  d.Y = cv::Mat(n, 1, CV_32F);
  d.missing = cv::Mat::zeros(n, 4, CV_8U);
  for (int i = 0; i < n; ++i) {
    const float a = static_cast<float>(rng.next(2000)) / 1000.f - 1, b = static_cast<float>(rng.next(2000)) / 1000.f - 1;
    d.X.at<float>(i, 0) = a;
    d.X.at<float>(i, 1) = b;
    d.X.at<float>(i, 2) = a + static_cast<float>(rng.next(200)) / 1000.f - 0.1f;
    d.X.at<float>(i, 3) = static_cast<float>(rng.next(1000)) / 1000.f;
    d.Y.at<float>(i, 0) = a * a + b * b < 0.5f ? 1.f : 0.f;
    for (int f = 0; f < 2; ++f)
      if (static_cast<int>(rng.next(100)) < missingPercent) {
        d.X.at<float>(i, f) = NAN;
        d.missing.at<std::uint8_t>(i, f) = 1;
      }
  }
  d.varType = cv::Mat::zeros(5, 1, CV_8U);
  d.varType.at<std::uint8_t>(4, 0) = 1;
  return d;
}

double accuracy(const RandomForest& forest, const Data& d) {
  int right = 0;
  for (int i = 0; i < d.X.rows; ++i)
    right += (forest.predictProb(d.X.row(i), cv::Mat()) > 0.5f) == (d.Y.at<float>(i, 0) == 1.f);
  return static_cast<double>(right) / d.X.rows;
}

ForestParams smallParams(int trees) {
  ForestParams p;
  p.maxTrees = trees;
  p.maxDepth = 10;
  p.nactiveVars = 2;
  return p;
}

TEST(RandomForestTest, LearnsANonlinearBoundaryAndRanksItsFeatures) {
  const Data train = makeData(3000, 1), test = makeData(2000, 2);
  cv::setRNGSeed(7);
  RandomForest forest;
  ASSERT_TRUE(forest.train(train.X, train.Y, train.varType, train.missing, smallParams(30)));
  EXPECT_EQ(forest.treeCount(), 30);
  EXPECT_GT(accuracy(forest, test), 0.93);
  EXPECT_LT(forest.oobError(), 0.08);
  EXPECT_GT(forest.oobError(), 0.f);
  const std::vector<float>& imp = forest.varImportance();
  ASSERT_EQ(imp.size(), 4u);
  // Feature 1 carries half the signal alone; noise comes last.
  EXPECT_GT(imp[1], imp[3]);
  EXPECT_GT(imp[0] + imp[2], imp[3]);
  EXPECT_LT(imp[3], 0.1f);
}

TEST(RandomForestTest, SameSeedSameForestAndNoRows) {
  const Data d = makeData(500, 3);
  cv::setRNGSeed(11);
  RandomForest a, b, c;
  a.train(d.X, d.Y, d.varType, d.missing, smallParams(5));
  cv::setRNGSeed(11);
  b.train(d.X, d.Y, d.varType, d.missing, smallParams(5));
  cv::setRNGSeed(12);
  c.train(d.X, d.Y, d.varType, d.missing, smallParams(5));
  EXPECT_TRUE(writeForestDocument(a) == writeForestDocument(b));
  EXPECT_FALSE(writeForestDocument(a) == writeForestDocument(c));
  RandomForest empty;
  EXPECT_FALSE(empty.train(cv::Mat(0, 4, CV_32F), cv::Mat(0, 1, CV_32F), d.varType, cv::Mat(), smallParams(5)));
}


// One prepared training set serves many forests: each is the forest the
// matrices give with the same seed, the set's reuse changing nothing; values
// marked missing only in the mask count as missing in both.
TEST(RandomForestTest, PreparedRowsTrainTheSameForests) {
  Data d = makeData(800, 13, 10);
  for (int i = 0; i < d.X.rows; i += 7) d.missing.at<std::uint8_t>(i, 3) = 1;
  const ForestTrainingSet rows(d.X, d.Y, d.missing);
  for (int seed : {21, 22, 21}) {
    cv::setRNGSeed(seed);
    RandomForest fromMats, fromRows;
    ASSERT_TRUE(fromMats.train(d.X, d.Y, d.varType, d.missing, smallParams(3)));
    cv::setRNGSeed(seed);
    ASSERT_TRUE(fromRows.train(rows, smallParams(3)));
    EXPECT_TRUE(writeForestDocument(fromMats) == writeForestDocument(fromRows)) << seed;
  }
}
TEST(RandomForestTest, SurrogatesCarryRowsWithMissingValues) {
  // Feature 2 copies feature 0, so where 0 is missing a surrogate on 2 still
  // finds the way; without surrogates the rows follow the majority.
  const Data train = makeData(3000, 4, 20), test = makeData(2000, 5, 20);
  ForestParams with = smallParams(30), without = smallParams(30);
  without.useSurrogates = false;
  cv::setRNGSeed(3);
  RandomForest a;
  a.train(train.X, train.Y, train.varType, train.missing, with);
  cv::setRNGSeed(3);
  RandomForest b;
  b.train(train.X, train.Y, train.varType, train.missing, without);
  EXPECT_GT(accuracy(a, test), accuracy(b, test));
  EXPECT_GT(accuracy(a, test), 0.85);
}

// Rows predicted together give each row's own probability: blocks without
// NaN, blocks holding one, and a tail shorter than a block; trained and
// read-back forests alike.
TEST(RandomForestTest, RowsTogetherPredictAsOneByOne) {
  const Data train = makeData(2000, 8, 10), test = makeData(1003, 9, 2);
  cv::setRNGSeed(5);
  RandomForest trained;
  ASSERT_TRUE(trained.train(train.X, train.Y, train.varType, train.missing, smallParams(20)));
  RandomForest back;
  readForestDocument(writeForestDocument(trained), back);
  for (const RandomForest* forest : {&trained, &back}) {
    std::vector<float> probs(static_cast<std::size_t>(test.X.rows), -1.f);
    forest->predictProbs(test.X.ptr<float>(0), probs.size(), probs.data());
    for (int i = 0; i < test.X.rows; ++i)
      ASSERT_EQ(probs[static_cast<std::size_t>(i)], forest->predictProb(test.X.ptr<float>(i), nullptr)) << i;
  }
}

TEST(RandomForestTest, DocumentsReadBackExactlyAndOpenInPythonOpenCV) {
  const Data d = makeData(800, 6, 10);
  cv::setRNGSeed(5);
  RandomForest forest;
  forest.train(d.X, d.Y, d.varType, d.missing, smallParams(8));
  const std::string text = writeForestDocument(forest);
  RandomForest back;
  readForestDocument(text, back);
  EXPECT_SAME_TEXT(writeForestDocument(back), text);
  EXPECT_EQ(back.treeCount(), 8);
  EXPECT_EQ(back.varCount(), 4);
  for (int i = 0; i < d.X.rows; ++i)
    ASSERT_EQ(forest.predictProb(d.X.row(i), d.missing.row(i)), back.predictProb(d.X.row(i), d.missing.row(i))) << i;
  EXPECT_NE(text.find("my_model: !!opencv-ml-random-trees"), std::string::npos);

  TempDir dir("forest_doc");
  const std::string path = dir.path() + "/forest.yaml";
  std::ofstream(path) << text;
  const std::string script =
      "import cv2,sys\n"
      "fs=cv2.FileStorage(sys.argv[1],cv2.FILE_STORAGE_READ)\n"
      "m=fs.getNode('my_model')\n"
      "assert m.isMap()\n"
      "print(int(m.getNode('ntrees').real()), m.getNode('trees').size(), m.getNode('var_type').size(),\n"
      "      m.getNode('var_importance').mat().shape, round(m.getNode('oob_error').real(), 6))\n";
  const std::string out = commandOutput(std::string(KESTROVA_PYTHON) + " -c \"" + script + "\" " + path);
  char expected[128];
  std::snprintf(expected, sizeof expected, "8 8 5 (4, 1) %g\n", std::round(forest.oobError() * 1e6) / 1e6);
  EXPECT_SAME_TEXT(out, expected);
}

std::string withOob(std::string doc, const char* value) {
  return std::regex_replace(doc, std::regex("oob_error: [^\\n]*"), std::string("oob_error: ") + value);
}

TEST(RandomForestTest, MergedDocumentsMakeOneForest) {
  const Data d = makeData(600, 7, 5);
  std::vector<std::string> docs;
  std::vector<std::unique_ptr<RandomForest>> single;
  const char* oob[] = {"0.1", "0.2", "0.3"};
  for (int t = 0; t < 3; ++t) {
    cv::setRNGSeed(100 + t);
    single.push_back(std::make_unique<RandomForest>());
    single.back()->train(d.X, d.Y, d.varType, d.missing, smallParams(1));
    docs.push_back(withOob(writeForestDocument(*single.back()), oob[t]));
  }
  const std::string merged = mergeForestDocuments(docs);
  RandomForest forest;
  readForestDocument(merged, forest);
  EXPECT_EQ(forest.treeCount(), 3);
  EXPECT_NEAR(forest.oobError(), 0.2, 1e-6);
  // Three trees vote: the merged forest's share is the mean of the single ones'.
  for (int i = 0; i < d.X.rows; ++i) {
    float sum = 0;
    for (const auto& s : single) sum += s->predictProb(d.X.row(i), cv::Mat());
    ASSERT_FLOAT_EQ(forest.predictProb(d.X.row(i), cv::Mat()), sum / 3) << i;
  }
  // Flow style for split maps and var_type, block style elsewhere.
  EXPECT_TRUE(std::regex_search(merged, std::regex("splits:\\s*\\n\\s*- \\{ var:")));
  EXPECT_NE(merged.find("var_type: [ 0, 0, 0, 0, 1 ]"), std::string::npos);
  EXPECT_TRUE(std::regex_search(merged, std::regex("training_params:\\s*\\n\\s+max_depth: 10")));
  // Importance: the first document's list plus the later ones' (one tree each).
  std::vector<float> sum(4, 0.f);
  for (const auto& s : single)
    for (int f = 0; f < 4; ++f) sum[static_cast<std::size_t>(f)] += s->varImportance()[static_cast<std::size_t>(f)];
  ASSERT_EQ(forest.varImportance().size(), 4u);
  for (int f = 0; f < 4; ++f) EXPECT_FLOAT_EQ(forest.varImportance()[static_cast<std::size_t>(f)], sum[static_cast<std::size_t>(f)]);
  // One document merged alone describes the same forest.
  RandomForest again;
  readForestDocument(mergeForestDocuments({docs[0]}), again);
  RandomForest first;
  readForestDocument(docs[0], first);
  EXPECT_TRUE(writeForestDocument(again) == writeForestDocument(first));

  // Without importance the list is a matrix of no rows.
  ForestParams off = smallParams(1);
  off.calcVarImportance = false;
  cv::setRNGSeed(9);
  RandomForest plain;
  plain.train(d.X, d.Y, d.varType, d.missing, off);
  RandomForest mergedPlain;
  readForestDocument(mergeForestDocuments({writeForestDocument(plain), writeForestDocument(plain)}), mergedPlain);
  EXPECT_TRUE(mergedPlain.varImportance().empty());
  EXPECT_EQ(mergedPlain.treeCount(), 2);
}

}  // namespace
}  // namespace model
