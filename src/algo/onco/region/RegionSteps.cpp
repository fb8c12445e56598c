// RegionSteps.cpp: candidate variants, clip pairing, clip status marks and
// realignment rules of a tumor-normal region.
#include "algo/onco/region/RegionSteps.h"

#include <cmath>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "algo/activeregion/BreakendAlleles.h"
#include "algo/annotator/phaser/BuggyPhaser.h"
#include "algo/assembler/Haplotype.h"
#include "algo/pairhmm/ReadMarks.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace onco {

// Turns an assembled region's haplotypes into candidate variants and prepares the clip status
// words and likelihood rows that the site steps filter on. buildVariants appends the haplotype
// alleles whose reference flag regionPhaser looks up, so the phaser comes after it.
// markUsableReads sizes the status words and the nH-wide rows, so it has to run before
// markWellExplained, which reads scores from those rows and skips a row that begins with NaN.
bool readOfSample(const Read& read, std::int32_t sample) {
  return read.readGroup != nullptr && read.readGroup->sampleIndex == sample;
}

const Haplotype* referenceHaplotype(const std::vector<const Haplotype*>& haplotypes) {
  for (const Haplotype* h : haplotypes)
    if (h->isRef) return h;
  throw std::logic_error("a trimmed region without its reference haplotype");
}

void buildVariants(const Haplotype& ref, const std::vector<const Haplotype*>& haplotypes, activeregion::VarMap& varMap,
                   std::vector<Allele>& haplotypeAlleles, bool given) {
  for (const Haplotype* h : haplotypes) {
    // The index is the haplotype's place in haplotypeAlleles, not in the input list: with 3
    // alleles already there, the first haplotype gets 3. The push_back below keeps the two in
    // step.
    const std::int32_t index = static_cast<std::int32_t>(haplotypeAlleles.size());
    activeregion::addHaplotypeEvents(*h, index, ref, given, varMap, 3);
    Allele a;
    a.bases = h->bases;
    a.length = static_cast<std::int32_t>(h->len);
    a.extra = h->isRef ? 1 : 0;
    haplotypeAlleles.push_back(a);
  }
  // Covers the whole map, so indel entries it held before the call are rewritten too.
  // collectSiteAlleles reads a nonzero alt word as the sign to take the first base from REF.
  for (auto& [position, entries] : varMap)
    for (activeregion::VarEntry& v : entries)
      if (v.alt.extra == activeregion::kEntryIndel) v.alt.extra = kIndelAnchor;
}

std::unique_ptr<BuggyPhaser> regionPhaser(const std::vector<Allele>& haplotypes, std::vector<VCFRecord>* records) {
  // Stays -1 when no allele carries the flag, and the phaser is built with that value.
  std::int32_t refIndex = -1;
  for (std::size_t i = 0; i < haplotypes.size() && refIndex < 0; ++i)
    if (haplotypes[i].extra != 0) refIndex = static_cast<std::int32_t>(i);
  return std::make_unique<BuggyPhaser>(static_cast<std::int32_t>(haplotypes.size()), refIndex, records, 0,
                                       BuggyPhaser::kLinkMode);
}

void linkClipsByName(const std::vector<ReadClip>& clips, std::vector<std::int32_t>& mates) {
  mates.assign(clips.size(), -1);
  // Keys are views of the reads' own name buffers. Three clips of one name end as mates {2, 0, 0}:
  // clip 1 links with clip 0, then clip 2 takes over clip 0's link.
  std::unordered_map<std::string_view, std::int32_t> first;
  for (std::size_t j = 0; j < clips.size(); ++j) {
    const char* name = clips[j].read->name;
    if (name == nullptr) continue;
    auto [it, added] = first.emplace(std::string_view(name), static_cast<std::int32_t>(j));
    if (added) continue;
    mates[j] = it->second;
    mates[static_cast<std::size_t>(it->second)] = static_cast<std::int32_t>(j);
  }
}

void markUsableReads(const std::vector<ReadClip>& clips, std::size_t nH, const RegionRules& rules,
                     std::int32_t normalSample, std::int32_t minMapQual, std::vector<std::uint32_t>& status,
                     std::vector<double>& matrix) {
  status.resize(clips.size(), 0);
  matrix.resize(clips.size() * nH, 0.0);
  for (std::size_t j = 0; j < clips.size(); ++j) {
    const ReadClip& c = clips[j];
    bool usable = c.eoff - c.soff >= rules.minUsableBases;
    if (usable && rules.checkNonNormalReads) {
      const Read& r = *c.read;
      const bool normal = readOfSample(r, normalSample);
      // Only a paired read whose mapped mate lies on another contig: an
      // unpaired read has no mate contig to compare.
      if (!normal && (r.mapq < minMapQual || (r.status & Read::badMate))) usable = false;
    }
    if (!usable) {
      // Without haplotypes there is no row to mark.
      if (nH > 0) pairhmm::markUnusableRead(&matrix[j * nH]);
    } else {
      status[j] |= kClipPassBaseFilter;
    }
  }
}

void markWellExplained(const std::vector<ReadClip>& clips, std::size_t nH, const std::vector<double>& matrix,
                       double maxErrorPerRead, std::vector<std::uint32_t>& status) {
  if (nH == 0) return;
  for (std::size_t j = 0; j < clips.size(); ++j) {
    const double* row = &matrix[j * nH];
    if (std::isnan(row[0])) continue;
    // A 120-base clip allows ceil(2.4) = 3 errors, a threshold of -12; with maxErrorPerRead 2 it
    // is -8. One haplotype at or above it is enough.
    const double errors = std::min(std::ceil(0.02 * (clips[j].eoff - clips[j].soff)), maxErrorPerRead);
    const double threshold = -4 * errors;
    for (std::size_t k = 0; k < nH; ++k)
      if (row[k] >= threshold) {
        status[j] |= kClipWellExplained;
        break;
      }
  }
}

activeregion::RealignRules realignRules(const RegionRules& rules) {
  activeregion::RealignRules r;
  r.tieMargin = 1e-4;
  r.leftAlignSingleIndelOnly = !rules.leftAlignAlways;
  return r;
}

}  // namespace onco
