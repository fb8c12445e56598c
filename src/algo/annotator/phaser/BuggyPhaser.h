// BuggyPhaser.h: phasing by haplotype bitsets: sites whose ALT alleles split
// the region's non-reference haplotypes the same way lie on the same (or on
// complementary) haplotypes and share a phase group.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/annotator/phaser/Phaser.h"

class VCFRecord;

class BuggyPhaser : public Phaser {
 public:
  static constexpr std::int32_t kSetMode = 1;   // groups of sites with equal bitsets
  static constexpr std::int32_t kLinkMode = 2;  // the pairwise linking pass (the callers' mode)

  // `refHaplotypeIndex`: the first haplotype of the region's list flagged as
  // reference, -1 when none is. `records` is the engine's record buffer (not
  // owned). Any mode but 1 and 2 makes phase do nothing.
  BuggyPhaser(std::int32_t haplotypeCount, std::int32_t refHaplotypeIndex, std::vector<VCFRecord>* records,
              std::int32_t phasedSpan = 0, std::int32_t mode = kLinkMode);
  ~BuggyPhaser() override;

  // Records a site with exactly one real ALT (multi-allelic sites and
  // reference blocks are skipped).
  void add(const std::vector<Allele>& alts,
           const std::vector<std::vector<std::int32_t>>& allelehaps) override;
  void phase(const std::string& sample) override;

  // The lowest-numbered haplotype that is not the reference one.
  std::int32_t pivotHaplotype() const { return refHaplotypeIndex == 0 ? 1 : 0; }

  std::int32_t haplotypeCount;
  std::int32_t refHaplotypeIndex;
  std::vector<VCFRecord>* records;
  std::int32_t phasedSpan;  // mode 2: the summed genomic span of every group written
  std::int32_t mode;
  std::vector<bool> scratchSet;
  // Per site: the non-reference haplotypes whose allele differs from the
  // pivot's. Empty (all clear): every non-reference haplotype agrees.
  std::vector<std::vector<bool>> hapSets;
  // Per site: the 1-based position of its record, negated when the pivot
  // haplotype does not carry the site's ALT.
  std::vector<std::int32_t> siteRefs;

 private:
  void linkSites(const std::string& sample);
  void groupSets(const std::string& sample);
};
