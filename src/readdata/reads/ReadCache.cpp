// ReadCache.cpp: filling the window from the inputs' cursors, the merge of
// several inputs (by a MergeHeap), renumbering to the merged contigs, the
// filter pass, and handing reads out.
#include "readdata/reads/ReadCache.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "base/ErrorFormatCatalog.h"
#include "base/FieldParse.h"
#include "base/MergeHeap.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/filter/ReadFilter.h"
#include "readdata/filter/ReadGroupModifier.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/InputHeaderSet.h"

namespace {

// A tuning setting from the environment, read once per process: `fallback`
// when unset, else the whole value as a decimal number. The bound keeps a
// window end (a contig position, below 2^31) plus the setting inside a Locus.
std::uint32_t settingValue(const char* name, std::uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr)
    return fallback;
  return static_cast<std::uint32_t>(fieldInteger(text, 0, INT32_MAX, "the environment", name));
}

// A fill that extends the window reaches at least this far beyond the last end.
std::uint32_t minFillSize() {
  static const std::uint32_t value = settingValue("MIN_FILL_SIZE", 0);
  return value;
}

// A window starting less than this beyond the last end is read on to, rather
// than sought through the index.
std::uint32_t minSkipDistance() {
  static const std::uint32_t value = settingValue("MIN_SKIP_DIST", 8192);
  return value;
}

// Reads with data blocks of their own kept for reuse per cache, and the
// largest such block worth keeping: enough for the reads of a window of short
// reads, not a store of long ones. Reads whose blocks are in the cache's arena
// are always kept: those blocks serve no one else.
constexpr std::size_t kMaxSpareReads = 65536;
constexpr std::int32_t kMaxSpareData = 8192;

// Read::coverEnd of a record not yet read: a record that places no
// reference base covers its position, and a window starting there keeps it.
Locus recordCoverEnd(const bam1_t* record) {
  const std::int64_t end = bamSpanEnd(record);
  return static_cast<Locus>(end > record->pos ? end : std::int64_t{record->pos} + 1);
}

// A read's name as a message shows it: quoted, with its bytes spelled out,
// when it holds one that is no printable character.
std::string shownName(const bam1_t* record) {
  const std::string_view name(bamName(record), record->name_len > 0 ? record->name_len - 1u : 0u);
  if (name.empty()) return quotedField(name);
  for (unsigned char c : name)
    if (!isPrintableAscii(c)) return quotedField(name);
  return std::string(name);
}

// One input's cursor in the merge. Its record's position and strand are kept
// beside it, so that most comparisons need not reach into the record.
struct MergeEntry {
  BAMHandle::FetchState* cursor;
  std::int64_t key;
  int inputIndex;
};

// "a after b": position, forward strand first, then name, flag, ... (the
// contig is the same), then the input.
struct MergeOrder {
  static std::int64_t keyOf(const bam1_t* b) { return std::int64_t{b->pos} * 2 + ((b->flag & 0x10) ? 1 : 0); }
  bool operator()(const MergeEntry& a, const MergeEntry& b) const {
    if (a.key != b.key)
      return a.key > b.key;
    int c = compareBamCore(a.cursor->current, b.cursor->current, true, 0);
    return c != 0 ? c > 0 : a.inputIndex > b.inputIndex;
  }
};

using CursorHeap = MergeHeap<MergeEntry, MergeOrder>;

// After the front cursor moved on: it sinks to the rank of its new record, or
// leaves the heap once used up.
void frontMovedOn(CursorHeap& heap) {
  MergeEntry& entry = heap.front();
  if (entry.cursor->current == nullptr) {
    heap.popFront();
    return;
  }
  entry.key = MergeOrder::keyOf(entry.cursor->current);
  heap.siftFront();
}

}  // namespace

ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs,
                     const std::vector<const ReadHeaderModifier*>& modifiers)
    : ownedHeaderSet_(std::make_unique<InputHeaderSet>(inputs, modifiers)),
      headerSet_(ownedHeaderSet_.get()),
      inputs_(headerSet_->inputs()) {
  // A bad setting stops the run here, on the driver's thread, before any
  // worker reads with it.
  (void)minFillSize();
  (void)minSkipDistance();
  createCursors();
}

ReadCache::ReadCache(CopyKey, const ReadCache& source, FAHandle* reference)
    : headerSet_(source.headerSet_),
      filters_(source.filters_),
      modifiers_(source.modifiers_),
      reference_(reference) {
  for (BAMHandle* original : headerSet_->inputs()) {
    std::unique_ptr<BAMHandle> handle = original->clone();
    // A copy without one of the inputs would silently lose its reads.
    if (!handle)
      throw std::runtime_error(formatErrorMessage("Failed to re-open %s: %s\n", original->path().c_str(),
                                                  "the input is not open"));
    if (reference)
      handle->setReference(reference);
    inputs_.push_back(handle.get());
    ownInputs_.push_back(std::move(handle));
  }
  createCursors();
}

ReadCache::~ReadCache() {
  dropReads();
  // Cursors read through the handles: release them first.
  fetchStates_.clear();
  ownInputs_.clear();
}

std::unique_ptr<ReadCache> ReadCache::clone(FAHandle* reference) const {
  return std::make_unique<ReadCache>(CopyKey(), *this, reference);
}

void ReadCache::createCursors() {
  curContig_ = -1;
  std::size_t n = headerSet_->inputs().size();
  lastGroups_.assign(n, LastGroup());
  for (std::size_t i = 0; i < n; ++i)
    fetchStates_.push_back(std::shared_ptr<BAMHandle::FetchState>(input(static_cast<int>(i))->newFetchState()));
}

BAMHandle* ReadCache::input(int index) const { return inputs_[static_cast<std::size_t>(index)]; }

void ReadCache::setFilters(const std::vector<const ReadFilter*>& filters) {
  for (const ReadFilter* filter : filters) {
    if (auto* modifier = dynamic_cast<const ReadGroupModifier*>(filter))
      modifiers_.push_back(modifier);
    else
      filters_.push_back(filter);
  }
}

std::int64_t ReadCache::countReads() const {
  std::int64_t total = 0;
  for (BAMHandle* handle : headerSet_->inputs())
    total += handle->indexedReadCount();
  return total;
}

void ReadCache::dropReads() {
  for (const std::unique_ptr<Read>& read : reads_)
    if (read->pos >= winEnd_)
      ++input(read->inputIndex)->stats().dropped;
  releaseAll();
  winStart_ = winEnd_ = 0;
}

void ReadCache::keepRead(std::unique_ptr<Read> read) {
  if (read->lacksBases())
    ++withoutBases_;
  if (spareSlots_.empty()) {
    reads_.push_back(std::move(read));
    return;
  }
  reads_.splice(reads_.end(), spareSlots_, spareSlots_.begin());
  reads_.back() = std::move(read);
}

ReadCache::ReadSlots::iterator ReadCache::releaseRead(ReadSlots::iterator it) {
  std::unique_ptr<Read>& read = *it;
  if (read->lacksBases())
    --withoutBases_;
  // Only the cache's own kind of read is reused; one a filter made of another
  // kind is deleted.
  auto* bam = typeid(*read) == typeid(BAMRead) ? static_cast<BAMRead*>(read.get()) : nullptr;
  if (bam && (bam->dataInArena() || (spareReads_.size() < kMaxSpareReads && bam->record.data_cap <= kMaxSpareData)))
    spareReads_.emplace_back(static_cast<BAMRead*>(read.release()));
  else
    read.reset();
  auto next = std::next(it);
  spareSlots_.splice(spareSlots_.begin(), reads_, it);
  return next;
}

void ReadCache::releaseAll() {
  for (auto it = reads_.begin(); it != reads_.end();)
    it = releaseRead(it);
}

const Contig* ReadCache::setContig(const char* name) {
  // Shards name contigs by the header's own name pointers, and come in contig
  // order: the current contig or the next one, without a lookup by name.
  const std::vector<Contig>& contigs = headerSet_->contigs();
  if (name && curContig_ >= 0) {
    const auto next = static_cast<std::size_t>(curContig_) + 1;
    if (contigs[static_cast<std::size_t>(curContig_)].name == name)
      return &contigs[static_cast<std::size_t>(curContig_)];
    if (next < contigs.size() && contigs[next].name == name) {
      dropReads();
      curContig_ = static_cast<std::int32_t>(next);
      return &contigs[next];
    }
  }
  if (name) {
    const std::int32_t known = headerSet_->contigIndexOf(name);
    if (known >= 0) {
      if (known != curContig_) {
        dropReads();
        curContig_ = known;
      }
      return &contigs[static_cast<std::size_t>(known)];
    }
  }
  curContig_ = -1;
  dropReads();
  return nullptr;
}

void ReadCache::advance(Locus start, Locus end) {
  // The window that reaches the contig's end reads on past it, where a read
  // placed beyond the end would otherwise go unread: it is refused instead
  // (checkPlacement).
  if (curContig_ >= 0 && end >= headerSet_->contigs()[static_cast<std::size_t>(curContig_)].end)
    end = std::max<Locus>(end, INT32_MAX);
  if (start < winStart_) {
    dropReads();
    winStart_ = start;
    if (end == 0)
      return;
    Locus fillEnd = std::max(end, minFillSize());
    fill(start, fillEnd, 0);
    winEnd_ = fillEnd;
    return;
  }
  winStart_ = start;
  if (winEnd_ >= end)
    return;
  Locus fillEnd = std::max(end, winEnd_ + minFillSize());
  bool readOn = winEnd_ != 0 && start < winEnd_ + minSkipDistance();
  // Cursors that know a later place to start from skip the reads in between.
  if (readOn && start > winEnd_ && seekPays(start))
    readOn = false;
  fill(readOn ? winEnd_ : start, fillEnd, winEnd_);
  winEnd_ = fillEnd;
}

bool ReadCache::seekPays(Locus start) const {
  const std::vector<std::vector<std::int32_t>>& tids = headerSet_->inputTids();
  bool any = false;
  for (std::size_t i = 0; i < fetchStates_.size(); ++i) {
    std::int32_t tid = tids[i][curContig_];
    if (tid < 0)
      continue;
    if (!fetchStates_[i]->seekPays(tid, static_cast<int>(start)))
      return false;
    any = true;
  }
  return any;
}

void ReadCache::fill(Locus start, Locus end, Locus minStart) {
  if (curContig_ < 0 || fetchStates_.empty())
    return;
  const std::vector<std::vector<std::int32_t>>& tids = headerSet_->inputTids();
  // Records that end at or before the window start are skipped until the first
  // record is kept; from then on every record of the region is kept.
  Locus running = start;
  auto take = [&](bam1_t* record, int inputIndex) {
    if (running < winStart_ && recordCoverEnd(record) <= winStart_) {
      ++input(inputIndex)->stats().skipped;
      return;
    }
    running = std::max(running, static_cast<Locus>(record->pos));
    addRecord(record, inputIndex);
  };
  auto query = [&](int i) {
    std::int32_t tid = tids[i][curContig_];
    if (tid < 0)
      return false;
    fetchStates_[i]->query(tid, static_cast<int>(start), static_cast<int>(end), static_cast<int>(minStart));
    return fetchStates_[i]->current != nullptr;
  };

  if (fetchStates_.size() == 1) {
    BAMHandle::FetchState& cursor = *fetchStates_[0];
    if (!query(0))
      return;
    while (cursor.current) {
      take(cursor.current, 0);
      cursor.advance();
    }
    return;
  }
  CursorHeap heap;
  for (std::size_t i = 0; i < fetchStates_.size(); ++i)
    if (query(static_cast<int>(i)))
      heap.add({fetchStates_[i].get(), MergeOrder::keyOf(fetchStates_[i]->current), static_cast<int>(i)});
  heap.build();
  while (!heap.empty()) {
    MergeEntry& entry = heap.front();
    take(entry.cursor->current, entry.inputIndex);
    entry.cursor->advance();
    frontMovedOn(heap);
  }
}

void ReadCache::addRecord(bam1_t* record, int inputIndex) {
  ++readCounter_;
  if (const char* why = checkBamAlignment(record))
    throw std::runtime_error(formatErrorMessage("Read %s in %s is refused: %s\n", shownName(record).c_str(),
                                                input(inputIndex)->path().c_str(), why));
  for (const ReadGroupModifier* modifier : modifiers_) {
    record = modifier->modifyRead(record, inputIndex);
    if (!record)
      return;
  }
  LastGroup& last = lastGroups_[static_cast<std::size_t>(inputIndex)];
  const char* id = auxToString(findAuxTag(record, "RG"));
  if (!last.group || !id || last.id != id) {
    // Refuses a record without a text RG before `id` is kept.
    last.group = headerSet_->findReadGroup(record, inputIndex).first;
    last.id = id;
    last.indelQuals = false;
    for (const ReadFilter* filter : filters_)
      if (filter->wantsIndelQuals(last.group)) {
        last.indelQuals = true;
        break;
      }
  }
  // Reads point at their read group without changing it.
  ReadGroup* group = const_cast<ReadGroup*>(last.group);
  std::unique_ptr<Read> read;
  if (spareReads_.empty()) {
    auto made = std::make_unique<BAMRead>(record, group, last.indelQuals, inputIndex, &arena_);
    made->setReference(reference_);
    read = std::move(made);
  } else {
    spareReads_.back()->assign(record, group, last.indelQuals, inputIndex);
    read = std::move(spareReads_.back());
    spareReads_.pop_back();
  }
  if (curContig_ >= 0) {
    if (read->tid == read->mateTid) {
      if (read->mateTid < 0)
        read->setStoredFlag(static_cast<uint16_t>(read->storedFlag() & ~0x8));
      read->mateTid = curContig_;
    } else {
      // The mate's contig in the merged numbering.
      std::int32_t merged = -1;
      const std::vector<std::int32_t>& mergedTids = headerSet_->mergedTids()[inputIndex];
      if (read->mateTid >= 0 && static_cast<std::size_t>(read->mateTid) < mergedTids.size()) {
        merged = mergedTids[static_cast<std::size_t>(read->mateTid)];
      }
      if (merged >= 0) {
        read->mateTid = merged;
      } else if (read->mateTid < -1) {
        read->mateTid = -1;
        read->setStoredFlag(static_cast<uint16_t>(read->storedFlag() | 0x8));
      } else if (read->mateTid >= 0) {
        const char* format = input(inputIndex)->formatName() == "CRAM" ? "cram" : "bam";
        throw std::runtime_error(formatErrorMessage(
            "Corrupt %s: read %s at %s:%d has out of bound mate tid %d in %s file %s\n", format,
            bamName(record), headerSet_->contigs()[curContig_].name, record->pos + 1, read->mateTid, format,
            input(inputIndex)->path().c_str()));
      }
    }
    read->tid = curContig_;
    checkPlacement(*read, record, inputIndex);
  }
  for (const ReadFilter* filter : filters_) {
    read = filter->apply(std::move(read));
    if (!read)
      return;
  }
  keepRead(std::move(read));
}

void ReadCache::checkPlacement(Read& read, const bam1_t* record, int inputIndex) const {
  // A position past its contig's end places the read nowhere: such a record
  // is refused rather than dropped or given evidence there. A mate placed
  // so is kept as it came (files cut from a whole genome keep their mates'
  // old positions): the read is marked, and its mate's position is no
  // evidence of anything.
  const std::vector<Contig>& contigs = headerSet_->contigs();
  const Contig& contig = contigs[static_cast<std::size_t>(read.tid)];
  if (record->pos >= 0 && static_cast<std::uint32_t>(record->pos) >= contig.end)
    throw std::runtime_error(formatErrorMessage("Read %s in %s is placed at %s:%lld, past the contig's end (%u bases)\n",
                                                bamName(record), input(inputIndex)->path().c_str(), contig.name,
                                                static_cast<long long>(record->pos) + 1, contig.end));
  if (read.mateTid >= 0 && record->mate_pos >= 0 && static_cast<std::size_t>(read.mateTid) < contigs.size()) {
    const Contig& mate = contigs[static_cast<std::size_t>(read.mateTid)];
    if (static_cast<std::uint32_t>(record->mate_pos) >= mate.end)
      read.status |= Read::malFormed;
  }
}

std::int64_t ReadCache::getReads(Locus start, Locus end, std::uint32_t mask, ReadList& out, Bases bases) {
  return collectReads(start, end, mask, out, bases);
}

std::int64_t ReadCache::getReads(Locus start, Locus end, std::uint32_t mask, std::vector<Read*>& out,
                                 Bases bases) {
  return collectReads(start, end, mask, out, bases);
}

std::int64_t ReadCache::countWithoutBases(Locus start, Locus end) const {
  if (withoutBases_ == 0)
    return 0;
  std::int64_t n = 0;
  for (const std::unique_ptr<Read>& read : reads_) {
    if (read->pos >= end)
      break;
    n += read->lacksBases() && read->pos >= start;
  }
  return n;
}

template <typename Out>
std::int64_t ReadCache::collectReads(Locus start, Locus end, std::uint32_t mask, Out& out, Bases bases) {
  const bool withoutBases = bases == Bases::optional;
  if (winStart_ >= end || winEnd_ <= start)
    return 0;
  for (auto it = reads_.begin(); it != reads_.end();) {
    Read* read = it->get();
    const Locus readEnd = read->coverEnd();
    if (readEnd <= winStart_) {
      it = releaseRead(it);
      continue;
    }
    if (end <= read->pos)
      break;
    if (start < readEnd && (read->maskWord() & mask) == 0) {
      if (!withoutBases && read->lacksBases()) {
        withheld_ = true;
        ++it;
        continue;
      }
      out.push_back(read);
      ++input(read->inputIndex)->stats().fetched;
    }
    ++it;
  }
  return static_cast<std::int64_t>(out.size());
}

std::int64_t ReadCache::takeAllReads(std::uint32_t mask, ReadList& out, Bases bases) {
  for (const std::unique_ptr<Read>& read : reads_) {
    if ((read->maskWord() & mask) != 0)
      continue;
    if (bases == Bases::required && read->lacksBases()) {
      withheld_ = true;
      continue;
    }
    out.push_back(read.get());
    ++input(read->inputIndex)->stats().fetched;
  }
  return static_cast<std::int64_t>(out.size());
}

int ReadCache::fillUnmapped(int maxCount) {
  releaseAll();
  CursorHeap heap;
  for (std::size_t i = 0; i < fetchStates_.size(); ++i) {
    fetchStates_[i]->query(-1, 0, 0, 0);
    if (fetchStates_[i]->current)
      heap.add({fetchStates_[i].get(), MergeOrder::keyOf(fetchStates_[i]->current), static_cast<int>(i)});
  }
  if (maxCount <= 0)
    return 0;
  heap.build();
  int count = 0;
  while (count < maxCount && !heap.empty()) {
    MergeEntry& entry = heap.front();
    addRecord(entry.cursor->current, entry.inputIndex);
    entry.cursor->advance();
    frontMovedOn(heap);
    ++count;
  }
  return count;
}
