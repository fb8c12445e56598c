// SimulatedSignal.h: simulated log2 ratios over named contigs, level by level
// with Gaussian noise from a fixed seed, and the targets they stand on; for
// the segmentation tests and the oracle that segments the same values.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "readdata/ref/Interval.h"

namespace cnv {

struct SimulatedSignal {
  explicit SimulatedSignal(std::uint64_t seed) : state(seed * 2654435761u + 1) {}

  // Levels as (log2 ratio, probes); probe i of a contig sits at 100 i + 1.
  void addContig(const std::string& contig, const std::vector<std::pair<double, int>>& levels, double sd) {
    names.push_back(contig);
    int index = 0;
    for (const auto& [level, n] : levels) {
      for (int k = 0; k < n; ++k, ++index) {
        NamedInterval t;
        t.contig = names.back().c_str();
        t.start = static_cast<std::uint32_t>(100 * index);
        t.end = t.start + 50;
        t.name = contig + "_" + std::to_string(index);
        targets.push_back(t);
        values.push_back(level + sd * gaussian());
      }
    }
  }
  // `n` equal values from probe `from` on.
  void flatten(int from, int n, double value) {
    for (int i = from; i < from + n; ++i) values[i] = value;
  }
  long positionOf(int probe) const { return static_cast<long>(targets[probe].start) + 1; }
  std::vector<const NamedInterval*> targetPointers() const {
    std::vector<const NamedInterval*> out;
    for (const NamedInterval& t : targets) out.push_back(&t);
    return out;
  }
  void writeTsv(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "w");
    for (std::size_t i = 0; i < values.size(); ++i)
      std::fprintf(f, "%s\t%ld\t%.17g\n", targets[i].contig, positionOf(static_cast<int>(i)), values[i]);
    std::fclose(f);
  }

  double uniform() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  }
  double gaussian() {
    const double u = uniform(), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

  std::uint64_t state;
  std::deque<std::string> names;  // stable addresses for the targets' contig texts
  std::vector<NamedInterval> targets;
  std::vector<double> values;
};

}  // namespace cnv
