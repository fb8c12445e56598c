// TNModelTest.cpp: the model JSON's reading and its errors, one line's
// record and verdict, the training collector's labels, and the agreement of
// line and record features on every record of the planted call set.
#include "algo/model/tn/TNModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "algo/Shard.h"
#include "algo/model/expr/VariantExpression.h"
#include "algo/model/forest/RandomForest.h"
#include "algo/model/tn/TNModelTrain.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"

namespace model {
namespace {

std::unique_ptr<VCFHeader> header() {
  auto h = std::make_unique<VCFHeader>();
  h->addInfo("DP", "1", "Integer", "\"depth\"");
  h->addInfo("ML_PROB", ".", "Float", "\"old\"");
  h->addFormat("AD", "R", "Integer", "\"allele depths\"");
  h->addSample("NORMAL");
  h->addSample("TUMOR");
  return h;
}

struct Line {
  explicit Line(const std::string& t) : text(t) { EXPECT_EQ(VCFCache::Event::parse(&event, text.data()), 0); }
  std::string text;
  VCFCache::Event event;
};

// A forest voting "true call" for DP above 50, as a document.
std::string depthForest() {
  cv::Mat X(200, 1, CV_32F), Y(200, 1, CV_32F), varType = cv::Mat::zeros(2, 1, CV_8U);
  varType.at<std::uint8_t>(1, 0) = 1;
  for (int i = 0; i < 200; ++i) {
    X.at<float>(i, 0) = static_cast<float>(i % 100);
    Y.at<float>(i, 0) = i % 100 > 50 ? 1.f : 0.f;
  }
  cv::setRNGSeed(1);
  RandomForest forest;
  ForestParams p;
  p.maxTrees = 10;
  forest.train(X, Y, varType, cv::Mat(), p);
  return writeForestDocument(forest);
}

nlohmann::json payload() {
  static const std::string doc = depthForest();
  nlohmann::json j;
  j["Models"]["SNP"] = {{"cutoff", 0.5}, {"RF", doc}};
  j["Models"]["INDEL"] = {{"cutoff", 0.5}, {"ModelType", "Other"}, {"Other", doc}, {"Features", "DP"}};
  j["Features"] = "DP";
  return j;
}

// The first ALT allele decides the class: SNP accepts everything here (cutoff
// -1), INDEL rejects everything (cutoff 1).
TEST(TNModelTest, ClassOfARecord) {
  const auto h = header();
  std::vector<const VCFHeader*> inputs{h.get()};
  nlohmann::json j = payload();
  j["Models"]["SNP"]["cutoff"] = -1.0;
  j["Models"]["INDEL"]["cutoff"] = 1.0;
  TNModel model(inputs);
  model.loadPayload(j.dump());
  struct Class { const char* ref; const char* alt; bool snp; };
  const Class classes[] = {{"A", "C", true}, {"A", "AT", false}, {"AT", "A", false}, {"A", ".", false},
                           {"A", "C,GT", true}, {"A", "CT,G", false}};
  for (const Class& c : classes) {
    Line l(std::string("chr1\t10\t.\t") + c.ref + "\t" + c.alt + "\t5\t.\tDP=70");
    VCFRecord r;
    model.apply(l.event, r);
    EXPECT_EQ(r.filters.count("PASS") == 1, c.snp) << c.ref << " " << c.alt;
  }
}

TEST(TNModelTest, FiltersProbabilitiesAndParsing) {
  const auto h = header();
  std::vector<const VCFHeader*> inputs{h.get()};
  TNModel model(inputs);
  model.loadPayload(payload().dump());
  auto run = [&](const std::string& text, VCFRecord& r) {
    Line l(text);
    const float p = model.apply(l.event, r);
    return p;
  };
  VCFRecord r;
  // Accepted, input PASS: PASS alone; an input ML_PROB list is replaced.
  EXPECT_GT(run("chr1\t10\trs1\tA\tC\t30\tPASS\tDP=80;ML_PROB=0.1,0.2", r), 0.5f);
  EXPECT_EQ(r.filters, std::set<std::string>{"PASS"});
  EXPECT_EQ(r.info.at("ML_PROB"), VCFRecord::Values{"1.00"});
  EXPECT_EQ(r.id, "rs1");
  // Rejected, input PASS: MLrejected alone; QUAL "." stays missing; flags.
  EXPECT_LT(run("chr1\t10\t.\tA\tC\t.\tPASS\tDP=10;DB;X=", r), 0.5f);
  EXPECT_EQ(r.filters, std::set<std::string>{"MLrejected"});
  EXPECT_TRUE(std::isnan(r.qual));
  EXPECT_TRUE(r.info.count("DB") && r.info.at("DB").empty());
  EXPECT_TRUE(r.info.count("X=") && r.info.at("X=").empty());
  // LowQual kept, with MLrejected when rejected.
  run("chr1\t10\t.\tA\tC\t5\tLowQual\tDP=90", r);
  EXPECT_EQ(r.filters, std::set<std::string>{"LowQual"});
  run("chr1\t10\t.\tA\tC\t5\tLowQual\tDP=9", r);
  EXPECT_EQ(r.filters, (std::set<std::string>{"LowQual", "MLrejected"}));
  // No INFO value: every tree follows its default way; INFO "." is no flag.
  run("chr1\t10\t.\tA\tC\t5\t.\t.", r);
  EXPECT_EQ(r.info.count("."), 0u);
  EXPECT_EQ(r.info.count("ML_PROB"), 1u);
  // Samples beyond the header's names are dropped; lists are split.
  run("chr1\t10\t.\tA\tC\t5\t.\tDP=70\tGT:AD\t0/0:1,2\t0/1:3,4\t0/1:9,9", r);
  EXPECT_EQ(r.samples.size(), 2u);
  EXPECT_EQ(r.getFormat("TUMOR", "AD"), (VCFRecord::Values{"3", "4"}));
  // A probability equal to the cutoff is rejected.
  nlohmann::json j = payload();
  j["Models"]["SNP"]["cutoff"] = 1.0;
  TNModel strict(inputs);
  strict.loadPayload(j.dump());
  Line l("chr1\t10\t.\tA\tC\t30\t.\tDP=99");
  EXPECT_FLOAT_EQ(strict.apply(l.event, r), 1.f);
  EXPECT_EQ(r.filters, std::set<std::string>{"MLrejected"});
}

TEST(TNModelTest, LoadErrors) {
  const auto h = header();
  std::vector<const VCFHeader*> inputs{h.get()};
  auto message = [&](const nlohmann::json& j) -> std::string {
    TNModel m(inputs);
    try {
      m.loadPayload(j.dump());
    } catch (const std::exception& e) {
      return e.what();
    }
    return "loaded";
  };
  nlohmann::json noIndel = payload();
  noIndel["Models"].erase("INDEL");
  EXPECT_NE(message(noIndel).find("type must be number, but is null"), std::string::npos);
  nlohmann::json numberForest = payload();
  numberForest["Models"]["SNP"]["RF"] = 3;
  EXPECT_EQ(message(numberForest), "type must be string, but is number");
  nlohmann::json noForest = payload();
  noForest["Models"]["SNP"].erase("RF");
  EXPECT_EQ(message(noForest), "type must be string, but is null");
  nlohmann::json noFeatures = payload();
  noFeatures.erase("Features");
  EXPECT_NE(message(noFeatures).find("type must be string, but is null"), std::string::npos);
  nlohmann::json unknown = payload();
  unknown["Features"] = "QD";
  EXPECT_EQ(message(unknown),
            "Unknown info field QD; the input declares INFO fields DP, ML_PROB and FORMAT fields AD. The model's "
            "features need fields this input does not declare: apply the model to calls of the caller it was "
            "trained on.");
  nlohmann::json twoFeatures = payload();
  twoFeatures["Features"] = "DP,DP*2";
  EXPECT_EQ(message(twoFeatures), "The SNP model has 2 features but its forest was trained on 1");
  // A cutoff past the float range, and a damaged forest, named with the
  // class and the member that holds it.
  nlohmann::json hugeCutoff = payload();
  hugeCutoff["Models"]["INDEL"]["cutoff"] = 1e300;
  EXPECT_EQ(message(hugeCutoff), "the model: the INDEL cutoff 1e+300 is not a finite 32-bit number");
  nlohmann::json cutForest = payload();
  const std::string doc = cutForest["Models"]["INDEL"]["Other"].get<std::string>();
  cutForest["Models"]["INDEL"]["Other"] = doc.substr(0, doc.find("splits:") + 30);
  EXPECT_EQ(message(cutForest).rfind("the model: the INDEL forest (\"Models\".INDEL.Other): forest document line ", 0),
            0u)
      << message(cutForest);
  EXPECT_EQ(message(payload()), "loaded");
  EXPECT_THROW(TNModel(inputs).loadPayload("{"), std::exception);
  EXPECT_EQ(TNModel::splitFeatures("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(TNModel::splitFeatures("a,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(TNModel::splitFeatures("").empty());
}

// Line and record features agree on every record of the planted call set,
// with QUAL read as 0 for "." on the record as the model does.
TEST(TNModelTest, LineAndRecordFeaturesAgree) {
  const std::string vcf = std::string(KESTROVA_TN_FIXTURE) + "/calls.vcf.gz";
  VCFHeader h;
  {
    VCFCache cache(vcf);
    cache.readHeader(h);
  }
  const std::vector<std::string> features = {"QUAL", "DP", "QD", "FS", "MQ", "AD<1>[1]/DP", "AF<1>", "AD<0>",
                                             "AD<1>[0]+AD<1>[1]", "AF<1>[1]", "DP<0>%7", "ML_PROB"};
  VariantExpression e(&h, features);
  int records = 0;
  for (const std::string& text : splitLines(commandOutput("bgzip -dc " + vcf + " | grep -v '^#'"))) {
    Line l(text);
    VCFRecord r;
    TNModel::parseRecord(l.event, h, r);
    if (std::isnan(r.qual)) r.qual = 0;
    std::vector<double> a, b;
    e.evaluate(l.event, a);
    e.evaluate(r, b);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::isnan(a[i]))
        EXPECT_TRUE(std::isnan(b[i])) << text << " " << features[i];
      else
        EXPECT_EQ(a[i], b[i]) << text << " " << features[i];
    }
    ++records;
  }
  EXPECT_GT(records, 1000);
}

// The training collector on hand-made pairs (inputs 0 truth, 1 calls).
class CollectorTest : public testing::Test {
 protected:
  CollectorTest() : h_(header()) {
    inputs_ = {TrainingInput{h_.get(), 1}, TrainingInput{h_.get(), 0}};
    model_ = std::make_unique<TNModelTrain>(inputs_, std::vector<std::string>{"DP"}, std::vector<std::string>{"DP", "DP*2"});
  }
  void feed(int index, const std::string& text) {
    lines_.push_back(std::make_unique<Line>(text));
    model_->addEvent(index, lines_.back()->event);
  }
  const TNModelTrain::ClassRows& rows(int k) const { return model_->result().classes[static_cast<std::size_t>(k)]; }

  std::unique_ptr<VCFHeader> h_;
  std::vector<TrainingInput> inputs_;
  std::unique_ptr<TNModelTrain> model_;
  std::vector<std::unique_ptr<Line>> lines_;
};

TEST_F(CollectorTest, LabelsAgainstTheLatestTruthRecord) {
  feed(1, "chr1\t5\t.\tA\tT\t9\t.\tDP=1");  // before any truth record: 0
  feed(0, "chr1\t10\t.\tA\tT\t.\t.\t.");
  feed(1, "chr1\t10\t.\tA\tT\t9\t.\tDP=2");   // 1
  feed(1, "chr1\t10\t.\tA\tG\t9\t.\tDP=3");   // 0: another ALT
  feed(1, "chr1\t10\t.\tA\tT,G\t9\t.\tDP=4");  // 0 and INDEL: the whole ALT column differs
  feed(0, "chr1\t20\t.\tACGT\tA\t.\t.\t.");
  feed(1, "chr1\t21\t.\tC\tG\t9\t.\tDP=5");  // overlapping, other REF: 0
  feed(0, "chr1\t30\t.\tA\tC\t.\t.\t.");
  feed(0, "chr1\t30\t.\tA\tG\t.\t.\t.");
  feed(1, "chr1\t30\t.\tA\tC\t9\t.\tDP=6");  // only the second truth record is remembered: 0
  feed(1, "chr1\t30\t.\tA\tG\t9\t.\tDP=7");  // 1
  EXPECT_EQ(rows(0).labels, (std::deque<std::int32_t>{0, 1, 0, 0, 0, 1}));
  ASSERT_EQ(rows(1).labels, (std::deque<std::int32_t>{0}));
  EXPECT_EQ(rows(1).rows[0], (std::vector<double>{4, 8}));
  EXPECT_EQ(rows(0).rows[5], (std::vector<double>{7}));

  // A new shard forgets the truth record of the last one.
  std::unique_ptr<VariantModel> clone = model_->clone();
  clone->reset();
  Line call("chr1\t30\t.\tA\tG\t9\t.\tDP=7");
  clone->addEvent(1, call.event);
  std::unique_ptr<VariantModel::Result> first = clone->getResult();
  std::unique_ptr<VariantModel::Result> second = clone->getResult();
  const auto& taken = dynamic_cast<const TNModelTrain::Result&>(*first);
  EXPECT_EQ(taken.classes[0].labels, (std::deque<std::int32_t>{0}));
  EXPECT_TRUE(dynamic_cast<const TNModelTrain::Result&>(*second).classes[0].rows.empty());
  // Merging appends in order; a null result changes nothing.
  Shard shard;
  model_->mergeResult(shard, first.get());
  model_->mergeResult(shard, nullptr);
  EXPECT_EQ(rows(0).labels.size(), 7u);
  EXPECT_EQ(rows(0).rows.back(), (std::vector<double>{7}));
  model_->reset();
  EXPECT_TRUE(rows(0).rows.empty());
  EXPECT_TRUE(rows(1).labels.empty());
}

TEST(CollectorErrorsTest, ExpressionsNameTheirFault) {
  const auto h = header();
  std::vector<TrainingInput> inputs{TrainingInput{h.get(), 1, "truth.vcf.gz"}, TrainingInput{h.get(), 0, "calls.vcf.gz"}};
  try {
    TNModelTrain m(inputs, {"DP"}, {"QD"});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // The file, the missing key and the keys there are: the feature list is what to mend.
    EXPECT_STREQ(e.what(),
                 "calls.vcf.gz: Unknown info field QD; the input declares INFO fields DP, ML_PROB and FORMAT fields "
                 "AD. Choose features among the fields the input declares.");
  }
}

}  // namespace
}  // namespace model
