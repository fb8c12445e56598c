// AlgoRegistryTest.cpp: registration through static builders, creation by
// name, hidden names and the algorithm help listing.
#include "algo/AlgoRegistry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/ModuleAlgoBuilder.h"

namespace {

// Records how it was made; throws for the option "--bad".
class EchoAlgo : public Algo {
 public:
  EchoAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == "--bad")
        throw std::invalid_argument(name() + ": unknown option");
    // argv[0] is the algorithm's name and is not counted, so argc 2 gives args 1.
    args = argc - 1;
    if (context->mode == kModeHelp)
      std::fprintf(stderr, "Usage for %s:\n", name().c_str());
  }
  void processResult(const Shard&, std::unique_ptr<Result>, int) override {}
  std::unique_ptr<Engine> newEngine(AlgoContext*, int) override { return nullptr; }
  int args = 0;
};

// The first argument is the key find() takes, the second the text builderName() returns. The three
// builders cover a leading underscore in both, in the second only, and no second name at all.
TemplateAlgoBuilder<EchoAlgo> echoBuilder("_TestEcho", "_TestEcho");
TemplateAlgoBuilder<EchoAlgo> hiddenBuilder("TestHidden", "_TestHidden_");
TemplateAlgoBuilder<EchoAlgo> plainBuilder("TestPlain", nullptr);

// Builders are static objects: a destructor of their own would add an exit
// handler per algorithm to every run.
static_assert(std::is_trivially_destructible_v<TemplateAlgoBuilder<EchoAlgo>>);
static_assert(std::is_trivially_destructible_v<ModuleAlgoBuilder>);

}  // namespace

TEST(AlgoRegistryTest, CreatesByNameAndSetsTheBuilderName) {
  AlgoBuilder* builder = AlgoRegistry::instance().find("TestHidden");
  ASSERT_NE(builder, nullptr);
  // Keys are matched with their case.
  EXPECT_EQ(AlgoRegistry::instance().find("testhidden"), nullptr);
  AlgoContext context;
  char name[] = "TestHidden", opt[] = "--x";
  char* argv[] = {name, opt, nullptr};
  std::unique_ptr<Algo> algo = builder->create(&context, 2, argv);
  // The algorithm takes its name from argv[0], while builderName() comes from the builder's second
  // argument; the two differ here so that a mix-up shows.
  EXPECT_EQ(algo->name(), "TestHidden");
  EXPECT_EQ(algo->builderName(), "_TestHidden_");
  EXPECT_EQ(static_cast<EchoAlgo*>(algo.get())->args, 1);
  EXPECT_EQ(algo->context(), &context);

  char bad[] = "--bad";
  char* badArgv[] = {name, bad, nullptr};
  // The exception thrown in the constructor must come out of create() with its type unchanged.
  EXPECT_THROW(builder->create(&context, 2, badArgv), std::invalid_argument);

  // argc 1 hides "--x" in the same argv. A builder made with a null second name must yield an
  // empty builderName(), not a null string.
  std::unique_ptr<Algo> plain = AlgoRegistry::instance().find("TestPlain")->create(&context, 1, argv);
  EXPECT_EQ(plain->builderName(), "");
}

TEST(AlgoRegistryTest, HiddenNamesAreNotListed) {
  EXPECT_FALSE(AlgoRegistry::instance().find("_TestEcho")->isListed());
  // The key itself has no underscore, so it is the second name that keeps this one out of the
  // listing.
  EXPECT_FALSE(AlgoRegistry::instance().find("TestHidden")->isListed());
  EXPECT_TRUE(AlgoRegistry::instance().find("TestPlain")->isListed());

  char topic[] = "algo";
  char* listArgv[] = {topic, nullptr};
  testing::internal::CaptureStderr();
  printAlgoHelp(1, listArgv);
  // The whole text is compared, so registering, renaming or removing a listed algorithm in this
  // binary changes it. Names are in byte order, capitals before small letters: DARAreded comes
  // before Dedup, RNASplitReadsAtJunction before ReadWriter.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nAvailable algos:\n"
            "  AlignmentStat\n"
            "  BaseDistributionByCycle\n"
            "  CollectVCMetrics\n"
            "  ContaminationAssessment\n"
            "  CoverageMetrics\n"
            "  DARAreded\n"
            "  Dedup\n"
            "  GCBias\n"
            "  Genotyper\n"
            "  Germalyx\n"
            "  Haplotyper\n"
            "  HsMetricAlgo\n"
            "  InsertSizeMetricAlgo\n"
            "  LocusCollector\n"
            "  MeanQualityByCycle\n"
            "  QualDistribution\n"
            "  QualityYield\n"
            "  RNASplitReadsAtJunction\n"
            "  ReadWriter\n"
            "  Realigner\n"
            "  SequenceArtifactMetricsAlgo\n"
            "  TestPlain\n"
            "  WgsMetricsAlgo\n"
            "\nFor specific algo help information, type\n  driver --help algo algo_name\n");

  // A hidden algorithm still prints its help when asked by its key; a name
  // nothing registered is an error.
  char hidden[] = "TestHidden", nosuch[] = "NoSuch";
  // The count of 3 covers the topic and two names. The known name comes first, so its help is
  // already printed when the second one throws.
  char* namedArgv[] = {topic, hidden, nosuch, nullptr};
  testing::internal::CaptureStderr();
  try {
    printAlgoHelp(3, namedArgv);
    // ADD_FAILURE lets the test go on, so the capture started above is still ended below; FAIL
    // would return with it open.
    ADD_FAILURE() << "NoSuch accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unknown algo NoSuch");
  }
  // The unknown name is reported by the exception alone: nothing about it reaches standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Usage for TestHidden:\n");
}

// Builders that stay out of the process-wide registry.
class LooseBuilder : public AlgoBuilder {
 public:
  explicit LooseBuilder(bool placeholder) : placeholder_(placeholder) {}
  std::unique_ptr<Algo> create(AlgoContext*, int, char**) override { return nullptr; }
  bool isPlaceholder() const override { return placeholder_; }

 private:
  bool placeholder_;
};

TEST(AlgoRegistryTest, DuplicateNamesAreRecordedAndPlaceholdersGiveWay) {
  // The registry keeps pointers to these builders, so they are declared before it and outlive it.
  LooseBuilder first(false), second(false), placeholder(true);
  AlgoRegistry registry;
  registry.add("A", &first);
  EXPECT_TRUE(registry.duplicates().empty());
  registry.add("A", &second);
  // A repeated key does not throw; add() only records it, and the caller has to ask for
  // duplicates().
  EXPECT_EQ(registry.duplicates(), std::vector<std::string>{"A"});
  // The process-wide registry must not see the clash made in the local one. This also fails if two
  // algorithms linked into this binary share a key.
  EXPECT_TRUE(AlgoRegistry::instance().duplicates().empty());

  // A module's entry and its real builder, in either order: the real one wins
  // and nothing counts as a duplicate.
  registry.add("M", &placeholder);
  registry.add("M", &first);
  EXPECT_EQ(registry.find("M"), &first);
  registry.add("N", &first);
  // The placeholder arrives second here and must not replace the real builder.
  registry.add("N", &placeholder);
  EXPECT_EQ(registry.find("N"), &first);
  // Still only "A": neither M nor N added an entry.
  EXPECT_EQ(registry.duplicates(), std::vector<std::string>{"A"});
}

TEST(AlgoRegistryTest, AMissingModuleIsAnErrorNamingItsFile) {
  // Static because the process-wide registry holds its address after the test returns. The leading
  // underscore keeps it out of the exact listing checked above, whichever test runs first.
  static ModuleAlgoBuilder entry("_TestModuleAlgo", "_TestModuleAlgo", "kestrova_no_such_module.so");
  EXPECT_EQ(AlgoRegistry::instance().find("_TestModuleAlgo"), &entry);
  EXPECT_FALSE(entry.isListed());
  AlgoContext context;
  char name[] = "_TestModuleAlgo";
  char* argv[] = {name, nullptr};
  try {
    // Registering an entry for a file that does not exist succeeded above; the load is tried, and
    // fails, only when an algorithm is created.
    entry.create(&context, 1, argv);
    FAIL() << "a missing module was loaded";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    // rfind with position 0 can match only at the start, so this is a prefix check. The loader's
    // own reason follows and is not compared as a whole.
    EXPECT_EQ(message.rfind("_TestModuleAlgo: cannot load the algorithm module: ", 0), 0u) << message;
    EXPECT_NE(message.find(executableDirectory() + "/kestrova_no_such_module.so"), std::string::npos) << message;
  }
}
