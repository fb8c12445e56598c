// TabixCounts.h: checks the .tbi of a run's bgzipped VCF against the index
// tabix makes for the same file.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "testutil/ShellCommand.h"

// Expects bcftools to find the per-contig record counts of `path` in its
// .tbi, as in the one `tabix -p vcf` makes for a copy, and their sum to be
// the number of records.
inline void expectTabixCounts(const std::string& path) {
  SCOPED_TRACE(path);
  const std::string peer = path + ".peer.vcf.gz";
  commandOutput("cp '" + path + "' '" + peer + "' && tabix -f -p vcf '" + peer + "'");
  CommandResult ours = runCommand("bcftools index -s '" + path + "' 2>&1");
  EXPECT_EQ(ours.status, 0) << ours.out;
  EXPECT_EQ(ours.out, commandOutput("bcftools index -s '" + peer + "'"));
  // A sharded run's partial output holds lines bcftools view refuses: count
  // the lines that are no header.
  EXPECT_EQ(runCommand("bcftools index -n '" + path + "'").out,
            commandOutput("bgzip -dc '" + path + "' | grep -vc '^#'"));
  commandOutput("rm -f '" + peer + "' '" + peer + ".tbi'");
}
