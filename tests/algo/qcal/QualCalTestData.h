// QualCalTestData.h: the third-party files of the recalibration tests: the
// NA12878 chr17 reads on the 1 Mb chr17 reference, with known sites and the
// expected reports of the peer recalibrator beside them.
#pragma once
#include <string>

#include "testutil/SharedTestData.h"

namespace qcal_test {

inline std::string gatkResource(const std::string& name) {
  return sharedTestData("gatk/src/test/resources/" + name);
}
inline std::string bqsrResource(const std::string& name) {
  return gatkResource("org/broadinstitute/hellbender/tools/BQSR/" + name);
}
inline const std::string kChr17Reference = "human_g1k_v37.chr17_1Mb.fasta";
inline const std::string kChr17Bam = "NA12878.chr17_69k_70k.dictFix.bam";
inline const std::string kChr17Dbsnp = "dbsnp_132.b37.excluding_sites_after_129.chr17_69k_70k.vcf";
inline const std::string kChr17FakeSites = "bqsr.fakeSitesForTesting.b37.chr17.vcf";

}  // namespace qcal_test
