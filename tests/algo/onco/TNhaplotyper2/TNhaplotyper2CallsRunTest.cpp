// TNhaplotyper2CallsRunTest.cpp: TNhaplotyper2's somatic records from end to
// end: on a small crafted pair the fields of each call, the panel of normals,
// the germline resource, a thin normal and phasing; on the planted somatic
// set the same VCF whatever the threads, shards and machines, and peers that
// read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/Lcg.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kTool = KESTROVA_BINARY;

// A 3000-base random reference; a tumor about 33 deep whose reads, two in
// five, carry SNVs at 1001, 1501, 1521, 1541 and 2501 (1-based; the three
// close ones make one region of three records); a normal
// as deep but for 5 reads over 2400-2600; a germline resource and a panel of
// normals.
struct Pair {
  TempDir dir{"tnh2_calls"};
  std::string ref, seq, tumor, normal, germline, pon;
  std::map<int, char> alt;

  Pair() {
    Lcg lcg(11);
    for (int i = 0; i < 3000; ++i) seq += "ACGT"[lcg.next(4)];
    std::string fa = ">c1\n";
    for (std::size_t i = 0; i < seq.size(); i += 60) fa += seq.substr(i, 60) + "\n";
    ref = dir.write("ref.fa", fa);
    commandOutput("samtools faidx " + ref);
    for (int pos : {1001, 1501, 1521, 1541, 2501}) alt[pos] = next(seq[static_cast<std::size_t>(pos - 1)]);
    tumor = bam("tumor", "TUMOR", true);
    normal = bam("normal", "NORMAL", false);
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n"
                             "##INFO=<ID=AF,Number=A,Type=Float,Description=\"AF\">\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // 1501: the site's ALT second of two; 1521: its value missing; 1541: 0.
    germline = vcf("germline", head + line(1501, std::string(1, other(1501)) + "," + alt[1501], "0.1,0.2") +
                                   line(1521, std::string(1, alt[1521]), ".") + line(1541, std::string(1, alt[1541]), "0"));
    // 1001 itself; 1500 a base before 1501; 1521, which its neighbours'
    // evidence makes part of an active region.
    pon = vcf("pon", head + line(1001, std::string(1, other(1001)), "0.5") + line(1500, "", "0.5") +
                         line(1521, "", "0.5"));
  }

  static char next(char base) { return base == 'A' ? 'C' : base == 'C' ? 'G' : base == 'G' ? 'T' : 'A'; }
  char other(int pos) const {  // neither REF nor the planted ALT
    return next(alt.at(pos));
  }
  // A resource line at `pos`; empty `alts` stands for one ALT other than REF.
  std::string line(int pos, std::string alts, const char* af) const {
    const char base = seq[static_cast<std::size_t>(pos - 1)];
    if (alts.empty()) alts = std::string(1, next(base));
    return "c1\t" + std::to_string(pos) + "\t.\t" + base + "\t" + alts + "\t.\t.\tAF=" + af + "\n";
  }
  std::string vcf(const std::string& name, const std::string& text) {
    const std::string path = dir.write(name + ".vcf", text);
    commandOutput("bgzip -f " + path + " && tabix -p vcf " + path + ".gz");
    return path + ".gz";
  }
  std::string bam(const std::string& name, const std::string& sample, bool isTumor) {
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:3000\n@RG\tID:" << name << "\tSM:" << sample << "\n";
    int n = 0;
    for (int start = 1; start + 100 <= 3000; start += 3) {
      if (!isTumor && start > 2300 && start < 2600 && start % 60 != 1) continue;
      std::string bases = seq.substr(static_cast<std::size_t>(start - 1), 100);
      if (isTumor && n % 5 < 2)
        for (const auto& [pos, base] : alt)
          if (pos >= start && pos < start + 100) bases[static_cast<std::size_t>(pos - start)] = base;
      sam << name << n << "\t" << (n % 2 ? 16 : 0) << "\tc1\t" << start << "\t60\t100M\t*\t0\t0\t" << bases << "\t"
          << std::string(100, 'I') << "\tRG:Z:" << name << "\n";
      ++n;
    }
    const std::string path = dir.file(name + ".bam");
    dir.write(name + ".sam", sam.str());
    commandOutput("samtools view -b -o " + path + " " + dir.file(name + ".sam") + " && samtools index " + path);
    return path;
  }

  // POS -> the record's line: INFO keys and each sample's FORMAT values by name.
  std::map<int, std::map<std::string, std::string>> call(const std::string& options, bool withNormal = true) {
    const std::string out = dir.file("out.vcf.gz");
    std::filesystem::remove(out);
    std::filesystem::remove(out + ".tbi");
    CommandResult r = runCommand(kTool + " -r " + ref + " -i " + tumor + (withNormal ? " -i " + normal : "") +
                                 " --algo TNhaplotyper2 --tumor_sample TUMOR " +
                                 (withNormal ? "--normal_sample NORMAL " : "") + options + " " + out + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<int, std::map<std::string, std::string>> records;
    std::vector<std::string> names;
    for (const std::string& l : splitLines(commandOutput("zcat " + out + " | grep -v '^##'"))) {
      const std::vector<std::string> f = split(l, '\t');
      if (l[0] == '#') {
        names.assign(f.begin() + 9, f.end());
        continue;
      }
      std::map<std::string, std::string>& rec = records[std::stoi(f[1])];
      rec["ALLELES"] = f[3] + ">" + f[4];
      rec["LINE"] = l;
      for (const std::string& kv : split(f[7], ';')) {
        const std::size_t eq = kv.find('=');
        rec[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
      }
      const std::vector<std::string> keys = split(f[8], ':');
      for (std::size_t s = 0; s < names.size(); ++s) {
        const std::vector<std::string> v = split(f[9 + s], ':');
        for (std::size_t k = 0; k < keys.size() && k < v.size(); ++k) rec[names[s] + "." + keys[k]] = v[k];
      }
    }
    return records;
  }

  static std::vector<std::string> split(const std::string& text, char c) {
    std::vector<std::string> f;
    std::istringstream in(text);
    for (std::string w; std::getline(in, w, c);) f.push_back(w);
    return f;
  }
};

// A key's value, or "?" when the record has none.
std::string field(const std::map<std::string, std::string>& record, const std::string& key) {
  auto it = record.find(key);
  return it == record.end() ? "?" : it->second;
}

}  // namespace

TEST(TNhaplotyper2CallsRunTest, CraftedPair) {
  Pair p;
  auto calls = p.call("--germline_vcf " + p.germline + " --pon " + p.pon);
  // 1001 is in the panel and alone, so no region starts there; 2501's normal
  // has five reads, too few for NLOD 2.2.
  ASSERT_EQ(calls.size(), 3u) << (calls.empty() ? "" : field(calls.begin()->second, "ALLELES"));
  for (int pos : {1501, 1521, 1541}) {
    SCOPED_TRACE(pos);
    ASSERT_EQ(calls.count(pos), 1u);
    const auto& r = calls[pos];
    EXPECT_EQ(field(r, "ALLELES"), std::string(1, p.seq[pos - 1]) + ">" + p.alt[pos]);
    EXPECT_GT(std::stod(field(r, "TLOD")), 20);
    EXPECT_GT(std::stod(field(r, "NLOD")), 5);
    EXPECT_NE(field(r, "N_ART_LOD"), "?");
    EXPECT_EQ(field(r, "ECNT"), "3");
    // A panel site inside an active region is called and marked.
    EXPECT_EQ(field(r, "IN_PON"), pos == 1521 ? "" : "?");
    EXPECT_EQ(field(r, "TUMOR.GT"), "0/1");
    EXPECT_NEAR(std::stod(field(r, "TUMOR.AF")), 0.4, 0.05);
    EXPECT_EQ(field(r, "NORMAL.GT"), "0/0");
    EXPECT_LT(std::stod(field(r, "NORMAL.AF")), 0.05);
    // Unpaired reads: forward ones count in F2R1, reverse ones in F1R2.
    const auto ad = Pair::split(field(r, "TUMOR.AD"), ','), f1r2 = Pair::split(field(r, "TUMOR.F1R2"), ','),
               f2r1 = Pair::split(field(r, "TUMOR.F2R1"), ',');
    ASSERT_TRUE(ad.size() == 2 && f1r2.size() == 2 && f2r1.size() == 2) << field(r, "LINE");
    for (std::size_t a = 0; a < 2; ++a) {
      EXPECT_EQ(std::stoi(ad[a]), std::stoi(f1r2[a]) + std::stoi(f2r1[a]));
      EXPECT_GT(std::stoi(f1r2[a]), 0);
      EXPECT_GT(std::stoi(f2r1[a]), 0);
    }
    EXPECT_GE(std::stoi(field(r, "DP")), std::stoi(ad[0]) + std::stoi(ad[1]));
  }
  EXPECT_EQ(field(calls[1501], "POP_AF"), "0.200");
  EXPECT_EQ(field(calls[1521], "POP_AF"), "0.001");  // "." in the resource
  EXPECT_EQ(field(calls[1541], "POP_AF"), "0.000");
  EXPECT_EQ(field(calls[1541], "P_GERMLINE"), ".");
  EXPECT_LT(std::stod(field(calls[1501], "P_GERMLINE")), 0);

  // The panel's site comes back marked; a panel record a base before does not mark.
  calls = p.call("--pon " + p.pon + " --call_pon_sites");
  ASSERT_EQ(calls.count(1001), 1u);
  EXPECT_EQ(field(calls[1001], "IN_PON"), "");
  EXPECT_EQ(field(calls[1001], "ECNT"), "1");
  EXPECT_EQ(field(calls[1501], "IN_PON"), "?");

  // Tumor-only: the thin normal no longer vetoes 2501, and no normal LODs.
  calls = p.call("", false);
  ASSERT_EQ(calls.count(2501), 1u);
  EXPECT_EQ(field(calls[2501], "NLOD"), "?");
  EXPECT_EQ(field(calls[2501], "N_ART_LOD"), "?");
  EXPECT_EQ(field(calls[2501], "POP_AF"), "0.001");

  // Tumor-only with the resource: 1501, listed with AF 0.1 first, starts no
  // region, but its neighbours make the region active and it is called
  // there with its population frequency and germline probability.
  calls = p.call("--germline_vcf " + p.germline, false);
  ASSERT_EQ(calls.count(1501), 1u);
  EXPECT_EQ(field(calls[1501], "POP_AF"), "0.200");
  EXPECT_NEAR(std::stod(field(calls[1501], "P_GERMLINE")), 0, 0.01);  // log10 of almost surely germline
  EXPECT_EQ(calls.count(1541), 1u);

  // Without phasing the same calls, and no phase keys.
  calls = p.call("--germline_vcf " + p.germline + " --pon " + p.pon + " --phasing 0");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(field(calls[1501], "TUMOR.PID"), "?");
}

#ifdef KESTROVA_SOMATIC_FIXTURE
namespace {

const std::string kFixture = KESTROVA_SOMATIC_FIXTURE;

// The first 40 kb of the planted set (91 records, six shards of 7777): enough
// for the faults of shard borders, region jobs on idle threads, the order in
// which regions are finished and the downsampling's choice of reads, at a
// fifth of the whole set's cost.
constexpr long kStretchEnd = 40000;
const std::string kStretch = " --interval h1:1-" + std::to_string(kStretchEnd);

// The VCF of a run on the planted set without the lines that name the
// command, and the run's status.
std::string callsOf(const std::string& driver, const std::string& options, const TempDir& dir,
                    const std::string& name = "c.vcf.gz") {
  const std::string out = dir.file(name);
  CommandResult r = runCommand(kTool + " " + driver + " -r " + kFixture + "/ref.fa -i " + kFixture + "/tumor.bam -i " +
                               kFixture + "/normal.bam --algo TNhaplotyper2 --tumor_sample TUMOR --normal_sample "
                               "NORMAL " + options + " " + out + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return commandOutput("zcat " + out + " | grep -v -i '^##.*command'");
}

}  // namespace

// One thread or eight, one shard or many, one machine or two: the same VCF.
TEST(TNhaplotyper2CallsRunTest, SameCallsWhateverTheSplit) {
  TempDir dir("tnh2_calls_split");
  const std::string options = "--germline_vcf " + kFixture + "/af.vcf.gz --pon " + kFixture + "/pon.vcf.gz";
  const std::string one = callsOf("-t 1" + kStretch, options, dir);
  ASSERT_GT(splitLines(one).size(), 60u);
  for (const std::string driver : {"-t 8", "-t 8 --traverse_param 10000", "-t 3 --traverse_param 7777"}) {
    SCOPED_TRACE(driver);
    EXPECT_TRUE(callsOf(driver + kStretch, options, dir) == one);
  }
  const std::string p1 = dir.file("p1.vcf.gz"), p2 = dir.file("p2.vcf.gz");
  const long cut = kStretchEnd / 2, end = kStretchEnd;
  // The parts of one run over the stretch: its --interval, cut in two.
  callsOf("-t 4" + kStretch + " --shard h1:1-" + std::to_string(cut), options, dir, "p1.vcf.gz");
  callsOf("-t 4" + kStretch + " --shard h1:" + std::to_string(cut + 1) + "-" + std::to_string(end), options, dir,
          "p2.vcf.gz");
  const std::string merged = dir.file("m.vcf.gz");
  ASSERT_EQ(runCommand(kTool + " --algo TNhaplotyper2 --merge " + merged + " " + p1 + " " + p2).status, 0);
  EXPECT_SAME_TEXT(commandOutput("zcat " + merged + " | grep -v -i '^##.*command'"), one);
  // Contamination downsampling picks the same reads in every split.
  const std::string down = callsOf("-t 1" + kStretch, options + " --tumor_contamination_frac 0.05", dir);
  EXPECT_FALSE(down == one);
  EXPECT_TRUE(callsOf("-t 8 --traverse_param 7777" + kStretch, options + " --tumor_contamination_frac 0.05", dir) ==
              down);
  // The haplotype BAM too, while the last shards hand regions to the threads
  // that have no shard left.
  const std::string hap = dir.file("h.bam");
  std::vector<std::string> bams;
  for (const std::string driver : {"-t 1", "-t 8 --traverse_param 7777"}) {
    EXPECT_TRUE(callsOf(driver + kStretch, options + " --bam_output " + hap, dir) == one) << driver;
    bams.push_back(commandOutput("samtools view " + hap));
  }
  EXPECT_FALSE(bams[0].empty());
  EXPECT_TRUE(bams[1] == bams[0]);
}

// bcftools, tabix, vcf-validator and Picard read the calls; the per-ALT keys
// have one value per ALT; most planted alleles are found, and those the panel
// lists carry IN_PON.
TEST(TNhaplotyper2CallsRunTest, PeersReadTheCalls) {
  TempDir dir("tnh2_calls_peers");
  const std::string out = dir.file("c.vcf.gz");
  callsOf("-t 4", "--germline_vcf " + kFixture + "/af.vcf.gz --pon " + kFixture + "/pon.vcf.gz", dir);
  EXPECT_EQ(runCommand("bcftools view " + out + " 2>&1 >/dev/null").out, "");
  EXPECT_EQ(runCommand("bcftools norm -c e -f " + kFixture + "/ref.fa " + out + " -o /dev/null 2>&1").status, 0);
  EXPECT_EQ(runCommand("vcf-validator " + out + " 2>&1").out, "");
  std::filesystem::remove(out + ".tbi");
  EXPECT_EQ(runCommand("tabix -p vcf " + out).status, 0);
  EXPECT_EQ(runCommand("PicardCommandLine SortVcf I=" + out + " O=" + dir.file("sorted.vcf") + " 2>&1").status, 0);
  // Per ALT: TLOD, NLOD, N_ART_LOD, POP_AF, P_GERMLINE, AF; per allele: AD,
  // F1R2, F2R1; three strand-artifact values for the tumor; one DP.
  const std::string counts = "%ALT\\t%TLOD\\t%NLOD\\t%N_ART_LOD\\t%POP_AF\\t%P_GERMLINE\\t%DP"
                             "[\\t%AF\\t%AD\\t%F1R2\\t%F2R1\\t%SA_POST_PROB\\t%SA_MAP_AF]\\n";
  std::size_t records = 0;
  for (const std::string& l : splitLines(commandOutput("bcftools query -f '" + counts + "' " + out))) {
    std::vector<std::string> f;
    std::istringstream in(l);
    for (std::string w; std::getline(in, w, '\t');) f.push_back(w);
    ASSERT_EQ(f.size(), 19u) << l;
    auto n = [](const std::string& s) { return std::count(s.begin(), s.end(), ',') + 1; };
    const auto alts = n(f[0]);
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(n(f[i]), alts) << l;
    EXPECT_EQ(n(f[6]), 1) << l;
    for (std::size_t s = 0; s < 2; ++s) {
      const std::size_t b = 7 + 6 * s;
      EXPECT_EQ(n(f[b]), alts) << l;
      for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(n(f[b + i]), alts + 1) << l;
      if (s == 0) continue;  // the strand-artifact model is the tumor's (columns NORMAL, TUMOR)
      EXPECT_EQ(n(f[b + 4]), 3) << l;
      EXPECT_EQ(n(f[b + 5]), 3) << l;
    }
    ++records;
  }
  EXPECT_GT(records, 40u);
  const std::string found = commandOutput("bcftools isec -n=2 -c none " + kFixture + "/somatic.vcf.gz " + out +
                                          " | wc -l");
  EXPECT_GE(std::stoi(found), 40);  // of 50 planted
  // A panel site starts no region, but one called inside a region is written
  // and marked: the records at the panel's positions are those with IN_PON.
  const std::string atPanel = commandOutput("bcftools isec -n=2 -c all " + kFixture + "/pon.vcf.gz " + out +
                                            " 2>/dev/null | cut -f1,2");
  EXPECT_FALSE(atPanel.empty());
  EXPECT_SAME_TEXT(commandOutput("bcftools query -i 'IN_PON=1' -f '%CHROM\\t%POS\\n' " + out), atPanel);
}
#endif
