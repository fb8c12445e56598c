// PartialQCalTable.cpp: the partial table in native byte order: arguments,
// geometry, the slots with their cell blocks as raw bytes, the aliases, and
// the trailer with the description of the part of a split run.
#include "algo/qcal/PartialQCalTable.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "algo/RunPart.h"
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

[[noreturn]] void notATable(const std::string& path, const std::string& what) {
  throw std::runtime_error("File " + path + " is not a partial QualCal table: " + what);
}

// The trailer of a part of a split run, after the alias entries: the marker,
// the description as a string (length, then text) and the FNV-1a digest of
// the text (unsigned 64-bit), then the end of the file. A table without one
// ends after its aliases. The marker and the digest tell a trailer cut
// short, or damaged, from none and from stray bytes.
constexpr char kTrailerMarker[] = "KestrovaPart";
constexpr std::size_t kTrailerMarkerSize = sizeof kTrailerMarker - 1;

void putTrailer(BinaryWriter& w, const std::string& description) {
  w.putBytes(kTrailerMarker, kTrailerMarkerSize);
  w.putString(description);
  w.put(partDigest(description));
}

std::optional<std::string> readTrailer(IOHandle& in, const std::string& path) {
  char marker[kTrailerMarkerSize];
  std::size_t got = 0;
  while (got < kTrailerMarkerSize) {
    const ssize_t n = in.read(marker + got, kTrailerMarkerSize - got);
    if (n < 0) truncated(path);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return std::nullopt;
  if (std::memcmp(marker, kTrailerMarker, got) != 0) notATable(path, "data after its end");
  const std::string cut = "File " + path + " terminated unexpectedly: its description of a part is cut short";
  if (got < kTrailerMarkerSize) throw std::runtime_error(cut);
  BinaryReader r(in);
  std::uint32_t length = 0;
  r.get(length);
  if (!r.ok()) throw std::runtime_error(cut);
  if (length > kMaxBinaryStringLength)
    throw std::runtime_error("File " + path + ": its description of a part is damaged: an impossible length");
  std::string text(length, '\0');
  std::uint64_t digest = 0;
  r.getBytes(text.data(), text.size());
  r.get(digest);
  if (!r.ok()) throw std::runtime_error(cut);
  if (digest != partDigest(text))
    throw std::runtime_error("File " + path + ": its description of a part is damaged: its digest does not match");
  char extra;
  if (in.read(&extra, 1) != 0) notATable(path, "data after its end");
  return text;
}

// One partial table file as it stands, checked in itself; the cells are
// kept only with `keepCells`.
struct PartialFile {
  QCalArguments args;
  Geometry geometry;
  std::uint32_t cells = 0;  // per block
  std::vector<AlignQualBase::Block> blocks;
  std::vector<std::string> keys;
  std::map<std::string, std::vector<std::string>> aliases;
  std::optional<std::string> description;
};

// `compare`, when given, is checked against each slot's count and key as
// soon as they are read (it is the table the first file filled), so that a
// file that disagrees is told before its blocks are read.
PartialFile readPartialFile(const std::string& path, bool keepCells, const AlignQualBase* compare) {
  std::unique_ptr<IOHandle> in = openIOHandle(path.c_str(), "r");
  if (!in)
    throw std::runtime_error(
        formatErrorMessage("Failed to open file %s: %s\n", path.c_str(), openFailureText(path).c_str()));
  // A finished table (the text form) given as a part would otherwise read as
  // a binary table cut short: say what it is.
  static const char kTextTable[] = "#:KESTROVA_QCAL_TABLE";
  char head[sizeof kTextTable - 1];
  const ssize_t got = in->read(head, sizeof head);
  if (got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kTextTable, sizeof head) == 0)
    throw std::runtime_error("File " + path +
                             " is a recalibration table, not a partial one: a merge takes the partial tables that "
                             "runs with --shard write");
  if (in->seek(0, SEEK_SET) != 0) truncated(path);
  PartialFile file;
  if (!file.args.readBinary(*in)) truncated(path);
  BinaryReader r(*in);
  Geometry& g = file.geometry;
  Geometry::forEachField(g, [&](std::int32_t& field) { r.get(field); });
  std::uint32_t slots = 0;
  r.get(slots);
  if (!r.ok()) truncated(path);

  // The geometry the file's arguments give must be the one it was written
  // with; later files must match the first.
  if (!countingArgumentsUsable(file.args)) notATable(path, "impossible arguments");
  AlignQualBase expected;
  expected.args = file.args;
  expected.initTables();
  if (!(Geometry::of(expected) == g)) notATable(path, "inconsistent geometry");
  if (compare) {
    if (!sameCountingArguments(file.args, compare->args) || !(g == Geometry::of(*compare)))
      mismatch(path, "different table geometry");
    if (slots != compare->counts.size())
      mismatch(path, "read-group slot count " + std::to_string(slots) + ", not " +
                         std::to_string(compare->counts.size()));
  } else if (slots > kMaxBinaryListCount) {
    notATable(path, "impossible slot count");
  }

  file.cells = static_cast<std::uint32_t>(expected.cellsPerReadGroup);
  const std::size_t blockBytes = static_cast<std::size_t>(file.cells) * sizeof(QCalDataUnit);
  file.blocks.resize(slots);
  file.keys.resize(slots);
  std::vector<char> skipped;
  for (std::uint32_t i = 0; i < slots; ++i) {
    std::uint32_t c = 0;
    r.get(c);
    if (!r.ok()) truncated(path);
    if (c == 0) continue;
    if (c != file.cells)
      mismatch(path, "slot " + std::to_string(i) + " holds " + std::to_string(c) + " cells, not " +
                         std::to_string(file.cells));
    r.getString(file.keys[i]);
    if (!r.ok()) truncated(path);
    const std::string& known = compare ? compare->readGroups[i].key : std::string();
    if (!known.empty() && file.keys[i] != known)
      mismatch(path, "slot " + std::to_string(i) + " is read group " + file.keys[i] + ", not " + known);
    void* into;
    if (keepCells) {
      file.blocks[i].reset(new QCalDataUnit[file.cells]);
      into = file.blocks[i].get();
    } else {
      skipped.resize(blockBytes);
      into = skipped.data();
    }
    if (!r.getBytes(into, blockBytes)) truncated(path);
  }
  std::uint32_t aliasCount = 0;
  r.get(aliasCount);
  if (!r.ok()) truncated(path);
  if (aliasCount > kMaxBinaryListCount) notATable(path, "impossible alias count");
  for (std::uint32_t a = 0; a < aliasCount; ++a) {
    std::string key;
    std::uint32_t ids = 0;
    r.getString(key);
    r.get(ids);
    if (!r.ok()) truncated(path);
    if (ids > kMaxBinaryListCount) notATable(path, "impossible alias count");
    std::vector<std::string>& list = file.aliases[key];
    list.resize(ids);
    for (std::string& id : list) r.getString(id);
    if (!r.ok()) truncated(path);
  }
  file.description = readTrailer(*in, path);
  return file;
}

}  // namespace

void writePartialQCalTable(const AlignQualBase& table, const std::string& path,
                           const std::optional<std::string>& description) {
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
  if (description) putTrailer(w, *description);
  finishTableOutput(std::move(out), path, w.ok() && ok);
}

std::optional<std::string> readPartialQCalDescription(const std::string& path) {
  return readPartialFile(path, false, nullptr).description;
}

std::vector<AlignQualBase::Block> readPartialQCalTable(AlignQualBase& table, const std::string& path,
                                                       bool first) {
  PartialFile file = readPartialFile(path, true, first ? nullptr : &table);
  const std::uint32_t slots = static_cast<std::uint32_t>(file.blocks.size());

  // Everything read and checked: now change the table.
  if (first) {
    table.args = file.args;
    table.initTables();
    table.readGroups.assign(slots, {});
    table.counts.clear();
    table.counts.resize(slots);
    table.readGroupIndex.clear();
    table.platformIndex.clear();
  } else {
    // Only the arguments that do not shape the cells can differ here.
    table.args = file.args;
  }
  for (std::uint32_t i = 0; i < slots; ++i)
    if (!file.keys[i].empty()) table.readGroups[i].key = file.keys[i];
  for (auto& [key, ids] : file.aliases) table.readGroupAliases[key] = std::move(ids);
  return std::move(file.blocks);
}

void mergePartialQCalTables(AlignQualBase& table, const std::vector<std::string>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::vector<AlignQualBase::Block> blocks = readPartialQCalTable(table, paths[i], i == 0);
    table.mergePartial(blocks);
  }
}
