// SequenceArtifactMetricsAlgoTest.cpp: the artifact tables against Picard's
// CollectSequencingArtifactMetrics and ConvertSequencingArtifactToOxoG (run
// here on Picard's own artifact reads and on a two-library simulation), the
// same files whatever the threads and shard sizes, the naming and rate
// helpers, and the construction errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "algo/metrics/MetricTables.h"
#include "algo/metrics/artifact/ContextCounts.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/Lcg.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace metrictest;

namespace {

const std::string kPicardSet = std::string(KESTROVA_SHARED_TESTDATA) +
                               "/picard/testdata/picard/analysis/artifacts/CollectSequencingArtifactMetrics/";
const char* const kTables[] = {"pre_adapter_detail_metrics", "pre_adapter_summary_metrics",
                               "bait_bias_detail_metrics",   "bait_bias_summary_metrics",
                               "error_summary_metrics",      "oxog_metrics"};

bool picardInstalled() { return runCommand("command -v PicardCommandLine >/dev/null 2>&1").status == 0; }

// Inputs of one comparison: the reference (with .fai and .dict), the indexed
// BAM and an optional known-sites VCF (bgzipped and indexed).
struct Inputs {
  std::string ref, bam, dbsnp;
};

// `sam`: test.sam, or testWithIUPACBases.sam (read bases we do not count).
Inputs picardFixture(const TempDir& dir, const std::string& sam = "test.sam") {
  Inputs in{dir.path() + "/test.fasta", dir.path() + "/test.bam", dir.path() + "/dbsnp.vcf.gz"};
  commandOutput("cp " + kPicardSet + "test.fasta " + in.ref + " && samtools faidx " + in.ref +
                " && samtools dict -o " + dir.path() + "/test.dict " + in.ref);
  commandOutput("samtools view -b -o " + in.bam + " " + kPicardSet + sam + " && samtools index " + in.bam);
  // The known sites need contig lines to be checked against the reference.
  commandOutput("(printf '##fileformat=VCFv4.2\\n'; for c in chr1 chr2 chr3; do printf '##contig=<ID=%s,length=50>\\n' $c; "
                "done; grep -v '^##' " + kPicardSet + "test.dbsnp.vcf) | bgzip -c > " + in.dbsnp +
                " && tabix -p vcf " + in.dbsnp);
  return in;
}

// Two libraries (three read groups), proper pairs of 50-base reads with
// inserts from 40 to 700, both pair orientations, some duplicates, QC
// failures, low mapping qualities, indels and unpaired reads; substitutions
// at random plus G>T on the pro strand, so that every table has content.
// Every pair carries the proper-pair flag: Picard leaves out the pairs
// without it, which we never look at.
Inputs simulation(const TempDir& dir) {
  Inputs in{dir.path() + "/sim.fa", dir.path() + "/sim.bam", dir.path() + "/sim_dbsnp.vcf.gz"};
  Lcg rng(11);
  const char* bases = "ACGT";
  const int kContigLength = 4000;
  std::vector<std::string> contigs(2);
  std::string fasta;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kContigLength; ++i) contigs[c] += (i % 997 == 500) ? 'N' : bases[rng.next(4)];
    fasta += ">ctg" + std::to_string(c + 1) + "\n";
    for (int i = 0; i < kContigLength; i += 60) fasta += contigs[c].substr(i, 60) + "\n";
  }
  writeFile(in.ref, fasta);
  commandOutput("samtools faidx " + in.ref + " && samtools dict -o " + dir.path() + "/sim.dict " + in.ref);

  std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:ctg1\tLN:4000\n@SQ\tSN:ctg2\tLN:4000\n"
                    "@RG\tID:a\tSM:s1\tLB:libA\n@RG\tID:b\tSM:s1\tLB:libB\n@RG\tID:c\tSM:s2\tLB:libA\n";
  const char* groups[] = {"a", "b", "c"};
  const int kLen = 50;
  auto mutate = [&](std::string seq, bool pro) {
    for (char& b : seq) {
      if (rng.next(100) == 0) b = bases[rng.next(4)];
      else if (pro && b == 'G' && rng.next(20) == 0) b = 'T';
      else if (pro && b == 'C' && rng.next(40) == 0) b = 'T';
    }
    if (rng.next(50) == 0) seq[rng.next(kLen)] = 'N';
    return seq;
  };
  auto quals = [&] {
    std::string q;
    for (int i = 0; i < kLen; ++i) q += static_cast<char>(33 + (rng.next(10) == 0 ? 2 + rng.next(20) : 30 + rng.next(10)));
    return q;
  };
  for (int i = 0; i < 3000; ++i) {
    const int c = static_cast<int>(rng.next(2));
    const int insert = 40 + static_cast<int>(rng.next(661));
    const int start = static_cast<int>(rng.next(kContigLength - std::max(insert, kLen)));
    const int mateStart = start + std::max(insert, kLen) - kLen;
    const std::string name = "p" + std::to_string(i);
    const std::string rg = groups[rng.next(3)];
    int extra = 0;
    const std::uint32_t roll = rng.next(100);
    if (roll < 3) extra |= 0x400;
    else if (roll < 5) extra |= 0x200;
    const int mapq = roll >= 5 && roll < 8 ? 10 : 60;
    // Read 1 forward (F1R2) or reverse (F2R1).
    const bool firstForward = rng.next(2) == 0;
    const int flag1 = 0x1 | 0x2 | 0x40 | (firstForward ? 0x20 : 0x10) | extra;
    const int flag2 = 0x1 | 0x2 | 0x80 | (firstForward ? 0x10 : 0x20) | extra;
    const int pos1 = firstForward ? start : mateStart, pos2 = firstForward ? mateStart : start;
    const std::string ctg = "ctg" + std::to_string(c + 1);
    auto record = [&](int flag, int pos, int matePos, int tlen) {
      std::string seq = contigs[c].substr(pos, kLen);
      for (char& b : seq)
        if (b == 'N') b = 'A';
      // Pro reads: read 1 forward or read 2 reverse.
      const bool pro = ((flag & 0x40) != 0) == ((flag & 0x10) == 0);
      std::string cigar = "50M";
      if (rng.next(15) == 0 && pos + kLen + 2 <= kContigLength) {
        cigar = "20M2D30M";
        seq = contigs[c].substr(pos, 20) + contigs[c].substr(pos + 22, 30);
        for (char& b : seq)
          if (b == 'N') b = 'A';
      } else if (rng.next(15) == 0) {
        cigar = "20M2I28M";
        seq = seq.substr(0, 20) + "AC" + seq.substr(20, 28);
      }
      sam += name + "\t" + std::to_string(flag) + "\t" + ctg + "\t" + std::to_string(pos + 1) + "\t" +
             std::to_string(mapq) + "\t" + cigar + "\t=\t" + std::to_string(matePos + 1) + "\t" +
             std::to_string(tlen) + "\t" + mutate(seq, pro) + "\t" + quals() + "\tRG:Z:" + rg + "\n";
    };
    const int fragment = std::max(insert, kLen);
    record(flag1, pos1, pos2, pos1 <= pos2 ? fragment : -fragment);
    record(flag2, pos2, pos1, pos2 < pos1 ? fragment : -fragment);
  }
  for (int i = 0; i < 300; ++i) {
    const int c = static_cast<int>(rng.next(2));
    const int pos = static_cast<int>(rng.next(kContigLength - kLen));
    const bool reverse = rng.next(2) == 0;
    sam += "u" + std::to_string(i) + "\t" + std::to_string(reverse ? 16 : 0) + "\tctg" + std::to_string(c + 1) +
           "\t" + std::to_string(pos + 1) + "\t60\t50M\t*\t0\t0\t" + mutate(contigs[c].substr(pos, kLen), !reverse) +
           "\t" + quals() + "\tRG:Z:" + groups[rng.next(3)] + "\n";
  }
  writeFile(dir.path() + "/sim.sam", sam);
  commandOutput("samtools sort -o " + in.bam + " " + dir.path() + "/sim.sam && samtools index " + in.bam);

  std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=ctg1,length=4000>\n##contig=<ID=ctg2,length=4000>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  for (int c = 0; c < 2; ++c)
    for (int p = 100; p < kContigLength - 10; p += 173) {
      const std::string ctg = "ctg" + std::to_string(c + 1);
      const char ref = contigs[c][p - 1];
      if (p % 2 == 0)
        vcf += ctg + "\t" + std::to_string(p) + "\t.\t" + ref + "\t" + (ref == 'A' ? "C" : "A") + "\t.\tPASS\t.\n";
      else
        vcf += ctg + "\t" + std::to_string(p) + "\t.\t" + contigs[c].substr(p - 1, 3) + "\t" + ref + "\t.\tPASS\t.\n";
    }
  writeFile(dir.path() + "/sim_dbsnp.vcf", vcf);
  commandOutput("bgzip -c " + dir.path() + "/sim_dbsnp.vcf > " + in.dbsnp + " && tabix -p vcf " + in.dbsnp);
  return in;
}

struct Setting {
  const char* name;
  int context;
  bool dbsnp;
  bool unpaired;
  bool tandem;
  int minInsert, maxInsert;
};

ToolResult runOurs(const Inputs& in, const Setting& s, const std::string& base,
                   const std::vector<std::string>& driverOptions = {}) {
  std::vector<std::string> args = {"-r", in.ref, "-i", in.bam};
  args.insert(args.end(), driverOptions.begin(), driverOptions.end());
  args.insert(args.end(), {"--algo", "SequenceArtifactMetricsAlgo", "--context_size", std::to_string(s.context),
                           "--min_insert_size", std::to_string(s.minInsert), "--max_insert_size",
                           std::to_string(s.maxInsert), "--include_unpaired", s.unpaired ? "true" : "false",
                           "--tandem_reads", s.tandem ? "true" : "false"});
  if (s.dbsnp) args.insert(args.end(), {"--dbsnp", in.dbsnp});
  args.push_back(base);
  return runTool(KESTROVA_BINARY, args);
}

void runPicard(const Inputs& in, const Setting& s, const std::string& base) {
  std::string cmd = "PicardCommandLine CollectSequencingArtifactMetrics I=" + in.bam + " R=" + in.ref + " O=" + base +
                    " CONTEXT_SIZE=" + std::to_string(s.context) +
                    " MINIMUM_QUALITY_SCORE=20 MINIMUM_MAPPING_QUALITY=30 MINIMUM_INSERT_SIZE=" +
                    std::to_string(s.minInsert) + " MAXIMUM_INSERT_SIZE=" + std::to_string(s.maxInsert) +
                    " INCLUDE_UNPAIRED=" + (s.unpaired ? "true" : "false") +
                    " TANDEM_READS=" + (s.tandem ? "true" : "false");
  if (s.dbsnp) cmd += " DB_SNP=" + in.dbsnp;
  // An empty value takes the next word as its own: it goes last.
  cmd += " FILE_EXTENSION= > " + base + ".log 2>&1 && PicardCommandLine ConvertSequencingArtifactToOxoG INPUT_BASE=" + base +
         " OUTPUT_BASE=" + base + " REFERENCE_SEQUENCE=" + in.ref + " >> " + base + ".log 2>&1";
  commandOutput(cmd);
}

// Counts and texts equal; numbers equal at the precision written (six decimals).
bool sameValue(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  double a, b;
  if (!parseNumber(ours, a) || !parseNumber(theirs, b)) return false;
  return std::fabs(a - b) <= 1.5e-6;
}

// ConvertSequencingArtifactToOxoG derives the OxoG rates itself: the
// oxidation rate is at least one alternative base over TOTAL_BASES where we
// keep the pre-adapter floor (1e-10), a bait-bias rate with an empty strand
// is "?", and its scores are not rounded.
// Returns false for a cell that cannot compare; rounds Picard's scores.
bool oxoGComparable(const MetricTable& t, std::size_t r, const std::string& column, const std::string& ours,
                    std::string& theirs) {
  if (column.find("OXIDATION") == 0) {
    const long excess = std::atol(t.cell(r, "ALT_OXO_BASES").c_str()) - std::atol(t.cell(r, "ALT_NONOXO_BASES").c_str());
    if (excess < 1) return false;
  }
  if (theirs == "?") {
    // Its bait-bias difference has no value when a strand has no base; ours
    // takes that strand's rate at the floor.
    auto bases = [&](const char* a, const char* b) {
      return std::atol(t.cell(r, a).c_str()) + std::atol(t.cell(r, b).c_str());
    };
    EXPECT_TRUE(bases("C_REF_REF_BASES", "C_REF_ALT_BASES") == 0 || bases("G_REF_REF_BASES", "G_REF_ALT_BASES") == 0)
        << column << " " << ours;
    return false;
  }
  if (column.size() > 2 && column.compare(column.size() - 2, 2, "_Q") == 0)
    theirs = std::to_string(static_cast<int>(std::lround(std::atof(theirs.c_str()))));
  return true;
}

// Our error summary has a block of six rows per library; Picard's pools the
// libraries. The blocks, added up, must give Picard's rows.
MetricTable pooledErrorSummary(const MetricTable& ours) {
  EXPECT_EQ(ours.rows.size() % 6, 0u);
  MetricTable pooled{ours.header, {}};
  for (std::size_t r = 0; r < ours.rows.size(); ++r) {
    if (r < 6) {
      pooled.rows.push_back(ours.rows[r]);
      continue;
    }
    EXPECT_EQ(ours.cell(r, "SUBSTITUTION"), pooled.cell(r % 6, "SUBSTITUTION"));
    for (const char* column : {"REF_COUNT", "ALT_COUNT"}) {
      std::string& cell = pooled.rows[r % 6][pooled.column(column)];
      cell = std::to_string(std::atoll(cell.c_str()) + std::atoll(ours.cell(r, column).c_str()));
    }
  }
  for (std::size_t r = 0; r < pooled.rows.size(); ++r) {
    const double ref = std::atof(pooled.cell(r, "REF_COUNT").c_str()), alt = std::atof(pooled.cell(r, "ALT_COUNT").c_str());
    pooled.rows[r][pooled.column("SUBSTITUTION_RATE")] = formatRate(ref + alt > 0 ? alt / (ref + alt) : 0);
  }
  return pooled;
}

// The columns that identify a row of each table.
std::vector<std::string> keyColumns(const std::string& table) {
  if (table == "error_summary_metrics") return {"SUBSTITUTION"};
  if (table == "oxog_metrics") return {"LIBRARY", "CONTEXT"};
  if (table.find("summary") != std::string::npos) return {"LIBRARY", "REF_BASE", "ALT_BASE"};
  return {"LIBRARY", "REF_BASE", "ALT_BASE", "CONTEXT"};
}

// Every Picard column of every row, rows matched by key; TOTAL_SITES is
// never counted here. Our rows of a table come in table order, so the keys
// are compared as sets.
// `theirs` is a base path, or with `theirOxoG` the OxoG table alone.
void expectSameTables(const std::string& ours, const std::string& theirs, const std::string& theirOxoG = "") {
  for (const char* table : kTables) {
    if (!theirOxoG.empty() && std::string(table) != "oxog_metrics") continue;
    SCOPED_TRACE(table);
    std::vector<MetricTable> o = parseOurTables(readFile(ours + "." + table));
    const std::vector<MetricTable> t =
        parsePicardTables(readFile(theirOxoG.empty() ? theirs + "." + table : theirOxoG));
    ASSERT_EQ(o.size(), 1u);
    ASSERT_EQ(t.size(), 1u);
    if (std::string(table) == "error_summary_metrics") o[0] = pooledErrorSummary(o[0]);
    ASSERT_EQ(o[0].rows.size(), t[0].rows.size());
    const std::vector<std::string> keys = keyColumns(table);
    auto keyOf = [&](const MetricTable& m, std::size_t r) {
      std::string k;
      for (const std::string& c : keys) k += m.cell(r, c) + "|";
      return k;
    };
    std::map<std::string, std::size_t> ourRow;
    for (std::size_t r = 0; r < o[0].rows.size(); ++r) ourRow[keyOf(o[0], r)] = r;
    ASSERT_EQ(ourRow.size(), o[0].rows.size()) << "repeated keys";
    for (std::size_t r = 0; r < t[0].rows.size(); ++r) {
      const std::string key = keyOf(t[0], r);
      auto found = ourRow.find(key);
      ASSERT_NE(found, ourRow.end()) << key;
      for (const std::string& column : t[0].header) {
        if (column == "TOTAL_SITES") continue;
        ASSERT_GE(o[0].column(column), 0) << column;
        const std::string ours = o[0].cell(found->second, column);
        std::string theirs = t[0].cell(r, column);
        if (std::string(table) == "oxog_metrics" && !oxoGComparable(t[0], r, column, ours, theirs)) continue;
        EXPECT_PRED2(sameValue, ours, theirs) << key << " " << column;
      }
    }
  }
}

void compareWithPicard(const Inputs& in, const TempDir& dir, const Setting& s) {
  SCOPED_TRACE(s.name);
  const std::string ours = dir.path() + "/ours_" + s.name, theirs = dir.path() + "/picard_" + s.name;
  const ToolResult r = runOurs(in, s, ours);
  ASSERT_EQ(r.status, 0) << r.err;
  runPicard(in, s, theirs);
  expectSameTables(ours, theirs);

  // CollectOxoGMetrics counts the OxoG rows on its own, for one base of
  // context on each side and paired reads in either orientation (QC-failed
  // reads too unless told not to); it derives its rates as the converter
  // does, and counts sites (TOTAL_SITES) where we never do.
  if (s.context != 1 || s.unpaired || s.tandem) return;
  const std::string oxoG = theirs + ".collect_oxog";
  std::string cmd = "PicardCommandLine CollectOxoGMetrics I=" + in.bam + " R=" + in.ref + " O=" + oxoG +
                    " MINIMUM_QUALITY_SCORE=20 MINIMUM_MAPPING_QUALITY=30 MINIMUM_INSERT_SIZE=" +
                    std::to_string(s.minInsert) + " MAXIMUM_INSERT_SIZE=" + std::to_string(s.maxInsert) +
                    " INCLUDE_NON_PF_READS=false";
  if (s.dbsnp) cmd += " DB_SNP=" + in.dbsnp;
  commandOutput(cmd + " > " + oxoG + ".log 2>&1");
  SCOPED_TRACE("CollectOxoGMetrics");
  expectSameTables(ours, theirs, oxoG);
}

}  // namespace

TEST(SequenceArtifactMetricsAlgoTest, EqualsPicardOnItsArtifactReads) {
  if (!picardInstalled()) FAIL() << "PicardCommandLine is missing: scripts/setup installs picard-tools";
  TempDir dir("artifact_picard");
  const Inputs in = picardFixture(dir);
  // Picard's reads all have inserts of 30.
  const Setting settings[] = {
      {"k0", 0, false, false, false, 30, 30},      {"k1", 1, false, false, false, 30, 30},
      {"k2", 2, false, false, false, 30, 30},      {"k1_dbsnp", 1, true, false, false, 30, 30},
      {"k1_unpaired", 1, false, true, false, 30, 30}, {"k1_tandem", 1, false, false, true, 30, 30},
  };
  for (const Setting& s : settings) compareWithPicard(in, dir, s);

  TempDir iupacDir("artifact_iupac");
  const Setting iupac{"iupac", 1, true, false, false, 30, 30};
  compareWithPicard(picardFixture(iupacDir, "testWithIUPACBases.sam"), iupacDir, iupac);
}

TEST(SequenceArtifactMetricsAlgoTest, EqualsPicardOnTwoLibraries) {
  if (!picardInstalled()) FAIL() << "PicardCommandLine is missing: scripts/setup installs picard-tools";
  TempDir dir("artifact_sim");
  const Inputs in = simulation(dir);
  const Setting settings[] = {
      {"k0", 0, false, false, false, 60, 600},        {"k1", 1, false, false, false, 60, 600},
      {"k2", 2, false, false, false, 60, 600},        {"k0_dbsnp", 0, true, false, false, 60, 600},
      {"k2_dbsnp", 2, true, false, false, 60, 600},   {"k1_unpaired", 1, false, true, false, 60, 600},
      {"k1_tandem", 1, false, false, true, 60, 600},
  };
  for (const Setting& s : settings) compareWithPicard(in, dir, s);
}

TEST(SequenceArtifactMetricsAlgoTest, SameFilesWhateverThreadsAndShards) {
  TempDir dir("artifact_threads");
  const Inputs in = simulation(dir);
  const Setting s{"k2", 2, true, false, false, 60, 600};
  const std::string one = dir.path() + "/one";
  ASSERT_EQ(runOurs(in, s, one, {"-t", "1"}).status, 0);
  const std::vector<std::vector<std::string>> runs = {{"-t", "8"}, {"-t", "3", "--traverse_param", "700/90"},
                                                      {"-t", "4", "--traverse_param", "1999/1999"}};
  for (const auto& driver : runs) {
    const std::string other = dir.path() + "/other";
    const ToolResult r = runOurs(in, s, other, driver);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* table : kTables) {
      // The first line names the command, which differs.
      std::vector<std::string> a = splitLines(readFile(one + "." + table)), b = splitLines(readFile(other + "." + table));
      ASSERT_FALSE(a.empty());
      ASSERT_FALSE(b.empty());
      a.erase(a.begin()), b.erase(b.begin());
      EXPECT_EQ(a, b) << table << " with " << driver.back();
    }
  }
}

TEST(SequenceArtifactMetricsAlgoTest, RatesScoresAndNames) {
  ContextCounts empty;
  const ContextCounts::Rates e = empty.computeRates();
  EXPECT_EQ(e.preAdapterRate, kRateFloor);
  EXPECT_EQ(e.preAdapterScore, 100);
  EXPECT_EQ(e.baitBiasScore, 100);
  EXPECT_EQ(formatRate(e.preAdapterRate), "0.000000");

  ContextCounts c;
  c.proRef = 900, c.proAlt = 60, c.conRef = 930, c.conAlt = 10;  // (60 - 10) / 1900
  c.fwdRef = 100, c.fwdAlt = 5, c.revRef = 200, c.revAlt = 20;   // reverse above forward
  const ContextCounts::Rates r = c.computeRates();
  EXPECT_DOUBLE_EQ(r.preAdapterRate, 50.0 / 1900);
  EXPECT_EQ(r.preAdapterScore, 16);
  EXPECT_EQ(r.baitBiasRate, kRateFloor);
  EXPECT_EQ(formatRate(50.0 / 1900), "0.026316");

  // Counts past 32 bits keep their value and their rate.
  ContextCounts big;
  big.proRef = 3'000'000'000LL, big.proAlt = 3'000'000'000LL;
  big.add(big);
  EXPECT_EQ(big.proAlt, 6'000'000'000LL);
  EXPECT_DOUBLE_EQ(big.computeRates().preAdapterRate, 0.5);

  EXPECT_EQ(flankTexts(0), std::vector<std::string>{""});
  ASSERT_EQ(flankTexts(2).size(), 16u);
  EXPECT_EQ(flankTexts(2)[6], "CG");
  EXPECT_EQ(reverseComplement("AGC"), "GCT");
  EXPECT_EQ(reverseComplement("ANG"), "CT");

  struct Case { std::int64_t index; int k; int ref, alt; };
  const Case cases[] = {{0, 0, 0, 1}, {2, 0, 0, 3}, {3, 0, 1, 0}, {11, 0, 3, 2}, {16 * 8 + 5, 1, 2, 3}, {47, 1, 0, 3}};
  for (const Case& cs : cases) {
    int ref, alt;
    substitutionBases(cs.index, cs.k, ref, alt);
    EXPECT_EQ(ref, cs.ref) << cs.index;
    EXPECT_EQ(alt, cs.alt) << cs.index;
  }
  EXPECT_EQ(artifactName("G", "T", "pre_adapt"), "OxoG");
  EXPECT_EQ(artifactName("C", "T", "pre_adapt"), "Deamination");
  EXPECT_EQ(artifactName("C", "A", "pre_adapt"), "NA");
  EXPECT_EQ(artifactName("G", "T", "bait_bias"), "Gref");
  EXPECT_EQ(artifactName("C", "A", "bait_bias"), "Cref");
  EXPECT_EQ(artifactName("G", "T", "other"), "NA");
}

TEST(SequenceArtifactMetricsAlgoTest, ConstructionErrorsEndTheRunBeforeAnyOutput) {
  TempDir dir("artifact_errors");
  const Inputs in = picardFixture(dir);
  struct Case { std::vector<std::string> options; const char* message; };
  const Case cases[] = {
      {{"--context_size", "6"}, "SequenceArtifactMetricsAlgo: context_size val 6 is out of range [0, 5]"},
      {{"--context_size", "-1"}, "SequenceArtifactMetricsAlgo: context_size val -1 is out of range [0, 5]"},
      // A minimum above the maximum would take no read.
      {{"--min_insert_size", "700"},
       "SequenceArtifactMetricsAlgo: min_insert_size 700 is greater than max_insert_size 600"},
      {{"--tandem_reads", "yes"}, "SequenceArtifactMetricsAlgo: set true or false for argument tandem_reads"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-r", in.ref, "-i", in.bam, "--algo", "SequenceArtifactMetricsAlgo"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.path() + "/out");
    const ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out.pre_adapter_detail_metrics"));
  }
  const ToolResult sharded = runTool(KESTROVA_BINARY, {"-r", in.ref, "-i", in.bam, "--shard", "chr1:1-50", "--algo",
                                                       "SequenceArtifactMetricsAlgo", dir.path() + "/out"});
  EXPECT_NE(sharded.status, 0);
  EXPECT_NE(sharded.err.find("does not support"), std::string::npos) << sharded.err;
}
