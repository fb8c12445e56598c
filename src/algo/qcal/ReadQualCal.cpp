// ReadQualCal.cpp: loading a table, building its lookup tables (one job per
// read group) and recalibrating reads through them.
#include "algo/qcal/ReadQualCal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>

#include "algo/qcal/QualCovariates.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/Read.h"

namespace {

// Static quantization: the level of every quality 0..255 for the sorted
// level list, each quality going to the nearer level in accuracy (or the
// lower one when rounding down).
std::vector<int> staticLevelMap(std::vector<int> levels, bool roundingDown) {
  std::sort(levels.begin(), levels.end());
  std::vector<int> map(256);
  for (int q = 0; q < 256; ++q) map[q] = q <= 5 ? q : 0;
  auto accuracy = [](int q) { return 1.0 - std::pow(10.0, -q / 10.0); };
  // 6 acts as an implied first level. With levels 10 and 20 and no rounding down, 6 and 7 map to
  // 6, 8 to 12 map to 10, and 13 upwards maps to 20.
  int prev = 6;
  double prevAccuracy = accuracy(6);
  for (int s : levels) {
    if (s > prev) {
      for (int q = prev; q < s && q < 256; ++q) {
        if (roundingDown) map[q] = prev;
        else map[q] = accuracy(q) - prevAccuracy > accuracy(s) - accuracy(q) ? s : prev;
      }
    }
    prev = s;
    prevAccuracy = accuracy(s);
  }
  for (int q = std::max(prev, 0); q < 256; ++q) map[q] = prev;
  return map;
}

// The rows of one read group and event of a parsed table, null when none.
template <class Table>
const typename Table::mapped_type::mapped_type* rowsOf(const Table& table, const std::string& id, int event) {
  auto byId = table.find(id);
  if (byId == table.end()) return nullptr;
  auto byEvent = byId->second.find(event);
  return byEvent == byId->second.end() ? nullptr : &byEvent->second;
}

}  // namespace

ReadQualCal::ReadQualCal(std::string path, bool plotForm)
    : path_(std::move(path)), plotForm_(plotForm), parsed_(std::make_unique<QCalParsedTable>()) {}

ReadQualCal::~ReadQualCal() = default;

// Only stores the levels; buildLookupTables applies them, so they must be set before the tables
// are built. An empty list warns and leaves the static step out.
void ReadQualCal::setQuantizationLevels(const std::vector<int>& levels) {
  staticLevels_ = levels;
  staticQuantization_ = true;
  if (levels.empty()) std::fprintf(stderr, "Warning: the static quantization level is 0!\n");
}

void ReadQualCal::init(bool deferLookups) {
  static ProfileTimer* timer = ProfileTimer::get("ReadQualCal::init");
  TimerScope timing(timer);
  deferred_ = deferLookups;
  if (!readQCalTable(*parsed_, args_, path_, ":"))
    throw std::invalid_argument("Error: QualCal failed to load table file " + path_);
  if (plotForm_) return;
  std::int32_t n = 0;
  // Numbers the groups in map order. buildLookupTables counts through the same map in the same
  // order, so an index from here selects the matching lookup tables.
  for (const auto& entry : parsed_->readGroupTable) readGroupIndex_[entry.first] = n++;
  if (!deferred_) buildLookupTables();
}

// Finishes an init(true), with one job per read group when `pool` is not null. Clearing deferred_
// at the end makes a second call return early instead of building from the parsed table, which is
// gone by then.
void ReadQualCal::delayed_init(thread_coop* pool) {
  static ProfileTimer* timer = ProfileTimer::get("ReadQualCal::delayed_init");
  TimerScope timing(timer);
  pool_ = pool;
  if (plotForm_ || !deferred_) return;
  buildLookupTables();
  deferred_ = false;
}

// Rounds, then clamps to 1..maximum_quality: with a maximum of 93, 27.6 gives 28, 120.3 gives 93
// and -2 gives 1. The bound by the map's size comes last, so the index stays inside even a
// one-entry map.
std::uint8_t ReadQualCal::quantizeQuality(double value) const {
  long r = std::lround(value);
  r = std::min<long>(r, args_.maximum_quality & 0xFF);
  r = std::max<long>(r, 1);
  r = std::min<long>(r, static_cast<long>(quantization_.size()) - 1);
  return quantization_[static_cast<std::size_t>(r)];
}

// The last slot collects cycles outside the range. For cycles -100..100 there are 202 slots: -100
// has slot 0, 100 has slot 200, and 101 falls into slot 201.
std::int32_t ReadQualCal::cycleSlotOf(std::int32_t cycle) const {
  return cycle >= lowestCycle_ && cycle <= highestCycle_ ? cycle - lowestCycle_ : cycleSlots_ - 1;
}

// Builds the quality map and the cycle slots first, since the read-group jobs use both, then runs
// the jobs. It ends by freeing the parsed table and so can run only once.
void ReadQualCal::buildLookupTables() {
  const QCalParsedTable& t = *parsed_;
  // The file's quantization map is not used for recalibration: qualities are
  // only rounded and capped, unless static levels remap them.
  quantization_.resize(static_cast<std::size_t>(std::max(args_.maximum_quality, 0)) + 1);
  // The level map starts as the identity when quantization_mode is 0 or the file gave no map;
  // otherwise it takes the file's levels, and qualities past their end map to themselves.
  if (args_.quantization_mode == 0 || t.quantizationMap.empty()) {
    for (std::size_t q = 0; q < quantization_.size(); ++q) quantization_[q] = static_cast<std::uint8_t>(q);
  } else {
    for (std::size_t q = 0; q < quantization_.size(); ++q)
      quantization_[q] = q < t.quantizationMap.size() ? t.quantizationMap[q].level : static_cast<std::uint8_t>(q);
  }
  if (staticQuantization_ && !staticLevels_.empty()) {
    // Static levels are applied on top of the map made above. A single level replaces all entries
    // above 5 and leaves the lower ones alone; several levels go through staticLevelMap.
    if (staticLevels_.size() == 1) {
      for (std::uint8_t& level : quantization_)
        if (level > 5) level = static_cast<std::uint8_t>(staticLevels_[0]);
    } else {
      std::vector<int> map = staticLevelMap(staticLevels_, roundingDown_);
      for (std::uint8_t& level : quantization_) level = static_cast<std::uint8_t>(map[level]);
    }
  }
  lowestCycle_ = t.lowestCycle;
  highestCycle_ = t.highestCycle;
  // One slot per cycle of the range plus a last one for bases without a usable cycle. A lowest
  // cycle above the highest means there are no cycles, and that last slot is the only one.
  cycleSlots_ = lowestCycle_ > highestCycle_ ? 1 : highestCycle_ - lowestCycle_ + 2;
  if (cycleSlotTables_.empty()) {
    const std::int32_t m = std::max(args_.maximum_cycle_value, 0);
    cycleSlotTables_.assign(static_cast<std::size_t>(m) * 4, 0);
    CycleKeyRule rule;
    rule.lowest = lowestCycle_;
    rule.highest = highestCycle_;
    rule.noCycle = cycleSlots_ - 1;
    rule.maxCycle = m;
    if (m > 0) buildDiscreteCycleKeys(rule, cycleSlotTables_.data());
  }
  const std::size_t groups = t.readGroupTable.size();
  // Both lists are indexed by group * 3 + event and get their full size before a job starts, so
  // jobs write to separate elements and nothing is reallocated under them.
  lookupTables_.assign(groups * 3, {});
  tableRanges_.assign(groups * 3, DimensionIndex{});

  std::vector<std::future<void>> jobs;
  int group = 0;
  for (const auto& entry : t.readGroupTable) {
    const std::string* id = &entry.first;
    // `id` points at a map key, which stays in place while the jobs run; `group` is captured by
    // value because the loop goes on counting.
    if (pool_) jobs.push_back(pool_->submit([this, id, group] { clearEPSVecOne(*id, group); }));
    else clearEPSVecOne(*id, group);
    ++group;
  }
  // The jobs read *parsed_, so all of them must have ended before it is released.
  if (pool_) waitFutures(pool_, jobs);
  parsed_.reset();
}

// Fills the tables from coarse to fine: the group's value everywhere, then quality rows, context
// rows and cycle rows over it. A combination without a row of its own thus keeps the value of the
// coarser level.
void ReadQualCal::clearEPSVecOne(const std::string& id, int group) {
  static ProfileTimer* timer = ProfileTimer::get("ReadQualCal::clearEPSVecOne");
  TimerScope timing(timer);
  const QCalParsedTable& t = *parsed_;
  const int qmax = args_.maximum_quality;
  const auto& units = t.readGroupTable.at(id);
  const auto ranges = t.qualityRanges.find(id);
  auto estimate = [&](const QCalDataUnit& u, double prior) {
    return estimateEmpiricalQuality(u.observations, qmax, prior, u.errorCount());
  };
  for (const auto& [event, unit] : units) {
    const std::size_t at = static_cast<std::size_t>(group) * 3 + static_cast<std::size_t>(event);
    const DimensionIndex range = ranges == t.qualityRanges.end() ? DimensionIndex{} : ranges->second[event];
    tableRanges_[at] = range;
    const int k = event == kMismatch ? args_.mismatches_context_size : args_.indels_context_size;
    // 4^k contexts plus a last one for bases without context: k = 2 gives 17.
    const std::int64_t contexts = (std::int64_t{1} << (2 * k)) + 1;
    const std::int64_t cycles = cycleSlots_;
    const int b = range.low, c = range.high;
    std::vector<std::uint8_t>& table = lookupTables_[at];
    // Entry 0 holds the group's value for qualities outside the range; the blocks per quality
    // follow. An empty range leaves entry 0 alone.
    table.assign(c >= b ? static_cast<std::size_t>(1 + (c - b + 2) * contexts * cycles) : 1, 0);
    // Insertion and deletion results are stored 33 higher, so recalibrateRead can write them to
    // the character arrays unchanged.
    const int off = event == kMismatch ? 0 : 33;
    // Cycle runs fastest, then context, then quality. With low 2, 17 contexts and 202 cycle slots,
    // key 3, context 5 and cycle slot 7 give 1 + 3434 + 1010 + 7 = 4452. recalibrateRead repeats
    // this formula, so both must change together.
    auto entry = [&](int key, std::int64_t x, std::int64_t y) {
      return static_cast<std::size_t>(1 + (key - b) * contexts * cycles + x * cycles + y);
    };

    // Each level's posterior takes the level above it as its prior.
    const double eps = event == kMismatch && args_.prior > 0 ? args_.prior : unit.reportedQuality;
    // args_.prior replaces the reported quality as the starting point for mismatches only, and
    // only when it is above 0.
    const double groupPosterior = estimate(unit, eps);
    const double r = eps + (groupPosterior - eps);
    std::fill(table.begin(), table.end(), static_cast<std::uint8_t>(quantizeQuality(r) + off));
    if (c < b) continue;

    std::map<int, double> qualityPosterior;
    if (const auto* rows = rowsOf(t.qualityScoreTable, id, event)) {
      for (const auto& [key, u] : *rows) {
        const double pq = estimate(u, r);
        qualityPosterior[key] = pq;
        std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(entry(key, 0, 0)), contexts * cycles,
                    static_cast<std::uint8_t>(quantizeQuality(r + (pq - r)) + off));
      }
    }
    // A quality that has context or cycle rows but no quality row falls back on the group's value.
    auto priorOf = [&](int key) {
      auto it = qualityPosterior.find(key);
      return it == qualityPosterior.end() ? r : it->second;
    };
    // Context deltas of each quality key, remembered for the cycle rows.
    std::map<int, std::vector<std::pair<bool, double>>> contextDelta;
    if (const auto* rows = rowsOf(t.contextTable, id, event)) {
      for (const auto& [key, values] : *rows) {
        const double p = priorOf(key);
        auto& deltas = contextDelta[key];
        // The flag tells a context without a row from one whose delta happens to be 0.
        deltas.assign(static_cast<std::size_t>(contexts), {false, 0.0});
        for (const auto& [text, u] : values) {
          std::int64_t x = 0;
          // The first character takes the lowest two bits: "CA" gives 1, "AC" gives 4. This
          // numbering has to agree with that of contextKeys, whose keys index the same table.
          for (std::size_t i = 0; i < text.size(); ++i) x |= static_cast<std::int64_t>(baseCode(text[i])) << (2 * i);
          const double d = estimate(u, p) - p;
          deltas[static_cast<std::size_t>(x)] = {true, d};
          // Written to all cycle slots of the context, the last one included, so bases whose cycle
          // has no row still get the context's correction.
          std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(entry(key, x, 0)), cycles,
                      static_cast<std::uint8_t>(quantizeQuality(p + d) + off));
        }
      }
    }
    // Runs after the context rows because it needs their deltas, and overwrites their entries for
    // the cycles it has.
    if (const auto* rows = rowsOf(t.cycleTable, id, event)) {
      for (const auto& [key, values] : *rows) {
        const double p = priorOf(key);
        auto deltas = contextDelta.find(key);
        for (const auto& [text, u] : values) {
          const std::int64_t y = cycleSlotOf(static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10)));
          const double dy = estimate(u, p) - p;
          for (std::int64_t x = 0; x < contexts; ++x) {
            // Context and cycle deltas add up on the quality's posterior: 30 with -2 and +1.4
            // gives 29.4, rounded to 29 before the level map; without a context row it is 31.4.
            double value = p + dy;
            if (deltas != contextDelta.end() && deltas->second[static_cast<std::size_t>(x)].first)
              value = p + deltas->second[static_cast<std::size_t>(x)].second + dy;
            table[entry(key, x, y)] = static_cast<std::uint8_t>(quantizeQuality(value) + off);
          }
        }
      }
    }
  }
}

// Returns the group's index or -1. A null platform only looks the index up; a known platform must
// have been recorded here before recalibrateRead will change the group's reads.
int ReadQualCal::mapReadGroup(const char* id, const char* platform) {
  auto it = readGroupIndex_.find(id ? id : "");
  if (!platform) return it == readGroupIndex_.end() ? -1 : it->second;
  // Sized on the first call that brings a platform; later calls find the sizes equal and keep what
  // was recorded for other groups.
  if (readGroupPlatforms_.size() != readGroupIndex_.size()) readGroupPlatforms_.assign(readGroupIndex_.size(), -1);
  if (it == readGroupIndex_.end()) return -1;
  // SOLiD reads have no cycle covariate: recalibrating one would fail on the
  // reading thread, so the platform counts as unknown.
  int index = platformOfText(platform);
  if (index < 0 || index == kPlatformSolid) return -1;
  readGroupPlatforms_[static_cast<std::size_t>(it->second)] = index;
  return it->second;
}

// Returns 0 when the read's group cannot be recalibrated and its qualities stay as they are, else
// 1. `quals` must not be null, while null insertion or deletion arrays are skipped.
int ReadQualCal::recalibrateRead(Read& read, std::uint8_t* quals, char* insQuals, char* delQuals,
                                 const QualReadGroupEntry& entry) const {
  const std::int32_t group = entry.groupIndex;
  if (!read.readGroup || group < 0 || static_cast<std::size_t>(group) >= readGroupPlatforms_.size() ||
      readGroupPlatforms_[static_cast<std::size_t>(group)] < 0 || lookupTables_.empty())
    return 0;
  const int platform = readGroupPlatforms_[static_cast<std::size_t>(group)];
  const int L = read.len;
  if (L <= 0) return 1;
  const char* bases = read.getBases();
  const bool reverse = read.flag & 0x10;
  // The second-of-pair bit counts only on reads flagged as paired.
  const bool secondOfPair = (read.flag & 0x1) && (read.flag & 0x80);

  // Per-thread work arrays, grown to the longest read seen (flow-cycle reads
  // may be longer than the cycle limit).
  thread_local std::vector<std::int32_t> mismatchCycles, indelCycles, contexts;
  if (mismatchCycles.size() < static_cast<std::size_t>(L)) {
    mismatchCycles.resize(static_cast<std::size_t>(L));
    indelCycles.resize(static_cast<std::size_t>(L));
    contexts.resize(static_cast<std::size_t>(L));
  }
  // The range and the no-cycle slot must be those the tables were built with, or the keys would
  // point at other entries. cycleKeys may throw, and it runs before a quality is rewritten.
  CycleKeyRule rule;
  rule.lowest = lowestCycle_;
  rule.highest = highestCycle_;
  rule.noCycle = cycleSlots_ - 1;
  rule.maxCycle = args_.maximum_cycle_value;
  rule.discrete = cycleSlotTables_.data();
  cycleKeys(bases, L, platform, reverse, secondOfPair, rule, mismatchCycles.data(), indelCycles.data());

  // Only the bases between the low-quality tails have contexts, judged on the
  // qualities before any is rewritten.
  const int cutoff = args_.tail_quality_cutoff;
  // With a cutoff of 2, qualities 2 2 30 2 35 2 give first = 2 and last = 4; the low one inside
  // stays in. If all are low, last is -1 and the span is empty.
  int last = L - 1;
  while (last >= 0 && quals[last] <= cutoff) --last;
  int first = 0;
  while (first <= last && quals[first] <= cutoff) ++first;

  std::uint8_t* arrays[3] = {quals, reinterpret_cast<std::uint8_t*>(insQuals),
                             reinterpret_cast<std::uint8_t*>(delQuals)};
  for (int e = 0; e < 3; ++e) {
    std::uint8_t* values = arrays[e];
    const std::vector<std::uint8_t>& table = lookupTables_[static_cast<std::size_t>(group) * 3 + e];
    if (!values || table.empty()) continue;
    const DimensionIndex range = tableRanges_[static_cast<std::size_t>(group) * 3 + e];
    const int k = e == kMismatch ? args_.mismatches_context_size : args_.indels_context_size;
    // Insertions and deletions share one context size, so the deletion pass reuses the insertion
    // keys, unless the insertion pass was skipped and `contexts` still holds mismatch keys.
    if (e != kDeletion || !arrays[kInsertion] || lookupTables_[static_cast<std::size_t>(group) * 3 + 1].empty())
      contextKeys(bases, L, k, reverse, first, last + 1, contexts.data());
    const std::int64_t contextCount = (std::int64_t{1} << (2 * k)) + 1;
    const std::int32_t* cycles = e == kMismatch ? mismatchCycles.data() : indelCycles.data();
    for (int j = 0; j < L; ++j) {
      const int f = values[j];
      // Qualities below min_qual pass through unchanged, without even the 33 that the insertion
      // and deletion tables add.
      if (f < args_.min_qual) continue;
      if (f < range.low || f > range.high) {
        values[j] = table[0];
      } else {
        std::size_t at = static_cast<std::size_t>(1 + (f - range.low) * contextCount * cycleSlots_ +
                                                  contexts[j] * cycleSlots_ + cycles[j]);
        values[j] = table[at];
      }
    }
  }
  return 1;
}
