// HapBamRunTest.cpp: whole Haplotyper runs with --bam_output on the
// Genotyper's fixture: what the haplotype BAM holds, that samtools and
// Picard read it and its index answers like theirs, the same records for
// any threads and shards, and no file left by a failed run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_GENOTYPER_FIXTURE;

struct SamRecord {
  std::string name, cigar, seq, qual;
  int flag = 0, mapq = 0;
  long pos = 0, end = 0;  // 1-based start, end past the last base
  std::map<std::string, std::string> tags;  // "ZH" -> "A1_2_H0"
  std::set<std::pair<long, int>> deletions;  // (1-based start, length)
  long queryLength = 0;
};

std::vector<SamRecord> parseSam(const std::string& text) {
  std::vector<SamRecord> out;
  std::istringstream in(text);
  static const std::regex op("(\\d+)([MIDNSHP=X])");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    SamRecord r;
    r.name = f.at(0);
    r.flag = std::stoi(f.at(1));
    r.pos = r.end = std::stol(f.at(3));
    r.mapq = std::stoi(f.at(4));
    r.cigar = f.at(5);
    r.seq = f.at(9);
    r.qual = f.at(10);
    for (std::size_t i = 11; i < f.size(); ++i) r.tags[f[i].substr(0, 2)] = f[i].substr(5);
    for (std::sregex_iterator it(r.cigar.begin(), r.cigar.end(), op), e; it != e; ++it) {
      const int n = std::stoi((*it)[1]);
      const char o = (*it)[2].str()[0];
      if (o == 'D') r.deletions.insert({r.end, n});
      if (std::string("MDN=X").find(o) != std::string::npos) r.end += n;
      if (std::string("MIS=X").find(o) != std::string::npos) r.queryLength += n;
    }
    out.push_back(r);
  }
  return out;
}

// Each line's fields with its tags in name order: samtools merge moves RG.
std::vector<std::string> normalisedLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    std::sort(f.begin() + 11, f.end());
    std::string joined;
    for (const std::string& c : f) joined += c + "\t";
    out.push_back(joined);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class HapBamRunTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Runs the Haplotyper on `input` (S1 by default) writing name.vcf.gz and name.bam.
  ToolResult run(std::vector<std::string> driver, const std::string& name, const std::string& input = "") {
    driver.insert(driver.begin(), {"-r", kFixture + "/ref.fa", "-i", input.empty() ? kFixture + "/S1.bam" : input});
    driver.insert(driver.end(), {"--algo", "Haplotyper", "--bam_output", file(name + ".bam"), file(name + ".vcf.gz")});
    return runTool(KESTROVA_BINARY, driver);
  }

  std::string records(const std::string& name, const std::string& region = "") {
    return commandOutput("samtools view " + file(name + ".bam") + " " + region);
  }

  TempDir dir_{"hapbam_run"};
};

}  // namespace

TEST_F(HapBamRunTest, HaplotypesAndTheReadsRealignedToThemPerRegionReadByPeers) {
  // An input with a @PG line, which ours follows.
  commandOutput("samtools view -b -o " + file("in.bam") + " " + kFixture + "/S1.bam && samtools index " + file("in.bam"));
  ToolResult r = run({"-t", "1"}, "hap", file("in.bam"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(runCommand("samtools quickcheck " + file("hap.bam")).status, 0);
  const std::string header = commandOutput("samtools view -H --no-PG " + file("hap.bam"));
  EXPECT_NE(header.find("@RG\tID:S1\tSM:S1"), std::string::npos) << header;
  EXPECT_TRUE(std::regex_search(header, std::regex("@PG\tID:kestrova-Haplotyper\t.*--bam_output.*\tPP:samtools")))
      << header;

  // Per region (the ZH prefix): haplotypes 0..n-1 once each, then reads
  // tagged with one of them or -1; ZR adds the read's index in its region.
  static const std::regex zh("A(\\d+)_(\\d+)_H(-?\\d+)");
  std::map<std::string, std::map<int, SamRecord>> haplotypes;
  std::map<std::string, std::vector<SamRecord>> reads;
  const std::vector<SamRecord> all = parseSam(records("hap"));
  ASSERT_GT(all.size(), 2000u);
  for (const SamRecord& rec : all) {
    std::smatch m;
    const std::string tag = rec.tags.count("ZH") ? rec.tags.at("ZH") : "";
    ASSERT_TRUE(std::regex_match(tag, m, zh)) << rec.name << " " << tag;
    const std::string region = tag.substr(0, tag.rfind("_H"));
    EXPECT_GE(rec.pos - 1, std::stol(m[1])) << tag;  // a region's records start in it
    EXPECT_EQ(rec.queryLength, static_cast<long>(rec.seq.size())) << rec.name << " " << rec.cigar;
    if (rec.name == "HAPLOTYPE") {
      EXPECT_EQ(rec.flag, 64);
      EXPECT_EQ(rec.mapq, 60);
      EXPECT_EQ(rec.qual, std::string(rec.seq.size(), 'o'));  // quality 78 throughout
      EXPECT_EQ(rec.tags.count("RG") + rec.tags.count("ZR"), 0u);
      EXPECT_TRUE(haplotypes[region].emplace(std::stoi(m[3]), rec).second) << tag;
    } else {
      EXPECT_EQ(rec.tags.count("RG") ? rec.tags.at("RG") : "", "S1");
      EXPECT_EQ(rec.tags.count("ZR") ? rec.tags.at("ZR").rfind(tag + "_R", 0) : 1, 0u) << tag;
      reads[region].push_back(rec);
    }
  }
  EXPECT_GT(haplotypes.size(), 30u);
  for (const auto& [region, haps] : haplotypes) {
    EXPECT_EQ(haps.rbegin()->first + 1, static_cast<int>(haps.size())) << region;
    for (const SamRecord& read : reads[region])
      EXPECT_LT(std::stoi(read.tags.at("ZH").substr(read.tags.at("ZH").rfind("_H") + 2)),
                static_cast<int>(haps.size()));
  }

  // The planted 5-base deletion after g1:1647: some haplotypes carry it, and
  // every realigned read across the site carries exactly its haplotype's
  // deletions there.
  int across = 0, withDeletion = 0;
  for (const SamRecord& read : parseSam(records("hap", "g1:1640-1660"))) {
    if (read.name == "HAPLOTYPE" || read.pos > 1640 || read.end < 1660) continue;
    const std::string& tag = read.tags.at("ZH");
    const int h = std::stoi(tag.substr(tag.rfind("_H") + 2));
    if (h < 0) continue;
    const SamRecord& hap = haplotypes.at(tag.substr(0, tag.rfind("_H"))).at(h);
    std::set<std::pair<long, int>> expected;
    for (const auto& d : hap.deletions)
      if (d.first >= read.pos && d.first < read.end) expected.insert(d);
    EXPECT_EQ(read.deletions, expected) << read.name << " " << tag;
    ++across;
    withDeletion += read.deletions.count({1648, 5}) != 0;
  }
  EXPECT_GT(across, 10);
  EXPECT_GT(withDeletion, 3);

  // The index answers region queries as one samtools builds.
  commandOutput("cp " + file("hap.bam") + " " + file("again.bam") + " && samtools index " + file("again.bam"));
  for (const char* region : {"g1:1000-1200", "g1:2995-3005", "g1:5990-6000", "g2", "g2:1-10"})
    EXPECT_SAME_TEXT(records("hap", region), records("again", region)) << region;

  // Picard finds nothing wrong but what the format implies: HAPLOTYPE records
  // are flagged first-of-pair without a pair, carry their template's mate
  // fields and no read group; reads appear once per region they were in,
  // keep their input mate fields and carry no NM; the input's read group has no PL.
  std::string command = "PicardCommandLine ValidateSamFile I=" + file("hap.bam") + " MODE=SUMMARY";
  for (const char* inherent :
       {"INVALID_FLAG_FIRST_OF_PAIR", "INVALID_MATE_REF_INDEX", "INVALID_UNALIGNED_MATE_START",
        "INVALID_UNPAIRED_MATE_REFERENCE", "MATES_ARE_SAME_END", "MATE_NOT_FOUND", "MISMATCH_FLAG_MATE_NEG_STRAND",
        "MISMATCH_MATE_ALIGNMENT_START", "MISSING_PLATFORM_VALUE", "MISSING_TAG_NM", "RECORD_MISSING_READ_GROUP"})
    command += std::string(" IGNORE=") + inherent;
  CommandResult picard = runCommand(command + " 2>/dev/null");
  EXPECT_EQ(picard.status, 0) << picard.out;
  EXPECT_NE(picard.out.find("No errors found"), std::string::npos) << picard.out;
}

TEST_F(HapBamRunTest, SameRecordsForAnyThreadsShardsAndShardedRunsMerged) {
  ASSERT_EQ(run({"-t", "1"}, "one").status, 0);
  const std::string one = records("one");
  // Shard borders inside and between regions: the parts' regions reach past
  // each other there.
  for (const char* shards : {"500/50", "1733/211"}) {
    const std::string name = "eight_" + std::string(shards).substr(0, 3);
    ASSERT_EQ(run({"-t", "8", "--traverse_param", shards}, name).status, 0);
    EXPECT_SAME_TEXT(records(name), one) << shards;
  }
  // Separate runs over parts of the genome, merged by samtools.
  std::string parts;
  int i = 0;
  for (const char* shard : {"g1:1-2999", "g1:3000-6000", "g2"}) {
    const std::string name = "part" + std::to_string(i++);
    ASSERT_EQ(run({"--shard", shard, "-t", "3"}, name).status, 0);
    parts += " " + file(name + ".bam");
  }
  commandOutput("samtools merge -c -p -o " + file("merged.bam") + parts);
  EXPECT_EQ(normalisedLines(records("merged")), normalisedLines(one));
}

TEST_F(HapBamRunTest, AFailedRunLeavesNoHaplotypeBam) {
  ToolResult r = run({}, "nodir/hap");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(file("nodir/hap.bam")), std::string::npos) << r.err;

  // An output that is the input is refused before anything is opened.
  commandOutput("cp " + kFixture + "/S1.bam " + file("in.bam") + " && cp " + kFixture + "/S1.bam.bai " +
                file("in.bam.bai"));
  const std::string before = commandOutput("md5sum < " + file("in.bam"));
  r = run({}, "in", file("in.bam"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Haplotyper: bam_output " + file("in.bam") + " is also an input file"), std::string::npos)
      << r.err;
  EXPECT_EQ(commandOutput("md5sum < " + file("in.bam")), before);

  // The reference runs out in g2: the run fails after writing g1's regions.
  commandOutput("head -c 3000 " + kFixture + "/ref.fa > " + file("cut.fa") + " && cp " + kFixture + "/ref.fa.fai " +
                file("cut.fa.fai"));
  r = runTool(KESTROVA_BINARY, {"-r", file("cut.fa"), "-i", kFixture + "/S1.bam", "--algo", "Haplotyper",
                                "--bam_output", file("cut.bam"), file("cut.vcf.gz")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(access(file("cut.bam").c_str(), F_OK), 0);
}
