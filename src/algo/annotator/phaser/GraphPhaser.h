// GraphPhaser.h: phasing from each haplotype's allele at every site: windows
// of at most two haplotype patterns, or windows where the sample's genotypes
// are a whole-number mix of the haplotypes (a small linear system).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/annotator/phaser/Phaser.h"

class VCFRecord;

// No caller picks this phaser yet; it keeps the Phaser interface so that one
// can. Passes 1 and 2 read the sample's GT of every record: a record without
// exactly one GT value, or with an allele the site does not have, is never
// part of a phased window.
class GraphPhaser : public Phaser {
 public:
  // `records` is the region's record buffer (not owned); `pass` picks phase0
  // (0), phase1 (1) or phase2 (any other value).
  GraphPhaser(std::int32_t haplotypeCount, std::vector<VCFRecord>* records, std::uint32_t pass);
  ~GraphPhaser() override;

  void add(const std::vector<Allele>& alts,
           const std::vector<std::vector<std::int32_t>>& allelehaps) override;
  void phase(const std::string& sample) override;

  // Windows grown while the haplotypes show at most two patterns.
  void phase0(const std::string& sample);
  // Windows grown while the genotypes decompose into whole haplotype rows.
  void phase1(const std::string& sample);
  // One decomposition over every site.
  void phase2(const std::string& sample);

  // Solves Σ_j x_j · paths[j] = gts for whole x_j >= 0 by least squares:
  // 1 when the rounded x solves it exactly, 0 when the paths are linearly
  // dependent (no unique mix), 2 otherwise. `x` gets one value per path.
  static int solve(const std::vector<std::vector<std::int32_t>>& paths, const std::vector<std::int32_t>& gts,
                   std::vector<std::int32_t>& x);

  std::vector<VCFRecord>* records;
  std::int32_t phasedSpan = 0;
  std::vector<std::int32_t> vars;              // per site: 1-based position of its record
  std::vector<std::int32_t> siteAltCounts;     // per site: ALTs given to add
  std::vector<std::int32_t> siteAlleleCounts;  // per site: REF plus the real ALTs
  // Per haplotype, its allele ordinal at every site: 0 REF, 1.. the real ALTs
  // in order, the site's ALT count + 1 when it has none there.
  std::vector<std::vector<std::int32_t>> hap_var_allele;
  std::uint32_t pass;

 private:
  struct Columns;
  bool buildColumns(const std::string& sample, Columns& c) const;
  void writeMix(const std::string& sample, const Columns& c, std::size_t s, std::size_t e,
                const std::vector<std::vector<std::int32_t>>& paths, const std::vector<std::int32_t>& x);
};
