// AlignQualBase.cpp: geometry, read-group registration, cell blocks,
// accumulation and merging of the counting tables.
#include "algo/qcal/AlignQualBase.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "algo/qcal/QualCalCounter.h"
#include "algo/qcal/QualCovariates.h"

// Holds base-quality error counts as one flat array of cells per read group, addressed by event,
// quality, context and cycle. The geometry comes from the arguments and has to be settled first,
// because every cell offset depends on it and a block is sized by it. Registration then gives each
// read-group key a slot, the shared index into readGroups and counts. Counting fills the blocks,
// and merging joins the blocks of other tables slot by slot and cell by cell.
AlignQualBase::AlignQualBase() { initTables(); }
// Defined here, where QualCalCounter is a complete type, because destroying counter_ needs its
// full definition and the header only declares it.
AlignQualBase::~AlignQualBase() = default;

std::unique_ptr<AlignQualBase> AlignQualBase::layoutCopy(const AlignQualBase& source) {
  auto copy = std::make_unique<AlignQualBase>();
  // The whole argument record, not only the maximum cycle: the context sizes
  // and the tail cutoff shape the cells, and blocks of two tables are added
  // cell by cell.
  copy->args = source.args;
  copy->initTables();
  // readGroupIndex and platformIndex are not copied, so getRGId on the copy returns -1 for any
  // read group. Slot numbers have to be looked up in the source table and stay valid here because
  // readGroups keeps its order.
  copy->readGroups = source.readGroups;
  copy->readGroupAliases = source.readGroupAliases;
  copy->counts.resize(source.counts.size());
  return copy;
}

void AlignQualBase::initTables() {
  qualityCount = args.maximum_quality + 1;
  minCountedQuality = 6;
  mismatchContextSlots = ((1 << (2 * args.mismatches_context_size)) + 1) * qualityCount;
  indelContextSlots = ((1 << (2 * args.indels_context_size)) + 1) * qualityCount;
  std::int32_t m = args.maximum_cycle_value;
  // With an unchanged maximum, setMaximumCycle would return early and leave eventCells and
  // cellsPerReadGroup at the old context sizes.
  args.maximum_cycle_value = m + 1;  // make setMaximumCycle rebuild
  setMaximumCycle(m);
}

void AlignQualBase::setMaximumCycle(std::int32_t m) {
  if (m == args.maximum_cycle_value && !cycleKeyTable.empty()) return;
  for (const Block& block : counts)
    if (block) throw std::logic_error("recalibration table layout changed after counting began");
  args.maximum_cycle_value = m;
  minCycle = -m;
  maxCycle = m;
  // Each quality has cycle keys 0 to 2m + 1, the last one being noCycle. With m = 500 that is 1002
  // keys, and noCycle is 1001.
  cycleSlots = (2 * m + 2) * qualityCount;
  eventCells[kMismatch] = 1 + qualityCount + mismatchContextSlots + cycleSlots;
  eventCells[kInsertion] = eventCells[kDeletion] = 1 + qualityCount + indelContextSlots + cycleSlots;
  cellsPerReadGroup = eventCells[0] + eventCells[1] + eventCells[2];
  CycleKeyRule rule;
  rule.lowest = minCycle;
  rule.highest = maxCycle;
  rule.noCycle = 2 * m + 1;
  rule.maxCycle = m;
  cycleKeyTable.assign(static_cast<std::size_t>(4) * (m > 0 ? m : 0), 0);
  if (m > 0) buildDiscreteCycleKeys(rule, cycleKeyTable.data());
}

// An unsupported platform still takes a slot, marked -1, so the group can be looked up. PacBio
// groups are keyed by id alone, others by readGroupKey, and getRGId has to choose the same way to
// find them.
void AlignQualBase::addReadGroup(const char* id, const char* pu, const char* pl) {
  int platform = platformOfText(pl);
  if (platform < 0 || platform == kPlatformSolid) {
    std::fprintf(stderr, "Warning: Unsupported platform: %s, no recalibration will be performed. \n",
                 pl ? pl : "");
    platform = -1;
  } else {
    platformIndex[pl] = platform;
  }
  std::string key;
  if (platform == kPlatformPacBio) {
    key = id;
  } else {
    key = readGroupKey(id, pu);
    readGroupAliases[key].push_back(id);
  }
  // Ids that give the same key share one slot, and the platform of the first registration stays.
  // The alias is recorded before this return, so the later id is still listed.
  if (readGroupIndex.count(key)) return;
  readGroupIndex[key] = static_cast<std::int32_t>(readGroups.size());
  readGroups.push_back({platform, key});
  counts.emplace_back();
}

std::int32_t AlignQualBase::getRGId(const char* id, const char* pu, const char* pl) const {
  if (pl) {
    auto p = platformIndex.find(pl);
    if (p != platformIndex.end() && p->second == kPlatformPacBio) {
      auto it = readGroupIndex.find(id);
      return it == readGroupIndex.end() ? -1 : it->second;
    }
  }
  auto it = readGroupIndex.find(readGroupKey(id, pu));
  return it == readGroupIndex.end() ? -1 : it->second;
}

std::int64_t AlignQualBase::eventStart(int event) const {
  std::int64_t at = 0;
  for (int e = 0; e < event; ++e) at += eventCells[e];
  return at;
}

std::int32_t AlignQualBase::contextValues(int event) const {
  int k = event == kMismatch ? args.mismatches_context_size : args.indels_context_size;
  return (1 << (2 * k)) + 1;
}

// Contexts are grouped by quality. With 94 qualities and a mismatch context size of 2 there are 17
// contexts, so quality 30 with context 5 is cell 1 + 94 + 30 * 17 + 5 = 610.
std::int64_t AlignQualBase::contextCell(int event, int quality, int context) const {
  return eventStart(event) + 1 + qualityCount +
         static_cast<std::int64_t>(quality) * contextValues(event) + context;
}

std::int64_t AlignQualBase::cycleCell(int event, int quality, int cycleKey) const {
  const std::int32_t contexts = event == kMismatch ? mismatchContextSlots : indelContextSlots;
  return eventStart(event) + 1 + qualityCount + contexts +
         static_cast<std::int64_t>(quality) * (2 * args.maximum_cycle_value + 2) + cycleKey;
}

// Allocation waits for the first use, so a read group without counts costs only a null pointer.
// Once a block exists, setMaximumCycle refuses to change the layout.
QCalDataUnit* AlignQualBase::blockFor(std::int32_t slot) {
  Block& block = counts[static_cast<std::size_t>(slot)];
  if (!block) block.reset(new QCalDataUnit[static_cast<std::size_t>(cellsPerReadGroup)]);
  return block.get();
}

void AlignQualBase::accumulate(const std::uint8_t* qualityKeys, int length, const std::uint8_t* skip,
                               QCalDataUnit* eventBlock, int event, const std::int32_t* cycleKeys,
                               const std::int32_t* contextKeys, const double* errors) {
  const int contexts = contextValues(event);
  const int cycles = 2 * args.maximum_cycle_value + 2;
  // These pointers repeat the layout of qualityCell, contextCell and cycleCell, relative to the
  // event's start. Change them together, or counts land in cells that readers of the table
  // attribute to something else.
  QCalDataUnit* qualityCells = eventBlock + 1;
  QCalDataUnit* contextCells = qualityCells + qualityCount;
  QCalDataUnit* cycleCells =
      contextCells + (event == kMismatch ? mismatchContextSlots : indelContextSlots);
  double sum = 0;
  for (int i = 0; i < length; ++i) {
    if (skip[i]) continue;
    ++eventBlock->observations;
    const int q = qualityKeys[i];
    std::uint64_t error = 0;
    if (errors) {
      sum += errors[i];
      error = static_cast<std::uint64_t>(std::rint(errors[i] * kErrorScale));
    }
    // A quality beyond the table has no row, and indexing with it would run into the next section.
    // Such a base counts in the event's total and its error sum only.
    if (q >= qualityCount) continue;
    QCalDataUnit& byQuality = qualityCells[q];
    QCalDataUnit& byContext = contextCells[q * contexts + contextKeys[i]];
    QCalDataUnit& byCycle = cycleCells[q * cycles + cycleKeys[i]];
    ++byQuality.observations;
    ++byContext.observations;
    ++byCycle.observations;
    byQuality.errors += error;
    byContext.errors += error;
    byCycle.errors += error;
  }
  // The total is rounded once from the exact sum, not per base.
  if (errors) eventBlock->errors += static_cast<std::uint64_t>(std::rint(sum * kErrorScale));
}

static void addBlock(QCalDataUnit* into, const QCalDataUnit* from, std::int32_t cells) {
  for (std::int32_t c = 0; c < cells; ++c) {
    into[c].observations += from[c].observations;
    into[c].errors += from[c].errors;
  }
}

// Slots are paired by index, so slot i must stand for the same read group in both tables. Moving a
// block where this table has none avoids both an allocation and an addition.
void AlignQualBase::mergeThreadTable(AlignQualBase& other) {
  if (other.cellsPerReadGroup != cellsPerReadGroup)
    throw std::logic_error("recalibration tables of different layouts merged");
  if (other.counts.size() > counts.size()) counts.resize(other.counts.size());
  for (std::size_t i = 0; i < other.counts.size(); ++i) {
    Block& theirs = other.counts[i];
    if (!theirs) continue;
    if (!counts[i]) counts[i] = std::move(theirs);
    else addBlock(counts[i].get(), theirs.get(), cellsPerReadGroup);
    theirs.reset();
  }
}

// A block does not carry its length, so the caller must supply blocks of cellsPerReadGroup cells
// in this table's layout. The slot check runs before anything is moved, so a throw leaves both
// sides unchanged.
void AlignQualBase::mergePartial(std::vector<Block>& blocks) {
  if (blocks.size() > counts.size())
    throw std::logic_error("partial recalibration table with more slots than the table");
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Block& theirs = blocks[i];
    if (!theirs) continue;
    if (!counts[i]) counts[i] = std::move(theirs);
    else addBlock(counts[i].get(), theirs.get(), cellsPerReadGroup);
    theirs.reset();
  }
}

// The counter is kept between calls, so later batches reuse its buffers. If a read throws, the
// reads before it in the batch stay counted.
void AlignQualBase::countReads(std::list<Read*>::iterator first, std::list<Read*>::iterator last,
                               const CountingWindow& window) {
  if (!counter_) counter_ = std::make_unique<QualCalCounter>(*this);
  for (auto it = first; it != last; ++it) counter_->countRead(**it, window);
}
