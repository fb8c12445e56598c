// TraversalExpect.h: what the recording test algorithm ("_Record") must have
// recorded for a traversal, worked out independently of the driver, and the
// per-base coverage of a record.
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace traversal_expect {

inline const std::string kWalkFasta = std::string(KESTROVA_TEST_DATA) + "/driver/walk.fa";

// Contig name -> upper-case bases, in file order.
using Fasta = std::vector<std::pair<std::string, std::string>>;

inline Fasta loadFasta(const std::string& path) {
  Fasta fasta;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty())
      continue;
    if (line[0] == '>')
      fasta.push_back({line.substr(1), ""});
    else
      fasta.back().second += line;
  }
  return fasta;
}

inline const std::string& basesOf(const Fasta& fasta, const std::string& contig) {
  static const std::string kNone;
  for (const auto& [name, bases] : fasta)
    if (name == contig)
      return bases;
  return kNone;
}

struct Item {
  std::string contig;
  std::uint32_t start, end;
  int workItem;
  std::uint32_t regionStart, regionEnd;
};

// Every contig whole, in file order, then "NO_COOR" when `noCoor`.
inline std::vector<Item> wholeContigs(const Fasta& fasta, bool noCoor) {
  std::vector<Item> items;
  for (const auto& [name, bases] : fasta) {
    auto len = static_cast<std::uint32_t>(bases.size());
    items.push_back({name, 0, len, static_cast<int>(items.size()), 0, len});
  }
  if (noCoor)
    items.push_back({"NO_COOR", 0, 0, static_cast<int>(items.size()), 0, 0});
  return items;
}

// The record of a traversal over `items`: shards numbered in cut order
// ("NO_COOR" items first when ordinary ones exist too), listed in merge order.
inline std::string expectedRecord(const std::vector<Item>& items, const Fasta& fasta,
                                  std::uint32_t shardSize, std::uint32_t window) {
  std::size_t ordinary = 0;
  while (ordinary < items.size() && items[ordinary].contig != "NO_COOR")
    ++ordinary;
  std::vector<std::size_t> cutOrder;
  if (ordinary > 0 && ordinary < items.size()) {
    for (std::size_t i = ordinary; i < items.size(); ++i)
      cutOrder.push_back(i);
    for (std::size_t i = 0; i < ordinary; ++i)
      cutOrder.push_back(i);
  } else {
    for (std::size_t i = 0; i < items.size(); ++i)
      cutOrder.push_back(i);
  }
  std::vector<std::string> texts(items.size());
  int number = 0;
  char line[512];
  for (std::size_t i : cutOrder) {
    const Item& it = items[i];
    const std::string& bases = basesOf(fasta, it.contig);
    std::uint64_t start = it.start;
    do {
      std::uint64_t end = std::min<std::uint64_t>(start + shardSize, it.end);
      if (start + shardSize >= it.end)
        end = it.end;
      std::snprintf(line, sizeof line, "S %d %s %u %u %d %u-%u %s:%zu\n", number++,
                    it.contig.c_str(), static_cast<unsigned>(start), static_cast<unsigned>(end),
                    it.workItem, it.regionStart, it.regionEnd, it.contig.c_str(), bases.size());
      texts[i] += line;
      for (std::uint64_t from = start; from < end; from += window) {
        std::uint64_t to = std::min<std::uint64_t>(from + window, end);
        int gc = 0;
        for (std::uint64_t p = from; p < to && p < bases.size(); ++p)
          gc += bases[p] == 'G' || bases[p] == 'C';
        std::snprintf(line, sizeof line, "W %u %u %d\n", static_cast<unsigned>(from),
                      static_cast<unsigned>(to), gc);
        texts[i] += line;
      }
      start += shardSize;
    } while (start < it.end);
  }
  std::string all;
  for (const std::string& t : texts)
    all += t;
  return all;
}

// Per contig, how many windows of `record` cover each base (sized by the
// contig's length in `fasta`). Also checks that each shard's windows tile it
// exactly, appending any fault to `faults`.
inline std::map<std::string, std::vector<int>> coverage(const std::string& record,
                                                        const Fasta& fasta, std::string& faults) {
  std::map<std::string, std::vector<int>> cover;
  for (const auto& [name, bases] : fasta)
    cover[name].assign(bases.size(), 0);
  std::istringstream in(record);
  std::string line, contig;
  std::uint64_t shardEnd = 0, next = 0;
  auto closeShard = [&] {
    if (!contig.empty() && next < shardEnd)
      faults += "windows stop at " + std::to_string(next) + " in a shard of " + contig + "\n";
  };
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "S") {
      closeShard();
      int number;
      std::uint64_t start;
      words >> number >> contig >> start >> shardEnd;
      next = start;
    } else if (kind == "W") {
      std::uint64_t from, to;
      words >> from >> to;
      if (from != next || to <= from || to > shardEnd)
        faults += "window " + std::to_string(from) + "-" + std::to_string(to) + " of " + contig +
                  " out of place\n";
      next = to;
      auto& c = cover[contig];
      for (std::uint64_t p = from; p < to && p < c.size(); ++p)
        ++c[p];
    }
  }
  closeShard();
  return cover;
}

}  // namespace traversal_expect
