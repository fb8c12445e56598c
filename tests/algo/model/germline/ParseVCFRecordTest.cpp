// ParseVCFRecordTest.cpp: VCF lines as records: the missing-column rules,
// symbolic alleles, INFO and FORMAT splitting, and agreement with pysam on
// the callers' VCFs and the VCF specification's conformance files.
#include "algo/model/germline/ParseVCFRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/model/germline/VcfWalk.h"
#include "driver/RunTool.h"
#include "readdata/vcf/Allele.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using model::parseVCFRecord;

namespace {

// Fills in the sample names alone; the tests that parse single lines need nothing else from the
// header.
VCFHeader headerWith(std::vector<std::string> samples) {
  VCFHeader h;
  h.samples = std::move(samples);
  return h;
}

using Values = VCFRecord::Values;

}  // namespace

TEST(ParseVCFRecordTest, MissingColumns) {
  // The line stops after INFO although the header names a sample, so the record must come out with
  // no samples. POS 11 becomes the 0-based 10, and the end is 10 plus the REF length of 1, which
  // makes the interval half-open.
  TextEvent line("c1\t11\t.\tA\t.\t.\t.\t.");
  VCFRecord r;
  parseVCFRecord(line.event, headerWith({"S"}), r);
  EXPECT_EQ(r.chrom, "c1");
  EXPECT_EQ(r.pos, 10);
  EXPECT_EQ(r.end, 11);
  EXPECT_EQ(r.id, "");
  EXPECT_EQ(r.ref.str(), "A");
  EXPECT_TRUE(r.alts.empty());
  // A missing QUAL is NaN, which keeps it apart from a real 0. NaN never compares equal, so it has
  // to be tested with isnan.
  EXPECT_TRUE(std::isnan(r.qual));
  EXPECT_TRUE(r.filters.empty());
  EXPECT_TRUE(r.info.empty());
  EXPECT_TRUE(r.samples.empty());

  // Only the one-character text is missing.
  TextEvent dots("c1\t11\t..\tA\t..\t..\t..\tX");
  parseVCFRecord(dots.event, headerWith({}), r);
  EXPECT_EQ(r.id, "..");
  ASSERT_EQ(r.alts.size(), 1u);
  EXPECT_EQ(r.alts[0].str(), "..");
  // Text that is present but holds no number reads as 0, unlike the single dot, which gives NaN.
  EXPECT_EQ(r.qual, 0.0);
  EXPECT_EQ(r.filters, (std::set<std::string>{".."}));
  EXPECT_EQ(r.info.at("X"), Values{});
}

TEST(ParseVCFRecordTest, ColumnsAsStored) {
  // The ALT column splits into seven pieces, two of them empty: one between the commas after "<>"
  // and one after the last comma. That leaves the five alleles counted below.
  TextEvent line("chr2\t100\trs1;rs2\tAC\tA,<NON_REF>,<DEL,<>,,T,\t12.5x\tq10;PASS;q10\t"
                 "F;K=1;L=1,2;E=;D=.;K=3;END=120");
  VCFRecord r;
  parseVCFRecord(line.event, headerWith({}), r);
  EXPECT_EQ(r.pos, 99);
  // INFO END takes precedence: from REF alone the end would be 99 + 2 = 101.
  EXPECT_EQ(r.end, 120);
  EXPECT_EQ(r.id, "rs1;rs2");
  EXPECT_EQ(r.ref.str(), "AC");
  // Empty entries are skipped; only a known bracketed name is symbolic.
  ASSERT_EQ(r.alts.size(), 5u);
  EXPECT_EQ(r.alts[0].str(), "A");
  // A known symbolic allele is held as one special base code, so its length is 1 and not the
  // length of its name.
  EXPECT_EQ(r.alts[1].length, 1);
  EXPECT_EQ(r.alts[1].bases[0], Allele::kNonRefCode);
  EXPECT_EQ(r.alts[1].str(), "<NON_REF>");
  EXPECT_EQ(r.alts[2].str(), "<DEL");
  EXPECT_EQ(r.alts[3].str(), "<>");
  EXPECT_EQ(r.alts[4].str(), "T");
  for (const Allele& a : r.alts) EXPECT_EQ(a.extra, 0);
  // The leading number is used and the trailing "x" is ignored.
  EXPECT_EQ(r.qual, 12.5);
  // Filters form a set, so the second q10 disappears and the order of the column is not kept.
  EXPECT_EQ(r.filters, (std::set<std::string>{"PASS", "q10"}));
  // A flag without "=" has an empty list, while "E=" has a list holding one empty string. A dot
  // stays as text in INFO, whereas a sample value of a single dot is dropped.
  EXPECT_EQ(r.info.at("F"), Values{});
  EXPECT_EQ(r.info.at("K"), Values{"3"});  // the later value wins
  EXPECT_EQ(r.info.at("L"), (Values{"1", "2"}));
  EXPECT_EQ(r.info.at("E"), Values{""});
  EXPECT_EQ(r.info.at("D"), Values{"."});

  // Unknown symbolic names keep their text: two of them stay two alleles.
  TextEvent unknown("c\t1\t.\t<XYZ>\t<DEL>,<INS>\t.\t.\t.");
  parseVCFRecord(unknown.event, headerWith({}), r);
  EXPECT_EQ(r.ref.str(), "<XYZ>");
  ASSERT_EQ(r.alts.size(), 2u);
  EXPECT_EQ(r.alts[0].str(), "<DEL>");
  EXPECT_EQ(r.alts[1].str(), "<INS>");
}

TEST(ParseVCFRecordTest, SampleValues) {
  struct Case {
    const char* name;
    const char* columns;  // FORMAT and sample columns
    std::vector<std::string> samples;
    std::map<std::string, VCFRecord::FormatMap> expected;
  };
  // The first two rows mark the main distinction: a value of "." removes its key, but a column
  // that ends early keeps the key with one empty string. The dot rule applies to the whole value,
  // so in "3,,." the last piece stays. A sample whose values are all dots loses every key and then
  // has no entry at all.
  const Case cases[] = {
      {"a '.' value is left out", "GT:AD:DP\t0/1:.:7", {"S"}, {{"S", {{"GT", {"0/1"}}, {"DP", {"7"}}}}}},
      {"a short column gives empty values", "GT:AD:DP\t1|1", {"S"},
       {{"S", {{"GT", {"1|1"}}, {"AD", {""}}, {"DP", {""}}}}}},
      {"lists keep every piece", "GT:AD\t0/1:3,,.", {"S"}, {{"S", {{"GT", {"0/1"}}, {"AD", {"3", "", "."}}}}}},
      {"a sample of dots gets no entry", "GT:DP\t./.:3\t.:.", {"S", "T"}, {{"S", {{"GT", {"./."}}, {"DP", {"3"}}}}}},
      {"fewer columns than names", "GT\t0/1", {"S", "T"}, {{"S", {{"GT", {"0/1"}}}}}},
      {"names map to columns by index", "GT\t0/0\t1/1", {"B", "A"},
       {{"B", {{"GT", {"0/0"}}}}, {"A", {{"GT", {"1/1"}}}}}},
      {"a repeated key keeps the later value", "DP:DP\t1:2", {"S"}, {{"S", {{"DP", {"2"}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextEvent line(std::string("c\t5\t.\tA\tC\t10\tPASS\t.\t") + c.columns);
    VCFRecord r;
    parseVCFRecord(line.event, headerWith(c.samples), r);
    // Comparing the whole map also catches extra keys and extra samples.
    EXPECT_EQ(r.samples, c.expected);
  }
}

TEST(ParseVCFRecordTest, ReusedRecordKeepsNothingOfTheLastLine) {
  // This line fills every column that the second one leaves missing, so anything the parser fails
  // to reset shows up in the checks below.
  TextEvent first("c\t5\trs9\tA\tC,G\t10\tq10\tDP=4;DB\tGT:DP\t0/1:4");
  TextEvent second("d\t9\t.\tT\t.\t.\t.\t.");
  VCFRecord r;
  parseVCFRecord(first.event, headerWith({"S"}), r);
  ASSERT_EQ(r.alts.size(), 2u);
  parseVCFRecord(second.event, headerWith({"S"}), r);
  TextEvent fresh("d\t9\t.\tT\t.\t.\t.\t.");
  VCFRecord expected;
  parseVCFRecord(fresh.event, headerWith({"S"}), expected);
  EXPECT_EQ(r.chrom, "d");
  EXPECT_EQ(r.id, "");
  EXPECT_TRUE(r.alts.empty());
  EXPECT_TRUE(std::isnan(r.qual));
  EXPECT_TRUE(r.filters.empty());
  EXPECT_TRUE(r.info.empty());
  EXPECT_TRUE(r.samples.empty());
  EXPECT_EQ(r.ref.str(), "T");
}

namespace {

// Our parse of every record of an indexed VCF, one JSON object per line.
void dumpRecords(const std::string& path, const std::string& dump) {
  std::ofstream out(dump);
  // One record serves the whole file, so a value left over from an earlier line would appear as a
  // disagreement with pysam.
  VCFRecord r;
  walkVcf(path, [&](const VCFCache::Event& e, const VCFHeader& header) {
    parseVCFRecord(e, header, r);
    nlohmann::json j;
    j["chrom"] = r.chrom;
    j["pos"] = r.pos;
    j["end"] = r.end;
    j["id"] = r.id;
    j["ref"] = r.ref.str();
    // Set up front so that a record without alternates writes an empty array; a key that was never
    // assigned would be absent. The info and samples objects below are prepared for the same
    // reason.
    j["alts"] = nlohmann::json::array();
    for (const Allele& a : r.alts) j["alts"].push_back(a.str());
    // JSON has no NaN, so a missing QUAL is written as null. Other values are written as text with
    // 17 significant digits, enough to recover the exact double.
    if (std::isnan(r.qual)) {
      j["qual"] = nullptr;
    } else {
      char q[64];
      std::snprintf(q, sizeof q, "%.17g", r.qual);
      j["qual"] = q;
    }
    j["filters"] = r.filters;
    j["info"] = nlohmann::json::object();
    for (const auto& [k, v] : r.info) j["info"][k] = v;
    j["samples"] = nlohmann::json::object();
    for (const auto& [name, keys] : r.samples)
      for (const auto& [k, v] : keys) j["samples"][name][k] = v;
    out << j.dump() << "\n";
  });
}

// Our parse of each file against pysam's, in one run of the script; its
// report, or "" when all agree.
std::string checkAgainstPysam(const std::vector<std::string>& vcfGzs) {
  std::string command = std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                        "/algo/model/germline/vcf_records_agree.py";
  for (const std::string& path : vcfGzs) {
    // The dump goes next to the VCF, so the VCF must lie in a folder the test can write to. The
    // script receives the two paths as a pair.
    dumpRecords(path, path + ".jsonl");
    command += " '" + path + "' '" + path + ".jsonl'";
  }
  // Sends the script's error output into the report too, so a crash in Python can be read in the
  // test result.
  CommandResult r = runCommand(command + " 2>&1");
  // The status is added to the report so that a script failing without any output still gives a
  // non-empty string.
  return r.status == 0 ? "" : r.out + "(status " + std::to_string(r.status) + ")";
}

}  // namespace

TEST(ParseVCFRecordTest, AgreesWithPysamOnCallerVcfs) {
  TempDir dir("parse_vcf_callers");
  const std::string fixture = KESTROVA_CALLS_FIXTURE;
  for (const char* algo : {"Haplotyper", "Germalyx"}) {
    SCOPED_TRACE(algo);
    const std::string out = dir.file(std::string(algo) + ".vcf.gz");
    ToolResult run = runTool(KESTROVA_BINARY, {"-t", "2", "-r", fixture + "/ref.fa", "-i", fixture + "/S1.bam",
                                               "-i", fixture + "/S2.bam", "--algo", algo, out});
    // Stops the test here because without a finished run there is no complete VCF to compare.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(checkAgainstPysam({out}), "");
  }
}

TEST(ParseVCFRecordTest, AgreesWithPysamOnConformanceFiles) {
  if (!haveSharedTestData()) GTEST_SKIP();
  TempDir dir("parse_vcf_specs");
  std::vector<std::string> indexed, skipped;
  for (const char* version : {"4.1", "4.2", "4.3"}) {
    const std::string folder = sharedTestData("hts-specs/test/vcf/") + version + "/passed";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".vcf") files.push_back(entry.path().string());
    // Directory iteration has no defined order; sorting keeps the script's arguments and the
    // skipped list the same from run to run.
    std::sort(files.begin(), files.end());
    // Each version gets its own folder, so files with the same name in two versions do not
    // overwrite each other.
    std::filesystem::create_directories(dir.file(version));
    for (const std::string& plain : files) {
      // An empty result means no indexed copy could be made; the plain path is then noted as
      // skipped.
      std::string gz = indexedCopy(plain, dir.file(version));
      (gz.empty() ? skipped : indexed).push_back(gz.empty() ? plain : gz);
    }
  }
  // Without this lower bound the test could pass with nearly every file skipped and hardly
  // anything compared.
  EXPECT_GT(indexed.size(), 40u);
  EXPECT_EQ(checkAgainstPysam(indexed), "");
  for (const std::string& s : skipped) std::printf("not indexable, skipped: %s\n", s.c_str());
}
