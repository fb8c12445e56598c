// SplitSharedSequence.h: moves the bases that sibling vertices of a sequence
// graph share at their start and at their end into vertices of their own.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/local/AssemblyGraph.h"

namespace GRAPH {

// Serves one transform attempt on one thread. `toSplits` is the caller's and
// must outlive the object; the outer graph is only changed by updateGraph.
class SplitSharedSequence {
 public:
  using Vertex = SeqGraph::Vertex;
  // Computes the siblings' common prefix and suffix. std::runtime_error
  // "number of toSplits < 2" for fewer than two siblings.
  SplitSharedSequence(SeqGraph& outer, const std::vector<Vertex*>& toSplits);
  virtual ~SplitSharedSequence();
  SplitSharedSequence(const SplitSharedSequence&) = delete;
  SplitSharedSequence& operator=(const SplitSharedSequence&) = delete;

  // Builds the split graph: prefix vertex, suffix vertex, one middle per
  // sibling with bases left between them (ids drawn in that order).
  void split();
  // Replaces the siblings in the outer graph by copies of the split graph's
  // vertices joined to `top` and `bottom` (either may be null).
  // std::runtime_error "splitGraph is NULL" before split.
  void updateGraph(Vertex* top, Vertex* bottom);

  // The longest common prefix and then the longest common suffix that does not
  // reach into the prefix of the shortest sequence.
  static void commonPrefixAndSuffix(const std::vector<Vertex*>& vertices, std::string& prefix, std::string& suffix);

  const std::string& prefix() const { return prefix_; }
  const std::string& suffix() const { return suffix_; }
  const SeqGraph* splitGraph() const { return splitGraph_.get(); }

 private:
  SeqGraph& outer_;
  std::string prefix_;
  std::string suffix_;
  Vertex* prefixV_ = nullptr;
  Vertex* suffixV_ = nullptr;
  const std::vector<Vertex*>& toSplits_;
  std::unique_ptr<SeqGraph> splitGraph_;
  std::vector<Vertex*> newMiddles_;
};

}  // namespace GRAPH
