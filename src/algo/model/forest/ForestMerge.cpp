// ForestMerge.cpp: copying file-storage nodes between documents with the
// writer's own styles, and summing the per-forest figures.
#include "algo/model/forest/ForestMerge.h"

#include <cstdio>

#include <opencv2/core.hpp>

namespace model {

namespace {

// The key a node is written under: its name inside a map, none in a list.
std::string keyOf(const cv::FileNode& node) { return node.isNamed() ? node.name() : std::string(); }

// Keeps each scalar's kind, because RandomForest::read refuses a "depth", "var" or "ntrees" that
// is not a whole number. A node of another kind is reported on stderr and left out of the output.
void writeScalarNode(const cv::FileNode& node, cv::FileStorage& out) {
  const std::string key = keyOf(node);
  if (node.isReal())
    out.write(key, static_cast<double>(node));
  else if (node.isString())
    out.write(key, static_cast<std::string>(node));
  else if (node.isInt())
    out.write(key, static_cast<int>(node));
  else
    std::fputs("cannot parse YAML object\n", stderr);
}

// OpenCV 4 keeps no type names on read; a matrix is the map its writer makes.
bool isMatrix(const cv::FileNode& node) {
  return node.isMap() && !node["rows"].empty() && !node["cols"].empty() && !node["dt"].empty() &&
         !node["data"].empty();
}

// Copies a node and, by recursion, all below it. List elements carry no name, so a list passes its
// own key down as `parent`: a map reached from "splits" sees parent "splits" and is written in
// flow style, while a map's children get an empty parent.
void copyFileNode(const cv::FileNode& node, cv::FileStorage& out, const std::string& parent) {
  if (node.empty() || node.isNone()) return;
  const std::string key = keyOf(node);
  // Must come before the isMap() branch: a matrix is a map too, and would be copied there field by
  // field, without the matrix type tag that OpenCV's writer adds.
  if (isMatrix(node)) {
    cv::Mat m;
    node >> m;
    out.write(key, m);
    return;
  }
  if (node.isSeq()) {
    const bool flow = key == "in" || key == "not_in" || key == "var_type";
    out.startWriteStruct(key, cv::FileNode::SEQ | (flow ? cv::FileNode::FLOW : 0));
    for (const cv::FileNode& child : node) copyFileNode(child, out, key);
    out.endWriteStruct();
    return;
  }
  if (node.isMap()) {
    out.startWriteStruct(key, cv::FileNode::MAP | (parent == "splits" ? cv::FileNode::FLOW : 0));
    for (const cv::FileNode& child : node) copyFileNode(child, out, std::string());
    out.endWriteStruct();
    return;
  }
  writeScalarNode(node, out);
}

// Accepts both a matrix and a plain list; a node of another kind gives an empty list.
std::vector<float> floatList(const cv::FileNode& node) {
  std::vector<float> out;
  if (isMatrix(node)) {
    cv::Mat m;
    node >> m;
    if (!m.empty()) {
      m.convertTo(m, CV_32F);
      // One row of one channel puts the values side by side, so the pointer range below covers
      // them all: a 3 x 1 matrix becomes 1 x 3 and yields three floats.
      m = m.reshape(1, 1);
      out.assign(m.ptr<float>(0), m.ptr<float>(0) + m.total());
    }
  } else if (node.isSeq()) {
    for (const cv::FileNode& v : node) out.push_back(static_cast<float>(v));
  }
  return out;
}

}  // namespace

std::string mergeForestDocuments(const std::vector<std::string>& documents) {
  cv::FileStorage out(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  int treeCount = 0;
  double oobSum = 0;
  std::vector<float> importance;
  bool opened = false;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    cv::FileStorage in(documents[i], cv::FileStorage::READ | cv::FileStorage::MEMORY);
    // Takes the first top-level node whatever its name; a text without one gives an empty node
    // instead of a dereferenced end iterator.
    const cv::FileNode model = in.root().begin() == in.root().end() ? cv::FileNode() : *in.root().begin();
    if (i == 0) {
      out.startWriteStruct(model.empty() ? std::string("my_model") : model.name(), cv::FileNode::MAP,
                           "opencv-ml-random-trees");
      opened = true;
      // The totals are held back here and written once after the last tree; copying them now would
      // put their keys twice in the map, which checkForestDocument refuses.
      for (const cv::FileNode& child : model) {
        const std::string name = child.name();
        if (name == "trees") continue;
        if (name == "ntrees")
          treeCount += static_cast<int>(child);
        else if (name == "oob_error")
          oobSum += static_cast<float>(child);
        else if (name == "var_importance")
          importance = floatList(child);
        else
          copyFileNode(child, out, model.name());
      }
      // Stays open across the remaining documents, so that their trees are appended to this same
      // list.
      out.startWriteStruct("trees", cv::FileNode::SEQ);
    } else {
      oobSum += static_cast<float>(model["oob_error"]);
      const int n = static_cast<int>(model["ntrees"]);
      treeCount += n;
      const std::vector<float> more = floatList(model["var_importance"]);
      for (std::size_t j = 0; j < more.size() && j < importance.size(); ++j)
        importance[j] += static_cast<float>(n) * more[j];
    }
    for (const cv::FileNode& tree : model["trees"]) copyFileNode(tree, out, "trees");
  }
  if (!opened) {  // no document: an empty forest
    // Opens the same two levels as a first document does, to match the two closing calls below.
    out.startWriteStruct("my_model", cv::FileNode::MAP, "opencv-ml-random-trees");
    out.startWriteStruct("trees", cv::FileNode::SEQ);
  }
  out.endWriteStruct();
  out.write("oob_error", treeCount ? oobSum / treeCount : 0.0);
  out.write("ntrees", treeCount);
  // The matrix only wraps the vector's memory, so `importance` must stay alive and unresized until
  // it is written.
  out.write("var_importance", cv::Mat(static_cast<int>(importance.size()), 1, CV_32F, importance.data()));
  out.endWriteStruct();
  return out.releaseAndGetString();
}

}  // namespace model
