// PhaseGroups.cpp: grouping the region's sites by haplotype set and writing
// the phase fields of each group.
#include "algo/onco/somalyx/smallvariant/phaser/PhaseGroups.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "readdata/vcf/VCFRecord.h"

namespace onco::somalyx {
namespace {

// Ordered as whole bit sequences: false before true, a prefix first.
using HaplotypeSet = std::vector<bool>;
using GroupMap = std::map<HaplotypeSet, std::vector<std::int32_t>>;

bool bit(const HaplotypeSet& s, std::size_t i) { return i < s.size() && s[i]; }

bool isSubset(const HaplotypeSet& a, const HaplotypeSet& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] && !bit(b, i)) return false;
  return true;
}

struct Candidate {
  const HaplotypeSet* germline;
  const HaplotypeSet* other;
  int d;  // haplotypes in exactly one of the two sets
};

}  // namespace

std::int32_t phaseSiteGroups(const PhaseSites& sites, std::vector<VCFRecord>& records, const std::string& sample) {
  GroupMap germline, others;
  for (std::size_t i = 0; i < sites.ids.size(); ++i) {
    const HaplotypeSet& set = sites.haplotypeSets[i];
    if (std::find(set.begin(), set.end(), true) == set.end()) continue;
    (sites.germline[i] ? germline : others)[set].push_back(sites.ids[i]);
  }

  std::vector<Candidate> pairs;
  for (const auto& [o, oIds] : others)
    for (const auto& [g, gIds] : germline) {
      if (!isSubset(g, o) && !isSubset(o, g)) continue;
      int d = 0;
      for (std::size_t i = 0; i < o.size(); ++i) d += o[i] != bit(g, i);
      pairs.push_back({&g, &o, d});
    }
  std::stable_sort(pairs.begin(), pairs.end(), [](const Candidate& a, const Candidate& b) { return a.d < b.d; });

  // Each germline group takes the ids of its closest nested group once; an
  // other group may join several germline groups.
  GroupMap result = germline;
  std::set<HaplotypeSet> extended, used;
  for (const Candidate& c : pairs) {
    if (!extended.insert(*c.germline).second) continue;
    const std::vector<std::int32_t>& ids = others.at(*c.other);
    std::vector<std::int32_t>& into = result[*c.germline];
    into.insert(into.end(), ids.begin(), ids.end());
    used.insert(*c.other);
  }
  for (const auto& [o, ids] : others)
    if (!used.count(o)) result.try_emplace(o, ids);

  // PID and PGT are Number=1: a record held by two groups is phased by the
  // first only, and the later group is what is left of it.
  std::vector<bool> phased(records.size(), false);
  std::int32_t span = 0;
  std::vector<std::int32_t> group;
  for (const auto& [set, ids] : result) {
    group.clear();
    for (std::int32_t id : ids) {
      const std::size_t r = static_cast<std::size_t>(std::abs(id)) - 1;
      assert(r < records.size());
      if (!phased[r]) group.push_back(id);
    }
    if (group.size() < 2) continue;
    const VCFRecord& first = records[static_cast<std::size_t>(std::abs(group.front())) - 1];
    char number[16];
    std::snprintf(number, sizeof number, "%u_", static_cast<unsigned>(first.pos + 1));
    const std::string phaseSet = number + first.ref.str() + "_" + (first.alts.empty() ? "" : first.alts[0].str());
    for (std::int32_t id : group) {
      const std::size_t r = static_cast<std::size_t>(std::abs(id)) - 1;
      phased[r] = true;
      records[r].addFormat(sample, "PID", "%s", phaseSet.c_str());
      records[r].addFormat(sample, "PGT", "%s", (id > 0) == (group.front() > 0) ? "0|1" : "1|0");
    }
    span += records[static_cast<std::size_t>(std::abs(group.back())) - 1].pos - first.pos;
  }
  return span;
}

}  // namespace onco::somalyx
