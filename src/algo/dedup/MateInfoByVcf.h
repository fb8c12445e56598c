// MateInfoByVcf.h: the score records of one window, parsed from the events of
// the score info files and looked up by read start, name and end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/dedup/MateInfoBase.h"
#include "base/memory/NameStore.h"
#include "readdata/vcf/VCFCache.h"

class thread_coop;

// The key a record is filed under: the start of the read it will be looked up
// for (POS - 1), (readNameHash(name) * 2) | b, and the name. b is 1 for a
// record describing a read that is not first of pair, and 1 for a lookup by a
// read that is, so that each end of a pair finds its mate's record.
struct ScoreInfoKey {
  std::int32_t position;
  std::int32_t endKey;
  const char* readName;  // in one of the table's name blocks
};

struct ScoreInfoRecord {
  ScoreInfoKey key;
  ScoreInfo info;
};

// Owned by one engine and used on its thread only; a load replaces the whole
// content, and what lookup returned before is then invalid.
class MateInfoByVcf : public MateInfoBase {
 public:
  // Events at or above this count are parsed in more than one pool job.
  static constexpr std::size_t kEventsPerJob = 20000;

  MateInfoByVcf();
  ~MateInfoByVcf() override;

  // The file that events [previous source's end, end) come from.
  struct ScoreSource {
    std::size_t end;
    const std::string* path;  // outlives the load
  };

  // Replaces the table by the records of `events`, which are read in order:
  // of two records with one key, the first wins (so the files given first
  // win). Jobs of kEventsPerJob events run on `pool` when it is not null.
  // Throws std::runtime_error "Dedup: score info fie is in incorrect format
  // or corrupted: " and, for the first damaged line, its file (from
  // `sources`), place, INFO text and fault: another layout than eight
  // columns with "*" from ID to FILTER, fewer than five ";"-ended
  // integers, an integer that is not its whole field or lies outside its
  // range (score, alignment end and read index not negative, flags within 24
  // bits). Passes on what a job throws; the table is then left partly filled.
  void load(const std::vector<const VCFCache::Event*>& events, thread_coop* pool,
            const std::vector<ScoreSource>& sources = {});

  const ScoreInfo* lookup(const Read& read) const override;

  // Records held (one per key).
  std::size_t size() const { return records_.size(); }

 private:
  std::vector<ScoreInfoRecord> records_;  // ordered by key, one per key
  std::vector<NameStore> nameStores_;  // the records' names
  bool error_ = false;
  std::string errorText_;
};
