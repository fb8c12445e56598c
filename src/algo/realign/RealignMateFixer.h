// RealignMateFixer.h: between the Realigner engine and its shard writer: keeps
// the reads in coordinate order long enough for moved reads to fall into place
// and for mates to meet, fills the mate fields (mate position, TLEN, MC, MQ)
// of each pair it sees whole, and writes the reads of the current shard.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "readdata/record/BamRecord.h"

namespace realign {

// One read handed to the fixer. The fixer always owns the record.
struct MateFixEntry {
  // Takes `record`, whose position, mate position, TLEN and bin it copies.
  MateFixEntry(BamRecordPtr record, bool isModified);

  BamRecordPtr record;
  std::int32_t pos;
  std::int32_t matePos;
  std::int32_t insertSize;
  std::uint16_t bin;
  std::int32_t inputPos;  // the position it came with, for error messages
  std::uint8_t mateMapq = 0;
  bool noMateMapq = false;
  bool mateFixed = false;
  bool isModified;
  bool inBuffer = false;
  std::string mateCigar;
};

// The output order of the buffer: reference (unplaced last), position,
// strand, name, flag, MAPQ, mate reference, mate position, TLEN, bin, then the
// CIGAR, sequence and quality bytes. Positions, TLEN and bin are the entry's.
int compareMateFixEntries(const MateFixEntry& a, const MateFixEntry& b);

// One per engine, used by its thread only.
class RealignMateFixer {
 public:
  using WriteFn = std::function<void(bam1_t*)>;

  // `write` receives every record written; `maxIsize` 0 turns mate matching
  // off (reads are still kept in order). A read is written once the newest
  // read lies more than 2 * maxPosMove past it.
  RealignMateFixer(WriteFn write, std::int32_t maxIsize, std::int32_t maxPosMove, std::int32_t maxBuffered);
  ~RealignMateFixer();
  RealignMateFixer(const RealignMateFixer&) = delete;
  RealignMateFixer& operator=(const RealignMateFixer&) = delete;

  // Starts a shard [shardStart, shardEnd): only reads placed inside it are
  // written; reads below `firstPos` belong to earlier shards.
  void reset(std::uint32_t firstPos, std::uint32_t shardStart, std::uint32_t shardEnd);
  // Takes one read. `canFlush`: the read passed by no realignment target, so
  // a full buffer (maxBuffered reads) may be written out whole before it; no
  // read of this shard may then arrive below the last one written. Throws
  // std::runtime_error for a read of this shard placed below a read already
  // written, and for a record whose CIGAR does not fit its bases.
  void addRead(std::unique_ptr<MateFixEntry> entry, bool canFlush);
  // Writes out the whole buffer (after the shard's last window).
  void flush();

  // Every step writes a line to `trace` when set (null: none).
  void setTrace(std::FILE* trace) { trace_ = trace; }

  // The position below which no read of this shard is accepted any more.
  std::uint32_t lastMateFixLoc() const { return lastMateFixLoc_; }
  // The position of the last read of the last full flush; -1 for none.
  std::int32_t lastFullFlushPos() const { return lastFullFlushPos_; }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  using EntryPtr = std::unique_ptr<MateFixEntry>;
  // Looks entries up by raw pointer as well, for the ones also named in
  // forMateMatching_.
  struct Order {
    using is_transparent = void;
    static const MateFixEntry& of(const EntryPtr& e) { return *e; }
    static const MateFixEntry& of(const MateFixEntry* e) { return *e; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return compareMateFixEntries(of(a), of(b)) < 0;
    }
  };
  using Buffer = std::multiset<EntryPtr, Order>;

  bool eligible(const bam1_t* record) const;
  void trace(const char* what, const MateFixEntry& entry) const;
  void fixMates(MateFixEntry& a, MateFixEntry& b);
  // Writes the entry when it lies in the shard; keeps it while
  // forMateMatching_ names it, frees it otherwise, thrown or not.
  void writeOut(EntryPtr entry);
  // Takes the first entry out of the buffer.
  EntryPtr takeFirst();
  void eraseMateMatching(const std::string& name);
  EntryPtr removeFromBuffer(MateFixEntry* entry);
  void freeAll();

  WriteFn write_;
  std::int32_t maxIsize_;
  std::int32_t maxPosMove_;
  std::size_t maxBuffered_;
  std::uint32_t shardStart_ = 0;
  std::uint32_t shardEnd_ = 0;
  Buffer buffer_;
  // Entries waiting for their mate: in buffer_ or in pendingFree_.
  std::unordered_map<std::string, MateFixEntry*> forMateMatching_;
  // Written, still named in forMateMatching_.
  std::map<MateFixEntry*, EntryPtr> pendingFree_;
  std::uint32_t lastMateFixLoc_ = 0;
  std::int32_t lastFullFlushPos_ = -1;
  std::int32_t addCount_ = 0;
  std::FILE* trace_ = nullptr;
};

}  // namespace realign
