// SegmentTestSignal.h: a small hand-written signal over named targets for
// the segment tests: one contig name per probe, targets 100 bases apart.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/cbs/Segments.h"

namespace cnv {

// Targets point into `names`, and the results of pointers() and segments() point into `targets`.
// Keep the object in place and alive as long as they are in use.
struct SegmentTestSignal {
  SegmentTestSignal(std::vector<double> v, const std::vector<std::string>& contigOfProbe) : values(std::move(v)) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string& c = contigOfProbe.size() == 1 ? contigOfProbe[0] : contigOfProbe[i];
      // A deque never moves its elements on push_back, so the c_str() pointers held by earlier
      // targets stay valid; in a vector, short names would move with it.
      if (names.empty() || names.back() != c) names.push_back(c);
      NamedInterval t;
      t.contig = names.back().c_str();
      // Positions follow the probe index over the whole signal and do not restart at a new contig:
      // probe 5 covers 500 to 550 on whichever contig it lies.
      t.start = static_cast<std::uint32_t>(100 * i);
      t.end = t.start + 50;
      t.name = "t" + std::to_string(i);
      targets.push_back(t);
    }
  }
  std::vector<const NamedInterval*> pointers() const {
    std::vector<const NamedInterval*> out;
    for (const NamedInterval& t : targets) out.push_back(&t);
    return out;
  }
  std::unique_ptr<Segments> segments() const { return std::make_unique<Segments>(pointers(), values.data()); }

  std::vector<double> values;
  std::deque<std::string> names;
  std::vector<NamedInterval> targets;
};

}  // namespace cnv
