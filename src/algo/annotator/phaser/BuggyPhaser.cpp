// BuggyPhaser.cpp: haplotype bitsets of the region's sites, the linking pass
// and the grouping by equal bitsets.
#include "algo/annotator/phaser/BuggyPhaser.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "algo/annotator/phaser/PhaseText.h"
#include "readdata/vcf/VCFRecord.h"

BuggyPhaser::BuggyPhaser(std::int32_t haplotypeCount, std::int32_t refHaplotypeIndex,
                         std::vector<VCFRecord>* records, std::int32_t phasedSpan, std::int32_t mode)
    : haplotypeCount(std::max<std::int32_t>(haplotypeCount, 0)),
      refHaplotypeIndex(refHaplotypeIndex),
      records(records),
      phasedSpan(phasedSpan),
      mode(mode),
      scratchSet(static_cast<std::size_t>(this->haplotypeCount), false) {}

BuggyPhaser::~BuggyPhaser() = default;

void BuggyPhaser::add(const std::vector<Allele>& alts,
                      const std::vector<std::vector<std::int32_t>>& allelehaps) {
  std::size_t informative = 0, k = 0;
  for (std::size_t i = 0; i < alts.size(); ++i) {
    if (phasing::isInformativeAllele(alts[i])) ++informative, k = i;
  }
  if (informative != 1) return;
  if (records == nullptr || records->empty())
    throw std::invalid_argument("BuggyPhaser::add: the site's record is not in the buffer");
  static const std::vector<std::int32_t> kNone;
  const std::vector<std::int32_t>& carriers = k + 1 < allelehaps.size() ? allelehaps[k + 1] : kNone;
  for (std::int32_t h : carriers) {
    if (h < 0 || h >= haplotypeCount)
      throw std::invalid_argument("BuggyPhaser::add: haplotype " + std::to_string(h) +
                                  " is not one of the region's " + std::to_string(haplotypeCount));
  }
  const bool pivotCarries = std::find(carriers.begin(), carriers.end(), pivotHaplotype()) != carriers.end();
  scratchSet.assign(static_cast<std::size_t>(haplotypeCount), pivotCarries);
  for (std::int32_t h : carriers) scratchSet[static_cast<std::size_t>(h)] = !pivotCarries;
  if (refHaplotypeIndex >= 0 && refHaplotypeIndex < haplotypeCount)
    scratchSet[static_cast<std::size_t>(refHaplotypeIndex)] = false;
  hapSets.push_back(scratchSet);
  const auto ref = static_cast<std::int32_t>(records->size());
  siteRefs.push_back(pivotCarries ? ref : -ref);
}

void BuggyPhaser::phase(const std::string& sample) {
  if (mode == kLinkMode) linkSites(sample);
  else if (mode == kSetMode) groupSets(sample);
}

// Each pair of sites i < j is linked in the same phase when either bitset is
// empty, and in the same or the opposite phase (by the signs) when the
// bitsets are equal. A linked site joins the group of the earlier one; groups
// are never merged, and a link that would move an earlier site into a group
// abandons the whole call.
//
// An empty-bitset site (one all non-reference haplotypes agree on) tells
// nothing about how the others split, so it may open a group or join one, but
// it never brings a differently-split site into a group: such a site joins
// only through its own equal-bitset links, which give its true relative
// phase; met again through another empty site of that group, it is a
// conflict like any other. (Let in through the empty site, a site on the
// other haplotype came in "0|1" beside its opposite.)
void BuggyPhaser::linkSites(const std::string& sample) {
  const std::size_t n = hapSets.size();
  std::vector<std::int32_t> group(n, 0);
  std::int32_t groupCount = 0;
  std::vector<bool> split(1, false);  // per group (from 1): holds a non-empty bitset
  scratchSet.assign(static_cast<std::size_t>(haplotypeCount), false);
  for (std::size_t i = 0; i < n; ++i) {
    const bool emptyI = hapSets[i] == scratchSet;
    for (std::size_t j = i + 1; j < n; ++j) {
      const bool emptyJ = hapSets[j] == scratchSet;
      bool same;
      if (emptyI || emptyJ) same = true;
      else if (hapSets[i] == hapSets[j]) same = (siteRefs[i] > 0) == (siteRefs[j] > 0);
      else continue;
      if (group[i] == 0 && group[j] != 0) return;
      if (group[i] == 0) {
        ++groupCount;
        group[i] = groupCount;
        group[j] = same ? groupCount : -groupCount;
        split.push_back(!emptyI || !emptyJ);
      } else if (group[j] == 0) {
        const std::size_t g = static_cast<std::size_t>(std::abs(group[i]));
        if (emptyI && !emptyJ && split[g]) continue;
        group[j] = same ? group[i] : -group[i];
        if (!emptyJ) split[g] = true;
      }
    }
  }
  for (std::int32_t g = 1; g <= groupCount; ++g) {
    std::string pid;
    std::int32_t first = 0, last = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (std::abs(group[k]) != g) continue;
      VCFRecord& record = phasing::recordAt(*records, std::abs(siteRefs[k]));
      if (pid.empty()) {
        pid = phasing::siteId(record);
        first = record.pos;
      }
      last = record.pos;
      phasing::writePhase(record, sample, pid, group[k] > 0 ? "0|1" : "1|0");
    }
    phasedSpan += last - first;
  }
}

void BuggyPhaser::groupSets(const std::string& sample) {
  // std::vector<bool> orders lexicographically from bit 0, clear before set.
  std::map<std::vector<bool>, std::vector<std::int32_t>> bySet;
  for (std::size_t k = 0; k < hapSets.size(); ++k) bySet[hapSets[k]].push_back(siteRefs[k]);
  const std::vector<bool> none(static_cast<std::size_t>(haplotypeCount), false);
  const auto emptyIt = bySet.find(none);
  const bool haveEmpty = emptyIt != bySet.end();
  if (haveEmpty && bySet.size() > 2) return;
  for (const auto& [set, refs] : bySet) {
    if (set == none || (refs.size() < 2 && !haveEmpty)) continue;
    std::int32_t anchor = std::abs(refs.front());
    if (haveEmpty) anchor = std::min(anchor, std::abs(emptyIt->second.front()));
    const std::string pid = phasing::siteId(phasing::recordAt(*records, anchor));
    for (std::int32_t r : refs) {
      phasing::writePhase(phasing::recordAt(*records, std::abs(r)), sample, pid,
                          (r > 0) == (refs.front() > 0) ? "0|1" : "1|0");
    }
    if (haveEmpty) {
      for (std::int32_t r : emptyIt->second)
        phasing::writePhase(phasing::recordAt(*records, std::abs(r)), sample, pid, "1|1");
    }
  }
}
