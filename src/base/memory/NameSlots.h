// NameSlots.h: positions of the named items of a list, found by hashing into
// one flat table that stores positions only; the names stay in the list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// No allocation per name: a draft assembly brings up to millions of contigs,
// and every run builds such tables of their names. The owner keeps the list
// and hands each call `nameAt`, which gives the name of a position (any
// callable taking a std::int32_t and returning something a std::string_view
// is made from). A position's name must not change while it is entered.
class NameSlots {
 public:
  // Forgets every position; sized for `expected` names without growing.
  void reset(std::size_t expected) {
    std::size_t slots = 16;
    while (slots < 2 * expected) slots *= 2;
    slots_.assign(slots, -1);
    entered_ = 0;
  }

  // Room for `count` names in all without growing.
  template <class NameAt>
  void reserve(std::size_t count, NameAt&& nameAt) {
    std::size_t slots = slots_.empty() ? 16 : slots_.size();
    while (slots < 2 * count) slots *= 2;
    if (slots > slots_.size()) grow(slots, nameAt);
  }

  // Enters position k; a name already in keeps its position unless `replace`.
  // The position the name has afterwards.
  template <class NameAt>
  std::int32_t enter(std::int32_t k, NameAt&& nameAt, bool replace = false) {
    if (2 * (entered_ + 1) > slots_.size()) grow(slots_.empty() ? 16 : 2 * slots_.size(), nameAt);
    std::int32_t& slot = slots_[slotOf(std::string_view(nameAt(k)), nameAt)];
    if (slot < 0) ++entered_;
    if (slot < 0 || replace) slot = k;
    return slot;
  }

  // The position of `name`, or -1.
  template <class NameAt>
  std::int32_t find(std::string_view name, NameAt&& nameAt) const {
    return slots_.empty() ? -1 : slots_[slotOf(name, nameAt)];
  }

 private:
  // The slot of `name`: its own, or the free one where it would go.
  template <class NameAt>
  std::size_t slotOf(std::string_view name, NameAt& nameAt) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = std::hash<std::string_view>{}(name) & mask;
    while (slots_[at] >= 0 && name != std::string_view(nameAt(slots_[at]))) at = (at + 1) & mask;
    return at;
  }

  template <class NameAt>
  void grow(std::size_t slots, NameAt& nameAt) {
    std::vector<std::int32_t> old = std::move(slots_);
    slots_.assign(slots, -1);
    for (std::int32_t k : old)
      if (k >= 0) slots_[slotOf(std::string_view(nameAt(k)), nameAt)] = k;
  }

  std::vector<std::int32_t> slots_;  // positions, -1 where free; a power of two, at most half full
  std::size_t entered_ = 0;
};
