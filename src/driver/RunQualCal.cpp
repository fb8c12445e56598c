// RunQualCal.cpp: the driver's wiring of recalibration tables to read filters.
#include "driver/RunQualCal.h"

#include <future>
#include <memory>
#include <vector>

#include "base/threads/ThreadCoop.h"
#include "driver/RunPhases.h"
#include "driver/RunState.h"
#include "driver/WalkerCache.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/qualcal/QualCalFilter.h"
#include "readdata/qualcal/QualCalTable.h"
#include "readdata/qualcal/QualTransform.h"

// Swaps each QualCalFilter for a QualTransform in the same slot, so the order of the read filters
// stays. The loaded tables move into options.qualCalTables, which owns them while the transforms
// are given plain pointers. initQualCalTables later completes those same tables, either on the
// calling thread or on the pool.
void installQualCalTransforms(RunState& run) {
  DriverOptions& options = run.options;
  if (!options.walkerCache) return;
  const InputHeaderSet* header = &options.walkerCache->readCache()->headerSet();
  std::vector<QualCalTable*> tables;
  std::vector<std::int32_t> flags;
  for (std::unique_ptr<ReadFilter>& filter : options.readFilters) {
    auto* qualCal = dynamic_cast<QualCalFilter*>(filter.get());
    if (!qualCal) continue;
    QualCalTable* table = nullptr;
    if (!qualCal->table().empty()) {
      std::unique_ptr<QualCalTable> loaded = QualCalTable::create(qualCal->table());
      qualCal->configure(*loaded);
      loaded->init(true);
      table = loaded.get();
      options.qualCalPaths.push_back(qualCal->table());
      // Moving the unique_ptr does not move the QualCalTable itself, so `table` stays valid below.
      options.qualCalTables.push_back(std::move(loaded));
    }
    // A filter with no table path adds a null here, which keeps `tables` and `flags` matched index
    // for index.
    tables.push_back(table);
    flags.push_back(qualCal->flags());
    auto transform = std::make_unique<QualTransform>(header);
    transform->setTables({table}, {qualCal->flags()});
    filter = std::move(transform);
  }
  // A read group in two tables would be recalibrated twice: all tables
  // together must not overlap.
  if (!tables.empty()) {
    QualTransform all(header);
    all.setTables(tables, flags);
  }
}

void initQualCalTables(RunState& run, bool inlineRun) {
  std::vector<std::unique_ptr<QualCalTable>>& tables = run.options.qualCalTables;
  if (inlineRun) {
    for (auto& table : tables) runOrQuit([&] { table->delayed_init(nullptr); });
    return;
  }
  thread_coop* pool = run.pool.get();
  std::vector<std::future<void>> futures;
  for (auto& table : tables)
    futures.push_back(pool->submit([t = table.get(), pool] { runOrQuit([&] { t->delayed_init(pool); }); }));
  // A std::exception ends the process inside its task, through runOrQuit, so this loop is there to
  // hold the caller until every table is complete.
  for (std::future<void>& f : futures) f.get();
}
