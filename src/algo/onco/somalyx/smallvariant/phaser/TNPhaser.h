// TNPhaser.h: the region phaser of Somalyx's detector: per emitted record,
// the region's haplotypes that carry its ALT, as a set canonical across the
// two sides of a haplotype split, for the phase groups (PhaseGroups.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/onco/somalyx/smallvariant/phaser/PhaseGroups.h"

struct Allele;
class VCFRecord;

namespace onco::somalyx {

class TNPhaser {
 public:
  virtual ~TNPhaser();
  // One emitted record, after it was appended to the region's records:
  // `alts` its candidate ALTs (length 0: removed for writing);
  // `alleleHaplotypes[0]` the haplotypes carrying REF, [k + 1] those carrying
  // ALT k; `germline` when the record is filtered as germline risk.
  virtual void add(const std::vector<Allele>& alts, const std::vector<std::vector<std::int32_t>>& alleleHaplotypes,
                   bool germline) = 0;
  // Writes PID and PGT of `sample` on the phased records.
  virtual void phase(const std::string& sample) = 0;
};

// One per active region, used by the thread that finalizes it. The three
// lists are the region's and must outlive the phaser: `haplotypes` the
// assembled haplotypes (H of them, index 0 the reference), `records` the
// records emitted so far, `selected` one flag per haplotype (non-zero:
// supported by the reads; a missing entry counts as 0).
class BuggyTNPhaser final : public TNPhaser {
 public:
  BuggyTNPhaser(const std::vector<Allele>* haplotypes, std::vector<VCFRecord>* records,
                const std::vector<std::int32_t>* selected);
  ~BuggyTNPhaser() override;
  BuggyTNPhaser(const BuggyTNPhaser&) = delete;
  BuggyTNPhaser& operator=(const BuggyTNPhaser&) = delete;

  // Skips a germline-risk record without exactly one ALT and a record
  // without an ALT. The set is the selected carriers of the first ALT, or,
  // when the anchor (the first selected haplotype besides the reference)
  // carries it, the selected haplotypes that do not, with a + sign.
  // Haplotype indexes outside the list are ignored.
  void add(const std::vector<Allele>& alts, const std::vector<std::vector<std::int32_t>>& alleleHaplotypes,
           bool germline) override;
  // May be called once per sample; each call adds its groups' spans.
  void phase(const std::string& sample) override;

  std::int32_t phasedSpan() const { return phasedSpan_; }
  const PhaseSites& sites() const { return sites_; }

 private:
  bool selected(std::size_t haplotype) const;

  const std::vector<Allele>* haplotypes_;
  std::vector<VCFRecord>* records_;
  const std::vector<std::int32_t>* selected_;
  std::int32_t phasedSpan_ = 0;
  std::int32_t referenceHaplotype_ = 0;  // never the anchor
  std::vector<bool> scratch_;
  PhaseSites sites_;
};

}  // namespace onco::somalyx
