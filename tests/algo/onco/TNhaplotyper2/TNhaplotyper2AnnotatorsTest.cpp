// TNhaplotyper2AnnotatorsTest.cpp: the builders of TNhaplotyper2's own
// annotators are registered under every key of their class, each key with
// its own class, and claim no other algorithm.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "algo/onco/annotators/AlleleDepthAnnotator.h"
#include "algo/onco/annotators/PairOrientationCountsAnnotator.h"
#include "algo/onco/annotators/ScoredReadDepthAnnotator.h"
#include "algo/onco/annotators/StrandArtifactAnnotator.h"

using namespace onco_annotation;

namespace {

// The builders registered under `key` whose annotators are T.
template <class T>
int buildersOf(const AnnotatorRegistry& registry, const std::string& key) {
  int found = 0;
  auto [from, to] = registry.equal_range(key);
  for (auto it = from; it != to; ++it) {
    std::unique_ptr<Annotator> a = it->second->create(false);
    if (dynamic_cast<T*>(a.get()) == nullptr) continue;
    ++found;
    EXPECT_EQ(it->second->priority(nullptr), 0) << key;
    EXPECT_NE(it->second->newRawData(key), nullptr) << key;
  }
  return found;
}

}  // namespace

TEST(TNhaplotyper2AnnotatorsTest, RegisteredUnderTheirKeys) {
  EXPECT_EQ(buildersOf<ScoredReadDepthAnnotator>(annotationInfoRegistry(), "DP"), 1);
  EXPECT_EQ(buildersOf<AlleleDepthAnnotator>(annotationFormatRegistry(), "AD"), 1);
  for (const char* key : {"F1R2", "F2R1"})
    EXPECT_EQ(buildersOf<PairOrientationCountsAnnotator>(annotationFormatRegistry(), key), 1) << key;
  for (const char* key : {"SA_POST_PROB", "SA_MAP_AF"})
    EXPECT_EQ(buildersOf<StrandArtifactAnnotator>(annotationFormatRegistry(), key), 1) << key;
  // The keys no general builder serves stay unclaimed for other callers.
  for (const char* key : {"F1R2", "SA_MAP_AF"})
    EXPECT_EQ(chooseAnnotatorBuilder(annotationFormatRegistry(), key, nullptr), nullptr) << key;
}
