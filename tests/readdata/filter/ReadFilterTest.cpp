// ReadFilterTest.cpp: the read-filter registry, builders, the filter chain
// contract and the "read_filter" help topic.
#include "readdata/filter/ReadFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "readdata/filter/ReadHelp.h"
#include "readdata/reads/Read.h"
#include "testutil/Argv.h"

namespace {

// Counts its instances; keeps reads unless setOptions saw "reject".
class CountingFilter : public ReadFilter {
 public:
  CountingFilter() : ReadFilter("_TestCounting") { ++live; }
  ~CountingFilter() override { --live; }
  bool setOptions(const char* text) override {
    params = text;
    return params != "reject";
  }
  std::unique_ptr<Read> apply(std::unique_ptr<Read> read) const override { return read; }
  std::string params;
  static int live;
};
int CountingFilter::live = 0;

TemplateReadFilterBuilder<CountingFilter> countingBuilder("_TestCounting");
// A static builder with a destructor of its own would add an exit handler.
static_assert(std::is_trivially_destructible_v<TemplateReadFilterBuilder<CountingFilter>>);

void runHelp(std::vector<std::string> words) {
  std::vector<char*> argv = argvOf(words);
  printReadFilterHelp(static_cast<int>(words.size()), argv.data());
}

std::string helpOf(std::vector<std::string> words) {
  testing::internal::CaptureStderr();
  runHelp(std::move(words));
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(ReadFilterTest, RegisteredNamesAndBuilders) {
  const ReadFilterRegistry& registry = ReadFilterRegistry::instance();
  std::vector<std::string> names;
  for (const auto& [name, builder] : registry.builders())
    names.push_back(name);
  // Filters built by other code have no builder and cannot be named.
  const std::vector<std::string> expected = {"MapQualFilter", "OverclippingFilter",
                                             "_TestCounting"};
  for (const std::string& name : expected)
    EXPECT_NE(registry.find(name), nullptr) << name;
  for (const char* unnamed : {"FlagFilter", "ReadGroupModifier", "replace_rg", "mapqualfilter"})
    EXPECT_EQ(registry.find(unnamed), nullptr) << unnamed;
  EXPECT_TRUE(registry.duplicates().empty());
  EXPECT_TRUE(registry.find("MapQualFilter")->isListed());
  EXPECT_FALSE(registry.find("_TestCounting")->isListed());
}

TEST(ReadFilterTest, CreateWithNullEmptyAndRejectedParams) {
  ReadFilterBuilder* builder = ReadFilterRegistry::instance().find("_TestCounting");
  ASSERT_NE(builder, nullptr);
  {
    // No "," in the option: setOptions is not called at all.
    auto filter = builder->create(nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(static_cast<CountingFilter*>(filter.get())->params, "");
    EXPECT_EQ(filter->name(), "_TestCounting");
    // Two creations are two independent filters.
    auto other = builder->create("a=1");
    EXPECT_NE(other.get(), filter.get());
    EXPECT_EQ(CountingFilter::live, 2);
  }
  EXPECT_EQ(builder->create("reject"), nullptr);
  EXPECT_EQ(CountingFilter::live, 0);  // the rejected filter was deleted
}

TEST(ReadFilterTest, HelpListsFiltersAndShowsNamedHelp) {
  // MapQualFilter and hidden names stay out of the list.
  EXPECT_EQ(helpOf({"read_filter"}),
            "\nAvailable read filters:\n  OverclippingFilter\n  QualCalFilter\n"
            "\nFor specific read filter help information, type\n"
            "  driver --help read_filter read_filter_name\n");
  EXPECT_EQ(helpOf({"read_filter", "MapQualFilter", "OverclippingFilter,min_align_len=5"}),
            "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT\n\n"
            "OverclippingFilter option:\n\n"
            "  --read_filter OverclippingFilter,min_align_len=INT,count_both_ends=true/false\n\n");
  EXPECT_EQ(helpOf({"read_filter", "QualCalFilter"}),
            "QualCalFilter option:\n\n  --read_filter QualCalFilter,table=qctable_file,prior=FLOAT,min_qual=INT,"
            "indel=true/false,levels=l1/l2/l3,rounding_down=true/false,keep_oq=true/false\n\n"
            "  --read_filter QualCalFilter,use_oq=true\n");
  EXPECT_EQ(helpOf({}), "");
  // Bad names and parameters are errors for the driver to report: the
  // library never ends the process.
  try {
    testing::internal::CaptureStderr();
    runHelp({"read_filter", "MapQualFilter", "FlagFilter,drop=DUP"});
    testing::internal::GetCapturedStderr();
    ADD_FAILURE() << "an unknown filter was accepted";
  } catch (const std::invalid_argument& e) {
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(e.what(), "Unknown ReadFilter name FlagFilter");
  }
  testing::internal::CaptureStderr();
  try {
    runHelp({"read_filter", "OverclippingFilter,min_align_len=-1"});
    ADD_FAILURE() << "a bad parameter was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid read filter string \"OverclippingFilter,min_align_len=-1\""),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "OverclippingFilter: min_align_len need be non-negative\n");
}
