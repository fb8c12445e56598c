// TargetCleaner.h: realignment of one target: takes its reads off the
// engine's read list, builds consensuses from known indels and from the reads,
// moves the reads onto the best one when it clearly beats the reference, and
// hands all the target's reads, sorted, to the mate fixer.
#pragma once
#include <cstdint>
#include <cstdio>
#include <list>
#include <string_view>
#include <vector>

class BAMRead;
class FAHandle;
class Read;
class VCFCache;
class thread_coop;

namespace realign {

class AlignedRead;
class RealignMateFixer;
struct TargetEvent;

// Targets of this many reads are written unchanged.
constexpr std::size_t kMaxTargetReads = 20000;

struct CleanerSettings {
  std::int32_t chunkSize = 10000;       // read x consensus pairs per scoring job; 0: serial
  bool allGroupsExcluded = false;       // every read group is of a platform not to clean
  bool someGroupsExcluded = false;      // some read group is
  std::int32_t maxIsize = 3000;         // the mate fixer's; its reach after a full flush
  thread_coop* pool = nullptr;          // null: serial search
  std::int32_t debugLevel = 0;          // bit 1: the target's reads as handed on; bit 2: cleaning details
};

// Per engine, used by its thread; the scoring jobs only read the target's data.
class TargetCleaner {
 public:
  // None of the pointers is owned; all must outlive the cleaner's calls.
  TargetCleaner(const CleanerSettings& settings, RealignMateFixer& fixer);

  // Per window: the reference handle and contig, and the known-sites caches.
  void setSources(FAHandle* reference, const char* contig, const std::vector<VCFCache*>* known);

  // Cleans a complete target whose reads are at the front of `reads` (after
  // `lastEmitted`, which stays the list's first entry when set). Every read
  // taken off the list reaches the mate fixer. Does nothing for a target that
  // is not cleanable.
  void separateReadsToClean(const TargetEvent& target, std::list<Read*>& reads, Read*& lastEmitted);

  // The column test: true unless realignment leaves at least as many columns
  // mismatching as before (no column mismatching before also passes).
  // `before` and `after`, when given, receive the counts of mismatching
  // columns; `trace`, when given, a line per column that changed.
  static bool reducesMismatchColumns(const std::vector<AlignedRead*>& reads, std::string_view window,
                                     std::int32_t windowStart, std::int64_t* before = nullptr,
                                     std::int64_t* after = nullptr, std::FILE* trace = nullptr);

  std::uint64_t targetsCleaned() const { return targetsCleaned_; }

 private:
  void cleanReads(const TargetEvent& target, std::vector<AlignedRead*>& realigned);
  void outputCleanedReads(std::vector<AlignedRead*>& realigned);

  CleanerSettings settings_;
  RealignMateFixer& fixer_;
  FAHandle* reference_ = nullptr;
  const char* contig_ = nullptr;
  const std::vector<VCFCache*>* known_ = nullptr;
  std::vector<BAMRead*> readsToClean_;
  std::vector<BAMRead*> readsNotToClean_;
  std::vector<char> refBuffer_;
  std::uint64_t targetsCleaned_ = 0;
};

}  // namespace realign
