// AnnotatorFrameworkTest.cpp: the registries and the choice of builders, the
// annotation key lists of the callers, and the header lines of annotators.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "PileupTestCaller.h"
#include "algo/AlgoContext.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "readdata/vcf/VCFHeader.h"
#include "testutil/Argv.h"

namespace {

// A variant caller for which only general builders exist.
class OtherCaller : public VariantCallAlgo {
 public:
  explicit OtherCaller(AlgoContext* c) : VariantCallAlgo(c, "Other") {}
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext*, int) override { return nullptr; }
};

std::set<std::string> keysOf(const AnnotatorRegistry& r) {
  std::set<std::string> out;
  for (const auto& entry : r) out.insert(entry.first);
  return out;
}

struct Callers {
  AlgoContext context;
  std::vector<std::string> words{"_PileupCaller", "out.vcf"};
  std::vector<char*> argv = argvOf(words);
  PileupTestCaller pileup{&context, 2, argv.data()};
  OtherCaller other{&context};
};

}  // namespace

TEST(AnnotatorFrameworkTest, RegisteredNamesSurviveLinking) {
  std::set<std::string> info = keysOf(annotationInfoRegistry());
  std::set<std::string> format = keysOf(annotationFormatRegistry());
  for (const char* key : {"AN", "AC", "AF", "TPRIO"}) EXPECT_TRUE(info.count(key)) << key;
  EXPECT_TRUE(format.count("TGL"));
  EXPECT_FALSE(info.count("TGL"));
  EXPECT_EQ(annotationInfoRegistry().count("TPRIO"), 2u);
}

TEST(AnnotatorFrameworkTest, AlgorithmSpecificBuildersWinOnlyForTheirAlgorithm) {
  Callers c;
  AnnotatorBuilder* forPileup = chooseAnnotatorBuilder(annotationInfoRegistry(), "TPRIO", &c.pileup);
  AnnotatorBuilder* forOther = chooseAnnotatorBuilder(annotationInfoRegistry(), "TPRIO", &c.other);
  ASSERT_NE(forPileup, nullptr);
  ASSERT_NE(forOther, nullptr);
  EXPECT_NE(forPileup, forOther);
  EXPECT_EQ(forPileup->priority(&c.pileup), 10);
  EXPECT_EQ(forOther->priority(&c.other), 1);
  EXPECT_EQ(forPileup->priority(&c.other), 0);
  EXPECT_EQ(forPileup->priority(nullptr), 0);
  // Keys with only a builder for the test caller are unknown elsewhere.
  EXPECT_NE(chooseAnnotatorBuilder(annotationInfoRegistry(), "TSPECIFIC", &c.pileup), nullptr);
  EXPECT_EQ(chooseAnnotatorBuilder(annotationInfoRegistry(), "TSPECIFIC", &c.other), nullptr);
  EXPECT_FALSE(c.other.addInfoAnnotation("TSPECIFIC"));
  EXPECT_TRUE(c.pileup.addInfoAnnotation("TSPECIFIC"));
  // AN has the test caller's own builder and the general one of the
  // standard annotators, which every other caller gets.
  AnnotatorBuilder* anPileup = chooseAnnotatorBuilder(annotationInfoRegistry(), "AN", &c.pileup);
  AnnotatorBuilder* anOther = chooseAnnotatorBuilder(annotationInfoRegistry(), "AN", &c.other);
  ASSERT_NE(anOther, nullptr);
  EXPECT_NE(anPileup, anOther);
  EXPECT_EQ(anPileup->priority(&c.pileup), 10);
  // Defaults are enabled where some builder accepts them: the standard
  // annotators serve every default key.
  for (const char* key : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR",
                          "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                          "InbreedingCoeff", "ExcessHet"}) {
    EXPECT_EQ(c.other.infoAnnotations.count(key), 1u) << key;
    EXPECT_EQ(c.pileup.infoAnnotations.count(key), 1u) << key;
  }
  // Combiners come from the chosen builder; keys it does not combine give none.
  EXPECT_NE(chooseAnnotatorBuilder(annotationFormatRegistry(), "TGL", &c.other)->newRawData("TGL"),
            nullptr);
  EXPECT_EQ(forOther->newRawData("TPRIO"), nullptr);
}

TEST(AnnotatorFrameworkTest, AnnotationListsEnableAndDisableKeys) {
  Callers c;
  VariantCallAlgo& a = c.pileup;
  a.setAnnotations({"none", "AC"});
  EXPECT_EQ(a.infoAnnotations, std::set<std::string>{"AC"});
  a.setAnnotations({"AC", "", "none"});
  EXPECT_TRUE(a.infoAnnotations.empty());
  // Removing an accepted key that is not enabled is fine.
  a.setAnnotations({"none", "!AN"});
  EXPECT_TRUE(a.infoAnnotations.empty());
  // A FORMAT key goes to the FORMAT set.
  a.setAnnotations({"TGL", "AF"});
  EXPECT_EQ(a.formatAnnotations, std::set<std::string>{"TGL"});
  EXPECT_EQ(a.infoAnnotations, std::set<std::string>{"AF"});
  testing::internal::CaptureStderr();
  try {
    a.setAnnotations({"!NOPE", "AN", "ALSO"});
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("_PileupCaller: unknown annotations"), std::string::npos);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "_PileupCaller: unknown annotation NOPE\n_PileupCaller: unknown annotation ALSO\n");
  // Later words were still applied.
  EXPECT_EQ(a.infoAnnotations.count("AN"), 1u);
}

TEST(AnnotatorFrameworkTest, OneAnnotatorPerBuilderReplacesItsHeaderLines) {
  Callers c;
  VariantCallAlgo& a = c.pileup;
  a.setAnnotations({"none", "AN", "AC", "TPRIO", "TGL"});
  a.header.addInfo("AF", "1", "String", "\"stale\"");
  a.header.addInfo("AN", "1", "String", "\"stale\"");
  a.initAnnotators();
  // AN and AC share one builder; TPRIO and TGL have one each.
  ASSERT_EQ(a.annotators.size(), 3u);
  std::size_t withAn = 0;
  for (const auto& ann : a.annotators) {
    if (ann->isInfoEnabled("AN")) {
      ++withAn;
      EXPECT_TRUE(ann->isInfoEnabled("AC"));
      EXPECT_FALSE(ann->isInfoEnabled("AF"));
    }
    EXPECT_FALSE(ann->gvcfMode);
  }
  EXPECT_EQ(withAn, 1u);
  const char *number, *type, *description;
  // The disabled key of an enabled annotator loses its line; the enabled one
  // gets the class's definition.
  EXPECT_EQ(a.header.getInfo("AF", &number, &type, &description), 0);
  ASSERT_EQ(a.header.getInfo("AN", &number, &type, &description), 1);
  EXPECT_EQ(std::string(type).substr(0, 7), "Integer");
  EXPECT_EQ(a.header.getFormat("TGL", &number, &type, &description), 1);
}
