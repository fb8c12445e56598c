// HighConfidenceCountsTest.cpp: the high-confidence threshold of a site and
// the tumor and normal reads counted with it.
#include "algo/onco/somalyx/smallvariant/HighConfidenceCounts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "algo/onco/somalyx/smallvariant/TumorNormalLikelihoods.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace onco::somalyx {
namespace {

constexpr std::uint32_t kRequired = 0x40;

struct Reads {
  std::vector<std::unique_ptr<Read>> owned;
  std::vector<ReadClip> clips;
  std::vector<std::uint32_t> status;
  std::vector<double> rows;
  ReadGroup tumor, normal;
  Reads() {
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
  }
  // One read with REF likelihood -1 and ALT likelihood -1 + d.
  void add(bool isTumor, double d, bool required = true) {
    owned.push_back(std::make_unique<Read>());
    owned.back()->readGroup = isTumor ? &tumor : &normal;
    ReadClip c;
    c.read = owned.back().get();
    clips.push_back(c);
    status.push_back(required ? kRequired : 0);
    rows.push_back(-1);
    rows.push_back(-1 + d);
  }
  HighConfidenceCounts count(bool hasNormal = true) {
    TNInfoInputs in;
    in.reads = &clips;
    in.clipStatus = &status;
    in.altCount = 1;
    in.likelihoods = rows.data();
    in.tumorSample = 0;
    return calcAltRefCnt(in, kRequired, 0, 0.5, hasNormal, 0);
  }
};

}  // namespace

TEST(HighConfidenceCountsTest, ThresholdFromTheTumorAltReads) {
  Reads r;
  for (double d : {0.4, 1.0, 1.6, -0.6, -0.3, 0.05}) r.add(true, d, false);  // status does not matter for the tumor
  r.add(true, std::nan(""));
  for (double d : {0.2, 0.7, -0.05, -2.0}) r.add(false, d);
  r.add(false, 3.0, false);  // lacks the required bits
  const HighConfidenceCounts c = r.count();
  EXPECT_DOUBLE_EQ(c.threshold, 0.5);  // half the mean of 0.4, 1.0 and 1.6
  EXPECT_EQ(c.tumorAlt, 2);
  EXPECT_EQ(c.tumorRef, 1);
  EXPECT_EQ(c.normalAlt, 2);
  EXPECT_EQ(c.normalRef, 1);
  EXPECT_EQ(c.normalHcAlt, 1);
  EXPECT_EQ(c.normalHcRef, 1);

  const HighConfidenceCounts tumorOnly = r.count(false);
  EXPECT_EQ(tumorOnly.tumorAlt, 2);
  EXPECT_EQ(tumorOnly.normalAlt + tumorOnly.normalRef + tumorOnly.normalHcAlt + tumorOnly.normalHcRef, 0);
}

TEST(HighConfidenceCountsTest, FloorOfTheThreshold) {
  {
    Reads r;  // no tumor read reaches 0.1
    for (double d : {0.05, -0.5}) r.add(true, d);
    const HighConfidenceCounts c = r.count();
    EXPECT_EQ(c.threshold, 0.1);
    EXPECT_EQ(c.tumorRef, 1);
    EXPECT_EQ(c.tumorAlt, 0);
  }
  {
    Reads r;  // half the mean below 0.1
    for (double d : {0.12, 0.14}) r.add(true, d);
    const HighConfidenceCounts c = r.count();
    EXPECT_EQ(c.threshold, 0.1);
    EXPECT_EQ(c.tumorAlt, 2);
  }
}

}  // namespace onco::somalyx
