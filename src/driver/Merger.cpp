// Merger.cpp: the in-order merge of shard results.
#include "driver/Merger.h"

#include <utility>

#include "algo/Algo.h"
#include "driver/Sharder.h"

Merger::Merger(Sharder& sharder, std::vector<Algo*> algos)
    : sharder_(sharder), algos_(std::move(algos)) {}

void Merger::operator()() {
  std::vector<Sharder::Entry> batch;
  while (sharder_.takeReady(batch)) {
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
      sharder_.release(size);
    }
    batch.clear();
  }
}
