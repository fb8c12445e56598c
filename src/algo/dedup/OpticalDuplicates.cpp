// OpticalDuplicates.cpp: flow-cell locations from read names and their
// single-linkage clusters per read group and tile.
#include "algo/dedup/OpticalDuplicates.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "algo/dedup/DuplicateMarking.h"
#include "readdata/header/ReadGroup.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One "%d" conversion: blanks, an optional sign, then digits up to the first
// other character; like it, a value beyond 32 bits wraps.
bool readInt(const char*& p, std::int32_t& value) {
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  std::uint32_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10u + static_cast<std::uint32_t>(*p - '0');
  value = static_cast<std::int32_t>(negative ? 0u - v : v);
  return true;
}

struct Point {
  std::int32_t readGroup;
  std::int16_t tile;
  std::int32_t x;
  std::int32_t y;
};

std::int32_t find(std::vector<std::int32_t>& parent, std::int32_t i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
    i = parent[static_cast<std::size_t>(i)];
  }
  return i;
}

// Points [begin, end) share a key and are sorted by x, then y: the number of
// them less the number of their single-linkage clusters.
std::int32_t clusterDuplicates(const Point* begin, const Point* end, std::int32_t distance) {
  const auto m = static_cast<std::int32_t>(end - begin);
  std::vector<std::int32_t> parent(static_cast<std::size_t>(m));
  std::iota(parent.begin(), parent.end(), 0);
  std::int32_t clusters = m;
  for (std::int32_t i = 0; i < m; ++i) {
    const std::int64_t reach = std::int64_t{begin[i].x} + distance;
    for (std::int32_t j = i + 1; j < m && begin[j].x <= reach; ++j) {
      if (std::llabs(std::int64_t{begin[j].y} - begin[i].y) > distance) continue;
      const std::int32_t a = find(parent, i), b = find(parent, j);
      if (a == b) continue;
      parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
      --clusters;
    }
  }
  return m - clusters;
}

}  // namespace

bool parseFlowCellLocation(const char* name, std::int32_t& tile, std::int32_t& x, std::int32_t& y) {
  if (!name || !*name) return false;
  int colons = 0;
  const char* p = name + 1;
  for (; *p; ++p) colons += *p == ':';
  if (colons < 4) return false;
  // Right after the third ':' from the end.
  int seen = 0;
  while (seen < 3) seen += *--p == ':';
  ++p;
  return readInt(p, tile) && *p++ == ':' && readInt(p, x) && *p++ == ':' && readInt(p, y);
}

std::int32_t findOpticalDuplicates(const PairEnds* first, std::int32_t n, const WindowBounds& bounds,
                                   std::int32_t distance) {
  if (!first->read1 || !bounds.owns(*first->read1)) return 0;
  std::vector<Point> points;
  points.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const Read* read = first[i].read1 ? first[i].read1 : first[i].read2;
    std::int32_t tile, x, y;
    if (!parseFlowCellLocation(read->name, tile, x, y)) continue;
    // A tile beyond 16 bits reads as negative and joins no cluster.
    const auto shortTile = static_cast<std::int16_t>(static_cast<std::uint16_t>(tile));
    if (shortTile < 0) continue;
    points.push_back({read->readGroup ? read->readGroup->index : -1, shortTile, x, y});
  }
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    if (a.readGroup != b.readGroup) return a.readGroup < b.readGroup;
    if (a.tile != b.tile) return a.tile < b.tile;
    if (a.x != b.x) return a.x < b.x;
    return a.y < b.y;
  });
  std::int32_t count = 0;
  for (std::size_t i = 0; i < points.size();) {
    std::size_t j = i + 1;
    while (j < points.size() && points[j].readGroup == points[i].readGroup && points[j].tile == points[i].tile) ++j;
    count += clusterDuplicates(points.data() + i, points.data() + j, distance);
    i = j;
  }
  return count;
}
