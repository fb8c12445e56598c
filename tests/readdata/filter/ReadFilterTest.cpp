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
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: OverclippingFilter: min_align_len val -1 is out of range [0, 2147483647]\n");
}

// A numeric param is one number in its range and nothing else, each key is
// given once with "="; anything else is reported naming the filter, the key,
// the value and the range, and the filter is refused rather than run with a
// value nobody gave (a 0, the leading digits, a clamp, the low 32 bits).
TEST(ReadFilterTest, ParamValuesAreOneNumberInRange) {
  const char* const kMapQual = " is out of range [0, 256]\n";
  const char* const kMapQualText = " is not an integer in [0, 256]\n";
  struct Case { const char* spec; std::string message; };
  const Case refused[] = {
      {"MapQualFilter,min_map_qual=abc", std::string("min_map_qual val abc") + kMapQualText},
      {"MapQualFilter,min_map_qual=", std::string("min_map_qual val ") + kMapQualText},
      {"MapQualFilter,min_map_qual=nan", std::string("min_map_qual val nan") + kMapQualText},
      {"MapQualFilter,min_map_qual=30abc", std::string("min_map_qual val 30abc") + kMapQualText},
      {"MapQualFilter,min_map_qual=30.9", std::string("min_map_qual val 30.9") + kMapQualText},
      {"MapQualFilter,min_map_qual=0x1e", std::string("min_map_qual val 0x1e") + kMapQualText},
      {"MapQualFilter,min_map_qual=1e400", std::string("min_map_qual val 1e400") + kMapQualText},
      {"MapQualFilter,min_map_qual= 30", std::string("min_map_qual val  30") + kMapQualText},
      {"MapQualFilter,min_map_qual=-1", std::string("min_map_qual val -1") + kMapQual},
      {"MapQualFilter,min_map_qual=257", std::string("min_map_qual val 257") + kMapQual},
      {"MapQualFilter,min_map_qual=4294967326", std::string("min_map_qual val 4294967326") + kMapQual},
      {"MapQualFilter,min_map_qual=9223372036854775808", std::string("min_map_qual val 9223372036854775808") + kMapQual},
      {"OverclippingFilter,min_align_len=2147483648",
       "min_align_len val 2147483648 is out of range [0, 2147483647]\n"},
      {"QualCalFilter,table=t,min_qual=256", "min_qual val 256 is out of range [0, 255]\n"},
      {"QualCalFilter,table=t,min_qual=8.5", "min_qual val 8.5 is not an integer in [0, 255]\n"},
      {"QualCalFilter,table=t,prior=1e400", "prior val 1e400 is out of range [0, 255]\n"},
      {"QualCalFilter,table=t,prior=nan", "prior val nan is not a number in [0, 255]\n"},
      {"QualCalFilter,table=t,prior=-0.5", "prior val -0.5 is out of range [0, 255]\n"},
      {"QualCalFilter,table=t,prior=20x", "prior val 20x is not a number in [0, 255]\n"},
      {"QualCalFilter,table=t,levels=10/20x", "levels val 20x is not an integer in [0, 255]\n"},
      {"QualCalFilter,table=t,levels=10//20", "levels val  is not an integer in [0, 255]\n"},
      {"QualCalFilter,table=t,levels=10/", "levels val  is not an integer in [0, 255]\n"},
      {"QualCalFilter,table=t,levels=", "levels val  is not an integer in [0, 255]\n"},
      {"QualCalFilter,table=t,levels=10/256", "levels val 256 is out of range [0, 255]\n"},
      // Keys: the earlier of two values would be lost, a bare key read as 0.
      {"MapQualFilter,min_map_qual=20,min_map_qual=30", "Option min_map_qual given more than once\n"},
      {"OverclippingFilter,min_align_len", "Missing value of min_align_len, key=value expected\n"},
      {"QualCalFilter,table=t,table=u", "Option table given more than once\n"},
  };
  const auto create = [](const std::string& spec) {
    const std::size_t comma = spec.find(',');
    return ReadFilterRegistry::instance().find(spec.substr(0, comma))->create(spec.c_str() + comma + 1);
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.spec);
    testing::internal::CaptureStderr();
    EXPECT_EQ(create(c.spec), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string filter = std::string(c.spec).substr(0, std::string(c.spec).find(','));
    EXPECT_NE(err.find(filter + ": " + c.message), std::string::npos) << err;
  }
  // The bounds themselves, and what has always been valid, are taken.
  for (const char* spec : {"MapQualFilter,min_map_qual=0", "MapQualFilter,min_map_qual=256",
                           "MapQualFilter,min_map_qual=30,", "OverclippingFilter,min_align_len=2147483647",
                           "OverclippingFilter,min_align_len=0,count_both_ends=true",
                           "QualCalFilter,table=t,prior=0,min_qual=0,levels=0/255",
                           "QualCalFilter,table=t,prior=255,min_qual=255,levels=10/20/30",
                           "QualCalFilter,table=t,prior=20.5"}) {
    SCOPED_TRACE(spec);
    testing::internal::CaptureStderr();
    EXPECT_NE(create(spec), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}
