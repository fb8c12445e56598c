// TNPhaser.cpp: the haplotype set and sign of each record the region phaser
// is given.
#include "algo/onco/somalyx/smallvariant/phaser/TNPhaser.h"

#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco::somalyx {

TNPhaser::~TNPhaser() = default;

BuggyTNPhaser::BuggyTNPhaser(const std::vector<Allele>* haplotypes, std::vector<VCFRecord>* records,
                             const std::vector<std::int32_t>* selected)
    : haplotypes_(haplotypes), records_(records), selected_(selected) {}

BuggyTNPhaser::~BuggyTNPhaser() = default;

bool BuggyTNPhaser::selected(std::size_t haplotype) const {
  return haplotype < selected_->size() && (*selected_)[haplotype] != 0;
}

void BuggyTNPhaser::add(const std::vector<Allele>& alts, const std::vector<std::vector<std::int32_t>>& alleleHaplotypes,
                        bool germline) {
  int present = 0;
  std::size_t first = alts.size();
  for (std::size_t k = 0; k < alts.size(); ++k)
    if (alts[k].length >= 1 && present++ == 0) first = k;
  if ((germline && present != 1) || first == alts.size()) return;

  const std::size_t h = haplotypes_->size();
  std::size_t anchor = 0;
  while (anchor < h && (anchor == static_cast<std::size_t>(referenceHaplotype_) || !selected(anchor))) ++anchor;

  scratch_.assign(h, false);
  if (first + 1 < alleleHaplotypes.size())
    for (std::int32_t hap : alleleHaplotypes[first + 1])
      if (hap >= 0 && static_cast<std::size_t>(hap) < h) scratch_[static_cast<std::size_t>(hap)] = true;
  // The anchor's side is the complement, so that two records on opposite
  // sides of one split get one set with opposite signs.
  const bool onAnchor = anchor < h && scratch_[anchor];
  if (onAnchor) scratch_.flip();
  for (std::size_t i = 0; i < h; ++i)
    if (!selected(i)) scratch_[i] = false;
  const auto id = static_cast<std::int32_t>(records_->size());
  sites_.haplotypeSets.push_back(scratch_);
  sites_.ids.push_back(onAnchor ? id : -id);
  sites_.germline.push_back(germline);
}

void BuggyTNPhaser::phase(const std::string& sample) { phasedSpan_ += phaseSiteGroups(sites_, *records_, sample); }

}  // namespace onco::somalyx
