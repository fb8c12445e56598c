// AlignQualBase.h: the counting tables of base-quality recalibration: the
// arguments, the read groups, one block of counting cells per read group and
// the geometry that addresses them, with counting and merging.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/ClippedRead.h"
#include "algo/qcal/QCalArguments.h"
#include "algo/qcal/QCalDataUnit.h"

class QualCalCounter;
class Read;

// One counted window's shared data, handed to AlignQualBase::countReads.
struct CountingWindow {
  const char* reference = nullptr;   // the bases of [referenceStart, referenceEnd)
  std::uint32_t referenceStart = 0;
  std::uint32_t referenceEnd = 0;
  const SiteIntervals* knownSites = nullptr;  // relative to siteOrigin; may be null
  std::int64_t siteOrigin = 0;
  // Per read group of the merged input header (by its index): the table's
  // read-group slot, or -1.
  const std::vector<std::int32_t>* headerMap = nullptr;
  std::uint32_t contigLength = 0;
};

// Not locked: each counting thread counts into a table of its own (a layout
// copy), which is merged into the main table on one thread at the end.
class AlignQualBase {
 public:
  struct ReadGroupSlot {
    std::int32_t platform = -1;  // -1: not recalibrated
    std::string key;
  };
  using Block = std::unique_ptr<QCalDataUnit[]>;

  AlignQualBase();
  ~AlignQualBase();
  AlignQualBase(const AlignQualBase&) = delete;
  AlignQualBase& operator=(const AlignQualBase&) = delete;

  // A counting table with the layout of `source`: its arguments, geometry,
  // read groups and aliases, and no counts.
  static std::unique_ptr<AlignQualBase> layoutCopy(const AlignQualBase& source);

  // Set the geometry from the arguments (context sizes, maximum cycle). Call
  // before anything is counted: std::logic_error once a block exists.
  void initTables();
  void setMaximumCycle(std::int32_t maximumCycle);

  // Registers a header read group (id not null; pu and pl may be). A PL text
  // naming no supported platform is warned about on stderr and its read group
  // is never counted.
  void addReadGroup(const char* id, const char* pu, const char* pl);
  // The slot of a registered header read group, -1 when it was not registered.
  std::int32_t getRGId(const char* id, const char* pu, const char* pl) const;

  // Cells of one read group's block: event e starts at eventStart(e); in it,
  // the total cell, 94 quality cells, then contexts and cycles by quality.
  std::int64_t eventStart(int event) const;
  std::int32_t contextValues(int event) const;  // 4^k + 1
  std::int64_t qualityCell(int event, int quality) const { return eventStart(event) + 1 + quality; }
  std::int64_t contextCell(int event, int quality, int context) const;
  std::int64_t cycleCell(int event, int quality, int cycleKey) const;
  // The slot's block, made (all cells fresh) on first use.
  QCalDataUnit* blockFor(std::int32_t slot);
  std::int32_t slotCount() const { return static_cast<std::int32_t>(readGroups.size()); }

  // Adds one event of one read: the bases whose skip flag is clear, with their
  // quality, cycle and context keys and error values (none: errors unchanged).
  void accumulate(const std::uint8_t* qualityKeys, int length, const std::uint8_t* skip,
                  QCalDataUnit* eventBlock, int event, const std::int32_t* cycleKeys,
                  const std::int32_t* contextKeys, const double* errors);

  // Adds `other`'s blocks into this table's, taking over a block where this
  // table has none; `other` is left without blocks. Throws std::logic_error
  // when the two tables' geometries differ.
  void mergeThreadTable(AlignQualBase& other);
  // The same for the blocks of a partial table (entries may be null); every
  // entry is cleared. Throws std::logic_error when there are more blocks than slots.
  void mergePartial(std::vector<Block>& blocks);

  // Counts every read of [first, last) whose read group has a counted
  // platform. Throws std::invalid_argument for the cycle errors of a read.
  void countReads(std::list<Read*>::iterator first, std::list<Read*>::iterator last,
                  const CountingWindow& window);

  QCalArguments args;
  std::map<std::string, std::int32_t> readGroupIndex;
  std::vector<ReadGroupSlot> readGroups;
  std::map<std::string, std::vector<std::string>> readGroupAliases;
  std::map<std::string, std::int32_t> platformIndex;
  std::vector<Block> counts;  // per slot, null until its first base is counted

  // Geometry.
  std::int32_t qualityCount = 94;
  std::int32_t mismatchContextSlots = 0;  // cells, all qualities
  std::int32_t indelContextSlots = 0;
  std::int32_t minCycle = -500;
  std::int32_t maxCycle = 500;
  std::int32_t cycleSlots = 0;  // cells, all qualities
  std::int32_t eventCells[3] = {0, 0, 0};
  std::int32_t cellsPerReadGroup = 0;
  std::int32_t minCountedQuality = 6;
  std::vector<std::int32_t> cycleKeyTable;  // four blocks of M discrete cycle keys

 private:
  std::unique_ptr<QualCalCounter> counter_;  // work buffers, made on first count
};
