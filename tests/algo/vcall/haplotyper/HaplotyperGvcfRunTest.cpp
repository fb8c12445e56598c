// HaplotyperGvcfRunTest.cpp: whole gVCF runs of the Haplotyper on the
// Genotyper's fixture: every position covered once by a record or a block,
// bcftools reading and expanding the file, the variant records of the VCF
// mode, the same file for any threads, shards, intervals and merged sharded
// runs (also with 150-base reads, over a region across a shard border, and
// with deletions longer than the flanks), GQ bands, and the phase of linked
// heterozygous sites.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TabixCounts.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_GENOTYPER_FIXTURE;

std::string fixture(const std::string& name) { return kFixture + "/" + name; }

struct Span {
  std::string contig;
  long start = 0;  // 1-based, inclusive
  long end = 0;
};

std::vector<std::string> splitText(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, sep);) out.push_back(piece);
  return out;
}

// What is wrong with the coverage of `expected` by the records of a gVCF
// (`bcftools query -f '%CHROM\t%POS\t%END\t%ALT\n'`): positions covered by
// no record, by a block and anything else, or by a block outside `expected`,
// and records out of order. Variant records may overlap each other (a
// deletion and a record inside it). At most 10 faults.
std::vector<std::string> coverageFaults(const std::string& query, const std::vector<Span>& expected) {
  std::map<std::string, std::map<long, std::pair<int, int>>> count;  // position -> blocks, variants
  std::vector<std::string> faults;
  std::string lastContig;
  long lastPos = 0;
  for (const std::string& line : splitText(query, '\n')) {
    std::vector<std::string> f = splitText(line, '\t');
    if (f.size() < 4) continue;
    const long pos = std::stol(f[1]), end = std::stol(f[2]);
    if (f[0] == lastContig && pos < lastPos) faults.push_back("out of order: " + line);
    lastContig = f[0];
    lastPos = pos;
    const bool block = f[3] == "<NON_REF>";
    for (long p = pos; p <= end; ++p) ++(block ? count[f[0]][p].first : count[f[0]][p].second);
  }
  std::set<std::pair<std::string, long>> inside;
  for (const Span& s : expected)
    for (long p = s.start; p <= s.end; ++p) {
      inside.insert({s.contig, p});
      const std::pair<int, int> c = count[s.contig][p];
      if (c.first + (c.second > 0 ? 1 : 0) != 1)
        faults.push_back(s.contig + ":" + std::to_string(p) + " blocks " + std::to_string(c.first) + " variants " +
                         std::to_string(c.second));
    }
  for (const auto& [contig, positions] : count)
    for (const auto& [p, c] : positions)
      if (c.first > 0 && inside.count({contig, p}) == 0) faults.push_back(contig + ":" + std::to_string(p) + " outside");
  if (faults.size() > 10) faults.resize(10);
  return faults;
}

// A data line's columns and its sample's FORMAT values.
struct Record {
  std::vector<std::string> col;
  std::map<std::string, std::string> format;
  std::string site() const { return col[0] + ":" + col[1] + ":" + col[3] + ":" + col[4]; }
  std::string get(const std::string& key) const {
    auto it = format.find(key);
    return it == format.end() ? "" : it->second;
  }
};

std::vector<Record> parseRecords(const std::string& text) {
  std::vector<Record> out;
  for (const std::string& line : splitText(text, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    Record r;
    r.col = splitText(line, '\t');
    if (r.col.size() >= 10) {
      std::vector<std::string> keys = splitText(r.col[8], ':'), values = splitText(r.col[9], ':');
      for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) r.format[keys[i]] = values[i];
    }
    out.push_back(r);
  }
  return out;
}

class HaplotyperGvcfRunTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<TempDir>("haplotyper_gvcf"); }

  std::string file(const std::string& name) const { return dir_->file(name); }

  // Runs kestrova on the fixture's S1 with one Haplotyper segment in gVCF
  // mode (unless `algo` says otherwise first).
  void call(std::vector<std::string> driver, std::vector<std::string> algo, const std::string& out,
            bool gvcf = true) {
    driver.insert(driver.begin(), {"-r", fixture("ref.fa"), "-i", fixture("S1.bam")});
    driver.insert(driver.end(), {"--algo", "Haplotyper"});
    if (gvcf) driver.insert(driver.end(), {"--emit_mode", "gvcf"});
    driver.insert(driver.end(), algo.begin(), algo.end());
    driver.push_back(file(out));
    ToolResult r = runTool(KESTROVA_BINARY, driver);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Runs `algo` in gVCF mode on S1 of the fixture in folder `fixture`.
  void runOn(const std::string& fixture, const std::string& algo, std::vector<std::string> driver,
             const std::string& out) {
    driver.insert(driver.end(), {"-r", fixture + "/ref.fa", "-i", fixture + "/S1.bam", "--algo", algo,
                                 "--emit_mode", "gvcf", file(out)});
    ToolResult r = runTool(KESTROVA_BINARY, driver);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::string body(const std::string& out) { return commandOutput("bcftools view -H " + file(out)); }
  std::string query(const std::string& out) {
    return commandOutput("bcftools query -f '%CHROM\\t%POS\\t%END\\t%ALT\\n' " + file(out));
  }
  // What bcftools says on standard error while reading the whole file.
  std::string bcftoolsComplaints(const std::string& command) {
    CommandResult r = runCommand(command + " 2>&1 >/dev/null");
    return std::to_string(r.status) + ":" + r.out;
  }

  std::unique_ptr<TempDir> dir_;
};

const std::vector<Span> kGenome{{"g1", 1, 6000}, {"g2", 1, 2000}};

}  // namespace

TEST_F(HaplotyperGvcfRunTest, CoversTheGenomeOnceAndAgreesWithTheVcfMode) {
  call({"-t", "1"}, {}, "s1.g.vcf.gz");
  EXPECT_EQ(bcftoolsComplaints("bcftools view " + file("s1.g.vcf.gz")), "0:");
  EXPECT_EQ(coverageFaults(query("s1.g.vcf.gz"), kGenome), std::vector<std::string>{});
  EXPECT_EQ(bcftoolsComplaints("bcftools convert --gvcf2vcf -f " + fixture("ref.fa") + " " + file("s1.g.vcf.gz")),
            "0:");

  // The VCF mode's records are variant records of the gVCF with the same
  // genotypes; the gVCF's other variant records are reference calls or
  // below the VCF mode's call confidence.
  call({"-t", "2"}, {}, "s1.vcf.gz", false);
  std::map<std::string, std::string> vcf, gvcf;
  for (const Record& r : parseRecords(commandOutput("bcftools view " + file("s1.vcf.gz"))))
    vcf[r.site()] = r.get("GT");
  ASSERT_GE(vcf.size(), 55u);
  for (Record& r : parseRecords(commandOutput("bcftools view " + file("s1.g.vcf.gz")))) {
    if (r.col[4] == "<NON_REF>") continue;
    ASSERT_GE(r.col[4].size(), 10u);
    ASSERT_EQ(r.col[4].substr(r.col[4].size() - 10), ",<NON_REF>") << r.site();
    r.col[4].resize(r.col[4].size() - 10);
    gvcf[r.site()] = r.get("GT");
    if (r.get("GT") != "0/0" && std::stod(r.col[5]) >= 30) {
      EXPECT_EQ(vcf.count(r.site()), 1u) << r.site();
    }
  }
  for (const auto& [site, gt] : vcf) EXPECT_EQ(gvcf[site], gt) << site;
}

TEST_F(HaplotyperGvcfRunTest, SameFileForAnyThreadsShardsAndMergedShardedRuns) {
  call({"-t", "1"}, {}, "one.g.vcf.gz");
  const std::string one = body("one.g.vcf.gz");
  // Shard and window borders inside active regions and between them.
  for (const char* shards : {"500/50", "1733/211", "100/20"}) {
    const std::string out = "t8_" + std::string(shards).substr(0, 3) + ".g.vcf.gz";
    call({"-t", "8", "--traverse_param", shards}, {}, out);
    EXPECT_SAME_TEXT(body(out), one) << shards;
    expectTabixCounts(file(out));
  }

  // Partial outputs cut inside active regions (g1:1301-1328, g2:1302-1303),
  // merged by a run without reads.
  std::vector<std::string> merge{"--algo", "Haplotyper", "--merge", file("merged.g.vcf.gz")};
  int i = 0;
  for (const char* shard : {"g1:1-1310", "g1:1311-2060", "g1:2061-6000", "g2:1-1302", "g2:1303-2000"}) {
    const std::string part = "part" + std::to_string(i++) + ".g.vcf.gz";
    call({"--shard", shard, "-t", "3"}, {}, part);
    merge.push_back(file(part));
  }
  ToolResult m = runTool(KESTROVA_BINARY, merge);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_SAME_TEXT(body("merged.g.vcf.gz"), one);
  // Each index counts its records, the partial outputs' and the merged one's.
  for (const std::string& out : {"one.g.vcf.gz", "part0.g.vcf.gz", "part4.g.vcf.gz", "merged.g.vcf.gz"})
    expectTabixCounts(file(out));

  // Intervals: exactly their positions, whatever the shards.
  call({"-t", "8", "--traverse_param", "300/50", "--interval", "g1:1000-2000,g1:2500-2600,g2:500-800"}, {},
       "intervals.g.vcf.gz");
  EXPECT_EQ(coverageFaults(query("intervals.g.vcf.gz"), {{"g1", 1000, 2000}, {"g1", 2500, 2600}, {"g2", 500, 800}}),
            std::vector<std::string>{});

  // GQ bands: one header line each, and touching blocks lie in different
  // bands (a block's GQ, from its rounded PLs, may be one off the band of
  // its positions).
  call({"-t", "3"}, {"--gq_bands", "20,40"}, "bands.g.vcf.gz");
  const std::string header = commandOutput("bcftools view -h " + file("bands.g.vcf.gz"));
  EXPECT_NE(header.find("##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n"), std::string::npos);
  EXPECT_NE(header.find("##GVCFBlock20-40=minGQ=20(inclusive),maxGQ=40(exclusive)\n"), std::string::npos);
  EXPECT_NE(header.find("##GVCFBlock40-2147483647=minGQ=40(inclusive),maxGQ=2147483647(exclusive)\n"),
            std::string::npos);
  const auto band = [](int gq) { return gq < 20 ? 0 : gq < 40 ? 1 : 2; };
  const auto nearBorder = [](int gq) { return gq == 19 || gq == 20 || gq == 39 || gq == 40; };
  int blocks = 0;
  const Record* previous = nullptr;
  std::vector<Record> records = parseRecords(body("bands.g.vcf.gz"));
  for (const Record& r : records) {
    const bool block = r.col[4] == "<NON_REF>";
    blocks += block;
    if (block && previous != nullptr && previous->col[4] == "<NON_REF>" && previous->col[0] == r.col[0] &&
        std::stol(previous->col[7].substr(4)) + 1 == std::stol(r.col[1])) {
      const int a = std::stoi(previous->get("GQ")), b = std::stoi(r.get("GQ"));
      EXPECT_TRUE(band(a) != band(b) || nearBorder(a) || nearBorder(b)) << r.col[0] << ":" << r.col[1];
    }
    previous = &r;
  }
  EXPECT_GT(blocks, 50);
  EXPECT_LT(blocks, 400);  // the default bands give over a thousand
}

TEST_F(HaplotyperGvcfRunTest, SameFileForAnyThreadsAndShardsWithReadsLongerThanTheFlanks) {
  // 150-base reads reach past the flank of a gap piece, whose ends move with
  // the windows and shards.
  auto run = [&](std::vector<std::string> driver, const std::string& out) {
    runOn(KESTROVA_GENOTYPER150_FIXTURE, "Haplotyper", driver, out);
  };
  run({"-t", "1"}, "one.g.vcf.gz");
  const std::string one = body("one.g.vcf.gz");
  EXPECT_GT(parseRecords(one).size(), 100u);
  for (const char* shards : {"1000000/13", "1002/5", "777/7", "2500/11"}) {
    const std::string out = "t8_" + std::string(shards).substr(0, 3) + ".g.vcf.gz";
    run({"-t", "8", "--traverse_param", shards}, out);
    EXPECT_SAME_TEXT(body(out), one) << shards;
  }
}

TEST_F(HaplotyperGvcfRunTest, ShardsIntervalsAndMergedPartsKeepTheBlocksOfARegionOverTheirBorder) {
  // On the 150-base fixture an active region runs over g1:3057 and writes no
  // record past it. The shard that ends at 3056 calls it whole; the shard
  // after began its blocks at its own start, from other read windows, and
  // the join of the two took its blocks over the region's (block
  // g1:3108-3143 got another DP and PL). Shards of 1528 and the parts
  // g1:1-3056 and g1:3057-6000 cut there, in one run, over an interval and
  // merged; both callers of the engine.
  for (const std::string algo : {"Haplotyper", "Germalyx"}) {
    SCOPED_TRACE(algo);
    auto run = [&](std::vector<std::string> driver, const std::string& out) {
      runOn(KESTROVA_GENOTYPER150_FIXTURE, algo, driver, algo + out);
    };
    const auto body = [&](const std::string& out) { return this->body(algo + out); };
    run({"-t", "1"}, "one.g.vcf.gz");
    const std::vector<Record> one = parseRecords(body("one.g.vcf.gz"));
    ASSERT_GT(one.size(), 100u);
    // The whole run's records of g1 from position `from` on.
    auto wholeFrom = [&](long from) {
      std::string text;
      for (const Record& r : one) {
        if (r.col[0] != "g1" || std::stol(r.col[1]) < from) continue;
        for (std::size_t i = 0; i < r.col.size(); ++i) text += (i > 0 ? "\t" : "") + r.col[i];
        text += "\n";
      }
      return text;
    };

    run({"-t", "8", "--traverse_param", "1528/13"}, "shards.g.vcf.gz");
    EXPECT_SAME_TEXT(body("shards.g.vcf.gz"), body("one.g.vcf.gz"));
    run({"-t", "8", "--traverse_param", "1528/13", "--interval", "g1"}, "contig.g.vcf.gz");
    EXPECT_SAME_TEXT(body("contig.g.vcf.gz"), wholeFrom(1));
    // An interval from 1001 (shards end at 2028 and 3056): its first block
    // begins at 1001, where the whole run's runs on; the rest are the whole
    // run's.
    run({"-t", "8", "--traverse_param", "1028/13", "--interval", "g1:1001-6000"}, "interval.g.vcf.gz");
    const std::string interval = body("interval.g.vcf.gz");
    ASSERT_EQ(interval.substr(0, 9), "g1\t1001\t.");
    const std::string rest = interval.substr(interval.find('\n') + 1);
    EXPECT_SAME_TEXT(rest, wholeFrom(std::stol(splitText(rest, '\t').at(1))));

    std::vector<std::string> merge{"--algo", algo, "--merge", file(algo + std::string("merged.g.vcf.gz"))};
    int i = 0;
    for (const char* shard : {"g1:1-3056", "g1:3057-6000", "g2:1-2000"}) {
      const std::string part = "part" + std::to_string(i++) + ".g.vcf.gz";
      run({"--shard", shard, "-t", "3"}, part);
      merge.push_back(file(algo + part));
    }
    ToolResult m = runTool(KESTROVA_BINARY, merge);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_SAME_TEXT(body("merged.g.vcf.gz"), body("one.g.vcf.gz"));
  }
}

TEST_F(HaplotyperGvcfRunTest, GapPiecesCutInsideADeletionKeepItsReadsEvidence) {
  // Gap pieces whose ends move with the windows and shards: a read window
  // that began inside a 300-base deletion, 100 bases before its piece, cut
  // the read past the deletion, whose evidence over the piece was lost; a
  // piece that ended inside the skip before a read's soft clip (Germalyx
  // places its soft-clipped bases) lost the clip's bases.
  for (const std::string algo : {"Haplotyper", "Germalyx"}) {
    SCOPED_TRACE(algo);
    runOn(KESTROVA_LONGDEL_FIXTURE, algo, {"-t", "1"}, algo + "one.g.vcf.gz");
    const std::string one = body(algo + "one.g.vcf.gz");
    EXPECT_GT(parseRecords(one).size(), 50u);
    for (const char* shards : {"1000/50", "777/7", "1234/13"}) {
      const std::string out = algo + "t4_" + std::string(shards).substr(0, 3) + ".g.vcf.gz";
      runOn(KESTROVA_LONGDEL_FIXTURE, algo, {"-t", "4", "--traverse_param", shards}, out);
      EXPECT_SAME_TEXT(body(out), one) << shards;
    }
  }
}

TEST_F(HaplotyperGvcfRunTest, PhasedHeterozygousSitesAgreeWithThePlantedPhases) {
  // Planted phases of g1's heterozygous sites: true for 0|1.
  std::map<std::string, bool> truth;
  for (const Record& t : parseRecords(readFile(fixture("truth.vcf"))))
    if (t.col[9] != "1|1") truth[t.site()] = t.col[9] == "0|1";

  // K-mers of 35 keep sites up to 35 bases apart on one haplotype, so reads
  // link them; the default sizes mostly give every combination of nearby
  // sites, and nothing is phased there (which must then not be wrong).
  for (const char* kmers : {"35", "10,25"}) {
    SCOPED_TRACE(kmers);
    const std::string out = std::string("phased") + kmers + ".g.vcf.gz";
    call({"-t", "2"}, {"--kmer_sizes", kmers}, out);
    std::map<std::string, std::vector<const Record*>> groups;
    std::vector<Record> records = parseRecords(body(out));
    for (const Record& r : records) {
      if (r.get("PID").empty() || r.get("PID") == ".") continue;
      EXPECT_TRUE(r.get("PGT") == "0|1" || r.get("PGT") == "1|0") << r.site();
      groups[r.get("PID")].push_back(&r);
    }
    int linkedPairs = 0;
    for (const auto& [pid, members] : groups) {
      const Record& first = *members.front();
      std::string alt = first.col[4].substr(0, first.col[4].find(','));
      EXPECT_EQ(pid, first.col[1] + "_" + first.col[3] + "_" + alt);
      for (std::size_t i = 0; i < members.size(); ++i)
        for (std::size_t j = i + 1; j < members.size(); ++j) {
          std::string a = members[i]->site(), b = members[j]->site();
          a = a.substr(0, a.find(",<NON_REF>"));
          b = b.substr(0, b.find(",<NON_REF>"));
          if (!truth.count(a) || !truth.count(b)) continue;
          ++linkedPairs;
          EXPECT_EQ(members[i]->get("PGT") == members[j]->get("PGT"), truth[a] == truth[b]) << a << " " << b;
        }
    }
    if (std::string(kmers) == "35") {
      EXPECT_GE(linkedPairs, 5);
    }
    // g2's reads carry the substitution at 1302 and the insertion after it
    // together: one group, one phase.
    std::map<std::string, std::string> g2;
    for (const Record& r : records)
      if (r.col[0] == "g2" && (r.col[1] == "1302" || r.col[1] == "1303")) g2[r.col[1]] = r.get("PID") + r.get("PGT");
    EXPECT_EQ(g2["1302"], "1302_C_G0|1");
    EXPECT_EQ(g2["1303"], "1302_C_G0|1");
  }

  // Phasing off: no keys in the header, no values in the records.
  call({"-t", "2"}, {"--phasing", "0"}, "unphased.g.vcf.gz");
  const std::string text = commandOutput("bcftools view " + file("unphased.g.vcf.gz"));
  EXPECT_EQ(text.find("PID"), std::string::npos);
  EXPECT_EQ(text.find("PGT"), std::string::npos);
}

TEST_F(HaplotyperGvcfRunTest, BasesOfQualitySixOrLessAddNothingGapPiecesAreListedAndFetchesFail) {
  // Twelve reads over [51, 150] of a random contig, all matching; at 101 one
  // read has quality 6 there and another 7: the first adds nothing, the
  // second depth and likelihoods (ten reads of quality 30 alone would give
  // PL 0,30,348).
  std::string contig;
  unsigned x = 12345;
  for (int i = 0; i < 400; ++i) contig += "ACGT"[(x = x * 1103515245u + 12345u) >> 30];
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:400\n@RG\tID:S\tSM:S\n";
  for (int k = 0; k < 12; ++k) {
    std::string quals(100, '?');
    if (k < 2) quals[50] = k == 0 ? '\'' : '(';
    sam += "r" + std::to_string(k) + "\t0\tc\t51\t60\t100M\t*\t0\t0\t" + contig.substr(50, 100) + "\t" + quals +
           "\tRG:Z:S\n";
  }
  writeFile(file("c.fa"), ">c\n" + contig + "\n");
  writeFile(file("c.sam"), sam);
  commandOutput("samtools faidx " + file("c.fa") + " && samtools view -b -o " + file("c.bam") + " " + file("c.sam") +
                " && samtools index " + file("c.bam"));
  // dbgloc lists the gap piece at the read and its clips.
  CommandResult r = runCommand("dbgloc='c:90-110#2' " + std::string(KESTROVA_BINARY) + " -r " + file("c.fa") +
                               " -i " + file("c.bam") + " --algo Haplotyper --emit_mode gvcf " + file("c.g.vcf.gz") +
                               " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("@c:1-300 c:1-400\nR0\tr0\t51\t" + contig.substr(50, 100) + "\t"), std::string::npos) << r.out;
  EXPECT_EQ(coverageFaults(query("c.g.vcf.gz"), {{"c", 1, 400}}), std::vector<std::string>{});
  std::map<long, std::string> blocks;  // by start: END, DP, PL
  for (const Record& b : parseRecords(body("c.g.vcf.gz")))
    blocks[std::stol(b.col[1])] = b.col[7] + " " + b.get("DP") + " " + b.get("PL");
  EXPECT_EQ(blocks[51], "END=100 12 0,36,417");
  EXPECT_EQ(blocks[101], "END=101 11 0,33,358");

  // A reference damaged past its first 200 bytes fails the run, gap pieces
  // included, instead of writing blocks without bases.
  commandOutput("(head -c 200 " + file("c.fa") + " && tail -c +201 " + file("c.fa") + " | tr -c '\\n' '\\000') > " + file("cut.fa") + " && cp " + file("c.fa.fai") + " " +
                file("cut.fa.fai"));
  ToolResult cut = runTool(KESTROVA_BINARY, {"-r", file("cut.fa"), "-i", file("c.bam"), "--algo", "Haplotyper",
                                             "--emit_mode", "gvcf", file("cut.g.vcf.gz")});
  EXPECT_NE(cut.status, 0);
  EXPECT_NE(cut.err.find("Haplotyper: failed to read the reference at c:"), std::string::npos) << cut.err;
}
