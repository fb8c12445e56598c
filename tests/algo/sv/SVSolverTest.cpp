// SVSolverTest.cpp: SVSolver on small hand-written VCFs (bgzipped and indexed
// here): the load rules (single-breakend alleles, AD sums, the haplotype
// filters), the matching (thresholds, the reference-junction exclusion, the
// best overlap winning, shifts and their offsets), the rewritten records as
// bcftools reads them, the same choices on a pool as inline, and bad input.
#include "algo/sv/SVSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "driver/RunTool.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/Argv.h"
#include "testutil/FileText.h"
#include "testutil/RunningPool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace sv {
namespace {

std::string randomBases(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// A reference of two 2,000-base contigs and VCFs over it.
struct Files {
  TempDir dir{"svsolver"};
  std::string ref;
  Files() {
    std::mt19937 rng(11);
    std::string fasta;
    for (const char* name : {"chr1", "chr2"}) fasta += ">" + std::string(name) + "\n" + randomBases(rng, 2000) + "\n";
    ref = dir.write("ref.fa", fasta);
    commandOutput("samtools faidx " + ref);
  }
  // Writes `records` (tab-separated lines, sorted) under a header with two
  // samples, bgzipped and indexed; returns the path.
  std::string vcf(const std::string& name, const std::vector<std::string>& records, bool index = true) const {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n##contig=<ID=chr2,length=2000>\n"
        "##INFO=<ID=BNDHAP,Number=A,Type=String,Description=\"Breakend haplotype\">\n"
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
        "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"Mapping quality\">\n"
        "##INFO=<ID=BNDOVL,Number=A,Type=Integer,Description=\"Overlap\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n";
    for (const std::string& r : records) text += r + "\n";
    const std::string plain = dir.write(name, text);
    commandOutput("bgzip -f " + plain + (index ? " && tabix -p vcf " + plain + ".gz" : ""));
    return plain + ".gz";
  }
};

// One breakend record: ALT `alt`, BNDHAP `hap|cigar`, AD 0 and `ad` in S1 and 0,0 in S2.
std::string record(const std::string& chrom, int pos1, const std::string& alt, const std::string& hap,
                   const std::string& cigar, const std::string& info = "DP=30", int ad = 9) {
  return chrom + "\t" + std::to_string(pos1) + "\t.\tN\t" + alt + "\t50\tPASS\t" + info + ";BNDHAP=" + hap + "|" +
         cigar + "\tGT:AD\t0/1:0," + std::to_string(ad) + "\t0/0:0,0";
}

// A matched pair by construction: b (chr1, .T form) and its mate m (chr2, t.
// form) whose inserted bases are b's haplotype shifted by `shift`: they overlap
// over L + shift bases with junction shift `shift`.
struct Pair {
  std::string b, m;
  std::string bHap, mHap, mInsert;
};
Pair makePair(std::mt19937& rng, int L, int shift, int bPos = 501, int mPos = 1000,
              const std::string& mChrom = "chr2") {
  Pair p;
  p.bHap = "T" + randomBases(rng, 39);
  p.mInsert = p.bHap.substr(static_cast<std::size_t>(shift), static_cast<std::size_t>(L));
  p.mHap = randomBases(rng, 30) + p.bHap.substr(0, static_cast<std::size_t>(shift));
  p.b = record("chr1", bPos, ".T", p.bHap, "5S35M");
  p.m = record(mChrom, mPos, "G" + p.mInsert + ".", p.mHap, "30M5S");
  return p;
}

struct SolverRun {
  ToolResult tool;
  std::vector<std::string> lines;  // data lines of the output
};

SolverRun solve(const Files& f, const std::string& vcf, const std::vector<std::string>& extra = {},
          const std::string& threads = "2") {
  const std::string out = f.dir.file("out_" + std::to_string(std::rand()) + ".vcf.gz");
  std::vector<std::string> args = {"-t", threads, "-r", f.ref, "--algo", "SVSolver", "--vcf", vcf};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(out);
  SolverRun r;
  r.tool = runTool(KESTROVA_BINARY, args);
  if (r.tool.status == 0)
    for (const std::string& l : splitLines(commandOutput("gzip -dc " + out)))
      if (!l.empty() && l[0] != '#') r.lines.push_back(l);
  return r;
}

std::string column(const std::string& line, int k) {
  std::stringstream in(line);
  std::string f;
  for (int i = 0; i <= k; ++i) std::getline(in, f, '\t');
  return f;
}

TEST(SVSolverTest, RefOffsetWalksAwayFromTheJunction) {
  struct Case {
    const char* cigar;
    int orient;
    int q;
    int offset;
  };
  const Case cases[] = {
      {"5S10M2D10M", 0, 12, 14},  // 10M, then 2D, then 2 of the last 10M
      {"10M5S", 1, 3, -3},        // the 5S at the junction end is skipped
      {"5S10M1I10M", 0, 12, 11},  // the insertion uses haplotype, not reference
      {"", 0, 5, 0},              // fewer than two operations: 0
      {"40M", 0, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    SVSolver::Breakend b;
    b.cigar = c.cigar;
    b.orient = c.orient;
    EXPECT_EQ(b.refOffset(c.q), c.offset);
  }
}

// An SVSolver built in the test, on a reference and an input VCF.
struct InProcess {
  FAHandle fasta;
  AlgoContext context;
  std::unique_ptr<SVSolver> solver;
  InProcess(const Files& f, const std::string& vcf, std::vector<std::string> options = {}) : fasta(f.ref) {
    context.reference = &fasta;
    std::vector<std::string> words = {"SVSolver", "--vcf", vcf};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(f.dir.file("unused.vcf.gz"));
    std::vector<char*> argv = argvOf(words);
    solver = std::make_unique<SVSolver>(&context, static_cast<int>(words.size()), argv.data());
    solver->init();
  }
};

TEST(SVSolverTest, TandemRepeatsAreTold) {
  Files f;
  InProcess p(f, f.vcf("empty.vcf", {}));
  struct Case {
    std::string text;
    bool repeat;
  };
  std::string ac;
  for (int i = 0; i < 12; ++i) ac += "AC";
  const Case cases[] = {
      {ac, true},                            // unit 2, 10 copies counted
      {std::string(19, 'A') + "C", false},   // 19 copies of A: short of 20 bases
      {std::string(24, 'A'), true},
      {"ACGTTGCAACGGATTACAGTCCA", false},
      {"AC", false},  // n / 3 is 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(p.solver->isTandemRepeat(c.text), c.repeat);
  }
}

TEST(SVSolverTest, LoadTakesSingleBreakendsThatPassTheFilters) {
  Files f;
  std::mt19937 rng(3);
  const std::string hap = randomBases(rng, 30);
  std::string ac;
  for (int i = 0; i < 12; ++i) ac += "AC";
  const std::vector<std::string> records = {
      // A base, then a breakend: the breakend is allele 1; its AD is S1's third value.
      "chr1\t100\t.\tA\tC,A.\t50\tPASS\tDP=12;MQ=55.5;BNDHAP=XX|1M,GG" + hap + "|5S20M\tGT:AD\t0/1:5,1,3\t0/0:4,0,2",
      // A plain ALT dot and one-base alleles give nothing.
      "chr1\t200\t.\tA\t.\t50\tPASS\tBNDHAP=" + hap + "|30M\tGT:AD\t0/1:0,9\t0/0:0,0",
      "chr1\t300\t.\tA\tC\t50\tPASS\tBNDHAP=" + hap + "|30M\tGT:AD\t0/1:0,9\t0/0:0,0",
      // AD 5 and 3 in one sample: -1 + 3 = 2 passes min_support 2.
      "chr1\t400\t.\tA\t.A\t50\tPASS\tBNDHAP=" + hap + "|30M\tGT:AD\t0/1:5,3\t0/0:0,0",
      // A tandem repeat, and 19 bases: dropped.
      "chr1\t500\t.\tA\t.A\t50\tPASS\tBNDHAP=" + ac + "|24M\tGT:AD\t0/1:0,9\t0/0:0,0",
      "chr1\t600\t.\tA\t.A\t50\tPASS\tBNDHAP=" + hap.substr(0, 19) + "|19M\tGT:AD\t0/1:0,9\t0/0:0,0",
      // 19 A then C: kept.
      "chr1\t700\t.\tA\t.A\t50\tPASS\tBNDHAP=" + std::string(19, 'A') + "C|20M\tGT:AD\t0/1:0,9\t0/0:0,0",
      // No BNDHAP: an empty haplotype, dropped. AD 2 summed: -1 + 2 = 1 < 2, dropped.
      "chr1\t800\t.\tA\t.A\t50\tPASS\tDP=3\tGT:AD\t0/1:0,9\t0/0:0,0",
      "chr1\t900\t.\tA\t.A\t50\tPASS\tBNDHAP=" + hap + "|30M\tGT:AD\t0/1:0,1\t0/0:0,1",
  };
  InProcess p(f, f.vcf("load.vcf", records));
  p.solver->load();
  std::vector<std::pair<std::uint32_t, SVSolver::Breakend>> got;
  for (const auto& [b, match] : p.solver->breakends()) got.emplace_back(b.pos, b);
  ASSERT_EQ(got.size(), 3u);
  const SVSolver::Breakend& first = got[0].second;
  EXPECT_EQ(first.pos, 99u);
  EXPECT_EQ(first.allele_idx, 1);
  EXPECT_EQ(first.orient, 1);
  EXPECT_EQ(first.alt, "A.");
  EXPECT_EQ(first.cigar, "5S20M");
  EXPECT_EQ(first.hap, SVSolver::reverseComplement("GG" + hap));
  EXPECT_EQ(first.ad, -1 + 3 + 2);
  EXPECT_EQ(first.dp, 12);
  EXPECT_DOUBLE_EQ(first.mq, 55.5);
  EXPECT_EQ(got[1].first, 399u);
  EXPECT_EQ(got[1].second.ad, 2);
  EXPECT_EQ(got[1].second.orient, 0);
  EXPECT_EQ(got[1].second.hap, hap);
  EXPECT_EQ(got[2].first, 699u);
}

TEST(SVSolverTest, MatchedPairIsJoinedAndCopiedRecordsStayByteIdentical) {
  Files f;
  std::mt19937 rng(5);
  const Pair pair = makePair(rng, 25, 0);
  // A record without breakends and one whose breakend finds no mate.
  const std::string plain = "chr1\t300\trs1\tA\tG\t60\tPASS\tDP=10\tGT:AD\t0/1:5,5\t0/0:9,0";
  const std::string lone = record("chr1", 900, ".C", randomBases(rng, 40), "40M");
  const std::string b = pair.b;
  // The mate has two alleles: a plain base first, the breakend second.
  const std::string mate = "chr2\t1000\t.\tN\tA,G" + pair.mInsert + ".\t50\tPASS\tBNDOVL=7,7;BNDHAP=X|1M," +
                           pair.mHap + "|30M5S\tGT:AD\t0/1:0,1,9\t0/0:0,0,0";
  const std::string vcf = f.vcf("pair.vcf", {plain, b, lone, mate});
  SolverRun r = solve(f, vcf);
  ASSERT_EQ(r.tool.status, 0) << r.tool.err;
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0], plain);
  EXPECT_EQ(r.lines[2], lone);
  EXPECT_EQ(column(r.lines[1], 4), "]chr2:1000]T");
  EXPECT_NE(column(r.lines[1], 7).find(";BNDOVL=25"), std::string::npos) << r.lines[1];
  EXPECT_EQ(column(r.lines[1], 7).find("CIPOS"), std::string::npos);  // shift 0
  // The mate: the plain allele kept, the breakend joined; the old BNDOVL replaced.
  const std::string mateAlt = column(r.lines[3], 4);
  EXPECT_EQ(mateAlt, "A," + pair.mHap.substr(pair.mHap.size() - 1) + "[chr1:501[");
  EXPECT_EQ(column(r.lines[3], 7), "BNDHAP=X|1M," + pair.mHap + "|30M5S;BNDOVL=0,25");
  // Peers read it: no complaint, and one BNDOVL value per ALT allele.
  const std::string out = f.dir.file("peer.vcf.gz");
  ToolResult again = runTool(KESTROVA_BINARY, {"-r", f.ref, "--algo", "SVSolver", "--vcf", vcf, out});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(commandOutput("bcftools view " + out + " 2>&1 >/dev/null"), "");
  EXPECT_EQ(runCommand("cp " + out + " " + out + ".copy.gz && tabix -p vcf " + out + ".copy.gz").status, 0);
  for (const std::string& l : splitLines(commandOutput("bcftools query -f '%ALT\\t%INFO/BNDOVL\\n' " + out))) {
    if (l.empty()) continue;
    const std::string alt = column(l, 0), ovl = column(l, 1);
    if (ovl == ".") continue;
    EXPECT_EQ(std::count(alt.begin(), alt.end(), ','), std::count(ovl.begin(), ovl.end(), ',')) << l;
  }
}

TEST(SVSolverTest, MatchingRulesTable) {
  struct Case {
    const char* what;
    int overlapL;  // the mate's inserted bases
    int shift;
    std::vector<std::string> options;
    int bPos, mPos;
    std::string mChrom;
    bool joined;
    std::string bCipos, mCipos;  // "" for none
  };
  const Case cases[] = {
      {"overlap 25 against min_match 25", 25, 0, {"--min_match", "25"}, 501, 1000, "chr2", true, "", ""},
      {"overlap 25 against min_match 26", 25, 0, {"--min_match", "26"}, 501, 1000, "chr2", false, "", ""},
      {"a positive shift gives offsets and CIPOS", 22, 3, {}, 501, 1000, "chr2", true, "CIPOS=0,3", "CIPOS=-3,0"},
      // b (orient 0) at 0-based 100 and its mate (orient 1) at 99 of the same contig:
      // they rejoin neighbouring reference bases.
      {"the reference junction is no match", 25, 0, {}, 101, 100, "chr1", false, "", ""},
      {"the same pair ten bases apart is one", 25, 0, {}, 101, 90, "chr1", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files f;
    std::mt19937 rng(21);
    const Pair pair = makePair(rng, c.overlapL, c.shift, c.bPos, c.mPos, c.mChrom);
    std::vector<std::string> records = {pair.b, pair.m};
    if (c.mChrom == "chr1" && c.mPos < c.bPos) std::swap(records[0], records[1]);
    SolverRun r = solve(f, f.vcf("case.vcf", records), c.options);
    ASSERT_EQ(r.tool.status, 0) << r.tool.err;
    ASSERT_EQ(r.lines.size(), 2u);
    for (const std::string& l : r.lines) {
      const bool isB = column(l, 1) == std::to_string(c.bPos) && column(l, 0) == "chr1";
      EXPECT_EQ(column(l, 4).find_first_of("[]") != std::string::npos, c.joined) << l;
      const std::string cipos = isB ? c.bCipos : c.mCipos;
      if (cipos.empty())
        EXPECT_EQ(column(l, 7).find("CIPOS"), std::string::npos) << l;
      else
        EXPECT_NE(column(l, 7).find(cipos + ";BNDOVL=" + std::to_string(c.overlapL + c.shift)), std::string::npos)
            << l;
    }
  }
}

TEST(SVSolverTest, LargerOverlapWinsABreakendInTwoCandidates) {
  Files f;
  std::mt19937 rng(33);
  const Pair pair = makePair(rng, 25, 0);
  // A second mate of b on chr2 with 22 inserted bases: overlap 22.
  const std::string second = record("chr2", 1500, "C" + pair.bHap.substr(0, 22) + ".", randomBases(rng, 30), "30M5S");
  SolverRun r = solve(f, f.vcf("three.vcf", {pair.b, pair.m, second}), {"--dump_matches"});
  ASSERT_EQ(r.tool.status, 0) << r.tool.err;
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(column(r.lines[0], 4), "]chr2:1000]T");
  EXPECT_EQ(column(r.lines[2], 4), "C" + pair.bHap.substr(0, 22) + ".");  // left as it was
  // Both candidates are dumped, the larger first.
  EXPECT_NE(r.tool.err.find("25\t0\tchr1:501:L"), std::string::npos) << r.tool.err;
  EXPECT_NE(r.tool.err.find("22\t0\tchr1:501:L"), std::string::npos) << r.tool.err;
}

TEST(SVSolverTest, PoolAndInlineChooseAlike) {
  // 250 breakends with matches among them: three chunk tasks (100, 100, 50)
  // on a pool, one call without; the same candidates and choices.
  Files f;
  std::mt19937 rng(77);
  std::vector<std::string> chr1, chr2;
  for (int i = 0; i < 125; ++i) {
    const Pair p = makePair(rng, 20 + static_cast<int>(rng() % 10), static_cast<int>(rng() % 3), 10 + i * 15,
                            10 + i * 15);
    chr1.push_back(p.b);
    chr2.push_back(p.m);
  }
  std::vector<std::string> records = chr1;
  records.insert(records.end(), chr2.begin(), chr2.end());
  const std::string vcf = f.vcf("many.vcf", records);
  InProcess inlined(f, vcf);
  inlined.solver->load();
  ASSERT_EQ(inlined.solver->breakends().size(), 250u);
  inlined.solver->solve();
  EXPECT_EQ(inlined.solver->chunksRun(), 1);
  InProcess pooled(f, vcf);
  RunningPool pool(4);
  pooled.context.pool = pool.get();
  pooled.solver->load();
  pooled.solver->solve();
  EXPECT_EQ(pooled.solver->chunksRun(), 3);
  const auto& a = inlined.solver->adjacencies();
  const auto& b = pooled.solver->adjacencies();
  ASSERT_EQ(a.size(), b.size());
  EXPECT_GE(a.size(), 125u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].overlap, b[i].overlap);
    EXPECT_EQ(a[i].shift, b[i].shift);
    EXPECT_EQ(a[i].b1->pos, b[i].b1->pos);
    EXPECT_EQ(a[i].b2->pos, b[i].b2->pos);
  }
  // The seed index finds what the scan of every later haplotype finds, in order.
  std::vector<SVSolver::Adjacency> indexed, scanned;
  SVSolver& s = *inlined.solver;
  s.buildSeedIndex();
  s.solveChunk(indexed, s.breakends().cbegin(), s.breakends().cend());
  s.dropSeedIndex();
  s.solveChunk(scanned, s.breakends().cbegin(), s.breakends().cend());
  // The index built in pieces on the pool (by the pooled solve) finds the same.
  std::vector<SVSolver::Adjacency> pooledIndexed;
  SVSolver& p = *pooled.solver;
  p.solveChunk(pooledIndexed, p.breakends().cbegin(), p.breakends().cend());
  ASSERT_EQ(indexed.size(), scanned.size());
  ASSERT_EQ(pooledIndexed.size(), scanned.size());
  for (std::size_t i = 0; i < indexed.size(); ++i) {
    EXPECT_EQ(indexed[i].overlap, scanned[i].overlap);
    EXPECT_EQ(indexed[i].shift, scanned[i].shift);
    EXPECT_EQ(indexed[i].b1, scanned[i].b1);
    EXPECT_EQ(indexed[i].b2, scanned[i].b2);
    EXPECT_EQ(pooledIndexed[i].overlap, scanned[i].overlap);
    EXPECT_EQ(pooledIndexed[i].b1->pos, scanned[i].b1->pos);
    EXPECT_EQ(pooledIndexed[i].b2->pos, scanned[i].b2->pos);
  }
  // And through the tool: -t 1 and -t 8 write the same file.
  SolverRun one = solve(f, vcf, {}, "1"), eight = solve(f, vcf, {}, "8");
  ASSERT_EQ(one.tool.status, 0);
  EXPECT_EQ(one.lines, eight.lines);
}

TEST(SVSolverTest, LoadOrderNumbersTheMapAsTheWalkDoes) {
  // Load numbers the map from the order it admitted the breakends in: the
  // contigs' runs put in name order (chr2's block comes first here), or, when
  // a contig's breakends came out of the map's order (two at one position,
  // the longer REF first), by the walk along the map. Either way the pooled
  // solve finds what a solve numbered by the walk finds, in order.
  Files f;
  std::mt19937 rng(91);
  std::vector<std::string> chr1, chr2;
  for (int i = 0; i < 60; ++i) {
    const Pair p = makePair(rng, 20 + static_cast<int>(rng() % 10), static_cast<int>(rng() % 3), 10 + i * 30,
                            10 + i * 30);
    chr1.push_back(p.b);
    chr2.push_back(p.m);
  }
  std::vector<std::string> inOrder = chr2;
  inOrder.insert(inOrder.end(), chr1.begin(), chr1.end());
  std::vector<std::string> outOfOrder = inOrder;
  // A second record at the position of chr1's first, with the longer REF: its
  // end sorts it after the first in the map, yet it is read before it.
  std::string longer = chr1[0];
  longer.replace(longer.find("\tN\t"), 3, "\tNN\t");
  outOfOrder.insert(outOfOrder.begin() + static_cast<std::ptrdiff_t>(chr2.size()), longer);
  for (const auto& [name, records] : {std::pair{"runs.vcf", inOrder}, std::pair{"mixed.vcf", outOfOrder}}) {
    SCOPED_TRACE(name);
    const std::string vcf = f.vcf(name, records);
    InProcess noted(f, vcf), walked(f, vcf);
    RunningPool pool(3);
    noted.context.pool = walked.context.pool = pool.get();
    noted.solver->load();
    noted.solver->solve();
    walked.solver->load();
    ASSERT_EQ(walked.solver->breakends().size(), records.size());  // drops the noted order
    walked.solver->solve();
    const auto& a = noted.solver->adjacencies();
    const auto& b = walked.solver->adjacencies();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_GE(a.size(), 60u);
    auto where = [](const SVSolver::Breakend* e) {
      return e->chrom + ":" + std::to_string(e->pos) + "-" + std::to_string(e->end);
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].overlap, b[i].overlap) << i;
      EXPECT_EQ(a[i].shift, b[i].shift) << i;
      EXPECT_EQ(where(a[i].b1), where(b[i].b1)) << i;
      EXPECT_EQ(where(a[i].b2), where(b[i].b2)) << i;
    }
  }
}

TEST(SVSolverTest, SeedIndexFindsSelfMatchesAndSharedSeeds) {
  // A haplotype that is its own reverse complement matches itself, and two
  // breakends with one seed share a slot of the index: the index, built in
  // pieces on a pool with chunks of 2, finds what the scan finds, in order.
  Files f;
  std::mt19937 rng(5);
  const std::string half = "T" + randomBases(rng, 19);
  const std::string palindrome = half + SVSolver::reverseComplement(half);
  const Pair p = makePair(rng, 24, 1, 300, 700);
  const std::vector<std::string> records = {
      record("chr1", 100, ".T", palindrome, "5S35M"), p.b,
      record("chr1", 305, ".T", p.bHap, "5S35M"),  // b's seed again
      record("chr1", 900, ".T", palindrome, "20M20S"), p.m};
  InProcess s(f, f.vcf("shared.vcf", records));
  RunningPool pool(3);
  s.context.pool = pool.get();
  s.solver->setChunkSize(2);
  s.solver->load();
  ASSERT_EQ(s.solver->breakends().size(), 5u);
  s.solver->solve();
  EXPECT_EQ(s.solver->chunksRun(), 3);
  std::vector<SVSolver::Adjacency> scanned;
  SVSolver& solver = *s.solver;
  solver.dropSeedIndex();
  solver.solveChunk(scanned, solver.breakends().cbegin(), solver.breakends().cend());
  const auto& indexed = solver.adjacencies();
  ASSERT_EQ(indexed.size(), scanned.size());
  std::size_t selves = 0, toMate = 0;
  for (const SVSolver::Adjacency& a : scanned) {
    selves += a.b1 == a.b2;
    toMate += a.b2->pos == 699;
  }
  EXPECT_GE(selves, 2u);
  EXPECT_EQ(toMate, 2u);
  // The pooled solve ranked its candidates; rank the scan's alike to compare.
  std::stable_sort(scanned.begin(), scanned.end(),
                   [](const SVSolver::Adjacency& a, const SVSolver::Adjacency& b) { return a.overlap > b.overlap; });
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    EXPECT_EQ(indexed[i].overlap, scanned[i].overlap) << i;
    EXPECT_EQ(indexed[i].shift, scanned[i].shift) << i;
    EXPECT_EQ(indexed[i].b1, scanned[i].b1) << i;
    EXPECT_EQ(indexed[i].b2, scanned[i].b2) << i;
  }
}

TEST(SVSolverTest, BadInputFailsAndLeavesNoOutput) {
  Files f;
  std::mt19937 rng(1);
  const Pair pair = makePair(rng, 25, 0);
  const std::string good = f.vcf("good.vcf", {pair.b, pair.m});
  const std::string unindexed = f.vcf("unindexed.vcf", {pair.b, pair.m}, false);
  const std::string garbage = f.dir.write("garbage.vcf.gz", "not a vcf at all\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after --algo SVSolver; OUT is the output
    const char* message;
  };
  const Case cases[] = {
      {"missing input", {"--vcf", f.dir.file("none.vcf.gz"), "OUT"}, "none.vcf.gz"},
      {"unindexed input", {"--vcf", unindexed, "OUT"}, "unindexed.vcf.gz"},
      {"unreadable input", {"--vcf", garbage, "OUT"}, "garbage.vcf.gz"},
      {"output over the input", {"--vcf", good, good}, "good.vcf.gz"},
      {"negative min_support", {"--vcf", good, "--min_support", "-1", "OUT"}, "min_support val -1"},
      {"min_match not a number", {"--vcf", good, "--min_match", "x1", "OUT"}, "min_match value x1"},
      {"max_insertion out of range", {"--vcf", good, "--max_insertion", "4294967296", "OUT"},
       "max_insertion val 4294967296"},
      {"max_overlap negative", {"--vcf", good, "--max_overlap", "-5", "OUT"}, "max_overlap val -5"},
      {"no output", {"--vcf", good}, "SVSolver: missing output file"},
      {"unknown option", {"--vcf", good, "--bogus", "OUT"}, "SVSolver: unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = f.dir.file("bad_out.vcf.gz");
    std::vector<std::string> args = {"-r", f.ref, "--algo", "SVSolver"};
    for (const std::string& a : c.args) args.push_back(a == "OUT" ? out : a);
    ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".tbi"));
  }
}

// What SVSolver reads of a record beyond the shared reader is refused when
// damaged, naming the record and the value: each was read as 0, as other
// bases or as an offset of 0 (moving the mate's position), or the record was
// passed over and lost from the copy, at exit 0.
TEST(SVSolverTest, DamagedBreakendFieldsAreRefused) {
  Files f;
  std::mt19937 rng(1);
  const Pair pair = makePair(rng, 25, 0);
  auto with = [&](std::string line, const std::string& from, const std::string& to) {
    const std::size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return line.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::string message;
  };
  const std::string b = pair.b;  // chr1:501, ALT .T, BNDHAP ...|5S35M, AD 0,9
  const Case cases[] = {
      {"an AD that is no number", {with(b, ":0,9\t", ":0,9x\t"), pair.m}, "AD \"9x\" is not a whole number"},
      {"a negative AD", {with(b, ":0,9\t", ":0,-9\t"), pair.m}, "AD -9 is out of range"},
      {"a DP that is no number", {with(b, "DP=30", "DP=3O"), pair.m}, "DP \"3O\" is not a whole number"},
      {"an MQ that is no number", {with(b, "DP=30", "DP=30;MQ=6O"), pair.m}, "MQ \"6O\" is not a"},
      {"a haplotype with a byte that is no base", {with(b, "BNDHAP=T", "BNDHAP=T*"), pair.m},
       "BNDHAP entry 1 \"T*"},
      {"a CIGAR that is no CIGAR", {with(b, "|5S35M", "|5S35Q"), pair.m}, "holds no CIGAR after its \"|\""},
      {"a CIGAR with a zero length", {with(b, "|5S35M", "|0S40M"), pair.m}, "holds no CIGAR"},
      // The VCF reader refuses these before the solver sees them.
      {"a breakend with a dot at both ends", {with(b, "\t.T\t", "\t.T.\t"), pair.m}, "ALT '.T.' is not an allele"},
      {"a breakend of other bytes", {with(b, "\t.T\t", "\t.T]\t"), pair.m}, "ALT '.T]' is not an allele"},
      {"a record past its contig's end", {b, pair.m, with(pair.m, "chr2\t1000\t", "chr2\t2500\t")},
       "the record at chr2:2500: POS is past the end of chr2 (2000 bases)"},
      {"a contig the reference lacks", {b, with(pair.m, "chr2\t", "chr9\t")},
       "its index lists contig \"chr9\", which is not in the reference"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string vcf = f.vcf("damaged" + std::to_string(k++) + ".vcf", c.records);
    SolverRun r = solve(f, vcf);
    EXPECT_NE(r.tool.status, 0);
    EXPECT_NE(r.tool.err.find(vcf + ": "), std::string::npos) << r.tool.err;
    EXPECT_NE(r.tool.err.find(c.message), std::string::npos) << r.tool.err;
    EXPECT_TRUE(r.lines.empty());
  }
  // Missing values are no damage: "." reads as absent, and AD of "." as 0.
  SolverRun r = solve(f, f.vcf("dots.vcf", {with(with(b, "DP=30", "DP=.;MQ=."), ":0,9\t", ":.,9\t"), pair.m}));
  ASSERT_EQ(r.tool.status, 0) << r.tool.err;
  EXPECT_EQ(column(r.lines[0], 4), "]chr2:1000]T");
}

}  // namespace
}  // namespace sv
