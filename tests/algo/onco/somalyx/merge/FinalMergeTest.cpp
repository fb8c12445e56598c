// FinalMergeTest.cpp: the SV VCF merged into the small-variant VCF over
// crafted files: order, masking windows, headers, long lines, clean-up on
// failure; bcftools and tabix read the output and serve as the oracle.
#include "algo/onco/somalyx/merge/FinalMerge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/RunningPool.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace onco::somalyx {
namespace {

// A path counts as present only when stat succeeds, so a missing file and one that can't be
// reached both give false.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The order here is the reference order. MergeRun copies it into the merge inputs, and the
// contigRank map in the concat test repeats it by hand, so a contig added here has to be added
// there too.
const char* const kContigs[] = {"chr1", "chr2", "chr3"};

// The extra definitions land between the INFO and FORMAT lines. Each name in samples adds a
// genotype column to the #CHROM line, and snv() and sv() write two genotypes per line, so two
// names are needed for a sound file.
std::string header(const std::vector<std::string>& samples, const std::string& extra) {
  std::string h = "##fileformat=VCFv4.2\n";
  for (const char* c : kContigs) h += std::string("##contig=<ID=") + c + ",length=1000000>\n";
  h += "##FILTER=<ID=LowQual,Description=\"Low quality\">\n";
  h += "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position\">\n";
  h += extra;
  h += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
  h += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const std::string& s : samples) h += "\t" + s;
  return h + "\n";
}

// END is left out because header() already declares it for both files. What stands here is known
// only to the SV file, so finding it in the output shows that the merge brought it over.
const std::string kSvDefs =
    "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"SV type\">\n"
    "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise\">\n"
    "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"CI around POS\">\n"
    "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"CI around END\">\n"
    "##ALT=<ID=DEL,Description=\"Deletion\">\n";

// A small-variant line "chrom pos id A C ... PASS".
std::string snv(const std::string& chrom, int pos, const std::string& id, const std::string& info = ".") {
  // The line ends in a newline so that calls can be joined with + into file content. REF is one
  // base, so a record at POS 851 covers just the 0-based position 850, which lets the masking
  // cases probe a window edge exactly.
  return chrom + "\t" + std::to_string(pos) + "\t" + id + "\tA\tC\t50\tPASS\t" + info + "\tGT\t0/1\t0/0\n";
}

// An SV deletion; its samples come normal first, as the SV file lists them.
std::string sv(const std::string& chrom, int pos, const std::string& id, const std::string& info,
               const std::string& filter = "PASS") {
  // The info text is appended after "SVTYPE=DEL;" and normally starts with END, since symbolic
  // <DEL> has a one-base REF that says nothing about the length.
  return chrom + "\t" + std::to_string(pos) + "\t" + id + "\tN\t<DEL>\t.\t" + filter + "\tSVTYPE=DEL;" + info +
         "\tGT\t0/0\t0/1\n";
}

// The constructor only writes the two inputs and fills in the settings. The test calls
// mergeSvVcfFiles itself, so it can change paths or flags in `in` between the two steps.
struct MergeRun {
  TempDir dir{"finalmerge"};
  SvMergeInputs in;

  MergeRun(const std::string& snvData, const std::string& svData, int ext, const std::string& out = "out.vcf.gz") {
    in.snvOutputPath = dir.write("snv.vcf", header({"TUMOR", "NORMAL"}, "") + snvData);
    in.svVcfPath = dir.write("sv.vcf", header({"NORMAL", "TUMOR"}, kSvDefs) + svData);
    in.outputPath = dir.file(out);
    in.svMaskExt = ext;
    // Without this a successful merge deletes its inputs, and tests that read them again or merge
    // twice would fail. Tests of the removal switch it off.
    in.keepTmpOutput = true;
    in.contigs.assign(std::begin(kContigs), std::end(kContigs));
    // Matches the length written by header(). The failure case at chr2:1000001 depends on it,
    // being one base past the end.
    in.lengths.assign(in.contigs.size(), 1000000);
  }

  // The output's data lines.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // With -c, the -f flag makes gzip pass text that isn't compressed straight through, so the
    // same command reads both out.vcf.gz and the plain out.vcf.
    for (std::string& l : splitLines(commandOutput("gzip -dcf " + in.outputPath)))
      if (l[0] != '#') out.push_back(l);
    return out;
  }

  // The ID column of every output data line.
  std::string ids() const {
    std::string out;
    for (const std::string& l : lines()) {
      // The inner find gives the first tab, the outer one the second, and the ID starts just after
      // it. For "chr1\t100\ts1\t..." the tabs are at 4 and 8, so a is 9 and the two characters up
      // to the next tab are "s1".
      const std::size_t a = l.find('\t', l.find('\t') + 1) + 1;
      out += (out.empty() ? "" : " ") + l.substr(a, l.find('\t', a) - a);
    }
    return out;
  }
};

// One string of IDs checks order and masking together: a masked small variant is missing from it,
// and a misplaced line changes its sequence.
TEST(FinalMergeTest, OrderAndMaskingWindows) {
  struct Case {
    const char* name;
    std::string snvData, svData;
    int ext;
    const char* ids;
  };
  // POS is 1-based while windows are 0-based and half-open, so POS p is masked when start <= p - 1
  // < end. An SV at 5001 with END=5001 and extension 1000 gives [4000, 6001): POS 4001 and 6001
  // fall inside, 4000 and 6002 outside. In the three-SV case v1 alone reaches 3500, but by then v2
  // and v3 are the windows held, so s3500 stays.
  const Case cases[] = {
      {"the SV line goes first at an equal position", snv("chr1", 100, "s1"), sv("chr1", 100, "v1", "END=100"), 0,
       "v1 s1"},
      {"an SV not PASS or '.' is absent and masks nothing", snv("chr1", 4001, "s1"),
       sv("chr1", 5001, "v1", "END=5001", "LowQual"), 1000, "s1"},
      {"FILTER '.' passes", snv("chr1", 10, "s1"), sv("chr1", 5001, "v1", "END=5001", "."), 0, "s1 v1"},
      {"sv_mask_ext 1000 around [5000, 5001): 4000 and 6002 stay, 4001 and 6001 go",
       snv("chr1", 4000, "s4000") + snv("chr1", 4001, "s4001") + snv("chr1", 6001, "s6001") +
           snv("chr1", 6002, "s6002"),
       sv("chr1", 5001, "v1", "END=5001"), 1000, "s4000 v1 s6002"},
      {"IMPRECISE widens by CIPOS -50 and CIEND +30 to [850, 2130)",
       snv("chr1", 850, "s850") + snv("chr1", 851, "s851") + snv("chr1", 2130, "s2130") +
           snv("chr1", 2131, "s2131"),
       sv("chr1", 1001, "v1", "END=2000;IMPRECISE;CIPOS=-50,50;CIEND=-30,30"), 100, "s850 v1 s2131"},
      {"the same intervals without IMPRECISE give [900, 2100)",
       snv("chr1", 900, "s900") + snv("chr1", 901, "s901") + snv("chr1", 2100, "s2100") +
           snv("chr1", 2101, "s2101"),
       sv("chr1", 1001, "v1", "END=2000;CIPOS=-50,50;CIEND=-30,30"), 100, "s900 v1 s2101"},
      {"only the previous and the current SV windows mask",
       snv("chr1", 1500, "s1500") + snv("chr1", 2950, "s2950") + snv("chr1", 3500, "s3500"),
       sv("chr1", 1001, "v1", "END=10000") + sv("chr1", 2001, "v2", "END=2001") + sv("chr1", 3001, "v3", "END=3001"),
       100, "v1 v2 v3 s3500"},
      {"a window masks on its own contig only", snv("chr1", 5001, "s1") + snv("chr2", 5001, "s2"),
       sv("chr2", 5001, "v1", "END=5001"), 10, "s1 v1"},
      {"sv_mask_ext 0 masks nothing, even inside an SV", snv("chr1", 2000, "s1"), sv("chr1", 1001, "v1", "END=5000"),
       0, "v1 s1"},
      {"SV lines are sorted by reference order, then position",
       snv("chr1", 50, "s1") + snv("chr3", 50, "s3"),
       sv("chr3", 10, "v3", "END=10") + sv("chr2", 900, "v2b", "END=900") + sv("chr2", 90, "v2a", "END=90") +
           sv("chr1", 60, "v1", "END=60"),
       0, "s1 v1 v2a v2b v3 s3"},
      {"no SV line", snv("chr1", 10, "s1") + snv("chr2", 10, "s2"), "", 1000, "s1 s2"},
      {"no small-variant line", "", sv("chr2", 10, "v2", "END=10") + sv("chr1", 10, "v1", "END=10"), 1000, "v1 v2"},
      {"no data line at all", "", "", 1000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeRun run(c.snvData, c.svData, c.ext);
    mergeSvVcfFiles(run.in);
    EXPECT_EQ(run.ids(), c.ids);
    EXPECT_TRUE(exists(run.in.outputPath + ".tbi"));
    // The redirections apply left to right: stderr goes to the captured stream first, then the
    // records are dropped. An empty view.out therefore means bcftools had no warning about the
    // file, beyond its exit status of 0.
    const CommandResult view = runCommand("bcftools view " + run.in.outputPath + " 2>&1 >/dev/null");
    EXPECT_EQ(view.status, 0);
    EXPECT_EQ(view.out, "");
  }
}

TEST(FinalMergeTest, MaskWindowBounds) {
  // The expected start and end are 0-based and half-open, with the extension already applied.
  struct Case {
    const char* name;
    int pos;
    std::string info;
    int ext, start, end;
  };
  // Start is POS - 1, lowered by the extension and, for IMPRECISE, by the first CIPOS number; end
  // is END plus the extension and the second CIEND number. POS 21 with CIPOS=-50,50 would start at
  // -30 and is held at 0, while END=40 with CIEND=-30,30 ends at 70.
  const Case cases[] = {
      {"END from INFO", 5001, "SVTYPE=DEL;END=5001", 1000, 4000, 6001},
      {"no END: the REF span", 5001, "SVTYPE=DEL", 0, 5000, 5001},
      {"a start below the extension is 0", 10, "END=20", 1000, 0, 1020},
      {"IMPRECISE with a CIPOS below the start is 0", 21, "IMPRECISE;END=40;CIPOS=-50,50;CIEND=-30,30", 0, 0, 70},
      {"IMPRECISE anywhere in INFO", 1001, "END=2000;CIPOS=-50,50;IMPRECISE;CIEND=-30,30", 0, 950, 2030},
      {"CIPOS and CIEND count only when IMPRECISE", 1001, "END=2000;CIPOS=-50,50;CIEND=-30,30", 0, 1000, 2000},
      {"END= inside another key's value is no END", 1001, "XEND=9;END=1500", 0, 1000, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept non-const because the parser is handed data(), a writable pointer. It has no trailing
    // newline, unlike the lines from snv() and sv().
    std::string text = "chr1\t" + std::to_string(c.pos) + "\tv\tN\t<DEL>\t.\tPASS\t" + c.info + "\tGT\t0/1";
    VCFCache::Event e{};
    ASSERT_EQ(VCFCache::Event::parse(&e, text.data()), 0);
    // No case expects -7, so a bound that the function fails to write can't pass for a result.
    std::int32_t start = -7, end = -7;
    // The start comes back twice, as the return value and through the reference, and both have to
    // agree.
    EXPECT_EQ(computeSvMaskWindow(e, c.ext, start, end), c.start);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
}

TEST(FinalMergeTest, HeaderIsMergedAndColumnsAreTheSmallVariantFiles) {
  MergeRun run(snv("chr1", 10, "s1"), sv("chr1", 20, "v1", "END=20"), 0);
  // The SV file redefines END, adds a contig the reference lacks and lists
  // its samples in another order.
  run.in.svVcfPath = run.dir.write(
      "sv2.vcf", header({"NORMAL", "TUMOR"}, kSvDefs + "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Other\">\n" +
                                                 "##contig=<ID=chrSV,length=5>\n") +
                     sv("chr1", 20, "v1", "END=20"));
  mergeSvVcfFiles(run.in);
  const std::string h = commandOutput("bcftools view -h " + run.in.outputPath);
  // Definitions found only in the SV header are added, but for an ID that both files define the
  // small-variant file's text wins. A contig unknown to the reference is dropped from the header
  // even when the SV file declares it.
  EXPECT_NE(h.find("##INFO=<ID=SVTYPE,"), std::string::npos);
  EXPECT_NE(h.find("##ALT=<ID=DEL,"), std::string::npos);
  EXPECT_NE(h.find("Description=\"End position\""), std::string::npos);
  EXPECT_EQ(h.find("Description=\"Other\""), std::string::npos);
  EXPECT_EQ(h.find("chrSV"), std::string::npos);
  EXPECT_NE(h.find("\tFORMAT\tTUMOR\tNORMAL\n"), std::string::npos);
  EXPECT_EQ(commandOutput("bcftools query -l " + run.in.outputPath), "TUMOR\nNORMAL\n");
  // Lines are copied as they are: the SV line keeps its own column order.
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0] + "\n", snv("chr1", 10, "s1"));
  EXPECT_EQ(lines[1] + "\n", sv("chr1", 20, "v1", "END=20"));
}

TEST(FinalMergeTest, LinesOfAnyLengthAreCopiedWhole) {
  // A BGZF block holds at most 64 KiB of text, so a 200 KiB INFO value makes its line run across
  // several blocks and exceeds a line buffer of ordinary size.
  const std::string big(200 * 1024, 'x');
  const std::string longSnv = snv("chr1", 100, "s1", "LONG=" + big);
  const std::string longSv = sv("chr1", 200, "v1", "END=200;LONG=" + big);
  MergeRun run(longSnv + snv("chr1", 300, "s2"), longSv, 0);
  mergeSvVcfFiles(run.in);
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0] + "\n", longSnv);
  EXPECT_EQ(lines[1] + "\n", longSv);
  EXPECT_EQ(lines[2] + "\n", snv("chr1", 300, "s2"));
  // The record at 300 lies behind both long lines, so the index must point past them. The SV ends
  // at 200 and has to stay out of the 250-400 query.
  EXPECT_EQ(commandOutput("tabix " + run.in.outputPath + " chr1:250-400 | cut -f3"), "s2\n");
}

TEST(FinalMergeTest, LastLineWithoutNewlineStaysALine) {
  std::string last = snv("chr1", 100, "s1");
  // The SV line is written right after this one. If the missing newline weren't made up for, the
  // two would run together and ids() would report s1 alone.
  last.pop_back();
  MergeRun run(last, sv("chr1", 200, "v1", "END=200"), 0);
  mergeSvVcfFiles(run.in);
  EXPECT_EQ(run.ids(), "s1 v1");
}

// Compressing on a pool changes nothing in the output or its index.
TEST(FinalMergeTest, PoolGivesTheSameBytes) {
  std::string snvData, svData;
  // Positions rise throughout and the contig changes once, at 150000, which keeps the file in
  // reference order. A small-variant file out of order would be refused. The loop makes 42857
  // lines.
  for (int pos = 1; pos < 300000; pos += 7) snvData += snv(pos < 150000 ? "chr1" : "chr2", pos, "s" + std::to_string(pos));
  for (int pos = 1000; pos < 300000; pos += 9000) svData += sv("chr2", pos, "v", "END=" + std::to_string(pos + 50));
  MergeRun run(snvData, svData, 100);
  mergeSvVcfFiles(run.in);
  RunningPool pool(3);
  // The copy shares the input files with the first run and differs in output path and pool only,
  // so any difference in bytes comes from the pool.
  SvMergeInputs pooled = run.in;
  pooled.outputPath = run.dir.file("pooled.vcf.gz");
  pooled.pool = pool.get();
  mergeSvVcfFiles(pooled);
  EXPECT_SAME_TEXT(readFile(pooled.outputPath), readFile(run.in.outputPath));
  EXPECT_SAME_TEXT(readFile(pooled.outputPath + ".tbi"), readFile(run.in.outputPath + ".tbi"));
  EXPECT_GT(readFile(run.in.outputPath).size(), 100000u);  // many BGZF blocks
}

// Crafted inputs of a few hundred lines over three contigs, SVs unsorted
// and partly filtered; with sv_mask_ext 0 the merge equals bcftools concat -a
// of the inputs piped to bcftools sort, and tabix finds what awk selects.
TEST(FinalMergeTest, EqualsConcatAndSortWithoutMaskingAndTabixFindsTheRecords) {
  std::string snvData, svData;
  unsigned seed = 12345;
  // A linear congruential generator with a fixed seed, so the data repeat from run to run.
  // Unsigned overflow wraps by definition, and the shift drops the low 8 bits, which in such a
  // generator repeat after short cycles.
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // Each step is 1 to 400 bases, so positions strictly rise within a contig, as the merge requires
  // of this file. With a mean step near 200 this gives about 300 lines per contig.
  for (const char* c : kContigs)
    for (int pos = 1 + static_cast<int>(next(50)); pos < 60000; pos += 1 + static_cast<int>(next(400)))
      snvData += snv(c, pos, "s" + std::to_string(pos));
  // Contig and position are drawn freely, so the SV lines come unsorted, and about a third get
  // LowQual, which the merge and the bcftools filter must both drop.
  for (int i = 0; i < 60; ++i) {
    const int pos = 1 + static_cast<int>(next(60000));
    const char* filters[] = {"PASS", ".", "LowQual"};
    svData += sv(kContigs[next(3)], pos, "v" + std::to_string(i), "END=" + std::to_string(pos + 500), filters[next(3)]);
  }
  MergeRun run(snvData, svData, 0);
  // The oracle's SV input: sorted and filtered by bcftools; same sample order.
  const std::string d = run.dir.path();
  // bcftools concat -a reads its inputs through their indexes, so both must be BGZF files with a
  // .tbi.
  commandOutput("bgzip -c " + run.in.snvOutputPath + " > " + d + "/snv.vcf.gz && tabix -p vcf " + d + "/snv.vcf.gz");
  writeFile(d + "/sv_tn.vcf", header({"TUMOR", "NORMAL"}, kSvDefs) + svData);
  commandOutput("bcftools view -f PASS,. " + d + "/sv_tn.vcf | bcftools sort -Oz -o " + d +
                "/sv.vcf.gz 2>/dev/null && tabix -p vcf " + d + "/sv.vcf.gz");
  mergeSvVcfFiles(run.in);

  // ID, INFO and genotypes are left out of the comparison. The doubled backslashes leave \t and \n
  // for bcftools to expand.
  const std::string fields = " | bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\t%FILTER\\n'";
  const std::string expected = commandOutput("bcftools concat -a " + d + "/snv.vcf.gz " + d +
                                             "/sv.vcf.gz 2>/dev/null | bcftools sort 2>/dev/null" + fields);
  const std::string got = commandOutput("bcftools view " + run.in.outputPath + fields);
  // Ties at one position aside: within a position, compare as sets.
  auto keyed = [](const std::string& text) {
    std::vector<std::string> l = splitLines(text);
    std::map<std::string, int> contigRank{{"chr1", 0}, {"chr2", 1}, {"chr3", 2}};
    std::vector<std::tuple<int, int, std::string>> rows;
    for (const std::string& s : l) {
      const std::size_t a = s.find('\t'), b = s.find('\t', a + 1);
      rows.emplace_back(contigRank.at(s.substr(0, a)), std::stoi(s.substr(a + 1, b - a - 1)), s);
    }
    std::vector<std::tuple<int, int, std::string>> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    return std::make_pair(rows, sorted);
  };
  auto [gotRows, gotSorted] = keyed(got);
  auto [expectedRows, expectedSorted] = keyed(expected);
  // If both command pipelines failed, two empty results would compare equal; this makes sure that
  // there was something to compare.
  EXPECT_GT(gotRows.size(), 400u);
  EXPECT_EQ(gotSorted, expectedSorted);
  // The output is in positional order itself.
  for (std::size_t i = 1; i < gotRows.size(); ++i)
    ASSERT_LE(std::make_pair(std::get<0>(gotRows[i - 1]), std::get<1>(gotRows[i - 1])),
              std::make_pair(std::get<0>(gotRows[i]), std::get<1>(gotRows[i])));

  for (const char* region : {"chr1:1000-5000", "chr2:30000-30999", "chr3:1-100000", "chr2:59990-70000"}) {
    SCOPED_TRACE(region);
    // Built from a pointer pair, the string stops before the colon: "chr1:1000-5000" gives contig
    // "chr1", and below, from "1000" and to "5000".
    std::string contig(region, std::strchr(region, ':'));
    const char* range = std::strchr(region, ':') + 1;
    const std::string from(range, std::strchr(range, '-'));
    const std::string to(std::strchr(range, '-') + 1);
    // A record overlaps when POS <= to and its END (or POS) >= from.
    const std::string awk = "bgzip -dc " + run.in.outputPath + " | awk -F'\\t' '!/^#/ && $1==\"" + contig +
                            "\" { e=$2; if (match($8, /(^|;)END=[0-9]+/)) { s=substr($8, RSTART, RLENGTH); "
                            "sub(/.*END=/, \"\", s); e=s+0 } if ($2<=" + to + " && e>=" + from + ") print }'";
    // Whole lines are compared, in file order. A deletion at 900 with END=1400 belongs to
    // chr1:1000-5000 although its POS lies before the region, so the index must record END and not
    // just POS.
    EXPECT_SAME_TEXT(commandOutput("tabix " + run.in.outputPath + " " + region), commandOutput(awk));
  }
}

TEST(FinalMergeTest, FailuresAfterOpeningRemoveTheOutputAndItsIndex) {
  struct Case {
    const char* name;
    std::string snvData, svData;
    const char* message;
  };
  // The chrZ line is LowQual and still fails, so the contig is checked even on SV lines that the
  // filter would drop. The line with the NUL needs the explicit length 36, because a plain C
  // string would end there: 34 characters come before it, which puts it at column 35, and the
  // newline is the 36th byte.
  const Case cases[] = {
      {"a small-variant CHROM missing from the reference", snv("chr1", 10, "s1") + snv("chrUn", 10, "s2"), "",
       "Contig chrUn from the vcf file"},
      {"an SV CHROM missing from the reference", snv("chr1", 10, "s1"), sv("chrZ", 10, "v1", "END=10", "LowQual"),
       "Contig chrZ from the vcf file"},
      {"a small-variant file out of order", snv("chr2", 10, "s1") + snv("chr1", 10, "s2"), "", "out of order"},
      {"a data line without POS", snv("chr1", 10, "s1") + "chr1\n", "", "without CHROM and POS"},
      // Lines are copied as read: each would have made an output bcftools refuses.
      {"a small-variant POS that is no number",
       snv("chr1", 10, "s1") + "chr1\t20x\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/0\n", "",
       "snv.vcf: the line at chr1:20: POS '20x' is not a valid position"},
      {"a small-variant POS past its contig's end", snv("chr1", 10, "s1") + snv("chr2", 1000001, "s2"), "",
       "snv.vcf: the line at chr2:1000001: POS is past the end of chr2 (1000000 bases)"},
      {"a small-variant line short of its sample columns",
       snv("chr1", 10, "s1") + "chr1\t20\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n", "", "snv.vcf: the line at chr1:20: "},
      {"an SV line cut inside its columns", snv("chr1", 10, "s1"), "chr1\t20\t.\tN\t<DEL>\t.\n",
       "sv.vcf: the line at chr1:20: "},
      // A NUL or a control byte, in any field, key or value, as the readers of
      // a whole file refuse it.
      {"a NUL in a small-variant sample value",
       snv("chr1", 10, "s1") + std::string("chr1\t20\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/0\0\n", 36), "",
       "snv.vcf: the line at chr1:20: a NUL byte at column 35"},
      {"a control byte in an SV INFO key", snv("chr1", 10, "s1"), sv("chr1", 20, "v1", "X\x01=1;END=30", "PASS"),
       "sv.vcf: the line at chr1:20: a control byte 0x01 at column"},
      // A damaged bound was read as 0, or overflowed past any position.
      {"an SV CIPOS that is no number", snv("chr1", 10, "s1"),
       sv("chr1", 20, "v1", "IMPRECISE;END=30;CIPOS=-5x,5;CIEND=-5,5", "PASS"),
       "sv.vcf: the line at chr1:20: CIPOS \"-5x\" is not a whole number"},
      {"an SV CIEND past any position", snv("chr1", 10, "s1"),
       sv("chr1", 20, "v1", "IMPRECISE;END=30;CIPOS=-5,5;CIEND=-5,44444444444444444444", "PASS"),
       "sv.vcf: the line at chr1:20: CIEND 44444444444444444444 is out of range"},
      {"an SV CIPOS of one number", snv("chr1", 10, "s1"), sv("chr1", 20, "v1", "IMPRECISE;END=30;CIPOS=5", "PASS"),
       "sv.vcf: the line at chr1:20: CIPOS \"5\" is not two numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeRun run(c.snvData, c.svData, 0);
    // Removal of temporaries is switched on, so the two inputs still existing below shows that a
    // failed merge leaves them alone.
    run.in.keepTmpOutput = false;
    try {
      mergeSvVcfFiles(run.in);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(exists(run.in.outputPath));
    EXPECT_FALSE(exists(run.in.outputPath + ".tbi"));
    EXPECT_TRUE(exists(run.in.snvOutputPath));
    EXPECT_TRUE(exists(run.in.svVcfPath));
  }
}

TEST(FinalMergeTest, ReadErrorOnAnInputRemovesTheOutput) {
  std::string data;
  // 66667 lines make over 2 MB of text and thus dozens of BGZF blocks, so whole blocks with the
  // header and many records come before the cut.
  for (int pos = 1; pos < 200000; pos += 3) data += snv("chr1", pos, "s" + std::to_string(pos));
  MergeRun run(data, "", 0);
  // A BGZF input cut inside a block: the read fails part of the way in.
  const std::string gz = run.dir.file("snv.vcf.gz");
  commandOutput("bgzip -c " + run.in.snvOutputPath + " > " + gz + ".full && head -c $(( $(stat -c%s " + gz +
                ".full) / 2 )) " + gz + ".full > " + gz);
  run.in.snvOutputPath = gz;
  run.in.keepTmpOutput = false;
  try {
    mergeSvVcfFiles(run.in);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Somalyx: "), std::string::npos) << e.what();
  }
  EXPECT_FALSE(exists(run.in.outputPath));
  EXPECT_FALSE(exists(run.in.outputPath + ".tbi"));
  EXPECT_TRUE(exists(gz));
  EXPECT_TRUE(exists(run.in.svVcfPath));
}

TEST(FinalMergeTest, MissingInputLeavesNoOutput) {
  MergeRun run(snv("chr1", 10, "s1"), "", 0);
  // file() only forms the path here and nothing is written to it, so opening the SV input fails.
  run.in.svVcfPath = run.dir.file("absent.vcf");
  try {
    mergeSvVcfFiles(run.in);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to open file " + run.in.svVcfPath + ", No such file"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(exists(run.in.outputPath));
}

TEST(FinalMergeTest, TemporariesGoUnlessNamedOrKept) {
  // The last three fields say which files must still exist after a successful merge. The SV VCF
  // has no setting of its own and stays only when keep is true.
  struct Case {
    const char* name;
    bool keep;
    const char *preOutput, *dataOutput, *mateOutput;
    bool snvStays, dataStays, mateStays;
  };
  // "pre.vcf.gz", "d" and "m" aren't the names of the files made below. That the setting is given
  // is what spares the file, not a match with its path.
  const Case cases[] = {
      {"all temporaries go", false, "", "", "", false, false, false},
      {"pre_output names the small-variant file", false, "pre.vcf.gz", "", "", true, false, false},
      {"the evidence files are named", false, "", "d", "m", false, true, true},
      {"keep_tmp_output keeps everything", true, "", "", "", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeRun run(snv("chr1", 10, "s1"), sv("chr1", 20, "v1", "END=20"), 0, "out.vcf");
    // The small-variant file as the detector leaves it: BGZF with its index.
    const std::string gz = run.dir.file("snv.vcf.gz");
    commandOutput("bgzip -c " + run.in.snvOutputPath + " > " + gz + " && tabix -p vcf " + gz);
    run.in.snvOutputPath = gz;
    run.in.svDataPath = run.dir.write("sv_data.bin", "d");
    run.in.svMatePath = run.dir.write("sv_mate.bin", "m");
    run.in.keepTmpOutput = c.keep;
    run.in.preOutput = c.preOutput;
    run.in.svDataTmpOutput = c.dataOutput;
    run.in.svMateTmpOutput = c.mateOutput;
    mergeSvVcfFiles(run.in);
    EXPECT_EQ(run.ids(), "s1 v1");
    // The output here is plain out.vcf, so its index is .idx, where a .gz output gets .tbi.
    EXPECT_TRUE(exists(run.in.outputPath + ".idx"));
    EXPECT_EQ(exists(gz), c.snvStays);
    // The index shares the fate of its VCF: it goes when the file goes and stays when it stays.
    EXPECT_EQ(exists(gz + ".tbi"), c.snvStays);
    EXPECT_EQ(exists(run.in.svVcfPath), c.keep);
    EXPECT_EQ(exists(run.in.svDataPath), c.dataStays);
    EXPECT_EQ(exists(run.in.svMatePath), c.mateStays);
  }
}

TEST(FinalMergeTest, RemoveFileAndIndexFollowsTheName) {
  TempDir dir("finalmerge");
  const std::string vcf = dir.write("a.vcf", "x"), idx = dir.write("a.vcf.idx", "x");
  // The suffix picks the index: .vcf goes with .idx. The result is 0 only if every removal worked.
  EXPECT_EQ(removeFileAndIndex(vcf), 0);
  EXPECT_FALSE(exists(vcf) || exists(idx));
  // A CRAM may carry either index; the first missing one ends the removal.
  const std::string cram = dir.write("a.cram", "x"), crai = dir.write("a.cram.crai", "x");
  // The -1 comes from the other index, which was never made; the CRAM and its .crai are already
  // gone by then.
  EXPECT_EQ(removeFileAndIndex(cram), -1);
  EXPECT_FALSE(exists(cram) || exists(crai));
  const std::string gz = dir.write("b.vcf.gz", "x"), bai = dir.write("b.vcf.gz.bai", "x");
  // A .vcf.gz goes with .tbi. None exists, hence -1, but the VCF itself is removed first, and the
  // .bai isn't touched because it doesn't belong to this suffix.
  EXPECT_EQ(removeFileAndIndex(gz), -1);
  EXPECT_FALSE(exists(gz));
  EXPECT_TRUE(exists(bai));
}

}  // namespace
}  // namespace onco::somalyx
