// GbdtModelTest.cpp: model texts the reader refuses, and the header fields it keeps.
#include "algo/model/gbdt/GbdtModel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "algo/model/gbdt/GbdtTestText.h"

using gbdt::GbdtModel;

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace

TEST(GbdtModelTest, KeepsHeaderFields) {
  GbdtModel m = GbdtModel::parse(gbdtModelText({gbdtStump(2, "1"), gbdtStump(2, "1")}, 2, 3, "v4"));
  EXPECT_EQ(m.version(), "v4");
  EXPECT_EQ(m.numClass(), 2);
  EXPECT_EQ(m.numFeatures(), 3);
  EXPECT_EQ(m.numTrees(), 2);
  EXPECT_EQ(m.objective(), "multiclass num_class:2");
  EXPECT_EQ(m.featureNames(), (std::vector<std::string>{"f0", "f1", "f2"}));
  EXPECT_EQ(m.trees()[1].leafValue, (std::vector<double>{10, 20}));
}

TEST(GbdtModelTest, RefusesBrokenTexts) {
  const std::string good = gbdtModelText({gbdtStump(2, "1")});
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // part of the error text
  };
  const Case cases[] = {
      {"empty", "", "does not begin with \"tree\""},
      {"not a model", "{\"SNP_model\": 1}", "does not begin with \"tree\""},
      {"unknown version", replaced(good, "version=v3", "version=v9"), "version v9"},
      {"no num_class", replaced(good, "num_class=1\n", ""), "no num_class"},
      {"classes and trees per iteration differ", replaced(good, "num_tree_per_iteration=1", "num_tree_per_iteration=2"),
       "num_tree_per_iteration"},
      {"feature names and count differ", replaced(good, "feature_names=f0 f1", "feature_names=f0"), "feature_names"},
      {"no trees", replaced(good, good.substr(good.find("Tree=0"), good.find("end of trees") - good.find("Tree=0")), ""),
       "no trees"},
      {"trees out of order", replaced(good, "Tree=0", "Tree=1"), "expected Tree=0"},
      {"leaf values missing", replaced(good, "leaf_value=10 20", "leaf_value=10"), "leaf_value has 1 values"},
      {"a number that is not one", replaced(good, "threshold=1", "threshold=1x"), "threshold"},
      {"feature past max_feature_idx", replaced(good, "split_feature=0", "split_feature=2"), "split_feature 2"},
      {"leaf child out of range", replaced(good, "right_child=-2", "right_child=-3"), "child -3"},
      {"child pointing back up", replaced(gbdtModelText({"num_leaves=3\nsplit_feature=0 1\nthreshold=1 2\n"
                                                         "decision_type=2 2\nleft_child=1 0\nright_child=-2 -3\n"
                                                         "leaf_value=1 2 3"}),
                                          "", ""),
       "child 0"},
      {"missing type 3", replaced(good, "decision_type=2", "decision_type=12"), "decision_type 12"},
      {"categorical index past num_cat", replaced(good, "decision_type=2", "decision_type=1"), "categorical"},
      {"linear tree", replaced(good, "shrinkage=1", "shrinkage=1\nis_linear=1"), "linear"},
      // Spellings from_chars reads as numbers that no tree of LightGBM holds.
      {"a threshold that is not a number", replaced(good, "threshold=1", "threshold=nan"),
       "threshold is not finite (node 0)"},
      {"an infinite threshold", replaced(good, "threshold=1", "threshold=-inf"), "threshold is not finite (node 0)"},
      {"cut inside the last tree", good.substr(0, good.find("leaf_value=10 20") + 16),
       "the text ends before its \"end of trees\" line"},
      {"a tree lost from an iteration", gbdtModelText({gbdtStump(2, "1"), gbdtStump(2, "1"), gbdtStump(2, "1")}, 2),
       "3 trees are no whole number of iterations of 2 classes"},
      {"a tree block lost", replaced(gbdtModelText({gbdtStump(2, "1"), gbdtStump(2, "1")}), "tree_sizes=", "tree_sizes=90 90 90"),
       "tree_sizes lists 3 trees but the text holds 2"},
      {"a leaf value that is infinite", replaced(good, "leaf_value=10 20", "leaf_value=10 infinity"),
       "leaf_value 1 is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      GbdtModel::parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}
