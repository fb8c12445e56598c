// SampleBindingTest.cpp: binding the tumor and normal samples to SM tags, and
// the texts the tumor-normal callers fail with.
#include "algo/onco/common/SampleBinding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/header/ReadGroup.h"

namespace {

// Read groups as the merged header gives them: each sample's index is its
// order of first appearance; nullptr is a read group without SM.
struct Header {
  std::vector<std::string> names;
  std::vector<ReadGroup> groups;
  explicit Header(const std::vector<const char*>& sms) {
    names.reserve(sms.size());
    for (const char* sm : sms) {
      ReadGroup g;
      g.index = static_cast<int>(groups.size());
      if (sm != nullptr) {
        int found = -1;
        for (std::size_t i = 0; i < names.size(); ++i)
          if (names[i] == sm) found = static_cast<int>(i);
        if (found < 0) {
          names.push_back(sm);
          found = static_cast<int>(names.size()) - 1;
        }
        g.sampleIndex = found;
        g.sample = names[found].c_str();
      }
      groups.push_back(g);
    }
  }
};

std::string failure(const std::vector<const char*>& sms, const char* tumor, const char* normal,
                    bool detectPon) {
  Header h(sms);
  try {
    onco::bindSamples("TNx", h.groups, tumor, normal, detectPon);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(SampleBindingTest, BindsTumorAndNormalOnce) {
  // Two read groups of the tumor and two of the normal, interleaved.
  Header h({"N", "T", "T", "N"});
  onco::SampleBinding b = onco::bindSamples("TNx", h.groups, "T", "N", false);
  EXPECT_EQ(b.tumorIndex, 1);
  EXPECT_EQ(b.normalIndex, 0);
  EXPECT_EQ(b.tumorSample, "T");
  EXPECT_EQ(b.normalSample, "N");

  Header only({"T", "T"});
  b = onco::bindSamples("TNx", only.groups, "T", "", false);
  EXPECT_EQ(b.tumorIndex, 0);
  EXPECT_EQ(b.normalIndex, -1);
}

// The panel-of-normals mode takes the one sample as the tumor, whatever the
// tumor name says, and its name from the SM tag.
TEST(SampleBindingTest, DetectPonTakesTheOnlySample) {
  Header h({"S1", "S1"});
  onco::SampleBinding b = onco::bindSamples("TNx", h.groups, "OTHER", "", true);
  EXPECT_EQ(b.tumorIndex, 0);
  EXPECT_EQ(b.tumorSample, "S1");
}

TEST(SampleBindingTest, FailuresAndTheirOrder) {
  struct Case {
    std::vector<const char*> sms;
    const char* tumor;
    const char* normal;
    bool detectPon;
    const char* text;
  };
  const Case cases[] = {
      {{"T", "N"}, "T", "N", false, ""},
      {{"S1", "S2"}, "", "", true, "TNx: multiple tumor sample id"},
      // A name absent from the header; the tumor is checked before the normal.
      {{"N"}, "T", "N", false, "TNx: tumor sample SM tag \"T\" is not present in the bam file"},
      {{"N"}, "", "N", false, "TNx: tumor sample SM tag \"\" is not present in the bam file"},
      {{"T"}, "T", "N", false, "TNx: normal sample SM tag \"N\" is not present in the bam file"},
      // Tumor-only with a second sample in the input.
      {{"T", "N"}, "T", "", false, "TNx: the input bam file has SM tags that are not being used"},
      // Missing names are reported before left-over samples.
      {{"T", "Z"}, "T", "N", false, "TNx: normal sample SM tag \"N\" is not present in the bam file"},
      // A read group without SM: its reads would belong to no sample.
      {{"T", nullptr}, "T", "", false, "TNx: the input bam file has SM tags that are not being used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure(c.sms, c.tumor, c.normal, c.detectPon), c.text);
  }
}
