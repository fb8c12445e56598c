// DNAModelDataTest.cpp: germline features of single lines (missing values,
// MLEAF and repeat-unit categories, IEEE divisions), of neighbours (the
// 1000-base boundary, equal positions, window means), rows cut by feature
// lists, and all 76 features against an independent Python computation,
// driven through the engines' window loop at three window sizes.
#include "algo/model/germline/DNAModelData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "algo/model/germline/GermlineEncoders.h"
#include "algo/model/germline/GermlineFeatureNames.h"
#include "algo/model/germline/ParseVCFRecord.h"
#include "algo/model/germline/VcfAccess.h"
#include "algo/model/germline/VcfWalk.h"
#include "driver/RunTool.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using model::DNAModelData;

namespace {

// One VCF data line with a plain SNP as default, so a case names just the fields it changes.
// Designated initializers must follow the order of declaration here: ref, alt, qual, info, format,
// sample, pos.
struct Line {
  std::string ref = "A", alt = "C", qual = "50", info = "DP=10;MQ=60", format = "GT:AD:GQ:PL",
              sample = "0/1:5,5:40:100,0,200";
  int pos = 100;  // 1-based
};

// Takes the same route as real input: the text line is parsed into a record and the features are
// extracted from it. The result is not encoded yet, so the strings still hold the bases as
// written. The header names two samples, while the line has a column for the first one alone.
DNAModelData extracted(const Line& l) {
  TextEvent e("c1\t" + std::to_string(l.pos) + "\t.\t" + l.ref + "\t" + l.alt + "\t" + l.qual + "\tPASS\t" +
              l.info + "\t" + l.format + "\t" + l.sample);
  VCFHeader header;
  header.samples = {"S", "T"};
  VCFRecord r;
  model::parseVCFRecord(e.event, header, r);
  DNAModelData d;
  model::extractFeatures(r, header, d);
  return d;
}

// Looks a feature up by its name and throws if the record has none of that name. The tests call it
// after encode(), which fills the values and their names.
double value(const DNAModelData& d, const std::string& name) { return d.values.at(d.nameIndex.at(name)); }

const model::SnpEncoders kSnp;
const model::IndelEncoders kIndel;

}  // namespace

TEST(DNAModelDataTest, ValuesOfOneLine) {
  struct Case {
    const char* what;
    Line line;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*check)(const DNAModelData&);
  };
  const Case cases[] = {
      {"SNP with two alternates", {.alt = "C,G"},
       [](const DNAModelData& d) {
         EXPECT_EQ(d.isIndel, 0);
         EXPECT_EQ(d.ALT, "C,G");
       }},
      {"a two-base substitution is an indel", {.ref = "AC", .alt = "GT"},
       [](const DNAModelData& d) { EXPECT_EQ(d.isIndel, 1); }},
      {"no ALT and one REF base is a SNP", {.alt = "."},
       [](const DNAModelData& d) {
         EXPECT_EQ(d.isIndel, 0);
         EXPECT_EQ(d.ALT, "");
       }},
      {"MLEAF 0.5,0.5", {.info = "MLEAF=0.5,0.5"}, [](const DNAModelData& d) { EXPECT_EQ(d.mleafCode, "[0.5, 0.5]"); }},
      {"MLEAF 0.5", {.info = "MLEAF=0.5"}, [](const DNAModelData& d) { EXPECT_EQ(d.mleafCode, "[0.5]"); }},
      {"MLEAF 1.00", {.info = "MLEAF=1.00"}, [](const DNAModelData& d) { EXPECT_EQ(d.mleafCode, "[1.0]"); }},
      {"MLEAF 1,0.5", {.info = "MLEAF=1,0.5"}, [](const DNAModelData& d) { EXPECT_EQ(d.mleafCode, "[0.5]"); }},
      {"no MLEAF", {.info = "DP=3"}, [](const DNAModelData& d) { EXPECT_EQ(d.mleafCode, "[0.5, 0.5]"); }},
      // Valid VCF that is no number: missing, never an exception.
      {"MLEAF and DP '.'", {.info = "MLEAF=.;DP=.;MQ=."},
       [](const DNAModelData& d) {
         EXPECT_EQ(d.mleafCode, "[0.5, 0.5]");
         EXPECT_EQ(d.DP, -999);
         EXPECT_EQ(d.MQ, -999);
       }},
      {"empty FORMAT values", {.sample = "0/1:::"},
       [](const DNAModelData& d) {
         // Missing fields do not share one default: an absent AD counts as 0 reads, while GQ and
         // PL become -999.
         EXPECT_EQ(d.AD_0, 0);
         EXPECT_EQ(d.GQ, -999);
         EXPECT_EQ(d.PL_0, -999);
       }},
      {"a number's prefix", {.info = "DP=12abc;MQ= 59.5x"},
       [](const DNAModelData& d) {
         // Leading blanks are skipped and reading stops at the first character that does not
         // belong to the number, so "12abc" gives 12.
         EXPECT_EQ(d.DP, 12);
         EXPECT_EQ(d.MQ, 59.5);
       }},
      {"AC and RU joined, DB flag", {.info = "AC=1,1;RU=CA,G;DB"},
       [](const DNAModelData& d) {
         EXPECT_EQ(d.AC, "1,1");
         EXPECT_EQ(d.RU, "CA,G");
         EXPECT_TRUE(d.DB);
       }},
      {"derived values", {.info = "DP=9;UDP=12;MQ=59;NBQ=29;MQRankSum=-1", .format = "GT:AD:GQ:PL:DP",
                          .sample = "0/1:3,4,6:30:10,20,40,50,60,70:8"},
       [](const DNAModelData& d) {
         // PL_1 over PL_0, here 20 / 10. The expected values below are written as divisions and
         // compared exactly, so the code has to divide the same numbers rather than multiply by an
         // inverse.
         EXPECT_EQ(d.PL_1_r, 2.0);
         EXPECT_EQ(d.PLdiffOverDP, 20.0 / 10);
         EXPECT_EQ(d.DPdiffratio, 100.0 / 10);
         // One is added to both read counts: (4 + 1) / (3 + 1). AD_diff_DP below divides by the
         // plain DP of 9 instead, so the two kinds of ratio must not be mixed up.
         EXPECT_EQ(d.AD_1_r, 5.0 / 4);
         EXPECT_EQ(d.AD_diff_DP, 3.0 / 9);
         EXPECT_EQ(d.AD_12_diff, -2);
         EXPECT_EQ(d.PL_12_diff_DP, -20.0 / 9);
         // Again with one added on both sides, (59 + 1) / (29 + 1); the plain quotient would be
         // about 2.03. GQ_by_DP follows the same pattern with (30 + 1) / (9 + 1).
         EXPECT_EQ(d.MQ_by_NBQ, 2.0);
         EXPECT_EQ(d.MQRS_by_DP, 0.0);
         EXPECT_EQ(d.UDP_r, 9.0 / 12);
         EXPECT_EQ(d.GQ_by_DP, 31.0 / 10);
         // The PLs at index 3 and 5 are each divided by PL_0 before the subtraction: 50 / 10 - 70
         // / 10.
         EXPECT_EQ(d.PL_35_diff_r, 5.0 - 7.0);
         EXPECT_EQ(d.PL_02_diff, 30);
         EXPECT_EQ(d.UDP_diff, 3);
       }},
      {"zero divisors", {.info = "DP=0", .sample = "0/1:0,2:40:0,20,0"},
       [](const DNAModelData& d) {
         // With PL 0,20,0 this is 20 / 0, which is infinity, and PL_2_r is 0 / 0, which is NaN.
         // Both are kept as feature values and not replaced by -999.
         EXPECT_EQ(d.PL_1_r, HUGE_VAL);
         EXPECT_TRUE(std::isnan(d.PL_2_r));
         EXPECT_EQ(d.AD_diff_DP, HUGE_VAL);
         EXPECT_EQ(d.PL_12_diff_DP, HUGE_VAL);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(extracted(c.line));
  }
  // A value that starts with no number at all, or one that exceeds a 64-bit integer, is an error,
  // unlike "." or an empty value.
  for (const char* bad : {"DP=abc", "MQ=x1", "UDP=99999999999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_ANY_THROW(extracted({.info = bad}));
  }
  // The loop above has already shown that this input throws, so a missing exception needs no
  // failure here. The text is what the standard library puts into the exception of std::stol.
  try {
    extracted({.info = "DP=abc"});
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "stol");
  }
}

TEST(DNAModelDataTest, CategoriesAndCodes) {
  struct Case {
    const char* what;
    Line line;
    std::string ref, alt, ru;
    int ruLength;
    // Base shares of the repeat unit, smoothed as (count + 0.25) / (length + 1). For CA, A gives
    // 1.25 / 3 and G gives 0.25 / 3; without a unit each base gets 0.25 / 1.
    double a, c, g, t;
  };
  const Case cases[] = {
      {"RU CA", {.ref = "ACA", .alt = "A", .info = "RU=CA"}, "ACA", "A", "CA", 2, 1.25 / 3, 1.25 / 3, 0.25 / 3,
       0.25 / 3},
      {"RU of 7", {.ref = "AC", .alt = "A", .info = "RU=ACGTACG"}, "AC", "A", "7", 7, 2.25 / 8, 2.25 / 8,
       2.25 / 8, 1.25 / 8},
      {"RU of 15", {.ref = "AC", .alt = "A", .info = "RU=AAAAAAAAAAAAAAA"}, "AC", "A", "multi", 15, 15.25 / 16,
       0.25 / 16, 0.25 / 16, 0.25 / 16},
      {"no RU, long REF", {.ref = "ACGT", .alt = "A"}, "multi", "A", "", 0, 0.25, 0.25, 0.25, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DNAModelData d = extracted(c.line);
    // Encoding replaces REF, ALT and RU by their category names: a unit of 7 bases becomes "7",
    // one of 15 becomes "multi", and CA stays as it is. The length and the base shares still
    // describe the unit as it was read.
    d.encode(kSnp, kIndel);
    EXPECT_EQ(d.REF, c.ref);
    EXPECT_EQ(d.ALT, c.alt);
    EXPECT_EQ(d.RU, c.ru);
    EXPECT_EQ(d.ruLength, c.ruLength);
    EXPECT_DOUBLE_EQ(d.RU_A_r, c.a);
    EXPECT_DOUBLE_EQ(d.RU_C_r, c.c);
    EXPECT_DOUBLE_EQ(d.RU_G_r, c.g);
    EXPECT_DOUBLE_EQ(d.RU_T_r, c.t);
    EXPECT_EQ(value(d, "RU"), kIndel.ru.lookup(c.ru));
    EXPECT_EQ(d.values.size(), 76u);
  }
  // A SNP keeps its whole ALT list as the category, and the joined keys are built from the
  // unshortened strings: REF_ALT, and AC with the MLEAF code.
  DNAModelData snp = extracted({.alt = "C,G,T", .info = "AC=1,1;MLEAF=0.5,0.5"});
  snp.encode(kSnp, kIndel);
  EXPECT_EQ(snp.ALT, "C,G,T");
  EXPECT_EQ(snp.refAlt, "A_C,G,T");
  EXPECT_EQ(snp.acMleaf, "1,1_[0.5, 0.5]");
  EXPECT_EQ(value(snp, "AC_MLEAF_inter"), 0);
  EXPECT_EQ(value(snp, "ALT"), 16);
  EXPECT_EQ(value(snp, "AC"), 0);
  // A SNP has 73 values against 76 for an indel. The 69 base features come first in both name and
  // order, and the features specific to the kind follow them.
  ASSERT_EQ(snp.values.size(), 73u);
  EXPECT_EQ(std::vector<std::string>(snp.names.begin(), snp.names.begin() + 69), model::baseFeatureNames());
  EXPECT_EQ(snp.names[69], "GC");
  EXPECT_EQ(snp.names[70], "DB_present");
}

namespace {

// Records at these 1-based positions with these QUAL and MQ texts, through
// computeNeighborFeatures.
std::vector<DNAModelData> neighbourhood(const std::vector<std::tuple<int, std::string, std::string>>& lines) {
  // The records go in by ascending position, as they would come from a sorted VCF, and
  // computeNeighborFeatures fills in the neighbour fields of the whole vector in place.
  std::vector<DNAModelData> v;
  for (const auto& [pos, qual, mq] : lines) v.push_back(extracted({.qual = qual, .info = "MQ=" + mq, .pos = pos}));
  model::computeNeighborFeatures(v);
  return v;
}

}  // namespace

TEST(DNAModelDataTest, NeighbourFeatures) {
  {
    SCOPED_TRACE("alone");
    auto v = neighbourhood({{100, "33.1234567", "59.5"}});
    const DNAModelData& d = v[0];
    // The counts cannot be negative, so a sum of 0 means that each of them is 0: a record is not
    // its own neighbour.
    EXPECT_EQ(d.NB_20 + d.NB_100 + d.NB_200 + d.NB_1000, 0);
    // The mean still includes the record itself. The two divisions by 1000 are kept apart because
    // a single one by a million could round differently.
    EXPECT_EQ(d.NB_QUAL_MEAN[0], 33123456.0 / 1000 / 1000);  // truncated to millionths
    EXPECT_EQ(d.NB_MQ_MEAN[2], 59.5);
    EXPECT_EQ(d.NB_GQ_MEAN[1], 40);
    EXPECT_EQ(d.pos_dist_mean, -999);
    EXPECT_EQ(d.mq_diff_mean, -999);
    // A missing neighbour sets the difference to -999, which is then divided by the record's own
    // MQ like a real difference.
    EXPECT_EQ(d.mq_prev_diff_r, -999 / 59.5);
  }
  {
    SCOPED_TRACE("1000 bases apart are neighbours, 1001 are not");
    auto v = neighbourhood({{100, "10", "60"}, {1100, "20", "50.5"}, {2101, "30", "40"}});
    // The left neighbour is 1000 bases away and the right one, at 1001, does not count. Its -999
    // still enters the mean, which gives 0.5.
    EXPECT_EQ(v[1].pos_dist_mean, (1000 + -999) / 2.0);
    EXPECT_EQ(v[1].mq_prev_diff_r, (50.5 - 60) / 50.5);
    EXPECT_EQ(v[1].mq_after_diff_r, -999 / 50.5);
    EXPECT_EQ(v[0].qual_after_diff_r, (10.0 - 20) / 10);
    EXPECT_EQ(v[1].qual_after_diff_r, -999 / 20.0);
    EXPECT_EQ(v[1].NB_1000, 1);
    EXPECT_EQ(v[2].NB_1000, 0);
  }
  {
    SCOPED_TRACE("equal positions and the contig start");
    auto v = neighbourhood({{10, "5000", "60"}, {50, "5000", "60"}, {50, "5001", "58"}});
    EXPECT_EQ(v[1].NB_20, 1);
    EXPECT_EQ(v[2].NB_20, 1);
    // The first record is 40 bases away, outside the 20-base window but inside the 100-base one,
    // where the other record at position 50 counts too.
    EXPECT_EQ(v[1].NB_100, 2);
    EXPECT_EQ(v[2].pos_dist_mean, (0 + -999) / 2.0);
    // The record and both neighbours are averaged: (5000 + 5000 + 5001) / 3.
    EXPECT_DOUBLE_EQ(v[1].NB_QUAL_MEAN[0], 15001.0 / 3);
    EXPECT_EQ(v[2].mq_prev_diff_r, (58 - 60) / 58.0);
  }
  {
    SCOPED_TRACE("a neighbour without QUAL has no value");
    auto v = neighbourhood({{100, ".", "60"}, {200, "20", "60"}, {300, "inf", "60"}});
    // Neither neighbour is usable: one has no QUAL and the other an infinite one, so both sides
    // fall back to -999.
    EXPECT_EQ(v[1].qual_prev_diff_r, -999 / 20.0);
    EXPECT_EQ(v[1].qual_after_diff_r, -999 / 20.0);
    // A window holding NaN, or both infinities, has no mean.
    EXPECT_TRUE(std::isnan(v[1].NB_QUAL_MEAN[0]));
    // The smallest mean window reaches the record 100 bases back but not the one 200 back, so it
    // holds 20 and infinity and no NaN.
    EXPECT_EQ(v[2].NB_QUAL_MEAN[0], HUGE_VAL);
    EXPECT_EQ(v[0].NB_MQ_MEAN[2], 60);
  }
}

TEST(DNAModelDataTest, FeatureRows) {
  DNAModelData snp = extracted({}), indel = extracted({.ref = "AT", .alt = "A"});
  snp.encode(kSnp, kIndel);
  indel.encode(kSnp, kIndel);
  std::vector<double> matrix;
  std::vector<std::string> all;
  // An empty name list is filled with the names of the record's full feature set, and the whole
  // row is appended. Later rows can then be cut by the same list.
  model::appendFeatureRow(indel, matrix, all);
  EXPECT_EQ(all.size(), 76u);
  EXPECT_EQ(matrix, indel.values);

  std::vector<std::string> some = {"DP", "QUAL", "REF_ALT_inter"};
  matrix.clear();
  model::appendFeatureRow(snp, matrix, some);
  // A second call adds its row behind the first, so the matrix is row-major with the columns in
  // the order of the list.
  model::appendFeatureRow(snp, matrix, some);
  EXPECT_EQ(matrix, (std::vector<double>{10, 50, value(snp, "REF_ALT_inter"), 10, 50, value(snp, "REF_ALT_inter")}));

  std::vector<std::string> snpOnly = {"QUAL", "AC_MLEAF_inter"};
  try {
    model::appendFeatureRow(indel, matrix, snpOnly);
    FAIL() << "an indel has no AC_MLEAF_inter";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "DNAModel: model file does not match the software version. You may want to use a newer "
                 "software version.");
  }
  // QUAL exists for an indel, so a row appended up to the unknown name would have left 7 values.
  // The matrix must be unchanged after the exception.
  EXPECT_EQ(matrix.size(), 6u);
}

// The name-free path the apply engines take gives collectValues' values in
// collectValues' order, under the names every record of the kind has.
TEST(DNAModelDataTest, ValuesWithoutNamesMatchTheNamedOnes) {
  for (DNAModelData d : {extracted({}), extracted({.ref = "AT", .alt = "A"}), extracted({.alt = "C,G,T"})}) {
    // Copied before encode(), because encoding rewrites the category strings and the second path
    // has to start from the same unencoded record.
    DNAModelData quick = d;
    d.encode(kSnp, kIndel);
    quick.encodeCategories(kSnp, kIndel);
    // The leading -1 checks that appendValues adds behind existing content. It is removed again
    // before the comparison.
    std::vector<double> values = {-1};
    quick.appendValues(values);
    values.erase(values.begin());
    ASSERT_EQ(values.size(), d.values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_TRUE(values[i] == d.values[i] || (std::isnan(values[i]) && std::isnan(d.values[i]))) << d.names[i];
    EXPECT_EQ(DNAModelData::featureNames(d.isIndel != 0), d.names);
  }
}

namespace {

// The engines' calling order over one indexed VCF, windows of `window`
// bases (0: whole contigs): each window reads the lines of the window
// widened by 1000 bases, takes their features and neighbour features, and
// encodes the records it owns. One JSON line per owned record.
std::string windowedFeatures(const std::string& path, std::uint32_t window) {
  VCFCache cache(path);
  VCFHeader header;
  cache.readHeader(header);
  const char *number, *type, *description;
  const std::int32_t dbDeclared = header.getInfo("DB", &number, &type, &description) ? 1 : 0;
  std::ostringstream out;
  VCFRecord record;
  for (const Contig& contig : cache.getContigs()) {
    cache.setContig(contig.name);
    // A contig without a usable length is walked up to 2^30 instead. With `window` 0 the step
    // equals this length, so the loop runs once per contig.
    const std::uint32_t length = contig.end > 0 && contig.end != VCFHeader::kUnknownLength ? contig.end : 1u << 30;
    const std::uint32_t step = window == 0 ? length : window;
    for (std::uint32_t from = 0; from < length; from += step) {
      const std::uint32_t to = std::min(length, from + step);
      // The comparison comes first because the subtraction is unsigned and would wrap around below
      // 0. A window from 2000 to 3000 reads 1000 to 4000.
      const std::uint32_t lo = from <= 1000 ? 0 : from - 1000, hi = to + 1000;
      cache.advance(lo, hi);
      std::vector<const VCFCache::Event*> events;
      cache.getEvents(lo, hi, events);
      std::vector<DNAModelData> records;
      for (const VCFCache::Event* e : events) {
        // Drops events that start more than 1000 bases before the window: for 5000, position 3999
        // is left out and 4000 stays. The sum is taken in 64 bits so that it cannot wrap.
        if (static_cast<std::int64_t>(static_cast<std::uint32_t>(e->pos)) + 1000 < from) continue;
        model::parseVCFRecord(*e, header, record);
        DNAModelData d;
        model::extractFeatures(record, header, d);
        records.push_back(d);
      }
      model::setDBPresent(records, dbDeclared);
      // This has to see the widened set, before the records outside the window are skipped.
      // Otherwise a record near an edge would lose its neighbours and its features would depend on
      // the window size.
      model::computeNeighborFeatures(records);
      for (DNAModelData d : records) {
        // Ownership is half-open, so a record exactly at `to` belongs to the next window and is
        // written once.
        if (d.pos < static_cast<std::int64_t>(from) || d.pos >= static_cast<std::int64_t>(to)) continue;
        d.encode(kSnp, kIndel);
        out << "{\"chrom\":\"" << d.chrom << "\",\"pos\":" << d.pos << ",\"names\":[";
        for (std::size_t i = 0; i < d.names.size(); ++i) out << (i ? ",\"" : "\"") << d.names[i] << "\"";
        out << "],\"values\":[";
        for (std::size_t i = 0; i < d.values.size(); ++i) {
          char text[40];
          // Seventeen significant digits restore a double exactly. The numbers are written as
          // quoted strings because JSON has no literals for infinity and NaN.
          std::snprintf(text, sizeof text, "%.17g", d.values[i]);
          out << (i ? ",\"" : "\"") << text << "\"";
        }
        out << "]}\n";
      }
    }
  }
  return out.str();
}

// Every window size gives the same features, and they are the Python
// computation's; failures name the file.
void checkFeatures(const std::string& vcfGz, const std::string& dumpPath) {
  // The whole-contig run serves as the reference for the two smaller windows, and its output alone
  // goes to the Python script.
  SCOPED_TRACE(vcfGz);
  const std::string whole = windowedFeatures(vcfGz, 0);
  EXPECT_SAME_TEXT(windowedFeatures(vcfGz, 1000), whole);
  EXPECT_SAME_TEXT(windowedFeatures(vcfGz, 100000), whole);
  // Three empty outputs would also be equal, so this makes sure that there was something to
  // compare.
  EXPECT_NE(whole, "");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the script opens it.
  std::ofstream(dumpPath) << whole;
  CommandResult r = runCommand(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                               "/algo/model/germline/germline_features.py '" + vcfGz + "' '" + dumpPath + "'");
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace

// GERMLINE_FEATURE_VCFS (comma-separated indexed VCFs) replaces the callers'
// runs on the small fixture: bench/run_germline_features.sh hands it the
// callers' VCFs of the hard simulated set.
TEST(DNAModelDataTest, FeaturesAgreeWithAnIndependentComputation) {
  TempDir dir("germline_features");
  std::vector<std::string> vcfs;
  if (const char* given = std::getenv("GERMLINE_FEATURE_VCFS")) {
    std::stringstream list(given);
    for (std::string p; std::getline(list, p, ',');)
      if (!p.empty()) vcfs.push_back(p);
  } else {
    const std::string fixture = KESTROVA_CALLS_FIXTURE;
    for (const char* algo : {"Haplotyper", "Germalyx"}) {
      const std::string out = dir.file(std::string(algo) + ".vcf.gz");
      ToolResult run = runTool(KESTROVA_BINARY, {"-t", "2", "-r", fixture + "/ref.fa", "-i", fixture + "/S1.bam",
                                                 "--algo", algo, out});
      // Ends the test at once, since without the caller's VCF there would be nothing to check.
      ASSERT_EQ(run.status, 0) << run.err;
      vcfs.push_back(out);
    }
  }
  // The index keeps the dump files of several VCFs apart within the one temporary directory.
  for (std::size_t i = 0; i < vcfs.size(); ++i) checkFeatures(vcfs[i], dir.file("ours" + std::to_string(i) + ".jsonl"));
}
