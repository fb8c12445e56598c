// RecalFuzzTest.cpp: a bounded, deterministic run of seeded damage over a
// recalibration VCF (the libFuzzer target in fuzz/ runs the same body without
// bounds): each damaged file is refused, or read with ApplyVarCal's check and
// then scores calls only with finite VQSLODs at their END.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "algo/varcal/VarCalFuzzBody.h"
#include "readdata/vcf/TextMutations.h"

namespace {

// A recalibration VCF as VarCal writes it, over two contigs.
std::string recalText() {
  std::string text =
      "##fileformat=VCFv4.2\n"
      "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
      "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"neg\">\n"
      "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"pos\">\n"
      "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"Log odds ratio of being a true variant\">\n"
      "##INFO=<ID=culprit,Number=1,Type=String,Description=\"The annotation which was the worst performing\">\n"
      "##contig=<ID=chr1,length=240000,assembly=hg19>\n##contig=<ID=chr2,length=160000,assembly=hg19>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  std::mt19937 rng(5);
  for (const char* contig : {"chr1", "chr2"})
    for (int pos = 200; pos < 30000; pos += 150 + static_cast<int>(rng() % 300)) {
      char line[200];
      const int end = pos + static_cast<int>(rng() % 4 == 0 ? rng() % 5 : 0);
      std::snprintf(line, sizeof line, "%s\t%d\t.\tN\t<VQSR>\t.\t.\tEND=%d%s;VQSLOD=%.4f;culprit=%s\n", contig, pos,
                    end, rng() % 5 == 0 ? ";POSITIVE_TRAIN_SITE" : "", (static_cast<int>(rng() % 2000) - 1000) / 97.0,
                    rng() % 2 ? "QD" : "FS");
      text += line;
    }
  return text;
}

}  // namespace

TEST(RecalFuzzTest, DamagedRecalibrationFilesAreRefusedOrScoreOnlyWithNumbers) {
  const std::string seed = recalText();
  ASSERT_GT(varcalfuzz::exerciseRecalFile(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()), 100);
  std::mt19937 rng(1364);
  int read = 0, refused = 0;
  const int kRounds = 500;
  for (int round = 0; round < kRounds; ++round) {
    const std::string m = texttest::mutate(seed, rng, 9);
    (varcalfuzz::exerciseRecalFile(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()) >= 0 ? read : refused) +=
        1;
  }
  EXPECT_GT(read, kRounds / 20);
  EXPECT_GT(refused, kRounds / 4);
}
