// QualCal.h: the "QualCal" algorithm: counts a base-quality recalibration
// table over the reads (a partial table in a sharded run), merges partial
// tables (--merge), or writes plot data of tables (--plot).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/qcal/AlignQualBase.h"

class KnownSites;

class QualCal : public Algo {
 public:
  class Engine;

  // Parses the segment; in merge mode also reads and adds the partial tables.
  // std::invalid_argument for bad options and modes, std::runtime_error for
  // partial tables that cannot be read or do not match, and before anything
  // is added for tables that are not the parts of one run, each once and in
  // genome order, together covering its genome.
  QualCal(AlgoContext* context, int argc, char** argv);
  ~QualCal() override;

  // Merges the engines' tables and writes the table (or the partial table in
  // a sharded run), or writes the plot file.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  // The main table: its arguments may be changed before the traversal starts
  // (initTables afterwards); afterwards it holds the merged counts.
  AlignQualBase& table() { return table_; }
  // Adds a source of known sites, as --known_sites does; before the traversal.
  void addKnownSites(std::unique_ptr<KnownSites> sites);

  std::int32_t chunkSize() const { return chunkSize_; }
  std::uint32_t readFlagMask() const { return readFlagMask_; }
  const std::string& outputPath() const { return outputPath_; }
  const std::vector<std::pair<std::string, std::string>>& plotList() const { return plotList_; }

 private:
  friend class Engine;
  // This thread's counting table for this algorithm, made on first use.
  AlignQualBase& threadTable();
  void writePlot();

  std::int32_t chunkSize_ = 1000;
  std::uint32_t readFlagMask_ = 0xC0704;
  AlignQualBase table_;
  std::vector<std::unique_ptr<AlignQualBase>> threadTables_;  // guarded by mutex_
  std::mutex mutex_;
  int instance_;
  std::string outputPath_;
  std::vector<std::pair<std::string, std::string>> plotList_;
  std::vector<std::unique_ptr<KnownSites>> knownSites_;
  std::atomic<std::int64_t> absentQualReads_{0};  // left out: stored without qualities
};
