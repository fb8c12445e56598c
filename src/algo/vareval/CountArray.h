// CountArray.h: private to the evaluators: counters made of a fixed array of
// plain counts, created in a slot on first use and added when slots merge.
#pragma once
#include <array>
#include <cstddef>
#include <memory>

#include "algo/vareval/Evaluator.h"

namespace vareval {

template <class T, std::size_t N>
struct CountArray : Evaluation {
  std::array<T, N> c{};
};

// The slot's counters of type C, made when the slot is still null.
template <class C>
C& countersIn(Slot& slot) {
  if (!slot) slot = std::make_unique<C>();
  return static_cast<C&>(*slot);
}

template <class C>
void addCounts(Slot& destination, const Slot& source) {
  auto& d = static_cast<C&>(*destination);
  const auto& s = static_cast<const C&>(*source);
  for (std::size_t i = 0; i < d.c.size(); ++i) d.c[i] += s.c[i];
}

// x, or 1 when x is 0, as a denominator.
inline double orOne(double x) { return x == 0 ? 1.0 : x; }

}  // namespace vareval
