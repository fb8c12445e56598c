// AltAllelePruning.h: keeps the alternate alleles of a joint-genotyping site
// that the samples' PL values support best, when the site has more than the
// genotype model can afford, and renumbers the inputs' alleles to match.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFCache.h"

// One input's record at the site. `alts` are the record's ALT alleles in
// column order; the `extra` field of each holds its site index: 0 for
// "<NON_REF>", -1 for an allele that stands for no site allele (a spanning
// deletion or "*", possibly with length > 0), k >= 1 for site allele k.
// `sampleMap` gives each sample column its merged sample index (negative:
// the column is not used). A null `record` means the input has no record.
struct PruneInput {
  const VCFCache::Event* record = nullptr;
  std::vector<Allele>* alts = nullptr;
  const std::vector<std::int32_t>* sampleMap = nullptr;
};

// Adds one input's support to `scores` (n + 1 entries for the site's n
// alternate alleles, entry 0 unused; more negative is better supported):
// per used sample, the PL of its best non-reference genotype minus the
// homozygous-REF PL, to each site allele that genotype holds, when that
// genotype is strictly below homozygous REF. "<NON_REF>" stands for the
// lowest site allele the record lacks; a spanning allele stands for "*"
// (site allele n). `scratch` is reused between calls. Throws
// std::runtime_error, naming the record, when a sample's PL count is not the
// genotype count of the record's alleles.
void sumLikelihoods(const VCFCache::Event& record, const std::vector<Allele>& alts,
                    const std::vector<std::int32_t>& sampleMap, std::vector<std::int32_t>& scores,
                    std::vector<std::int32_t>& scratch);

// When `siteAlleles` holds more than `maxAltAlleles` (> 0) alleles, keeps the
// `maxAltAlleles` best supported (earlier alleles win ties), in their order,
// renumbers the `extra` site index of every input allele, gives dropped
// alleles (and spanning alleles when "*", the last site allele, is dropped)
// length 0, and returns true. Afterwards `scores[k]` is the new number of old
// site allele k, or -1 when it was dropped. Otherwise changes nothing and
// returns false. The star allele, when present, must be the last site allele.
bool pruneAltAlleles(std::int32_t maxAltAlleles, std::vector<Allele>& siteAlleles,
                     const std::vector<PruneInput>& inputs, std::vector<std::int32_t>& scores,
                     std::vector<std::int32_t>& scratch);
