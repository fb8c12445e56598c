// PartialQCalTable.cpp: the partial table in native byte order: arguments,
// geometry, the slots with their cell blocks as raw bytes, and the aliases.
#include "algo/qcal/PartialQCalTable.h"


#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "algo/qcal/BinaryFields.h"
#include "algo/qcal/FailedOutput.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/stream/IOHandle.h"

namespace {

// Fields 2 to 10 of the file, in order.
struct Geometry {
  std::int32_t qualityCount = 0;
  std::int32_t eventCells[3] = {0, 0, 0};
  std::int32_t minCountedQuality = 0;
  std::int32_t mismatchContextSlots = 0;
  std::int32_t indelContextSlots = 0;
  std::int32_t minCycle = 0;
  std::int32_t maxCycle = 0;

  static Geometry of(const AlignQualBase& t) {
    Geometry g;
    g.qualityCount = t.qualityCount;
    for (int e = 0; e < 3; ++e) g.eventCells[e] = t.eventCells[e];
    g.minCountedQuality = t.minCountedQuality;
    g.mismatchContextSlots = t.mismatchContextSlots;
    g.indelContextSlots = t.indelContextSlots;
    g.minCycle = t.minCycle;
    g.maxCycle = t.maxCycle;
    return g;
  }
  bool operator==(const Geometry&) const = default;
  // Calls `f` on each field of `g`, in file order.
  template <class G, class F>
  static void forEachField(G& g, F f) {
    f(g.qualityCount);
    for (auto& cells : g.eventCells) f(cells);
    f(g.minCountedQuality);
    f(g.mismatchContextSlots);
    f(g.indelContextSlots);
    f(g.minCycle);
    f(g.maxCycle);
  }
};

// The arguments that shape the cells must be those the geometry follows from.
bool countingArgumentsUsable(const QCalArguments& a) {
  return a.maximum_quality >= 0 && a.maximum_quality <= 255 && a.mismatches_context_size >= 1 &&
         a.mismatches_context_size <= 8 && a.indels_context_size >= 1 && a.indels_context_size <= 8 &&
         a.maximum_cycle_value >= 1 && a.maximum_cycle_value <= (1 << 20);
}

bool sameCountingArguments(const QCalArguments& a, const QCalArguments& b) {
  return a.maximum_quality == b.maximum_quality && a.mismatches_context_size == b.mismatches_context_size &&
         a.indels_context_size == b.indels_context_size && a.maximum_cycle_value == b.maximum_cycle_value;
}

[[noreturn]] void truncated(const std::string& path) {
  throw std::runtime_error("File " + path + " terminated unexpectedly");
}

[[noreturn]] void mismatch(const std::string& path, const std::string& what) {
  throw std::runtime_error("Partial QualCal table " + path + " does not match the first partial table: " + what);
}

}  // namespace

void writePartialQCalTable(const AlignQualBase& table, const std::string& path) {
  std::unique_ptr<IOHandle> out = openIOHandle(path.c_str(), "w");
  if (!out)
    throw std::runtime_error(formatErrorMessage("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));
  bool ok = table.args.writeBinary(*out);
  BinaryWriter w(*out);
  const Geometry g = Geometry::of(table);
  Geometry::forEachField(g, [&](std::int32_t field) { w.put(field); });
  w.put(static_cast<std::uint32_t>(table.counts.size()));
  for (std::size_t i = 0; i < table.counts.size(); ++i) {
    if (!table.counts[i]) {
      w.put(std::uint32_t{0});
      continue;
    }
    w.put(static_cast<std::uint32_t>(table.cellsPerReadGroup));
    w.putString(table.readGroups[i].key);
    w.putBytes(table.counts[i].get(), static_cast<std::size_t>(table.cellsPerReadGroup) * sizeof(QCalDataUnit));
  }
  w.put(static_cast<std::uint32_t>(table.readGroupAliases.size()));
  for (const auto& [key, ids] : table.readGroupAliases) {
    w.putString(key);
    w.put(static_cast<std::uint32_t>(ids.size()));
    for (const std::string& id : ids) w.putString(id);
  }
  finishTableOutput(std::move(out), path, w.ok() && ok);
}

std::vector<AlignQualBase::Block> readPartialQCalTable(AlignQualBase& table, const std::string& path,
                                                       bool first) {
  std::unique_ptr<IOHandle> in = openIOHandle(path.c_str(), "r");
  if (!in)
    throw std::runtime_error(
        formatErrorMessage("Failed to open file %s: %s\n", path.c_str(), openFailureText(path).c_str()));
  QCalArguments args;
  if (!args.readBinary(*in)) truncated(path);
  BinaryReader r(*in);
  Geometry g;
  Geometry::forEachField(g, [&](std::int32_t& field) { r.get(field); });
  std::uint32_t slots = 0;
  r.get(slots);
  if (!r.ok()) truncated(path);

  // The geometry the file's arguments give must be the one it was written
  // with; later files must match the first.
  if (!countingArgumentsUsable(args))
    throw std::runtime_error("File " + path + " is not a partial QualCal table: impossible arguments");
  AlignQualBase expected;
  expected.args = args;
  expected.initTables();
  if (!(Geometry::of(expected) == g))
    throw std::runtime_error("File " + path + " is not a partial QualCal table: inconsistent geometry");
  if (!first) {
    if (!sameCountingArguments(args, table.args) || !(g == Geometry::of(table)))
      mismatch(path, "different table geometry");
    if (slots != table.counts.size())
      mismatch(path, "read-group slot count " + std::to_string(slots) + ", not " +
                         std::to_string(table.counts.size()));
  } else if (slots > kMaxBinaryListCount) {
    throw std::runtime_error("File " + path + " is not a partial QualCal table: impossible slot count");
  }

  const std::uint32_t cells = static_cast<std::uint32_t>(expected.cellsPerReadGroup);
  std::vector<AlignQualBase::Block> blocks(slots);
  std::vector<std::string> keys(slots);
  for (std::uint32_t i = 0; i < slots; ++i) {
    std::uint32_t c = 0;
    r.get(c);
    if (!r.ok()) truncated(path);
    if (c == 0) continue;
    if (c != cells)
      mismatch(path, "slot " + std::to_string(i) + " holds " + std::to_string(c) + " cells, not " +
                         std::to_string(cells));
    r.getString(keys[i]);
    if (!r.ok()) truncated(path);
    const std::string& known = first ? std::string() : table.readGroups[i].key;
    if (!known.empty() && keys[i] != known)
      mismatch(path, "slot " + std::to_string(i) + " is read group " + keys[i] + ", not " + known);
    blocks[i].reset(new QCalDataUnit[cells]);
    if (!r.getBytes(blocks[i].get(), static_cast<std::size_t>(cells) * sizeof(QCalDataUnit))) truncated(path);
  }
  std::uint32_t aliasCount = 0;
  r.get(aliasCount);
  if (!r.ok()) truncated(path);
  if (aliasCount > kMaxBinaryListCount)
    throw std::runtime_error("File " + path + " is not a partial QualCal table: impossible alias count");
  std::map<std::string, std::vector<std::string>> aliases;
  for (std::uint32_t a = 0; a < aliasCount; ++a) {
    std::string key;
    std::uint32_t ids = 0;
    r.getString(key);
    r.get(ids);
    if (!r.ok()) truncated(path);
    if (ids > kMaxBinaryListCount)
      throw std::runtime_error("File " + path + " is not a partial QualCal table: impossible alias count");
    std::vector<std::string>& list = aliases[key];
    list.resize(ids);
    for (std::string& id : list) r.getString(id);
    if (!r.ok()) truncated(path);
  }
  char extra;
  if (in->read(&extra, 1) != 0)
    throw std::runtime_error("File " + path + " is not a partial QualCal table: data after its end");

  // Everything read and checked: now change the table.
  if (first) {
    table.args = args;
    table.initTables();
    table.readGroups.assign(slots, {});
    table.counts.clear();
    table.counts.resize(slots);
    table.readGroupIndex.clear();
    table.platformIndex.clear();
  } else {
    // Only the arguments that do not shape the cells can differ here.
    table.args = args;
  }
  for (std::uint32_t i = 0; i < slots; ++i)
    if (!keys[i].empty()) table.readGroups[i].key = keys[i];
  for (auto& [key, ids] : aliases) table.readGroupAliases[key] = std::move(ids);
  return blocks;
}
