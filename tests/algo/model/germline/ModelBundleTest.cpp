// ModelBundleTest.cpp: bundles written by packageModel and read back by both
// readers; default lists, required keys, and the faults refused: unreadable
// or lone model paths, boosters that are not 4-class or do not match their
// feature list.
#include "algo/model/germline/ModelBundle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/model/ModelFile.h"
#include "algo/model/gbdt/GbdtTestText.h"
#include "algo/model/germline/GermlineFeatureNames.h"
#include "testutil/TempDir.h"

using model::ApplyModelBundle;
using model::loadModelBundle;
using model::packageModel;
using model::TrainModelBundle;

namespace {

const std::string kAlgo = "DNAModelApply";

// Builds a model text with one identical stump per class. The text depends only on the two
// arguments, so a test can call this again to get the expected string. The feature count is what
// the bundle checks compare with the length of the feature list.
std::string booster(int numClass, int numFeatures) {
  std::vector<std::string> trees;
  for (int i = 0; i < numClass; ++i) trees.push_back(gbdtStump(2, "1"));
  return gbdtModelText(trees, numClass, numFeatures, "v3");
}

// A bundle sealed as a model file, straight from its JSON.
std::string sealed(const TempDir& dir, const std::string& name, const nlohmann::json& bundle) {
  // EXPECT is used because ASSERT returns without a value, which does not compile in a function
  // returning a string.
  std::string path = dir.file(name);
  EXPECT_TRUE(saveModelFile(path, model::modelFileDateLine(), bundle.dump()));
  return path;
}

// Carries no feature lists, so the default ones apply, and the widths 71 and 74 have to match
// their lengths. Tests change one key of this bundle to get exactly one fault.
nlohmann::json fullBundle() {
  return {{"model_ID", "m1"},
          {"algo_name", "Germalyx"},
          {"algo_param", "--pcr_indel_model none"},
          {"SNP_model", booster(4, 71)},
          {"INDEL_model", booster(4, 74)}};
}

// The message of the exception `f` throws, or "" when it throws none.
template <class E, class F>
std::string messageOf(F f) {
  // Only E is caught. An exception of another type leaves this function and fails the test, so a
  // caller checks the type together with the message. When nothing is thrown, the empty result
  // differs from the expected message and the comparison fails.
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(ModelBundleTest, PackagedBundleRoundTrips) {
  TempDir dir("bundle_round_trip");
  // In a description SNP_model and INDEL_model are paths, while the written bundle holds the text
  // of those files, as the comparisons with booster() below show. The widths 3 and 2 match the two
  // feature lists; otherwise loading would be refused.
  nlohmann::json description = {{"model_ID", "id-7"},
                                {"algo_name", "Germalyx"},
                                {"algo_param", "--min_base_qual 12"},
                                {"SNP_features", {"QUAL", "DP", "REF_ALT_inter"}},
                                {"INDEL_features", {"QUAL", "RU"}},
                                {"SNP_model", dir.write("snp.txt", booster(4, 3))},
                                {"INDEL_model", dir.write("indel.txt", booster(4, 2))},
                                {"ignored", 5}};
  const std::string out = dir.file("bundle.model");
  packageModel("DNAModelTrain", description, out);

  std::string header, payload;
  ASSERT_TRUE(loadModelFile(out, header, payload));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // date between prefix and suffix is left unchecked because it changes.
  EXPECT_EQ(header.rfind("##Created on ", 0), 0u) << header;
  EXPECT_TRUE(header.ends_with(" by Kestrova Inc \n")) << header;
  nlohmann::json bundle = nlohmann::json::parse(payload);
  EXPECT_FALSE(bundle.contains("ignored"));
  // A json object keeps its keys sorted, and dump() without an indent adds no whitespace, so
  // equality here means the payload was stored in that form already.
  EXPECT_EQ(payload, bundle.dump());  // compact, keys in byte order

  ApplyModelBundle apply;
  EXPECT_EQ(loadModelBundle(kAlgo, out, apply), "id-7");
  EXPECT_EQ(apply.snpModel, booster(4, 3));
  EXPECT_EQ(apply.indelModel, booster(4, 2));
  EXPECT_EQ(apply.snpFeatures, (std::vector<std::string>{"QUAL", "DP", "REF_ALT_inter"}));
  EXPECT_EQ(apply.indelFeatures, (std::vector<std::string>{"QUAL", "RU"}));

  TrainModelBundle train;
  // The old model_ID and the extra key are there to show that the training reader overwrites what
  // the bundle supplies and leaves other keys alone.
  nlohmann::json next = {{"model_ID", "old"}, {"kept", 1}};
  EXPECT_EQ(loadModelBundle("DNAModelTrain", out, train, next), "id-7");
  EXPECT_EQ(train.snpFeatures, apply.snpFeatures);
  // The whole object is compared, so this also shows that the booster texts are not carried into
  // the next bundle.
  EXPECT_EQ(next, (nlohmann::json{{"model_ID", "id-7"},
                                  {"algo_name", "Germalyx"},
                                  {"algo_param", "--min_base_qual 12"},
                                  {"SNP_features", {"QUAL", "DP", "REF_ALT_inter"}},
                                  {"INDEL_features", {"QUAL", "RU"}},
                                  {"kept", 1}}));
}

TEST(ModelBundleTest, DefaultListsAndOptionalKeys) {
  TempDir dir("bundle_defaults");
  ApplyModelBundle apply;
  nlohmann::json b = fullBundle();
  b["model_ID"] = "";
  EXPECT_EQ(loadModelBundle(kAlgo, sealed(dir, "full.model", b), apply), "");
  EXPECT_EQ(apply.snpFeatures, model::defaultSnpFeatureNames());
  EXPECT_EQ(apply.indelFeatures, model::defaultIndelFeatureNames());
  // booster() calls in this file use 71 and 74 as literals, so a change to a default list has to
  // be followed there.
  EXPECT_EQ(apply.snpFeatures.size(), 71u);
  EXPECT_EQ(apply.indelFeatures.size(), 74u);

  // Training needs no boosters, and writes no lists the bundle lacks.
  b.erase("SNP_model");
  // Only the SNP booster is gone and the INDEL one stays. The same file is then read by both
  // readers: training accepts it, applying refuses it.
  const std::string noSnp = sealed(dir, "nosnp.model", b);
  TrainModelBundle train;
  nlohmann::json next;
  EXPECT_EQ(loadModelBundle("DNAModelTrain", noSnp, train, next), "");
  EXPECT_EQ(train.indelFeatures, model::defaultIndelFeatureNames());
  // The default names go into the training struct only; next records just the lists that the
  // bundle itself had.
  EXPECT_FALSE(next.contains("SNP_features"));
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { loadModelBundle(kAlgo, noSnp, apply); }),
            "DNAModelApply: The Model File is invalid. Missing required inputs in Model Parameters File.");

  // A package description without models writes a bundle without them.
  const std::string out = dir.file("plain.model");
  packageModel("DNAModelTrain", {{"model_ID", "x"}, {"algo_name", "a"}, {"algo_param", ""}}, out);
  EXPECT_EQ(loadModelBundle("DNAModelTrain", out, train, next), "x");
}

TEST(ModelBundleTest, RefusedBundles) {
  TempDir dir("bundle_refused");
  ApplyModelBundle apply;
  TrainModelBundle train;
  nlohmann::json next;
  const std::string missing = dir.file("absent.model");
  // Captures whatever the failing loads print, to keep it out of the test log. Googletest allows
  // one stderr capture at a time, so this one has to be closed before another starts.
  testing::internal::CaptureStderr();
  // The two readers word this failure differently: only the training one puts the tool name in
  // front.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { loadModelBundle(kAlgo, missing, apply); }),
            "Failed to load the model file.");
  EXPECT_EQ(messageOf<std::runtime_error>([&] { loadModelBundle("DNAModelTrain", missing, train, next); }),
            "DNAModelTrain: Failed to load the model file.");
  testing::internal::GetCapturedStderr();

  nlohmann::json noParam = fullBundle();
  noParam.erase("algo_param");
  const std::string p = sealed(dir, "noparam.model", noParam);
  EXPECT_THROW(loadModelBundle(kAlgo, p, apply), std::invalid_argument);
  EXPECT_THROW(loadModelBundle("DNAModelTrain", p, train, next), std::invalid_argument);

  std::string notJson = dir.file("text.model");
  // The container is valid and only its JSON is cut short, so the load gets as far as parsing and
  // the JSON library's own exception reaches the caller.
  ASSERT_TRUE(saveModelFile(notJson, "", "{\"model_ID\": "));
  EXPECT_THROW(loadModelBundle(kAlgo, notJson, apply), nlohmann::json::parse_error);

  struct Case {
    const char* what;
    const char* key;
    nlohmann::json value;
    const char* message;  // after the bundle's path
  };
  // Repeating the first three names makes the list 71 + 3 = 74 long while every name stays a known
  // SNP feature, so only the width check can refuse it. The three are copied out first because a
  // vector must not insert a range of its own elements.
  std::vector<std::string> longerSnpList = model::defaultSnpFeatureNames();
  const std::vector<std::string> firstThree(longerSnpList.begin(), longerSnpList.begin() + 3);
  longerSnpList.insert(longerSnpList.end(), firstThree.begin(), firstThree.end());
  // Two rows also fix the order of the checks. The INDEL names given as SNP features number 74
  // against a booster of 71, and the list with "Q D" has 2 names against 74, yet both expect the
  // message about the name. Names are thus checked before widths.
  const Case cases[] = {
      {"a 2-class SNP booster", "SNP_model", booster(2, 71), ": the SNP model predicts 2 classes, not 4"},
      {"an INDEL booster of the SNP list's width", "INDEL_model", booster(4, 71),
       ": the INDEL model takes 71 features but the bundle lists 74"},
      {"a SNP list longer than its booster", "SNP_features", longerSnpList,
       ": the SNP model takes 71 features but the bundle lists 74"},
      {"a SNP list naming INDEL features", "SNP_features", model::defaultIndelFeatureNames(),
       ": \"SNP_features\" names \"RU_A_r\", which is no SNP feature of this version: the model file does not "
       "match the software version"},
      {"an INDEL list naming an unknown feature", "INDEL_features", std::vector<std::string>{"QD", "Q D"},
       ": \"INDEL_features\" names \"Q D\", which is no INDEL feature of this version"},
      {"a booster text that does not parse", "INDEL_model", "tree\nversion=v3\nnum_class=x\n",
       ": the INDEL model does not parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a fresh valid bundle, so faults do not add up from row to row.
    nlohmann::json b = fullBundle();
    b[c.key] = c.value;
    const std::string path = sealed(dir, "bad.model", b);
    std::string message = messageOf<std::runtime_error>([&] { loadModelBundle(kAlgo, path, apply); });
    // Only the start of the message is compared, which leaves room for further detail after it,
    // such as the reason a parse failed.
    EXPECT_EQ(message.rfind(path + c.message, 0), 0u) << message;
  }
  nlohmann::json wrongType = fullBundle();
  // A number where the booster text belongs surfaces as the JSON library's type error, not as one
  // of the worded refusals above.
  wrongType["SNP_model"] = 3;
  EXPECT_THROW(loadModelBundle(kAlgo, sealed(dir, "type.model", wrongType), apply), nlohmann::json::type_error);
}

TEST(ModelBundleTest, PackagingRefusesWhatItCannotStore) {
  TempDir dir("bundle_package");
  const std::string out = dir.file("out.model");
  const nlohmann::json base = {{"model_ID", "x"}, {"algo_name", "a"}, {"algo_param", ""}};
  const std::string snp = dir.write("snp.txt", booster(4, 71));

  nlohmann::json lone = base;
  lone["SNP_model"] = snp;
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { packageModel("DNAModelTrain", lone, out); }),
            "DNAModelTrain: the package description has \"SNP_model\" but no \"INDEL_model\"");
  nlohmann::json loneIndel = base;
  // The SNP booster file serves here too, since the refusal depends only on which keys are
  // present.
  loneIndel["INDEL_model"] = snp;
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { packageModel("DNAModelTrain", loneIndel, out); }),
            "DNAModelTrain: the package description has \"INDEL_model\" but no \"SNP_model\"");

  // The two paths fail in different ways: the first does not exist, while a directory on Linux can
  // be opened for reading and fails only at the read.
  for (const std::string& bad : {dir.file("no_such_indel.txt"), dir.path()}) {
    SCOPED_TRACE(bad);
    nlohmann::json unreadable = base;
    unreadable["SNP_model"] = snp;
    unreadable["INDEL_model"] = bad;
    std::string message =
        messageOf<std::runtime_error>([&] { packageModel("DNAModelTrain", unreadable, out); });
    // The system's reason follows the last colon and is not compared.
    EXPECT_EQ(message.rfind("DNAModelTrain: cannot read the INDEL_model file " + bad + ": ", 0), 0u) << message;
    EXPECT_FALSE(std::filesystem::exists(out));
  }

  nlohmann::json noId = base;
  noId.erase("model_ID");
  EXPECT_THROW(packageModel("DNAModelTrain", noId, out), nlohmann::json::exception);
  nlohmann::json numberId = base;
  numberId["model_ID"] = 4;
  EXPECT_THROW(packageModel("DNAModelTrain", numberId, out), nlohmann::json::type_error);
  // No call so far in this test has succeeded, so this covers the lone-key refusals as well as the
  // two bad IDs.
  EXPECT_FALSE(std::filesystem::exists(out));

  testing::internal::CaptureStderr();
  // The description is valid and the folder no_dir was never created, so only the final save can
  // fail.
  EXPECT_EQ(messageOf<std::runtime_error>(
                [&] { packageModel("DNAModelTrain", base, dir.file("no_dir/out.model")); }),
            "Failed to save the model to file.");
  testing::internal::GetCapturedStderr();
}
