// HaplotyperTest.cpp: the Haplotyper's options and their error texts, derived
// settings, sample selection, help, debug loci and the splitting of regions
// along the run's intervals. Whole runs are in HaplotyperRunTest.cpp.
#include "algo/vcall/haplotyper/Haplotyper.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "algo/vcalgo/AlleleCountModels.h"
#include "algo/vcall/CallerRunSetup.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/Argv.h"

namespace {

// Binds the shared caller setup to the registered name "Haplotyper"; the two flags choose whether
// the run has a reference and reads. Tests use the inherited create() to get a configured algo and
// error() to get the text of a refusal.
struct RunSetup : CallerRunSetup {
  RunSetup(bool withReference, bool withReads) : CallerRunSetup("Haplotyper", withReference, withReads) {}

  // The cast is unchecked, so the algo must come from this setup's create(). The reference points
  // into the object that the unique_ptr owns and must not outlive it.
  const Haplotyper& haplotyper(std::unique_ptr<Algo>& algo) { return *static_cast<Haplotyper*>(algo.get()); }
};

}  // namespace

// Each row is one command line and the exact text it must yield; an empty text means the options
// are accepted, as in the last row.
TEST(HaplotyperTest, OptionErrorTexts) {
  RunSetup run(true, true);
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const std::string vcf = "out.vcf";
  // Some rows also pin how words are read before they are checked. A value option with nothing
  // after it counts as unknown. GVCF in capitals is taken as gvcf, since it meets the conflict
  // with --given. A leading + is gone from the k-mer text in the message. Repeated --phmm_param
  // values are joined with a comma before parsing, so "a=1," and "b=2" become "a=1,,b=2", whose
  // empty middle entry is refused.
  const Case cases[] = {
      {{}, "Haplotyper: missing output file"},
      {{"a.vcf", "b.vcf"}, "Haplotyper: extra argument after output"},
      {{"--no_such", vcf}, "Haplotyper: unknown option"},
      {{"--ploidy"}, "Haplotyper: unknown option"},
      {{"--emit_mode", "gvcfs", vcf}, "Haplotyper: unknown emit mode gvcfs"},
      {{"--genotype_model", "exact", vcf}, "Haplotyper: unknown genotype model exact"},
      {{"--gq_bands", "5-3", vcf}, "Haplotyper: invalid GQ bands 5-3"},
      {{"--min_base_qual", "256", vcf}, "Haplotyper: invalid min_base_qual 256"},
      {{"--min_base_qual", "-1", vcf}, "Haplotyper: invalid min_base_qual -1"},
      {{"--min_map_qual", "300", vcf}, "Haplotyper: invalid min_map_qual 300"},
      {{"--fg_min_base_qual", "-2", vcf}, "Haplotyper: invalid fg_min_base_qual -2"},
      {{"--ploidy", "0", vcf}, "Haplotyper: invalid ploidy 0"},
      {{"--ploidy", "-3", vcf}, "Haplotyper: invalid ploidy -3"},
      {{"--max_alt_alleles", "-1", vcf}, "Haplotyper: invalid max_alt_alleles -1"},
      {{"--pcr_indel_model", "strict", vcf}, "Haplotyper: invalid PCR indel model strict"},
      {{"--kmer_sizes", "10a", vcf}, "Haplotyper: kmer size list 10a"},
      {{"--kmer_sizes", "+10a", vcf}, "Haplotyper: kmer size list 10a"},
      // An empty list, or an empty or zero size, would only fail once a
      // region is assembled: refused here.
      {{"--kmer_sizes", "", vcf}, "Haplotyper: kmer size list "},
      {{"--kmer_sizes", "10,,25", vcf}, "Haplotyper: kmer size list 10,,25"},
      {{"--kmer_sizes", "0", vcf}, "Haplotyper: kmer size list 0"},
      {{"--kmer_sizes", "-5", vcf}, "Haplotyper: kmer size list -5"},
      {{"--phmm_param", "a=", vcf}, "Haplotyper: invalid phmm_param format a="},
      {{"--phmm_param", "a=1x", vcf}, "Haplotyper: invalid phmm_param format a=1x"},
      // A number is its whole text: no blank before it, no NaN (which passes
      // every range test of the model), no hexadecimal.
      {{"--phmm_param", "insQualCap= 40", vcf}, "Haplotyper: invalid phmm_param format insQualCap= 40"},
      {{"--phmm_param", "insQualCap=nan", vcf}, "Haplotyper: invalid phmm_param format insQualCap=nan"},
      {{"--phmm_param", "insQualCap=0x28", vcf}, "Haplotyper: invalid phmm_param format insQualCap=0x28"},
      {{"--phmm_param", "a", vcf}, "Haplotyper: invalid phmm_param format a"},
      {{"--phmm_param", "a=1", "--phmm_param", "b", vcf}, "Haplotyper: invalid phmm_param format a=1,b"},
      {{"--phmm_param", "a=1,", "--phmm_param", "b=2", vcf}, "Haplotyper: invalid phmm_param format a=1,,b=2"},
      {{"--phmm_param", "insQualCap=300", vcf}, "Haplotyper: invalid phmm_param settings insQualCap=300"},
      {{"--merge", vcf, "part.vcf"}, "Haplotyper: --merge must not have input reference or bam files"},
      {{"--annotation", "NOSUCH", vcf}, "Error: Haplotyper: unknown annotations"},
      {{"--emit_mode", "GVCF", "--given", "given.vcf.gz", vcf},
       "Haplotyper: cannot specify a given vcf in gvcf emit mode"},
      {{"--emit_mode", "gvcf", "--ploidy", "1", "--phasing", "1", vcf},
       "Haplotyper: phasing is only support for diploid samples"},
      {{"--emit_mode", "gvcf", vcf}, ""},
  };
  // Refusals can also print details to stderr. They are captured to keep the test log quiet and
  // then dropped, because only the returned text is compared here.
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_EQ(run.error(c.words), c.error) << testing::PrintToString(c.words);
  testing::internal::GetCapturedStderr();
  // Only the refusal itself is required here; the wording is left open.
  EXPECT_NE(run.error({"--read_flag_mask", "drop=nonsense", vcf}), "");

  expectSharedCallerErrors("Haplotyper");
}

// Checks the defaults first, then rows that override them, then options that accumulate, and last
// the allele limit for each ploidy.
TEST(HaplotyperTest, OptionValuesAndDerivedSettings) {
  RunSetup run(true, true);
  std::unique_ptr<Algo> a = run.create({"out.vcf"});
  const Haplotyper& h = run.haplotyper(a);
  const Haplotyper::Param& p = h.param();
  // The limit follows from the ploidy: this is the diploid value of defaultMaxAltAlleles, checked
  // again at the end of the test.
  EXPECT_EQ(p.max_alt_alleles, 1412);
  EXPECT_EQ(p.kmer_sizes, (std::vector<std::int32_t>{10, 25}));
  EXPECT_EQ(p.min_base_qual, 10);
  EXPECT_EQ(p.min_base_qual_asm, 10);
  EXPECT_EQ(p.read_flag_mask, 0x40704u);
  EXPECT_EQ(p.clip_flags, 2u);
  EXPECT_EQ(p.phasing, 0);
  EXPECT_EQ(p.pcr_indel_model, 3);
  EXPECT_EQ(h.emitMode, 0);
  EXPECT_EQ(h.callConf, 30);
  // Without --sample the columns keep the order of the input.
  EXPECT_EQ(h.samples, (std::vector<std::string>{"S1", "S2"}));
  // MQ0 is off for this caller; the other defaults stay.
  EXPECT_EQ(h.infoAnnotations.count("MQ0"), 0u);
  EXPECT_EQ(h.infoAnnotations.count("FS"), 1u);
  // The coverage parameters are estimated from the smallest k-mer size.
  EXPECT_GE(p.coverage.depth, 10);

  struct Case {
    std::vector<std::string> words;
    std::vector<std::int32_t> kmers;
    std::int32_t minBaseQual, pcrModel, clipFlags;
  };
  // A plain k-mer list replaces the default 10,25, while a leading + extends it, giving 10,25,35.
  // Sizes follow C number prefixes: 0x10 is 16 and 010 is octal 8. The given order is kept, 16
  // before 12, and a trailing comma or a bare + adds no size. A base quality of 255 is the largest
  // accepted, as 256 is refused above. --trim_soft_clip adds the low bit to the clip flags,
  // turning 2 into 3.
  const Case cases[] = {
      {{"--kmer_sizes", "+35"}, {10, 25, 35}, 10, 3, 2},
      {{"--kmer_sizes", "0x10,12", "--min_base_qual", "255"}, {16, 12}, 255, 3, 2},
      {{"--kmer_sizes", "010,", "--pcr_indel_model", "none", "--trim_soft_clip"}, {8}, 10, 0, 3},
      {{"--kmer_sizes", "20", "--kmer_sizes", "+", "--pcr_indel_model", "Hostile"}, {20}, 10, 1, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    // The output name goes last, after the options; without it creation would stop with the
    // missing output error.
    words.push_back("out.vcf");
    std::unique_ptr<Algo> algo = run.create(words);
    const Haplotyper::Param& q = run.haplotyper(algo).param();
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(q.kmer_sizes, c.kmers);
    EXPECT_EQ(q.min_base_qual, c.minBaseQual);
    // The assembly threshold has no option in these rows and must follow --min_base_qual.
    EXPECT_EQ(q.min_base_qual_asm, c.minBaseQual);
    EXPECT_EQ(q.pcr_indel_model, c.pcrModel);
    EXPECT_EQ(q.clip_flags, static_cast<std::uint32_t>(c.clipFlags));
  }
  std::unique_ptr<Algo> m = run.create({"--phmm_param", "insQualCap=40", "--phmm_param", "delQualCap=41,",
                                        "--max_alt_alleles", "3", "--fg_extend_softclip", "0", "out.vcf"});
  // Repeated values are joined in command line order and kept as typed, including the trailing
  // comma.
  EXPECT_EQ(run.haplotyper(m).param().phmm_param, "insQualCap=40,delQualCap=41,");
  EXPECT_EQ(run.haplotyper(m).param().max_alt_alleles, 3);
  EXPECT_FALSE(run.haplotyper(m).param().fg.fg_extend_softclip);

  // Each value is the largest number of alternatives whose genotype count stays within 1,000,000.
  // For ploidy 2, 1412 alternatives plus the reference make 1413 alleles and 1413 * 1414 / 2 =
  // 998,991 genotypes; one more allele would give 1,000,405.
  for (auto [ploidy, alleles] : std::vector<std::pair<int, int>>{{1, 999999}, {2, 1412}, {3, 179}, {4, 67}, {10, 12}})
    EXPECT_EQ(defaultMaxAltAlleles(ploidy), alleles) << ploidy;
}

TEST(HaplotyperTest, SampleSelectionOrdersTheColumns) {
  RunSetup run(true, true);
  std::unique_ptr<Algo> a = run.create({"--sample", "S2,S1", "out.vcf"});
  EXPECT_EQ(run.haplotyper(a).samples, (std::vector<std::string>{"S2", "S1"}));
  // Input order is S1, S2 but the columns are S2, S1, so input index 0 maps to column 1 and index
  // 1 to column 0.
  EXPECT_EQ(run.haplotyper(a).sampleOfInputIndex, (std::vector<std::int32_t>{1, 0}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(run.error({"--sample", "S1,S1,S3", "out.vcf"}), "Haplotyper: invalid sample list");
  // Both problems are reported in list order, so the check goes on after the first bad name; the
  // returned error stays general.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Haplotyper: sample name S1 is already specified\nHaplotyper: sample name S3 is not in input\n");
}

TEST(HaplotyperTest, HelpListsTheOptions) {
  AlgoContext context;
  // In help mode creation prints the usage to stderr, and the algo name alone is enough: no output
  // file is passed.
  context.mode = kModeHelp;
  std::vector<std::string> words{"Haplotyper"};
  std::vector<char*> argv = argvOf(words);
  testing::internal::CaptureStderr();
  std::unique_ptr<Algo> algo = AlgoRegistry::instance().find("Haplotyper")->create(&context, 1, argv.data());
  const std::string help = testing::internal::GetCapturedStderr();
  // Compares all text before --annotation, which also pins it as the first option listed. If it
  // were absent, find would return npos and the whole help text would be compared and fail.
  EXPECT_EQ(help.substr(0, help.find("      --annotation")),
            "Usage for Haplotyper:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo Haplotyper [algo_options] output.vcf[.gz]\n\nOptions for Haplotyper:\n");
  EXPECT_NE(help.find("      --emit_mode       Emit mode: variant, confident, all or gvcf\n"
                      "                        (default: variant)\n"),
            std::string::npos);
  EXPECT_NE(help.find("  -d, --dbsnp           dbSNP file\n"), std::string::npos);
  EXPECT_NE(help.find("      --trim_soft_clip  Trim off soft-clipped bases\n"), std::string::npos);
  EXPECT_EQ(help.find("kmer_sizes"), std::string::npos);  // options without help are not listed
}

TEST(HaplotyperTest, RegionsSplitAlongTheIntervals) {
  static const char g1[] = "g1";
  static const char g2[] = "g2";
  // Sorted, disjoint intervals with gaps at 100-150 and 400-500 on the first contig, then one
  // interval on a second contig.
  const Interval intervals[] = {{g1, 0, 100}, {g1, 150, 400}, {g1, 500, 1000}, {g2, 0, 50}};
  // Splits the g1 region from s to e into pieces of at most L bases and returns their bounds
  // without the contig. The index names the current interval; earlier ones are reached backwards
  // from its pointer, so that pointer must lie inside the whole array.
  auto split = [&](int index, std::uint32_t s, std::uint32_t e, std::uint32_t L) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    std::vector<Interval> pieces;
    // Index -1 has no interval to point at: forming &intervals[-1] is undefined.
    splitByIntervals(index, index >= 0 ? &intervals[index] : nullptr, Interval{g1, s, e}, L, pieces);
    for (const Interval& p : pieces) out.emplace_back(p.start, p.end);
    return out;
  };
  using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(split(2, 50, 600, 300), (R{{50, 100}, {150, 400}, {500, 600}}));
  // The length limit applies within each interval: 160-400 is cut into 100, 100 and a remainder of
  // 40, and cutting starts afresh at 500.
  EXPECT_EQ(split(2, 160, 600, 100), (R{{160, 260}, {260, 360}, {360, 400}, {500, 600}}));
  EXPECT_EQ(split(1, 350, 600, 300), (R{{350, 400}}));  // nothing past the current interval
  EXPECT_EQ(split(1, 400, 600, 300), R{});                // starts at its end
  // Interval 0 overlaps 0-40 on g1, yet nothing is returned because the current interval lies on
  // g2.
  EXPECT_EQ(split(3, 0, 40, 300), R{});                   // another contig
  EXPECT_EQ(split(-1, 0, 40, 300), R{});
}
