// NovoAnnotatorsTest.cpp: the builders of the detector's annotators: registered
// under every key of their class, and claiming no algorithm but the detector.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "algo/onco/annotators/BaseQualSumPerAlleleAnnotator.h"
#include "algo/onco/annotators/DepthPerAlleleAnnotator.h"
#include "algo/onco/annotators/OxoGReadCountsAnnotator.h"
#include "algo/onco/annotators/PositionInReadAnnotator.h"
#include "algo/onco/annotators/RankSumPerSampleAnnotator.h"
#include "algo/onco/annotators/SomaticTandemRepeatAnnotator.h"

using namespace onco_annotation;

namespace {

// Each key of T's table has one builder of T per caller that registers the
// family (TNhaplotyper and the detector), in the INFO or FORMAT registry by
// the key's kind, each claiming nothing without its caller.
template <class T>
void expectRegistered() {
  for (const AnnotationDescriptor* d = T::kKeys; d->id != nullptr; ++d) {
    const AnnotatorRegistry& registry =
        d->kind == AnnotationDescriptor::kInfo ? annotationInfoRegistry() : annotationFormatRegistry();
    int found = 0;
    auto [from, to] = registry.equal_range(d->id);
    for (auto it = from; it != to; ++it) {
      std::unique_ptr<Annotator> a = it->second->create(false);
      if (dynamic_cast<T*>(a.get()) == nullptr) continue;
      ++found;
      EXPECT_EQ(it->second->priority(nullptr), 0) << d->id;
      EXPECT_NE(it->second->newRawData(d->id), nullptr) << d->id;
    }
    EXPECT_EQ(found, 2) << d->id;
  }
}

}  // namespace

TEST(NovoAnnotatorsTest, RegisteredUnderTheirKeys) {
  expectRegistered<PositionInReadAnnotator>();
  expectRegistered<OxoGReadCountsAnnotator>();
  expectRegistered<RankSumPerSampleAnnotator>();
  expectRegistered<BaseQualSumPerAlleleAnnotator>();
  expectRegistered<DepthPerAlleleAnnotator>();
  expectRegistered<SomaticTandemRepeatAnnotator>();
  // Keys only these builders serve stay unclaimed for other algorithms.
  for (const char* key : {"QSS", "FOXOG", "BaseQRankSumPS", "NBQPS"})
    EXPECT_EQ(chooseAnnotatorBuilder(annotationFormatRegistry(), key, nullptr), nullptr) << key;
}
