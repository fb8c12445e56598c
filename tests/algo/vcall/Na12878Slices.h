// Na12878Slices.h: the real NA12878 slices of the shared test data that the
// read callers are checked against: freebayes' chr22 set (14 GIAB SNVs on its
// 12 kb reference) and the GIAB chr20 slice at 10 Mb of nucleus.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "algo/vcall/CallRecords.h"
#include "testutil/FileText.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"

namespace na12878 {

// Driver words for the chr22 set: its reference and its reads.
inline std::vector<std::string> chr22Inputs() {
  const std::string tiny = sharedTestData("freebayes/test/tiny/");
  return {"-r", tiny + "q.fa", "-i", tiny + "NA12878.chr22.tiny.bam"};
}

// The chr22 truth sites whose genotype the calls in `vcf` miss, with the
// truth's genotype.
inline std::map<std::string, std::string> chr22Misses(const std::string& vcf) {
  std::map<std::string, std::string> called = genotypesBySite(parseCallRecords(readFile(vcf)), "q"), missed;
  std::vector<CallRecord> truth =
      parseCallRecords(readFile(sharedTestData("freebayes/test/tiny/NA12878.chr22.tiny.giab.vcf")));
  EXPECT_EQ(truth.size(), 14u);
  for (const CallRecord& t : truth)
    if (called[t.site()] != t.gt()) missed[t.site()] = t.gt();
  return missed;
}

// The reads of the chr20 slice cover this span.
inline const std::string kChr20Span = "chr20:9999912-10001897";

// Writes the chr20 slice's reference and reads plain: the reference is
// bgzipped, and the BAM header lacks @HD and names contigs the slice has not.
inline void writeChr20Slice(const std::string& fa, const std::string& bam) {
  const std::string nucleus = sharedTestData("nucleus/nucleus/testdata/");
  commandOutput("bgzip -dc " + nucleus + "ucsc.hg19.chr20.unittest.fasta.gz > " + fa + " && samtools faidx " + fa);
  commandOutput("(printf '@HD\\tVN:1.6\\tSO:coordinate\\n'; samtools view -h " + nucleus +
                "NA12878_small.bam 2>/dev/null | awk '!/^@SQ/ || /SN:chr20\\t/') | samtools view -b -o " + bam +
                " - 2>/dev/null && samtools index " + bam);
}

// The GIAB truth over the chr20 span: 13 SNVs and a 5-base insertion.
inline std::vector<CallRecord> chr20Truth() {
  return parseCallRecords(commandOutput("bcftools view -H -r " + kChr20Span + " " +
                                        sharedTestData("nucleus/nucleus/testdata/") +
                                        "test_nist.b37_chr20_100kbp_at_10mb.vcf.gz"));
}

}  // namespace na12878
