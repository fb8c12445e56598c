// ForestDocumentCheckTest.cpp: a damaged forest document is refused, naming
// its line or node, before OpenCV's YAML reader (which spins, divides by zero
// or reads past the text on such input) or the prediction sees it; the
// documents the writer and the merge make pass unchanged.
#include "algo/model/forest/ForestDocumentCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "algo/model/forest/ForestMerge.h"
#include "algo/model/forest/RandomForest.h"

namespace model {
namespace {

// A small forest of three trees on two features, as a document.
const std::string& document() {
  static const std::string doc = [] {
    cv::Mat X(120, 2, CV_32F), Y(120, 1, CV_32F), varType = cv::Mat::zeros(3, 1, CV_8U);
    varType.at<std::uint8_t>(2, 0) = 1;
    for (int i = 0; i < 120; ++i) {
      X.at<float>(i, 0) = static_cast<float>(i % 40);
      X.at<float>(i, 1) = static_cast<float>((i * 7) % 13);
      Y.at<float>(i, 0) = i % 40 > 20 ? 1.f : 0.f;
    }
    cv::setRNGSeed(3);
    RandomForest forest;
    ForestParams p;
    p.maxTrees = 3;
    forest.train(X, Y, varType, cv::Mat(), p);
    return writeForestDocument(forest);
  }();
  return doc;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The text up to and including the first `what`.
std::string cutAfter(const std::string& text, const std::string& what) {
  return text.substr(0, text.find(what) + what.size());
}

std::string refusal(const std::string& text) {
  try {
    RandomForest forest;
    readForestDocument(text, forest);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "read";
}

TEST(ForestDocumentCheckTest, WrittenAndMergedDocumentsPass) {
  EXPECT_NO_THROW(checkForestDocument(document()));
  EXPECT_NO_THROW(checkForestDocument(mergeForestDocuments({document(), document()})));
  RandomForest forest;
  readForestDocument(document(), forest);
  EXPECT_EQ(forest.treeCount(), 3);
  EXPECT_EQ(refusal(mergeForestDocuments({document(), document()})), "read");
}

// Damage the YAML reader would take, or choke on, is refused by line.
TEST(ForestDocumentCheckTest, SyntaxDamageIsRefusedByLine) {
  const std::string& d = document();
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const std::string splitLine = d.substr(0, d.find("- { var:"));
  const int splitLineNo = static_cast<int>(std::count(splitLine.begin(), splitLine.end(), '\n')) + 1;
  const std::string atSplit = "forest document line " + std::to_string(splitLineNo) + ": ";
  const Case cases[] = {
      // OpenCV read past the end of this one and died of a division by zero.
      {"cut inside a quoted value", replaced(cutAfter(d, "quality:"), "quality:", "quality:\"7., le:"),
       "a quoted text without its closing quote"},
      {"cut inside a flow map", cutAfter(d, "- { var:"), "an empty value"},
      {"cut after an element of a flow map", cutAfter(d, "- { var:0,"), "the text ends inside a flow collection"},
      {"cut after a key", cutAfter(d, "trees:\n      -\n         nodes:\n            -\n               depth"),
       "a key without \":\""},
      {"a flow map never closed", replaced(d, " }\n", "\n"), "no \",\" or \"}\" after an element"},
      {"a digit turned into a letter", replaced(d, "var_count: 2", "var_count: 2x"),
       "a value that is no number or word: \"2x\""},
      {"a number with two points", replaced(d, "- { var:", "- { var:1.2.3, quality:0, le:0 }\n                  - { var:"),
       atSplit + "a value that is no number or word: \"1.2.3\""},
      {"a tab in the indentation", replaced(d, "   var_count", "\tvar_count"), "a tab in the indentation"},
      {"a key given twice", replaced(d, "   var_count: 2\n", "   var_count: 2\n   var_count: 2\n"),
       "the key \"var_count\" twice in one map"},
      {"a flow key given twice", replaced(d, "- { var:", "- { var:0, var:"), "the key \"var\" twice in one map"},
      {"no %YAML line", d.substr(d.find('\n') + 1), "forest document line 1: the document does not begin with"},
      {"no --- line", replaced(d, "---\n", ""), "forest document line 2: no \"---\" after the %YAML line"},
      {"an indentation out of step", replaced(d, "   var_count", "    var_count"), "unexpected indentation"},
      {"a sequence item in a map", replaced(d, "   var_count: 2", "   - var_count: 2"), "a sequence item inside a map"},
      {"a NUL byte", replaced(d, "var_count: 2", std::string("var_count: 2") + '\0'),
       "a value that is no number or word: \"2\\x00\""},
      {"a tag that is no name", replaced(d, "!!opencv-ml-random-trees", "!!"), "a tag that is no type name"},
      {"an empty document", "%YAML:1.0\n---\n", "the document holds nothing"},
      {"nesting without end", "%YAML:1.0\n---\na: " + std::string(40, '[') + std::string(40, ']') + "\n",
       "nesting deeper than 32 levels"},
      {"a key of a hundred letters", replaced(d, "format:", std::string(100, 'f') + ":"),
       "a key of more than 64 characters"},
      {"the top level indented", replaced(d, "---\nmy_model", "---\n my_model"), "the top level is indented"},
      {"text after a value", replaced(d, "var_count: 2", "var_count: 2 x"), "unexpected \"x\""},
      {"text after a flow list", replaced(d, "var_type: [ 0, 0, 1 ]", "var_type: [ 0, 0, 1 ] ]"), "unexpected \"]\""},
      {"a key that is no word", replaced(d, "   format: 1", "   1format: 1"), "a key that is no word: \"1format: 1\""},
      {"no blank after a key", replaced(d, "format: 1", "format:1"), "no blank after the \":\" or \"-\": \"1\""},
      {"no blank after a tag", replaced(d, "random-trees\n", "random-trees,\n"), "no blank after a tag"},
      {"a tag followed by a value", replaced(d, "random-trees\n", "random-trees 1\n"), "a tag followed by \"1\""},
      {"a tag of one \"!\"", replaced(d, "!!opencv", "!opencv"), "a tag that does not begin with \"!!\""},
      {"a map of 257 keys",
       [] {
         std::string text = "%YAML:1.0\n---\n";
         for (int k = 0; k < 257; ++k) text += "k" + std::to_string(k) + ": 1\n";
         return text;
       }(),
       "forest document line 259: a map of more than 256 keys"},
      {"a map key between the items of a list", replaced(d, "               value: 1.\n      -\n",
                                                         "               value: 1.\n      x: 1\n      -\n"),
       "a map key inside a sequence"},
      {"a flow-map key without its colon", replaced(d, "- { var:0,", "- { var 0,"), "a flow-map key without \":\""},
      {"a DEL in a quoted text", replaced(d, "quality:70.,", "quality:\"7\x7f\","), "a quoted text holding \"\\x7f\""},
      {"a backslash in a quoted text", replaced(d, "quality:70.,", "quality:\"7\\n\","),
       "a quoted text holding \"\\x5c\""},
      {"a quoted text of seventy letters", replaced(d, "quality:70.,", "quality:\"" + std::string(70, 'q') + "\","),
       "a text of more than 64 characters"},
      {"a value of seventy digits", replaced(d, "var_count: 2", "var_count: " + std::string(70, '2')),
       "a value of more than 64 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = refusal(c.text);
    EXPECT_EQ(message.rfind("forest document line ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// Damage that reads as YAML but not as a forest: values the prediction
// would take for good ones, counts that disagree, and lists, maps and trees
// missing or of another shape.
TEST(ForestDocumentCheckTest, ForestDamageIsRefusedByNode) {
  const std::string& d = document();
  const std::size_t firstLe = d.find(" le:");
  ASSERT_NE(firstLe, std::string::npos);
  const std::string le = d.substr(firstLe, d.find_first_of(",}", firstLe) - firstLe);
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a threshold that is not a number", replaced(d, le, " le:.Nan"), "split threshold is not finite"},
      {"a threshold that is infinite", replaced(d, le, " le:-.Inf"), "split threshold is not finite"},
      {"a leaf value that is no label", replaced(d, "value: 1.", "value: 7."),
       "votes for 7.000000, which is no class label"},
      {"a value that is not a number", replaced(d, "value: 1.", "value: .Nan"), "\"value\" is not finite"},
      {"a depth out of step", replaced(d, "depth: 1\n", "depth: 5\n"), "has depth 5 below a node of depth 0"},
      {"a root that is not at depth 0", replaced(d, "depth: 0\n", "depth: 1\n"), "the root has depth 1"},
      {"a split variable past the features", replaced(d, "- { var:0,", "- { var:9,"),
       "split variable 9 out of range (from 0 to 1)"},
      {"a negative split variable", replaced(d, "- { var:0,", "- { var:-1,"), "split variable -1 out of range"},
      {"a default direction of 0",
       std::regex_replace(d, std::regex("default_dir: -?1\n"), "default_dir: 0\n", std::regex_constants::format_first_only),
       "\"default_dir\" is 0, not -1 or 1"},
      {"both sides of a split", replaced(d, le, le + ", gt:1."), "split has not one of \"le\" and \"gt\""},
      {"a tree count that disagrees", replaced(d, "ntrees: 3", "ntrees: -1"),
       "\"ntrees\" says -1 but the list holds 3 trees"},
      {"no out-of-bag error", replaced(d, "oob_error:", "oob_errors:"), "\"oob_error\" is not a number"},
      {"a variable count of 0", replaced(d, "var_count: 2", "var_count: 0"), "\"var_count\" 0 is out of range"},
      {"a variable count past its types", replaced(d, "var_count: 2", "var_count: 3"),
       "\"var_type\" does not list var_count + 1 types"},
      {"class labels out of order", replaced(d, "class_labels: [ 0., 1. ]", "class_labels: [ 1., 0. ]"),
       "class labels out of order"},
      {"importance of another length", replaced(d, "rows: 2", "rows: 1"), "Random forest document: "},
      {"a depth that is no whole number", replaced(d, "depth: 0\n", "depth: 0.5\n"),
       "tree 0 node 0 \"depth\" is not a whole number"},
      {"a node after the end of a tree",
       replaced(d, "               value: 1.\n      -\n",
                "               value: 1.\n            -\n               depth: 1\n               value: 1.\n      -\n"),
       "tree 0: node 3 follows the end of the tree"},
      {"a tree that ends inside a split",
       replaced(d, "            -\n               depth: 1\n               value: 1.\n      -\n", "      -\n"),
       "tree 0: the tree ends inside a split"},
      {"a model that is no map", "%YAML:1.0\n---\nmy_model: 1\n", "Random forest node: not a map"},
      {"a categorical variable", replaced(d, "var_type: [ 0, 0, 1 ]", "var_type: [ 1, 0, 1 ]"),
       "\"var_type\" holds a categorical variable"},
      {"no class labels", replaced(d, "class_labels: [ 0., 1. ]", "class_labels: [ ]"), "no \"class_labels\" list"},
      {"no trees", replaced(d, "   trees:\n", "   forest:\n"), "no \"trees\" list"},
      {"a tree without nodes", replaced(d, "         nodes:\n", "         leaves:\n"), "tree 0 has no \"nodes\""},
      {"a split node without splits",
       std::regex_replace(d, std::regex("splits:\n(?: {18}.*\n| {22}.*\n)+"), "splits: [ ]\n",
                          std::regex_constants::format_first_only),
       "tree 0 node 0 is a split node without splits"},
      {"splits that are no list",
       replaced(d, "               depth: 1\n               value: 0.\n",
                "               depth: 1\n               value: 0.\n               splits: 1\n"),
       "tree 0 node 1 \"splits\" is not a list"},
      {"importance of one value for two variables",
       replaced(d, "rows: 2\n      cols: 1\n      dt: f\n      data: [ 1., 0. ]",
                "rows: 1\n      cols: 1\n      dt: f\n      data: [ 1. ]"),
       "\"var_importance\" holds 1 values for 2 variables"},
      {"importance that is not finite", replaced(d, "data: [ 1., 0. ]", "data: [ 1., .Nan ]"),
       "\"var_importance\" holds a value that is not finite"},
      {"importance that is no matrix", d.substr(0, d.find("   var_importance:")) + "   var_importance: 1\n",
       "\"var_importance\" is not a matrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = refusal(c.text);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace model
