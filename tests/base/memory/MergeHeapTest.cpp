// MergeHeapTest.cpp: the k-way merge heap against a merge by pop and push,
// over random sorted inputs with many ties, inputs used up at every rank and
// empty ones.
#include "base/memory/MergeHeap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Inputs = std::vector<std::vector<int>>;

// One input's cursor: the input, where it stands, and its current value.
struct Cursor {
  std::size_t input;
  std::size_t at;
  int key;
};

// "a after b": by value, then by input, so that the merge is stable.
struct After {
  bool operator()(const Cursor& a, const Cursor& b) const {
    return a.key != b.key ? a.key > b.key : a.input > b.input;
  }
};

// (input, value) in merged order, by the heap under test.
std::vector<std::pair<std::size_t, int>> mergeByHeap(const Inputs& inputs) {
  MergeHeap<Cursor, After> heap;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (!inputs[i].empty()) heap.add({i, 0, inputs[i][0]});
  heap.build();
  std::vector<std::pair<std::size_t, int>> out;
  while (!heap.empty()) {
    Cursor& front = heap.front();
    out.emplace_back(front.input, front.key);
    if (++front.at == inputs[front.input].size()) {
      heap.popFront();
    } else {
      front.key = inputs[front.input][front.at];
      heap.siftFront();
    }
  }
  return out;
}

// The same by std::priority_queue, one pop and one push per value.
std::vector<std::pair<std::size_t, int>> mergeByQueue(const Inputs& inputs) {
  std::priority_queue<Cursor, std::vector<Cursor>, After> queue;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (!inputs[i].empty()) queue.push({i, 0, inputs[i][0]});
  std::vector<std::pair<std::size_t, int>> out;
  while (!queue.empty()) {
    Cursor c = queue.top();
    queue.pop();
    out.emplace_back(c.input, c.key);
    if (++c.at < inputs[c.input].size()) queue.push({c.input, c.at, inputs[c.input][c.at]});
  }
  return out;
}

}  // namespace

TEST(MergeHeapTest, MergesLikePopAndPush) {
  struct Case {
    const char* what;
    Inputs inputs;
  };
  const std::vector<Case> cases = {
      {"no input", {}},
      {"only empty inputs", {{}, {}}},
      {"one input", {{1, 1, 2, 5}}},
      {"equal values across inputs go by input", {{3, 3}, {3}, {1, 3, 3}, {}}},
      {"inputs used up at the front, the middle and the end", {{9}, {1, 2, 3, 4, 5, 6, 7, 8, 10}, {4}, {0, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mergeByHeap(c.inputs), mergeByQueue(c.inputs));
  }

  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("random round " + std::to_string(round));
    // Up to 17 inputs, some empty, of few distinct values (many ties).
    Inputs inputs(std::uniform_int_distribution<std::size_t>(1, 17)(random));
    for (std::vector<int>& input : inputs) {
      input.resize(std::uniform_int_distribution<std::size_t>(0, 40)(random));
      int value = 0;
      for (int& v : input) v = value += std::uniform_int_distribution<int>(0, 2)(random);
    }
    const auto merged = mergeByHeap(inputs);
    ASSERT_EQ(merged, mergeByQueue(inputs));
    std::size_t total = 0;
    for (const std::vector<int>& input : inputs) total += input.size();
    ASSERT_EQ(merged.size(), total);
  }
}
