// Phaser.h: the interface of read-backed phasing: the sites of one active
// region are added one by one with the haplotypes that carry each allele, then
// phased per sample, which writes FORMAT PID and PGT into the region's
// buffered records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Allele;

// One phaser per active region, used by the engine thread that owns the
// region. Sites refer to the caller's record buffer by position, so the
// buffer may grow between calls but must keep its earlier records in place
// until the last phase call.
class Phaser {
 public:
  Phaser() = default;
  virtual ~Phaser();
  Phaser(const Phaser&) = delete;
  Phaser& operator=(const Phaser&) = delete;

  // Records one site. `alts` are the site's ALT alleles in order (empty
  // alleles are removed ones, "<NON_REF>" may be last); allelehaps[0] lists
  // the haplotypes with the REF allele and allelehaps[k + 1] those with ALT k
  // (a list may be missing at the end, for "<NON_REF>"). Haplotype indices
  // count from 0 in the region's haplotype list. The site's record must
  // already be the last one of the buffer. std::invalid_argument when a
  // haplotype index the phaser uses lies outside the region's list, or the
  // buffer is empty.
  virtual void add(const std::vector<Allele>& alts,
                   const std::vector<std::vector<std::int32_t>>& allelehaps) = 0;
  // Writes PID and PGT of `sample` into the phased records. Every call
  // computes the same groups, so a second sample gets the same values.
  virtual void phase(const std::string& sample) = 0;
};
