// EvaluatorsTest.cpp: the eight evaluators on hand-made pairs: which pairs
// create counters, what they count, how slots merge and what a row prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "algo/vareval/Evaluators.h"
#include "algo/vareval/SiteRecord.h"
#include "algo/vareval/VcfLines.h"

using namespace vareval;
using varevaltest::VcfLines;

namespace {

// Feeds hand-made eval and comp records to each evaluator and checks the printed report cells.
// count() pairs two records and calls update, which creates the counters in a Slot when the first
// qualifying pair arrives; row() prints those counters and splits the cells, and cell() picks one
// by column name. Counts build up in a slot over successive calls, so expected values cover all
// the pairs given so far. The evaluators that report rates take a pointer to this shared number of
// processed loci, 1000, and divide by it.
std::uint64_t processed = 1000;

// The printed row, split at its tabs (the leading tab gives no cell).
std::vector<std::string> row(const Evaluator& ev, const Slot& slot, int r = 0) {
  // The slot must already hold counters, since it is dereferenced for printing. open_memstream
  // allocates this buffer, and the caller has to free it.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  ev.printRow(f, *slot, r);
  // Closing flushes the stream and settles buffer and size; reading them earlier could miss text.
  std::fclose(f);
  std::vector<std::string> cells;
  // The text is copied into a string here, so the buffer can be freed before the cells are read.
  // Empty output would make substr(1) throw.
  std::stringstream in(std::string(buffer, size).substr(1));
  std::free(buffer);
  for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
  EXPECT_EQ(cells.size(), ev.columns().size());
  return cells;
}

// The printed value of a named column.
std::string cell(const Evaluator& ev, const Slot& slot, const std::string& column, int r = 0) {
  const std::vector<std::string> cells = row(ev, slot, r);
  for (std::size_t i = 0; i < ev.columns().size(); ++i)
    if (column == ev.columns()[i].name) return cells.at(i);
  // An unknown column name fails the test here instead of passing as an empty value.
  ADD_FAILURE() << "no column " << column;
  return "";
}

// Leaving out comp means no comparison record at this site: makeSiteRecord(nullptr, 0) stands for
// an absent side.
void count(const Evaluator& ev, Slot& slot, const SiteRecord& eval,
           const SiteRecord& comp = makeSiteRecord(nullptr, 0)) {
  const SitePair pair{eval, comp};
  ev.update(slot, SiteView(pair));
}

struct All {
  CompOverlap overlap;
  CountVariants counts{&processed};
  IndelLengthHistogram histogram;
  IndelSummary indels;
  MultiallelicSummary multi{&processed};
  TiTvVariantEvaluator titv;
  ValidationReport validation;
  VariantSummary summary{&processed};
  std::vector<const Evaluator*> list() const {
    // This order fixes the digit positions in the created strings of the table below, so a new
    // evaluator changes every row there.
    return {&overlap, &counts, &histogram, &indels, &multi, &titv, &validation, &summary};
  }
};

}  // namespace

// Which evaluators make counters for a pair (by the report's order).
TEST(EvaluatorsTest, CountersAreCreatedOnlyForQualifyingPairs) {
  struct Case {
    const char* what;
    const char *ref, *alt;          // eval record (null: none)
    const char *compRef, *compAlt;  // comp record (null: none)
    const char* created;            // one digit per evaluator
  };
  // Reading the deletion row, 11111001: overlap, counts, histogram, indels, multi and summary make
  // counters, while titv and validation do not. The 11-base deletion loses the histogram digit, as
  // that evaluator stops at 10 bases.
  const Case cases[] = {
      {"MNP", "AT", "GC", nullptr, nullptr, "11010000"},
      {"biallelic SNP", "A", "G", nullptr, nullptr, "11011101"},
      {"deletion", "AT", "A", nullptr, nullptr, "11111001"},
      {"11-base deletion", "ATTTTTTTTTTT", "A", nullptr, nullptr, "11011001"},
      {"multi-allelic indel", "AT", "A,ATT", nullptr, nullptr, "11011001"},
      {"comp-only SNP", nullptr, nullptr, "A", "G", "00000110"},
      {"comp-only indel", nullptr, nullptr, "AT", "A", "00000010"},
      {"mixed record", "A", "G,AT", nullptr, nullptr, "11010000"},
  };
  VcfLines lines;
  All all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SiteRecord eval = c.ref ? lines.record(c.ref, c.alt, "0/1") : makeSiteRecord(nullptr, 0);
    const SiteRecord comp = c.compRef ? lines.record(c.compRef, c.compAlt) : makeSiteRecord(nullptr, 0);
    std::string created;
    for (const Evaluator* ev : all.list()) {
      // A fresh slot for each evaluator and case, so a digit of 1 can only come from this pair.
      Slot slot;
      count(*ev, slot, eval, comp);
      created += slot ? '1' : '0';
    }
    EXPECT_EQ(created, c.created);
  }
}

TEST(EvaluatorsTest, CountVariantsClassesAndGenotypes) {
  VcfLines lines;
  CountVariants ev(&processed);
  Slot slot;
  count(ev, slot, lines.record("A", "G", "0/1\t0/0\t./."));  // a singleton SNP
  count(ev, slot, lines.record("AT", "A", "1/1"));           // deletion
  count(ev, slot, lines.record("A", "AT", "1/1"));           // insertion
  count(ev, slot, lines.record("AT", "GC", "0/1\t0/1"));     // MNP, not a singleton
  count(ev, slot, lines.record("ATG", "AC", "0/1"));         // complex
  count(ev, slot, lines.record("A", "<DEL>", "0/1"));        // symbolic: no variant locus
  count(ev, slot, lines.record("A", ".", "0/0"));            // reference locus
  count(ev, slot, lines.record("A", "G,AT", "1/2"));         // mixed
  // Of the 8 records, the symbolic and the reference one are not variant loci, leaving 6: a rate
  // of 6 / 1000 and one per 166.67 loci. Heterozygous calls are 1 + 2 + 1 + 1 + 1 = 6 against 2
  // homozygous variant ones, hence 3.00. Insertion, deletion and complex make 3 indels, giving
  // 3.00e-03 and 333.33.
  const std::vector<std::string> expected = {
      "1000", "8", "1", "6", "0.00600000", "166.66666667", "1",      "1",    "1",        "1",      "1",   "1", "1", "1",
      "6",    "2", "2", "1", "0",          "6.00e-03",     "166.67", "3.00", "3.00e-03", "333.33", "1.00"};
  EXPECT_EQ(row(ev, slot), expected);
}

TEST(EvaluatorsTest, IndelLengthHistogramRows) {
  VcfLines lines;
  IndelLengthHistogram ev;
  Slot slot;
  count(ev, slot, lines.record("ATT", "A"));
  count(ev, slot, lines.record("A", "ATTTTTTTTTT"));  // +10
  count(ev, slot, lines.record("A", "AT"));
  count(ev, slot, lines.record("AT", "A,ATT"));  // multi-allelic: not counted
  count(ev, slot, lines.record("GT", "A"));      // first bases differ: not counted
  // Stops the test on an empty slot, which row() would otherwise dereference.
  ASSERT_TRUE(slot);
  // Lengths -10 to -1 and 1 to 10 have a row each and zero has none: row 8 is -2 and row 10 is
  // already +1. Three indels were counted, so each filled row shows 1/3.
  EXPECT_EQ(ev.rowCount(), 20);
  EXPECT_EQ(row(ev, slot, 0), (std::vector<std::string>{"-10", "0.00"}));
  EXPECT_EQ(row(ev, slot, 8), (std::vector<std::string>{"-2", "0.33"}));
  EXPECT_EQ(row(ev, slot, 10), (std::vector<std::string>{"1", "0.33"}));
  EXPECT_EQ(row(ev, slot, 19), (std::vector<std::string>{"10", "0.33"}));
}

TEST(EvaluatorsTest, IndelSummaryAndMultiallelicSummary) {
  VcfLines lines;
  IndelSummary indels;
  MultiallelicSummary multi(&processed);
  Slot is, ms;
  for (const Evaluator* ev : std::vector<const Evaluator*>{&indels, &multi}) {
    // Each evaluator fills a slot with its own counters, so the two cannot share one.
    Slot& slot = ev == &indels ? is : ms;
    count(*ev, slot, lines.record("A", "G", "0/1"), lines.record("A", "G"));
    count(*ev, slot, lines.record("A", "G,T", "1/2"), lines.record("A", "T,C"));  // partially known
    count(*ev, slot, lines.record("C", "T,A", "1/1"), lines.record("C", "A,T"));  // completely known
    count(*ev, slot, lines.record("A", "ATTTTTTTTTTT,AT", "0/1"));                // +11 and +1
    count(*ev, slot, lines.record("ATT", "A", "1/1"));
  }
  // SNPs and indels are counted by allele, not by record: 1 + 2 + 2 SNPs here, and 2 + 1 indels
  // below.
  EXPECT_EQ(cell(indels, is, "n_SNPs"), "5");
  EXPECT_EQ(cell(indels, is, "n_singleton_SNPs"), "2");  // 1/2 is one het
  EXPECT_EQ(cell(indels, is, "n_indels"), "3");
  EXPECT_EQ(cell(indels, is, "n_novel_indels"), "3");
  EXPECT_EQ(cell(indels, is, "n_multiallelic_indel_sites"), "1");
  // Two records are indel sites and one of them has two ALT alleles.
  EXPECT_EQ(cell(indels, is, "percent_of_sites_with_more_than_2_alleles"), "50.00");
  EXPECT_EQ(cell(indels, is, "n_insertions"), "2");
  EXPECT_EQ(cell(indels, is, "n_large_insertions"), "1");
  // No 3 bp event was given, in either direction. The ratio then shows the count of short events,
  // 1, instead of dividing by zero.
  EXPECT_EQ(cell(indels, is, "ratio_of_1_and_2_to_3_bp_insertions"), "1.00");
  EXPECT_EQ(cell(indels, is, "ratio_of_1_and_2_to_3_bp_deletions"), "1.00");
  // Two heterozygous SNP records, 0/1 and 1/2, against the single 1/1.
  EXPECT_EQ(cell(indels, is, "SNP_het_to_hom_ratio"), "2.00");
  EXPECT_EQ(cell(multi, ms, "nMultiSNPs"), "2");
  EXPECT_EQ(cell(multi, ms, "nTi"), "2");  // A>G and C>T of the multi-allelic SNPs only
  EXPECT_EQ(cell(multi, ms, "nTv"), "2");
  // The comp T,C shares only T with the eval alleles G,T. The complete match, T,A against A,T,
  // shows that allele order does not matter.
  EXPECT_EQ(cell(multi, ms, "knownSNPsPartial"), "1");
  EXPECT_EQ(cell(multi, ms, "knownSNPsComplete"), "1");
  EXPECT_EQ(cell(multi, ms, "SNPNoveltyRate"), "0.00");
  // Two multi-allelic SNP sites over 1000 processed loci.
  EXPECT_EQ(cell(multi, ms, "processedMultiSnpRatio"), "0.00200");
}

TEST(EvaluatorsTest, TiTvCountsEvalAndCompApart) {
  VcfLines lines;
  TiTvVariantEvaluator ev;
  Slot slot;
  count(ev, slot, lines.record("A", "G"), lines.record("A", "G"));
  count(ev, slot, lines.record("a", "g"));  // lower case: a transversion
  // With no eval record only the comp columns move: C>A is their one transversion, beside the
  // transition from the first pair.
  count(ev, slot, makeSiteRecord(nullptr, 0), lines.record("C", "A"));
  EXPECT_EQ(row(ev, slot), (std::vector<std::string>{"1", "1", "1.00", "1", "1", "1.00", "0", "0", "0.00"}));
}

TEST(EvaluatorsTest, ValidationReportStatuses) {
  VcfLines lines;
  ValidationReport ev;
  Slot slot;
  const SiteRecord none = makeSiteRecord(nullptr, 0);
  count(ev, slot, lines.record("A", "G", "0/1"), lines.record("A", "G", "0/1\t0/0"));        // TP
  count(ev, slot, lines.record("A", "G"), lines.record("A", "G", "1/1"));                    // sites-only eval: TP
  count(ev, slot, lines.record("A", "G", "0/1"), lines.record("A", "G", "0/0"));             // FP
  count(ev, slot, none, lines.record("A", "G", "0/1"));                                      // FN: no call
  count(ev, slot, lines.record("A", "G", "0/1", "LowQual"), lines.record("A", "G", "0/1"));  // FN: filtered
  count(ev, slot, lines.record("A", "G", "0/0"), lines.record("A", "G", "0/0"));             // TN
  count(ev, slot, lines.record("A", "G", "0/1"), lines.record("A", "G", "0/1", "LowQual"));  // comp filtered
  count(ev, slot, lines.record("A", "G", "0/1"));                                            // no comp: ignored
  // Seven of the eight pairs have a comp record and are counted. TP 2, FP 1, FN 2 and TN 1 make
  // six; the filtered comp is the seventh and gets no status. The percentages are 2/4, 1/2, 2/3
  // and 1/3. The last ten cells split the same seven pairs by the state of both sides.
  const std::vector<std::string> expected = {"7", "2", "1", "2", "1", "50.00", "50.00", "66.67", "33.33", "0",
                                             "0", "1", "1", "1", "1", "0",     "2",     "1",     "0"};
  EXPECT_EQ(row(ev, slot), expected);
}

TEST(EvaluatorsTest, VariantSummaryClassesSamplesAndMerge) {
  VcfLines lines;
  VariantSummary ev(&processed);
  Slot two, three;
  // The leading A is kept, so these delete 50 and 51 bases, one on each side of the limit between
  // an indel and an SV.
  const std::string del50 = "A" + std::string(50, 'T'), del51 = "A" + std::string(51, 'T');
  count(ev, two, lines.record(del50, "A", "0/1\t0/0"), lines.record(del50, "A"));  // an indel, known
  count(ev, two, lines.record(del51, "A", "0/1\t1"));                              // an SV; haploid 1 carries
  count(ev, three, lines.record("A", "G", "0/1\t1/1\t0/0"));
  count(ev, three, lines.record("A", "T", "./.\t0/1\t0/1"));
  EXPECT_EQ(cell(ev, two, "nSamples"), "2");
  EXPECT_EQ(cell(ev, two, "IndelNoveltyRate"), "0.00");
  // Both samples carry the 51-base deletion: (1 + 1) / 2 = 1.
  EXPECT_EQ(cell(ev, two, "nSVsPerSample"), "1");
  ev.merge(two, three);  // 2 and 3 sample columns: 3 kept, the first 2 added
  // Per-sample counts are averaged over the 3 merged samples and cut to whole numbers: SNPs (1 + 2
  // + 1) / 3 print 1, and SVs (1 + 1 + 0) / 3 print 0. The 0.67 is the mean of the samples' own
  // Ti/Tv ratios, 1, 1 and 0.
  EXPECT_EQ(row(ev, two), (std::vector<std::string>{"3", "1000", "2", "1.00", "100.00", "1", "0.67", "0.0", "1", "0.00",
                                                    "0", "0.0", "1", "100.00", "0"}));
  Slot sitesOnly;
  count(ev, sitesOnly, lines.record("A", "G"));
  // A record without genotypes is reported as one sample that carries the variant, so the
  // per-sample figures do not fall to zero.
  EXPECT_EQ(cell(ev, sitesOnly, "nSamples"), "1");
  EXPECT_EQ(cell(ev, sitesOnly, "nSNPsPerSample"), "1");
}
