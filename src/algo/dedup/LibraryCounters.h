// LibraryCounters.h: the named counts duplicate marking keeps per library.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>

// A map from counter name to a 64-bit count in which a name exists once it
// was counted (even by 0). The counters the engines bump per read are held
// in an array; names met only in partial metrics files go to a map.
class LibraryCounters {
 public:
  enum Name : int {
    kChimericPaired,
    kDuped,
    kDupedChimericPaired,
    kDupedPaired,
    kDupedUnpaired,
    kIsizeErrors,
    kOpticalDup,
    kPaired,
    kRErrors,
    kReads,
    kSecondarySupplementary,
    kUErrors,
    kUnmapped,
    kUnpaired,
    kNameCount
  };
  // The text of each name, as the report and the files show it.
  static const char* text(Name name);

  void add(Name name, std::int64_t count = 1) {
    counts_[name] += count;
    present_ |= 1u << name;
  }
  void add(const std::string& name, std::int64_t count);
  std::int64_t get(Name name) const { return counts_[name]; }
  bool empty() const { return present_ == 0 && others_.empty(); }
  void clear();
  LibraryCounters& operator+=(const LibraryCounters& other);
  // Every counted name with its count, in byte order of the names.
  std::map<std::string, std::int64_t> entries() const;

 private:
  std::array<std::int64_t, kNameCount> counts_{};
  std::uint32_t present_ = 0;
  std::map<std::string, std::int64_t> others_;
};
