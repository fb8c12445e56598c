// ReadCache.h: the reads of all inputs over a sliding window of one contig,
// merged by position, renumbered to the merged contigs, attached to their read
// groups and passed through the header modifiers and read filters.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/BufferArena.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/Read.h"

class BAMRead;
class FAHandle;
class InputHeaderSet;
class ReadFilter;
class ReadGroupModifier;
class ReadHeaderModifier;
struct Contig;

// Reads handed out by the cache; the cache keeps ownership.
using ReadList = std::list<Read*>;

// The driver builds one cache over its opened inputs; each worker thread reads
// through its own clone. A cache and its reads are used by one thread at a
// time; clones share the merged header and the filter objects, read-only.
// The driver's cache owns the merged header and reads the inputs it was given;
// a clone borrows the header and owns the clones of the inputs it reads.
//
// A Read* handed out stays valid until the cache deletes the read: at a later
// getReads that finds it ending at or before the window start, at a backward
// advance, at setContig to another contig, at fillUnmapped, or with the cache.
class ReadCache {
 public:
  // Builds the merged header over `inputs` (not owned; they must outlive the
  // cache and its clones) with the header modifiers. Throws
  // std::runtime_error when the headers do not merge, or when the
  // environment's MIN_FILL_SIZE or MIN_SKIP_DIST (the window's tuning, read
  // once per process) is no whole number from 0 to 2^31 - 1.
  ReadCache(const std::vector<BAMHandle*>& inputs,
            const std::vector<const ReadHeaderModifier*>& modifiers);
  virtual ~ReadCache();
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  // A copy for one worker thread with its own clone of every input (given the
  // thread's `reference` when not null). This cache must outlive the copy.
  // Throws std::runtime_error when an input cannot be reopened.
  virtual std::unique_ptr<ReadCache> clone(FAHandle* reference) const;
  // What only clone() can make: the copy's constructor is public for
  // std::make_unique alone.
  class CopyKey {
    friend class ReadCache;
    CopyKey() = default;
  };
  // clone()'s copy of `source`.
  ReadCache(CopyKey, const ReadCache& source, FAHandle* reference);
  // The reference through which the reads this cache makes read their "="
  // bases (BAMRead::getBases): not owned, used on this cache's thread only.
  // The driver gives its own cache the main thread's; a copy gets its own.
  void setReference(FAHandle* reference) { reference_ = reference; }

  // Sorts the driver's filters (not owned, none null) into read-group modifiers,
  // applied to records as they are read, and ordinary filters, applied in order
  // to every read. Call on the driver's cache before any clone is made.
  void setFilters(const std::vector<const ReadFilter*>& filters);

  // The reads the inputs' indexes know of.
  std::int64_t countReads() const;

  // Selects a contig of the merged header by name; a new contig drops every
  // cached read. Null (and no contig, with every read dropped) for a null or
  // unknown name, such as "NO_COOR".
  const Contig* setContig(const char* name);
  // Moves the window to start at `start` and reads every read overlapping
  // [start, end) of the current contig into the cache. Moving backwards starts
  // over; moving forwards reads on from where the last fill stopped.
  void advance(Locus start, Locus end);
  // Which reads a fetch hands out of those stored without bases (SEQ "*",
  // Read::lacksBases): none, so that no base evidence is ever taken from
  // them; or all, for an algorithm that counts reads without their bases
  // (writers, duplicate marking, read and pair counts) and reads none of
  // their bases or qualities.
  enum class Bases { required, optional };

  // Appends the cached reads that overlap [start, end) and whose mask word
  // shares no bit with `mask`; returns the size of `out` (0, `out` untouched,
  // when the range lies outside the window). A read without reference length
  // covers its position (Read::coverEnd), as in every window test of the
  // cache. Deletes reads that end at or before the window start.
  std::int64_t getReads(Locus start, Locus end, std::uint32_t mask, ReadList& out,
                        Bases bases = Bases::required);
  // The same into a vector, which a caller can keep from window to window.
  std::int64_t getReads(Locus start, Locus end, std::uint32_t mask, std::vector<Read*>& out,
                        Bases bases = Bases::required);
  // The current window; reading on from its end keeps every cached read.
  Locus windowStart() const { return winStart_; }
  Locus windowEnd() const { return winEnd_; }
  // Appends every cached read whose mask word shares no bit with `mask`.
  std::int64_t takeAllReads(std::uint32_t mask, ReadList& out, Bases bases = Bases::required);
  // The cached reads stored without bases whose position lies in [start,
  // end): counted once per window as the traversal passes, they are the reads
  // a run left out of base evidence.
  std::int64_t countWithoutBases(Locus start, Locus end) const;
  // Whether a fetch of reads with bases (Bases::required) has left out a read
  // stored without them.
  bool withheldReadsWithoutBases() const { return withheld_; }
  // Replaces the cached reads by the next at most `maxCount` reads without
  // coordinates, merged over all inputs; returns how many records it took from
  // the inputs (0 once they are used up). Call after setContig(null).
  int fillUnmapped(int maxCount);

  const InputHeaderSet& headerSet() const { return *headerSet_; }
  InputHeaderSet& headerSet() { return *headerSet_; }
  // Records taken from the inputs so far (kept or filtered); only grows.
  std::int64_t readCounter() const { return readCounter_; }

 private:
  using ReadSlots = std::list<std::unique_ptr<Read>>;
  // The read group of the last record of one input, found again by its id
  // alone: records of an input mostly share one group.
  struct LastGroup {
    std::string id;
    const ReadGroup* group = nullptr;
    bool indelQuals = false;
  };

  void createCursors();
  BAMHandle* input(int index) const;
  void dropReads();
  void fill(Locus start, Locus end, Locus minStart);
  // Whether every cursor on the current contig would start a new query at
  // `start` past where it would read on from.
  bool seekPays(Locus start) const;
  // Adds one record of a cursor, through the modifiers and filters.
  void addRecord(bam1_t* record, int inputIndex);
  // Refuses a placed record (the read's contig renumbered) whose position lies
  // past its contig's end, naming the read and its file; marks a read whose
  // mate is placed so (Read::malFormed).
  void checkPlacement(Read& read, const bam1_t* record, int inputIndex) const;
  template <typename Out>
  std::int64_t collectReads(Locus start, Locus end, std::uint32_t mask, Out& out, Bases bases);
  // Appends a read to the cache; its list node is a spare one when there is.
  void keepRead(std::unique_ptr<Read> read);
  // Removes the read at `it` (returning the next): the read and its list node
  // are kept for reuse. Reads come and go by the million, and a fresh
  // allocation for each costs more than all the rest of their handling.
  ReadSlots::iterator releaseRead(ReadSlots::iterator it);
  void releaseAll();

  std::int32_t curContig_ = -1;
  Locus winStart_ = 0;
  Locus winEnd_ = 0;
  BufferArena arena_;  // the reads' data blocks; outlives every read below
  ReadSlots reads_;
  ReadSlots spareSlots_;                          // empty list nodes
  std::vector<std::unique_ptr<BAMRead>> spareReads_;  // reads to be assigned anew
  std::vector<LastGroup> lastGroups_;             // by input
  std::vector<std::shared_ptr<BAMHandle::FetchState>> fetchStates_;
  std::unique_ptr<InputHeaderSet> ownedHeaderSet_;     // the driver's cache's
  InputHeaderSet* headerSet_ = nullptr;                // owned, or the driver cache's
  std::vector<std::unique_ptr<BAMHandle>> ownInputs_;  // a copy's clones of the inputs
  std::vector<BAMHandle*> inputs_;  // what the cursors read: the header set's inputs, or ownInputs_
  std::vector<const ReadFilter*> filters_;
  std::vector<const ReadGroupModifier*> modifiers_;
  std::int64_t readCounter_ = 0;
  std::int64_t withoutBases_ = 0;   // cached reads stored without bases
  bool withheld_ = false;
  FAHandle* reference_ = nullptr;  // a copy's thread's reference, for "=" bases
};
