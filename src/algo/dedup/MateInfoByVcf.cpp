// MateInfoByVcf.cpp: parsing score info events in pool jobs and the table
// built from them.
#include "algo/dedup/MateInfoByVcf.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/ProfileTimer.h"
#include "base/ThreadCoop.h"
#include "base/TimerScope.h"
#include "readdata/reads/Read.h"

MateInfoBase::~MateInfoBase() = default;

namespace {

constexpr const char* kFormatError = "Dedup: score info fie is in incorrect format or corrupted";

// What one parse job makes: its records in event order, and the store of
// their names, handed to the table whole.
struct ScoreInfoTaskData {
  std::vector<ScoreInfoRecord> records;
  NameStore names;
  bool error = false;
};

// One ";"-ended integer: an optional "-" and decimal digits, none reading as
// 0. Anything else, or a value beyond 32 bits, is a damaged line.
bool readField(const char*& text, std::int32_t& value) {
  const bool negative = *text == '-';
  if (negative) ++text;
  std::int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > 2147483648LL) return false;
  }
  if (*text != ';') return false;
  ++text;
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// INFO is fivePrimePos;alignEnd;score;flags;readIndex;name, the name being
// all the text after the fifth ";" (it may hold ";" itself). A damaged line
// stops the job; the records before it stay.
void parseScoreInfoJob(ScoreInfoTaskData& task, const std::vector<const VCFCache::Event*>& events,
                       std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const VCFCache::Event& event = *events[i];
    const char* text = event.line + event.infoOffset;
    ScoreInfoRecord record;
    ScoreInfo& info = record.info;
    if (!readField(text, info.fivePrimePos) || !readField(text, info.alignEnd) || !readField(text, info.score) ||
        !readField(text, info.flags) || !readField(text, info.readIndex)) {
      task.error = true;
      return;
    }
    const char* name = task.names.keep(text);
    const std::uint32_t otherEnd = (info.flags & 0x40) ? 0u : 1u;
    record.key = {event.pos, static_cast<std::int32_t>(readNameHash(name) * 2u | otherEnd), name};
    task.records.push_back(record);
  }
}

bool keyLess(const ScoreInfoKey& a, const ScoreInfoKey& b) {
  if (a.position != b.position) return static_cast<std::uint32_t>(a.position) < static_cast<std::uint32_t>(b.position);
  if (a.endKey != b.endKey) return a.endKey < b.endKey;
  return std::strcmp(a.readName, b.readName) < 0;
}

bool keyEqual(const ScoreInfoKey& a, const ScoreInfoKey& b) {
  return a.position == b.position && a.endKey == b.endKey && std::strcmp(a.readName, b.readName) == 0;
}

}  // namespace

MateInfoByVcf::MateInfoByVcf() = default;

MateInfoByVcf::~MateInfoByVcf() = default;

void MateInfoByVcf::load(const std::vector<const VCFCache::Event*>& events, thread_coop* pool) {
  static ProfileTimer* loadTimer = ProfileTimer::get("MateInfoByVcf::load");
  static ProfileTimer* parseTimer = ProfileTimer::get("MateInfoByVcf::parse_events");
  static ProfileTimer* buildTimer = ProfileTimer::get("MateInfoByVcf::buildInfoMap");
  TimerScope loading(loadTimer);
  records_.clear();
  nameStores_.clear();
  error_ = false;

  const std::size_t n = events.size();
  const std::size_t jobs = n == 0 ? 1 : (n - 1) / kEventsPerJob + 1;
  std::vector<ScoreInfoTaskData> tasks(jobs);
  {
    TimerScope parsing(parseTimer);
    auto run = [&](std::size_t k) {
      parseScoreInfoJob(tasks[k], events, k * kEventsPerJob, std::min((k + 1) * kEventsPerJob, n));
    };
    runTasks(pool, jobs, run);
  }

  {
    TimerScope building(buildTimer);
    std::size_t total = 0;
    for (const ScoreInfoTaskData& task : tasks) total += task.records.size();
    records_.reserve(total);
    for (ScoreInfoTaskData& task : tasks) {
      error_ = error_ || task.error;
      records_.insert(records_.end(), task.records.begin(), task.records.end());
      nameStores_.push_back(std::move(task.names));
    }
    // Stable, so that of equal keys the first in event order stays.
    auto less = [](const ScoreInfoRecord& a, const ScoreInfoRecord& b) { return keyLess(a.key, b.key); };
    auto equal = [](const ScoreInfoRecord& a, const ScoreInfoRecord& b) { return keyEqual(a.key, b.key); };
    std::stable_sort(records_.begin(), records_.end(), less);
    records_.erase(std::unique(records_.begin(), records_.end(), equal), records_.end());
  }
  if (error_) throw std::runtime_error(kFormatError);
}

const ScoreInfo* MateInfoByVcf::lookup(const Read& read) const {
  const std::uint32_t firstOfPair = (read.flag & 0x40) ? 1u : 0u;
  const ScoreInfoKey key{static_cast<std::int32_t>(read.pos),
                         static_cast<std::int32_t>(readNameHash(read.name) * 2u | firstOfPair), read.name};
  auto it = std::lower_bound(records_.begin(), records_.end(), key,
                             [](const ScoreInfoRecord& r, const ScoreInfoKey& k) { return keyLess(r.key, k); });
  if (it == records_.end() || !keyEqual(it->key, key)) return nullptr;
  return &it->info;
}
