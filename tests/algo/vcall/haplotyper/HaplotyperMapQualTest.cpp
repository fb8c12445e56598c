// HaplotyperMapQualTest.cpp: min_map_qual is the lowest mapping quality a
// read may have and still count, in the VCF and the gVCF mode, on a planted
// SNP of the Genotyper's fixture.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_GENOTYPER_FIXTURE;

// One line of `bcftools query -f '%POS\t%REF\t%ALT\t[%GT]\t[%DP]\n'`.
struct Line {
  std::string pos, ref, alt, gt, dp;
};

std::vector<Line> queryLines(const std::string& text) {
  std::vector<Line> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    Line l;
    std::istringstream cols(line);
    std::getline(cols, l.pos, '\t');
    std::getline(cols, l.ref, '\t');
    std::getline(cols, l.alt, '\t');
    std::getline(cols, l.gt, '\t');
    std::getline(cols, l.dp, '\t');
    out.push_back(l);
  }
  return out;
}

}  // namespace

// Every read over the het SNP g1:1146 G>T has mapping quality 60 (the
// fixture's reads have 60, or 0 for a few): a bound of 60 keeps them all, and
// the SNP is called, with depth in every reference block around it; a bound
// of 61 drops them all, and nothing is called.
TEST(HaplotyperMapQualTest, ReadsAtTheBoundCount) {
  TempDir dir("haplotyper_mapq");
  for (const bool gvcf : {false, true}) {
    for (const char* bound : {"60", "61"}) {
      const bool kept = std::string(bound) == "60";
      SCOPED_TRACE(std::string(gvcf ? "gvcf" : "vcf") + " min_map_qual " + bound);
      const std::string out = dir.file(std::string(gvcf ? "g" : "v") + bound + ".vcf.gz");
      std::vector<std::string> args{"-r", kFixture + "/ref.fa", "-i", kFixture + "/S1.bam", "--interval",
                                    "g1:1100-1200", "--algo", "Haplotyper", "--min_map_qual", bound};
      if (gvcf) args.insert(args.end(), {"--emit_mode", "gvcf"});
      args.push_back(out);
      ToolResult r = runTool(KESTROVA_BINARY, args);
      ASSERT_EQ(r.status, 0) << r.err;

      std::vector<std::string> variants;
      int blocks = 0, blocksWithoutDepth = 0;
      for (const Line& l :
           queryLines(commandOutput("bcftools query -f '%POS\\t%REF\\t%ALT\\t[%GT]\\t[%DP]\\n' " + out))) {
        if (l.alt == "<NON_REF>") {
          ++blocks;
          if (l.dp == "0" || l.dp == ".") ++blocksWithoutDepth;
        } else {
          variants.push_back(l.pos + ":" + l.ref + ":" + l.alt + " " + l.gt);
        }
      }
      const std::string snp = gvcf ? "1146:G:T,<NON_REF> 0/1" : "1146:G:T 0/1";
      EXPECT_EQ(variants, kept ? std::vector<std::string>{snp} : std::vector<std::string>{});
      if (gvcf) {
        EXPECT_GT(blocks, 0);
        EXPECT_EQ(blocksWithoutDepth, kept ? 0 : blocks);
      }
    }
  }
}
