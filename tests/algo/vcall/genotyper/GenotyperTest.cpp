// GenotyperTest.cpp: the Genotyper's options and their error texts, sample
// selection, help, and the rows of the base-likelihood table. Whole runs are
// in GenotyperRunTest.cpp.
#include "algo/vcall/genotyper/Genotyper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "algo/vcall/CallerRunSetup.h"
#include "algo/vcall/genotyper/BaseLikelihoodTable.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/Argv.h"

namespace {

// Checks the caller at two levels: its base-likelihood table alone, and the caller as built from
// option words. The table tests compare rows with worked log10 values, and a table filled by
// racing threads with one filled beforehand by a single thread. The option tests go through
// RunSetup, where create returns a configured algo whose parsed fields are read back, and error
// returns the message for words that must be refused. No test here runs a calling pass. The help
// test goes around RunSetup and creates the algo from the registry in help mode.
struct RunSetup : CallerRunSetup {
  RunSetup(bool withReference, bool withReads) : CallerRunSetup("Genotyper", withReference, withReads) {}

  // The cast is unchecked and relies on the algo having been created under the name given to the
  // constructor. The reference is good only while the unique_ptr holds the object, so callers keep
  // that pointer in a local.
  Genotyper& genotyper(std::unique_ptr<Algo>& algo) { return *static_cast<Genotyper*>(algo.get()); }
};

}  // namespace

TEST(BaseLikelihoodTableTest, RowsOfOneBaseAndOfMatePairs) {
  EXPECT_EQ(kBaseCode['A'], 0);
  EXPECT_EQ(kBaseCode['T'], 3);
  // Lower-case letters count as unknown too: 'a' gives 4, not the 0 of 'A'.
  for (unsigned char c : {'a', 'N', 'n', 'R', '*', '\0'}) EXPECT_EQ(kBaseCode[c], 4) << c;

  BaseLikelihoodTable haploid;
  haploid.build(1, 17);
  EXPECT_EQ(haploid.rowLength(), 4);
  // Quality 20 is an error of 0.01: log10(0.99) = -0.004365 for the base read, and log10(0.01 / 3)
  // = -2.477121 for each of the other three.
  const double want1[] = {-0.004365, -2.477121, -2.477121, -2.477121};
  for (int g = 0; g < 4; ++g) EXPECT_NEAR(haploid.single(20, 0)[g], want1[g], 5e-7) << g;

  BaseLikelihoodTable diploid;
  diploid.build(2, 17);
  EXPECT_EQ(diploid.rowLength(), 10);
  EXPECT_EQ(diploid.minBaseQual(), 17);
  // Genotypes run AA, AC, CC, AG, CG, GG, AT, CT, GT, TT, so those with one A sit at 1, 3 and 6.
  // Their value is the mean of match and mismatch: (0.98990 + 0.00337) / 2 = 0.49663, log10
  // -0.303964. The error here totals about 0.0101 rather than 0.01, which is why AA is slightly
  // below the haploid value.
  const double want2[] = {-0.004408, -0.303964, -2.472857, -0.303964, -2.472857,
                          -2.472857, -0.303964, -2.472857, -2.472857, -2.472857};
  for (int g = 0; g < 10; ++g) EXPECT_NEAR(diploid.single(20, 0)[g], want2[g], 5e-7) << g;
  for (int b1 = 0; b1 < 4; ++b1)
    for (int b2 = 0; b2 < 4; ++b2) {
      // A mate of quality 0 is left out: its partner's single row remains.
      for (int g = 0; g < 10; ++g) {
        // With both mates left out the row is log10(1) = 0 throughout, so adding it favours no
        // genotype.
        EXPECT_EQ(diploid.pair(0, b1, 0, b2)[g], 0.0);
        EXPECT_NEAR(diploid.pair(30, b1, 0, b2)[g], diploid.single(30, b1)[g], 1e-12);
        EXPECT_NEAR(diploid.pair(0, b1, 25, b2)[g], diploid.single(25, b2)[g], 1e-12);
      }
    }
  // Two agreeing mates are one molecule: surer than one read, but their
  // shared pre-sequencing error keeps them from counting as two reads.
  const double* both = diploid.pair(30, 2, 30, 2);
  const double* one = diploid.single(30, 2);
  const double oneRead = one[5] - one[0], twoMates = both[5] - both[0];  // GG over AA
  // Quality 30 alone would give log10(0.999 / 0.000333), about 3.48; the bound of 3 leaves room
  // for the additional error.
  EXPECT_GT(oneRead, 3);
  EXPECT_GT(twoMates, oneRead);
  // Two independent reads would give exactly twice oneRead. The pair must fall short of that by
  // more than 2 log10 units, a factor of 100.
  EXPECT_LT(twoMates, 2 * oneRead - 2);

  for (int ploidy : {3, 4}) {
    BaseLikelihoodTable t;
    t.build(ploidy, 17);
    // Four bases give 20 genotypes at ploidy 3 and 35 at ploidy 4; the latter row is one entry
    // longer than its genotypes.
    EXPECT_EQ(t.rowLength(), ploidy == 3 ? 20 : 36);
    if (ploidy == 4) {
      EXPECT_EQ(t.single(30, 1)[35], 0.0);  // 35 genotypes and a padding entry
    }
  }
}

TEST(BaseLikelihoodTableTest, PairRowsFilledByRacingThreadsMatchOneThread) {
  BaseLikelihoodTable alone, shared;
  alone.build(2, 17);
  shared.build(2, 17);
  // Only bases 0, 0 are requested here, while the threads below read all 16 base combinations of
  // every quality pair from this table.
  for (int q1 = 0; q1 < 256; ++q1)
    for (int q2 = 0; q2 < 256; ++q2) alone.pair(q1, 0, q2, 0);
  // Eight threads ask for every row of the other table at once, each starting
  // at another quality, so that many blocks are first asked for by several.
  std::atomic<int> differing{0}, unshared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 256; ++i)
        for (int q2 = 0; q2 < 256; ++q2)
          for (int b1 = 0; b1 < 4; ++b1)
            for (int b2 = 0; b2 < 4; ++b2) {
              // Thread 1 starts at 37, thread 2 at 74, and thread 7 wraps to 259 % 256 = 3, close
              // to thread 0. The wrap still takes each thread through all 256 qualities.
              const int q1 = (i + 37 * t) % 256;
              const double* row = shared.pair(q1, b1, q2, b2);
              // Compares addresses, not values: swapping the mates, each quality with its base,
              // must lead to the same storage.
              unshared += row != shared.pair(q2, b2, q1, b1);  // the mate orders share one row
              const double* want = alone.pair(q1, b1, q2, b2);
              // Exact comparison is intended, since both tables were built with the same
              // arguments. Mismatches are counted because about 84 million values are compared.
              for (int g = 0; g < 10; ++g) differing += row[g] != want[g];
            }
    });
  // The threads hold references to the tables and counters, so they must end before the counters
  // are read and the locals go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(unshared, 0);
  EXPECT_EQ(differing, 0);
}

TEST(GenotyperTest, OptionErrorTexts) {
  RunSetup run(true, true);
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const std::string vcf = "out.vcf";
  // Qualities are refused just outside 0 to 255. Ploidy 4294967298 is 2^32 + 2, which would pass
  // as 2 if cut to 32 bits before the check, and the message must show the number as given.
  const Case cases[] = {
      {{}, "Genotyper: missing output file"},
      {{"a.vcf", "b.vcf"}, "Genotyper: extra argument after output"},
      {{"--no_such", vcf}, "Genotyper: unknown option"},
      {{"--var_type", "mnp", vcf}, "Genotyper: unknown variant type mnp"},
      {{"--emit_mode", "gvcf", vcf}, "Genotyper: unknown emit mode gvcf"},
      {{"--genotype_model", "exact", vcf}, "Genotyper: unknown genotype model exact"},
      {{"--min_base_qual", "256", vcf}, "Genotyper: invalid min_base_qual 256"},
      {{"--min_base_qual", "-1", vcf}, "Genotyper: invalid min_base_qual -1"},
      {{"--min_base_qual", "x", vcf}, "Error: Genotyper: Invalid min_base_qual value x"},
      {{"--ploidy", "0", vcf}, "Genotyper: invalid ploidy 0"},
      {{"--ploidy", "4294967298", vcf}, "Genotyper: invalid ploidy 4294967298"},
      {{"--merge", vcf, "part.vcf"}, "Genotyper: --merge must not have input reference or bam files"},
      {{"--annotation", "NOSUCH", vcf}, "Error: Genotyper: unknown annotations"},
  };
  // Keeps what the refused runs print out of the test log; only the returned error text is
  // compared.
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_EQ(run.error(c.words), c.error) << testing::PrintToString(c.words);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(run.error({"--read_flag_mask", "drop=nonsense", vcf}), "");
  // A table no memory could hold is refused while the options are read.
  EXPECT_EQ(run.error({"--ploidy", "65", vcf}), "Genotyper: invalid ploidy 65");

  expectSharedCallerErrors("Genotyper");
}

TEST(GenotyperTest, OptionValues) {
  RunSetup run(true, true);
  // Ploidy 1 where the diploid defaults are not the point: its table is small.
  std::unique_ptr<Algo> a = run.create({"out.vcf"});
  const Genotyper& d = run.genotyper(a);
  EXPECT_EQ(d.param().varTypes, 1);
  EXPECT_EQ(d.param().minBaseQual, 17);
  EXPECT_EQ(d.param().ploidy, 2);
  // The low bits are the SAM flags 0x4 unmapped, 0x100 secondary, 0x200 QC fail and 0x400
  // duplicate.
  EXPECT_EQ(d.param().readFlagMask, 0x50704u);
  EXPECT_EQ(d.emitMode, 0);
  EXPECT_EQ(d.callConf, 30);
  EXPECT_EQ(d.emitConf, 30);
  EXPECT_EQ(d.genotypeModel, 0);
  EXPECT_EQ(d.outputPath, "out.vcf");
  EXPECT_EQ(d.samples, (std::vector<std::string>{"S1", "S2"}));

  struct Case {
    std::vector<std::string> words;
    int varTypes, minBaseQual, emitMode, model;
    double callConf;
  };
  // Variant types are bits: snp 1, indel 2, both 3. Values are matched without regard to case, and
  // a repeated --var_type replaces the earlier one, so snp then indel gives 2, not 3.
  const Case cases[] = {
      {{"--var_type", "INDEL"}, 2, 17, 0, 0, 30},
      {{"--var_type", "all", "--min_base_qual", "0"}, 3, 0, 0, 0, 30},
      {{"--var_type", "Both", "--emit_mode", "ALL", "--genotype_model", "Multinomial"}, 3, 17, 2, 1, 30},
      {{"--emit_mode", "confident", "--call_conf", "12.5", "--var_type", "snp", "--var_type", "indel"},
       2, 17, 1, 0, 12.5},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"--ploidy", "1", "out.vcf"});
    std::unique_ptr<Algo> algo = run.create(words);
    const Genotyper& g = run.genotyper(algo);
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(g.param().varTypes, c.varTypes);
    EXPECT_EQ(g.param().minBaseQual, c.minBaseQual);
    EXPECT_EQ(g.param().ploidy, 1);
    EXPECT_EQ(g.emitMode, c.emitMode);
    EXPECT_EQ(g.genotypeModel, c.model);
    EXPECT_EQ(g.callConf, c.callConf);
  }

  // read_flag_mask: duplicates may be passed, unmapped and QC-fail reads never.
  std::unique_ptr<Algo> m = run.create({"--read_flag_mask", "pass=0x400", "--read_flag_mask",
                                        "pass=0x204", "--ploidy", "1", "out.vcf"});
  // Only 0x400 is cleared from the default 0x50704; the request to pass 0x204 leaves those two
  // bits set.
  EXPECT_EQ(run.genotyper(m).param().readFlagMask, 0x50304u);
}

TEST(GenotyperTest, SampleSelectionOrdersTheColumns) {
  RunSetup run(true, true);
  std::unique_ptr<Algo> a = run.create({"--sample", "S2,S1", "--ploidy", "1", "out.vcf"});
  const Genotyper& g = run.genotyper(a);
  EXPECT_EQ(g.samples, (std::vector<std::string>{"S2", "S1"}));
  // One vector maps output column to input index, the other maps back. A swap of two is its own
  // inverse, so both read {1, 0} here.
  EXPECT_EQ(g.inputIndexOfSample, (std::vector<std::int32_t>{1, 0}));
  EXPECT_EQ(g.sampleOfInputIndex, (std::vector<std::int32_t>{1, 0}));
  std::unique_ptr<Algo> one = run.create({"--sample", "S2", "--ploidy", "1", "out.vcf"});
  // Selecting S2 alone tells the directions apart: input 0 (S1) has no column and gets -1, input 1
  // (S2) gets column 0.
  EXPECT_EQ(run.genotyper(one).sampleOfInputIndex, (std::vector<std::int32_t>{-1, 0}));

  struct Case {
    std::string list, printed;
  };
  // All bad names are reported in list order before the one final error. In the last list the
  // first S2 is accepted and only its repeat is reported.
  const Case cases[] = {
      {"S1,S1", "Genotyper: sample name S1 is already specified\n"},
      {"S3", "Genotyper: sample name S3 is not in input\n"},
      {"S3,S2,S2,S4", "Genotyper: sample name S3 is not in input\n"
                      "Genotyper: sample name S2 is already specified\n"
                      "Genotyper: sample name S4 is not in input\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.error({"--sample", c.list, "out.vcf"}), "Genotyper: invalid sample list") << c.list;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.list;
  }
}

TEST(GenotyperTest, HelpListsTheOptions) {
  AlgoContext context;
  context.mode = kModeHelp;
  std::vector<std::string> words{"Genotyper"};
  std::vector<char*> argv = argvOf(words);
  testing::internal::CaptureStderr();
  std::unique_ptr<Algo> algo = AlgoRegistry::instance().find("Genotyper")->create(&context, 1, argv.data());
  const std::string help = testing::internal::GetCapturedStderr();
  // The text before the -d option is compared whole, so an option listed ahead of --dbsnp or a
  // changed usage line fails here; later options are only searched for.
  EXPECT_EQ(help.substr(0, help.find("  -d")),
            "Usage for Genotyper:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo Genotyper [algo_options] output.vcf[.gz]\n\n"
            "Options for Genotyper:\n"
            "      --annotation      Annotations to include, or exclude using '!' prefix\n");
  for (const char* line : {"  -d, --dbsnp           dbSNP file\n",
                           "      --var_type        Variant type to call: snp, indel or both (default: snp)\n",
                           "      --given           Call only the variants given in a vcf file\n"})
    EXPECT_NE(help.find(line), std::string::npos) << line;
  // These options are accepted, as the tests above show, but must stay out of the help text.
  for (const char* hidden : {"--merge", "--read_flag_mask", "--sample"})
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
  // supportedModes is a bit mask indexed by mode number, hence the shift.
  EXPECT_TRUE(algo->supportedModes() & (1u << kModeHelp));
}
