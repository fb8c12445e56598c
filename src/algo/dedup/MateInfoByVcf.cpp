// MateInfoByVcf.cpp: parsing score info events in pool jobs and the table
// built from them.
#include "algo/dedup/MateInfoByVcf.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/text/FieldParse.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/Read.h"

MateInfoBase::~MateInfoBase() = default;

namespace {

constexpr const char* kFormatError = "Dedup: score info fie is in incorrect format or corrupted";

// What one parse job makes: its records in event order, and the store of
// their names, handed to the table whole; at a damaged line, its index and
// what is wrong with it.
struct ScoreInfoTaskData {
  std::vector<ScoreInfoRecord> records;
  NameStore names;
  bool error = false;
  std::size_t errorAt = 0;
  std::string why;
};

// One ";"-ended integer: an optional "-" and decimal digits; no digits at
// all (";" at once) read as 0. Anything else, or a value outside
// [low, high], is a damaged line: false with the reason in `why`.
bool readField(const char*& text, std::int32_t& value, std::int64_t low, std::int64_t high, const char* what,
               std::string& why) {
  const char* start = text;
  const bool negative = *text == '-';
  if (negative) ++text;
  std::int64_t v = 0;
  bool digits = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    digits = true;
    if (v <= 2147483648LL) v = v * 10 + (*text - '0');
  }
  if (*text != ';' || (negative && !digits)) {
    while (*text != '\0' && *text != ';') ++text;
    why = std::string("the ") + what + " " + quotedField(std::string_view(start, static_cast<std::size_t>(text - start))) +
          (*text == '\0' ? " ends the INFO text, where five \";\"-ended numbers and the read name stand"
                          : " is not a whole number");
    return false;
  }
  ++text;
  if (negative) v = -v;
  if (v < low || v > high) {
    why = std::string("the ") + what + " " + std::to_string(v) + " is out of range (from " + std::to_string(low) +
          " to " + std::to_string(high) + ")";
    return false;
  }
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
    // A score record is eight columns, "*" in the five between POS and INFO:
    // another layout is a damaged line (two run together, a column lost).
    const char* fixed[] = {event.line + event.idOffset, event.line + event.refOffset, event.line + event.altOffset,
                           event.line + event.qualOffset, event.line + event.filterOffset};
    const bool starred = std::all_of(std::begin(fixed), std::end(fixed), [](const char* c) { return std::strcmp(c, "*") == 0; });
    if (!starred || event.formatOffset == event.infoOffset + std::strlen(text) + 1) {
      task.error = true;
      task.errorAt = i;
      task.why = starred ? "columns follow INFO, where a score record has eight"
                         : "the columns between POS and INFO are not \"*\" each, as a score record has them";
      return;
    }
    ScoreInfoRecord record;
    ScoreInfo& info = record.info;
    // Scores are sums of qualities, flags 24 bits (the BAM flag and the
    // read's status bits), indexes 1-based.
    if (!readField(text, info.fivePrimePos, INT32_MIN, INT32_MAX, "5' position", task.why) ||
        !readField(text, info.alignEnd, 0, INT32_MAX, "alignment end", task.why) ||
        !readField(text, info.score, 0, INT32_MAX, "score", task.why) ||
        !readField(text, info.flags, 0, 0xFFFFFF, "flags", task.why) ||
        !readField(text, info.readIndex, 0, INT32_MAX, "read index", task.why)) {
      task.error = true;
      task.errorAt = i;
      return;
    }
    // No read name holds a control byte (SAM v1 section 1.4, QNAME).
    if (holdsControlByte(text)) {
      task.error = true;
      task.errorAt = i;
      task.why = "the read name " + quotedField(text) + " holds a control byte";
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

void MateInfoByVcf::load(const std::vector<const VCFCache::Event*>& events, thread_coop* pool,
                         const std::vector<ScoreSource>& sources) {
  static ProfileTimer* loadTimer = ProfileTimer::get("MateInfoByVcf::load");
  static ProfileTimer* parseTimer = ProfileTimer::get("MateInfoByVcf::parse_events");
  static ProfileTimer* buildTimer = ProfileTimer::get("MateInfoByVcf::buildInfoMap");
  TimerScope loading(loadTimer);
  records_.clear();
  nameStores_.clear();
  error_ = false;
  errorText_.clear();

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
      if (task.error && !error_) {
        // The first damaged line in event order: its file, place and text.
        const VCFCache::Event& e = *events[task.errorAt];
        for (const ScoreSource& s : sources)
          if (task.errorAt < s.end) {
            errorText_ = *s.path + ": ";
            break;
          }
        errorText_ += "the record at " + std::string(e.line) + ":" + std::to_string(e.pos + 1) + " (INFO " +
                      quotedField(e.line + e.infoOffset) + "): " + task.why;
      }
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
  if (error_) throw std::runtime_error(std::string(kFormatError) + ": " + errorText_);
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
