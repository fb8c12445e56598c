// Merger.cpp: the in-order merge of shard results.
#include "driver/Merger.h"

#include <utility>

#include "algo/Algo.h"
#include "driver/Sharder.h"

Merger::Merger(Sharder& sharder, std::vector<Algo*> algos)
    : sharder_(sharder), algos_(std::move(algos)) {}

void Merger::operator()() {
  // Charges go back in one call per run of small results: a run over a draft
  // assembly merges a result per contig, and each call takes the lock the
  // traversal threads store under.
  constexpr std::int64_t kReleaseStep = 1 << 20;
  constexpr std::size_t kReleaseEntries = 256;
  std::vector<Sharder::Entry> batch;
  while (sharder_.takeReady(batch)) {
    std::int64_t held = 0;
    std::size_t heldEntries = 0;
    for (Sharder::Entry& entry : batch) {
      // Sized before the algorithms take the results over.
      std::int64_t size = 0;
      for (const auto& result : entry.results)
        if (result)
          size += result->size();
      for (std::size_t j = 0; j < entry.results.size() && j < algos_.size(); ++j)
        if (entry.results[j])
          algos_[j]->processResult(entry.shard, std::move(entry.results[j]),
                                   static_cast<int>(j));
      held += size;
      if (++heldEntries >= kReleaseEntries || held >= kReleaseStep) {
        sharder_.release(held);
        held = 0;
        heldEntries = 0;
      }
    }
    if (heldEntries != 0)
      sharder_.release(held);
    batch.clear();
  }
}
