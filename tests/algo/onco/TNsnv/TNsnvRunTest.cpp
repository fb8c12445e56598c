// TNsnvRunTest.cpp: whole TNsnv runs: option and sample errors, help, and
// the outputs on the small planted somatic set (made once in the build tree
// by tests/data/algo/onco/make_somatic_fixture.sh), checked against the
// planted truth, against samtools and bcftools, and across thread counts,
// shard sizes and sharded runs merged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

struct ToolResult {
  // The exit code, or -1 when the process did not exit by itself, for example when a signal ended
  // it.
  int status;
  std::string err;
};

// The arguments reach the shell as written, so spaces split them and quoting is up to the caller.
// Standard output is dropped, and errPath is overwritten by each call that reuses it.
ToolResult runTool(const std::string& args, const std::string& errPath) {
  const int raw = std::system((std::string(KESTROVA_BINARY) + " " + args + " 2>" + errPath + " >/dev/null").c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(errPath)};
}

// Whether any value (a piece between tabs, colons, commas, semicolons or
// line ends) reads as a not-a-number or an infinity.
bool hasNonFinite(const std::string& text) {
  std::string piece;
  // The added line end closes the last piece; without it a "nan" at the very end of the text would
  // never be compared.
  for (char c : text + "\n") {
    if (c == '\t' || c == ':' || c == ',' || c == ';' || c == '\n' || c == '=') {
      // Only a whole piece counts, so a longer word that contains "inf" is not a hit. Because '='
      // also ends a piece, "AF=nan" is split and found.
      for (const char* bad : {"nan", "-nan", "inf", "-inf", "NaN", "Inf"})
        if (piece == bad) return true;
      piece.clear();
    } else {
      piece += c;
    }
  }
  return false;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string f;
  while (std::getline(s, f, '\t')) out.push_back(f);
  // getline yields no field after a final tab, so "a\tb\t" would give two fields. The empty third
  // one is added here to keep column counts true; an empty line still gives no fields at all.
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

// A tiny reference and one BAM of three samples, for the start-up checks.
class TNsnvStartTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string fa = ">c1\n";
    // Twenty lines of 58 bases make 1160, the LN of the @SQ line below. Changing one means
    // changing the other.
    for (int i = 0; i < 20; ++i) fa += "ACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAAC\n";
    writeFile(file("ref.fa"), fa);
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1160\n";
    for (const char* sm : {"TUMOR", "NORMAL", "OTHER"})
      sam += std::string("@RG\tID:") + sm + "\tSM:" + sm + "\n";
    // Ten bases that equal the reference from position 11 on. Only TUMOR has a read; NORMAL and
    // OTHER exist just as @RG lines, which is enough for the sample checks.
    sam += "r1\t0\tc1\t11\t60\t10M\t*\t0\t0\tGTTGCAACGT\tIIIIIIIIII\tRG:Z:TUMOR\n";
    writeFile(file("three.sam"), sam);
    commandOutput("samtools faidx " + file("ref.fa") + " && samtools view -b -o " + file("three.bam") + " " +
                  file("three.sam") + " && samtools index " + file("three.bam"));
    // The same without the third sample.
    std::string two = sam;
    // Cuts exactly one header line, line end included, so the two inputs differ in nothing but the
    // unused sample.
    two.erase(two.find("@RG\tID:OTHER"), std::string("@RG\tID:OTHER\tSM:OTHER\n").size());
    writeFile(file("two.sam"), two);
    commandOutput("samtools view -b -o " + file("two.bam") + " " + file("two.sam") + " && samtools index " +
                  file("two.bam"));
  }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  TempDir dir_;
};

TEST_F(TNsnvStartTest, OptionAndSampleErrorsEndWithStatusOneAndNoOutput) {
  const std::string in2 = "-r " + file("ref.fa") + " -i " + file("two.bam");
  const std::string in3 = "-r " + file("ref.fa") + " -i " + file("three.bam");
  // The cases share this path and each checks that it does not exist. The run that is meant to
  // succeed therefore comes last, as its output would make a later case fail.
  const std::string out = file("out.vcf");
  struct Case { std::string args; std::string text; };
  // The text is looked for anywhere in standard error, so a case may name only the part that
  // matters, such as the option and its value.
  const Case cases[] = {
      {in2 + " --algo TNsnv --bogus " + out, "TNsnv: unknown option "},
      {in2 + " --algo TNsnv --tumor_sample TUMOR", "TNsnv: missing output file"},
      {in2 + " --algo TNsnv --tumor_sample TUMOR " + out + " " + file("x.vcf"), "TNsnv: extra argument after output"},
      {"--algo TNsnv --merge " + out, "TNsnv: no partial files for merge"},
      {in2 + " --algo TNsnv --merge " + out + " " + file("p.vcf"),
       "TNsnv: --merge must not have input reference or bam files"},
      {"--algo TNsnv " + out, "TNsnv: Missing reference and bam input"},
      {"-i " + file("two.bam") + " --algo TNsnv " + out, "TNsnv: Missing reference"},
      {"-r " + file("ref.fa") + " --algo TNsnv " + out, "TNsnv: Missing bam input"},
      {in2 + " --algo TNsnv --detect_pon " + out, "TNsnv: multiple tumor sample id"},
      {in2 + " --algo TNsnv --normal_sample NORMAL " + out,
       "TNsnv: tumor sample SM tag \"\" is not present in the bam file"},
      {in2 + " --algo TNsnv --tumor_sample NOPE " + out,
       "TNsnv: tumor sample SM tag \"NOPE\" is not present in the bam file"},
      {in2 + " --algo TNsnv --tumor_sample TUMOR --normal_sample NOPE " + out,
       "TNsnv: normal sample SM tag \"NOPE\" is not present in the bam file"},
      {in3 + " --algo TNsnv --tumor_sample TUMOR --normal_sample NORMAL " + out,
       "TNsnv: the input bam file has SM tags that are not being used"},
      {in2 + " --algo TNsnv --pon_sample TUMOR " + out, "TNsnv: the input bam file has SM tags that are not being used"},
      // Numbers that are no numbers, or do not fit their field, name the option and the value.
      {in2 + " --algo TNsnv --tumor_sample TUMOR --min_tumor_lod abc " + out, "min_tumor_lod"},
      {in2 + " --algo TNsnv --tumor_sample TUMOR --max_alt_mapq 300 " + out, "max_alt_mapq val 300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolResult r = runTool(c.args, file("err.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    // A start-up error must come before the output is opened; even an empty file left behind fails
    // the case.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // --pon_sample names the tumor like --tumor_sample: with the normal the run starts.
  const ToolResult ok = runTool(in2 + " --algo TNsnv --pon_sample TUMOR --normal_sample NORMAL " + out, file("err.txt"));
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST_F(TNsnvStartTest, HelpListsOptionsWithHelpTextInTableOrder) {
  // Both streams are captured, so the test does not depend on which of them the help goes to.
  const std::string help = commandOutput(std::string(KESTROVA_BINARY) + " -h --algo TNsnv 2>&1");
  std::size_t last = 0;
  for (const char* option : {"--dbsnp", "--normal_sample", "--tumor_sample", "--cosmic", "--pon", "--call_stats_out",
                             "--normal_depth_out", "--detect_pon", "--min_init_tumor_lod", "--max_alt_mapq",
                             "--power_allele_frac"}) {
    // Searching from the previous hit enforces the order: an option that is listed too early is
    // not found. Starting at the hit and not behind it works because no name in the list begins
    // with the name before it.
    const std::size_t at = help.find(option, last);
    ASSERT_NE(at, std::string::npos) << option << "\n" << help;
    last = at;
  }
  // These are left out of the help although they can be accepted: --merge, --pon_sample,
  // --out_all_locus and --more_info_in_vcf are used by runs in these tests.
  for (const char* hidden : {"--pon_sample", "--out_all_locus", "--merge", "--more_info_in_vcf", "--read_flag_mask"})
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
}

// The planted set, which the build makes once for the whole test binary.
std::string fixtureDir() { return KESTROVA_SOMATIC_FIXTURE; }

class TNsnvPlantedTest : public testing::Test {
 protected:
  void SetUp() override {
    fx_ = fixtureDir();
    // The failure is fatal, and gtest does not enter a test body after a fatal failure in SetUp,
    // so no test runs with an empty path.
    if (fx_.empty()) GTEST_FAIL() << "the planted somatic fixture could not be made";
  }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  // Runs TNsnv with every output under stem `name`.
  ToolResult call(const std::string& driver, const std::string& name, const std::string& extra = "",
                  bool normal = true) {
    // The driver options come before --algo and the extra ones after it, so a caller must put
    // thread, shard and interval options in `driver` and TNsnv's own in `extra`.
    std::string args = driver + " -r " + fx_ + "/ref.fa -i " + fx_ + "/tumor.bam";
    if (normal) args += " -i " + fx_ + "/normal.bam";
    args += " --algo TNsnv --tumor_sample TUMOR";
    // Without a normal both its BAM and its sample name are left out; giving only one of them
    // would end in a sample error.
    if (normal) args += " --normal_sample NORMAL";
    args += " --dbsnp " + fx_ + "/dbsnp.vcf.gz --cosmic " + fx_ + "/cosmic.vcf.gz --pon " + fx_ + "/pon.vcf.gz";
    // The names here and in outputs() have to match: a track becomes stem, dot, track and
    // extension, as in run.stdcov.wig.
    for (const char* track : {"call_stats", "stdcov", "q20cov", "power", "tumor_depth", "normal_depth"}) {
      const std::string ext = std::string(track) == "call_stats" ? ".txt" : ".wig";
      args += std::string(" --") + track + "_out " + file(name + "." + track + ext);
    }
    args += " " + extra + " " + file(name + ".vcf.gz");
    // A stem may name a folder that does not exist. Were the error file placed there too, the
    // shell's redirection would fail and the tool would not start, so "nodir/x" logs to
    // nodir_x.err.
    std::string flat = name;
    for (char& ch : flat)
      if (ch == '/') ch = '_';
    return runTool(args, file(flat + ".err"));
  }
  std::string outputs(const std::string& name) {
    // The command line header holds paths and thread counts that differ from run to run, so it is
    // removed before texts are compared.
    std::string all = commandOutput("zcat " + file(name + ".vcf.gz") + " | grep -v '^##KestrovaCommandLine'");
    for (const char* track : {"call_stats.txt", "stdcov.wig", "q20cov.wig", "power.wig", "tumor_depth.wig",
                              "normal_depth.wig"})
      all += "=====\n" + readFile(file(name + "." + track));
    return all;
  }
  std::string fx_;
  TempDir dir_;
};

TEST_F(TNsnvPlantedTest, OutputsAgreeWithTruthAndPeers) {
  const ToolResult r = call("-t 4", "run");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string stats = readFile(file("run.call_stats.txt"));
  std::vector<std::string> lines;
  std::stringstream s(stats);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  // A title, the column names and at least one locus.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "##kestova TNsnv");
  std::set<std::string> keep, pass, passId, rejectedPon, ponSites, cosmicSites;
  // Starts at the column names, so they too must have 51 fields; KEEP is collected only from the
  // rows after them.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = fields(lines[i]);
    ASSERT_EQ(f.size(), 51u) << lines[i];
    if (i > 1 && f[50] == "KEEP") keep.insert(f[0] + ":" + f[1]);
  }
  // The query ends each position with a tab and no line end, so the output is one line that
  // fields() splits. The last tab leaves an empty field, which is skipped.
  for (const std::string& l :
       fields(commandOutput("bcftools query -i 'FILTER=\"PASS\"' -f '%CHROM:%POS\\t' " + file("run.vcf.gz"))))
    if (!l.empty()) pass.insert(l);
  EXPECT_EQ(keep, pass);
  // Two empty sets would also be equal, so the comparison above proves something only together
  // with this.
  EXPECT_FALSE(pass.empty());

  // Peers read it without a word.
  EXPECT_EQ(commandOutput("bcftools view " + file("run.vcf.gz") + " 2>&1 >/dev/null"), "");
  // With -c e, norm stops at a REF base that differs from the reference, so status 0 means that
  // the REF alleles agree with ref.fa.
  EXPECT_EQ(runCommand("bcftools norm -c e -f " + fx_ + "/ref.fa " + file("run.vcf.gz") + " -o /dev/null 2>/dev/null").status, 0);
  // Indexing needs block-compressed, position-sorted records; -f lets it replace an index that is
  // already there.
  EXPECT_EQ(runCommand("tabix -p vcf -f " + file("run.vcf.gz")).status, 0);
  EXPECT_EQ(runCommand("vcf-validator " + file("run.vcf.gz") + " >/dev/null 2>&1").status, 0);
  EXPECT_EQ(runCommand("PicardCommandLine SortVcf I=" + file("run.vcf.gz") + " O=" + file("sorted.vcf") +
                       " >/dev/null 2>&1").status, 0);
  const std::string all = outputs("run");
  EXPECT_FALSE(hasNonFinite(all));

  // Against the planted SNVs: every PASS record is a planted somatic SNV,
  // and nearly all planted SNVs (20 and 40 %) pass.
  const std::string truth = commandOutput("bcftools view -H -v snps " + fx_ +
                                          "/somatic.vcf.gz | awk '{print $1\":\"$2\":\"$5}'");
  // Keys are CHROM:POS:ALT, the same form as the query of the called records below. A call at the
  // right place with the wrong base therefore counts as false.
  std::set<std::string> truthSnv;
  std::stringstream ts(truth);
  for (std::string l; std::getline(ts, l);) truthSnv.insert(l);
  const std::string called = commandOutput("bcftools query -i 'FILTER=\"PASS\"' -f '%CHROM:%POS:%ALT\\n' " +
                                           file("run.vcf.gz"));
  std::stringstream cs(called);
  int tp = 0, fp = 0;
  for (std::string l; std::getline(cs, l);) (truthSnv.count(l) ? tp : fp)++;
  EXPECT_LE(fp, 2) << called;  // a rare cluster of sequencing errors
  // Integer arithmetic rounds the bound down: of 26 planted SNVs, 208 / 10 asks for 20.
  EXPECT_GE(tp, static_cast<int>(truthSnv.size()) * 8 / 10) << "of " << truthSnv.size();

  // Panel sites are rejected for it unless COSMIC lists them; dbSNP sites carry their ID.
  const std::string ponRows = commandOutput(
      "bcftools isec -n=2 -w1 -c none " + file("run.vcf.gz") + " " + fx_ + "/pon.vcf.gz 2>/dev/null | "
      "bcftools query -f '%CHROM:%POS\\t%FILTER\\n'");
  const std::string cosmicText = commandOutput("bcftools query -f '%CHROM:%POS\\n' " + fx_ + "/cosmic.vcf.gz");
  std::stringstream ps(ponRows);
  for (std::string l; std::getline(ps, l);) {
    const std::vector<std::string> f = fields(l);
    // The line end in the search text stops a position from matching a longer one that begins with
    // the same digits, such as h1:205 in h1:2055.
    const bool cosmic = cosmicText.find(f[0] + "\n") != std::string::npos;
    // Nothing is asked of COSMIC sites in the panel, since another test may still reject them.
    if (!cosmic) {
      EXPECT_EQ(f[1], "REJECT") << l;
    }
  }
  const std::string ids = commandOutput("bcftools isec -n=2 -w1 -c none " + file("run.vcf.gz") + " " + fx_ +
                                        "/dbsnp.vcf.gz 2>/dev/null | bcftools query -f '%ID\\t%INFO/DB\\n'");
  // Of each record shared with dbSNP only the first two letters are checked, which are those of
  // the ID.
  std::stringstream is(ids);
  for (std::string l; std::getline(is, l);) EXPECT_EQ(l.substr(0, 2), "rs") << l;
}

TEST_F(TNsnvPlantedTest, DepthTracksAgreeWithSamtoolsDepth) {
  const ToolResult r = call("-t 4", "depth");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* sample : {"tumor", "normal"}) {
    SCOPED_TRACE(sample);
    // Depth by 1-based position. The contig is not part of the key, so the comparison is for a
    // genome of one contig.
    std::map<long, long> ours;
    std::stringstream w(readFile(file(std::string("depth.") + sample + "_depth.wig")));
    long pos = 0;
    for (std::string l; std::getline(w, l);) {
      if (l.rfind("track", 0) == 0) continue;
      if (l.rfind("fixedStep", 0) == 0) {
        // A fixedStep line sets the position and each value line moves it on by one. After
        // start=101 the values 7 and 8 go to 101 and 102; "start=" is the six characters skipped.
        pos = std::stol(l.substr(l.find("start=") + 6));
        continue;
      }
      ours[pos++] = std::stol(l);
    }
    ASSERT_FALSE(ours.empty());
    // The options bring samtools to the same counting: -s counts overlapping mates once, -q 5 sets
    // the least base quality and -Q 1 drops reads of MAPQ 0.
    std::stringstream d(commandOutput("samtools depth -a -s -q 5 -Q 1 " + fx_ + "/" + sample + ".bam"));
    long covered = 0, close = 0;
    for (std::string l; std::getline(d, l);) {
      const std::vector<std::string> f = fields(l);
      const long p = std::stol(f[1]), depth = std::stol(f[2]);
      // With -a samtools also lists positions without reads. Counting them would fill the 99
      // percent with easy agreement.
      if (depth == 0) continue;
      ++covered;
      auto it = ours.find(p);
      // A position missing from the track stays in `covered` but not in `close`, so gaps count
      // against the result just as wrong depths do.
      if (it != ours.end() && std::labs(it->second - depth) <= 2) ++close;
    }
    EXPECT_GE(close, covered * 99 / 100) << close << " of " << covered;
  }
}

TEST_F(TNsnvPlantedTest, SameOutputForAnyThreadsShardsAndMergedShardedRuns) {
  ASSERT_EQ(call("-t 1", "one").status, 0);
  const std::string one = outputs("one");
  // Both the thread count and the shard size differ from the first run, so a result that depends
  // on where shards meet, or on which one ends first, shows as a difference.
  ASSERT_EQ(call("-t 8 --traverse_param 20000", "eight").status, 0);
  EXPECT_SAME_TEXT(outputs("eight"), one);
  // Two processes over halves of the genome, merged.
  const std::string contigs = commandOutput("cut -f 1,2 " + fx_ + "/ref.fa.fai");
  const std::vector<std::string> c = fields(contigs.substr(0, contigs.find('\n')));
  // The parts are 1 to half and half + 1 to the end, so they neither overlap nor leave a gap. For
  // a length of 101 that is 1-50 and 51-101.
  const long half = std::stol(c[1]) / 2;
  ASSERT_EQ(call("-t 2 --shard " + c[0] + ":1-" + std::to_string(half), "part1").status, 0);
  ASSERT_EQ(call("-t 2 --shard " + c[0] + ":" + std::to_string(half + 1) + "-" + c[1], "part2").status, 0);
  // A merge takes the output first and then the parts in genome order, with neither reference nor
  // BAM, which the option would refuse.
  ASSERT_EQ(runTool("--algo TNsnv --merge " + file("merged.vcf.gz") + " " + file("part1.vcf.gz") + " " +
                        file("part2.vcf.gz"), file("m.err")).status, 0);
  ASSERT_EQ(runTool("--algo TNsnv --merge --merge_txt " + file("merged.txt") + " " + file("part1.call_stats.txt") +
                        " " + file("part2.call_stats.txt"), file("m.err")).status, 0);
  // The ## lines are left out as they name the command; the #CHROM line stays in the comparison.
  EXPECT_SAME_TEXT(commandOutput("zcat " + file("merged.vcf.gz") + " | grep -v '^##'"),
                   commandOutput("zcat " + file("one.vcf.gz") + " | grep -v '^##'"));
  // Compared whole, so the merged table must carry the title and the column names once, not once
  // per part.
  EXPECT_SAME_TEXT(readFile(file("merged.txt")), readFile(file("one.call_stats.txt")));
}

TEST_F(TNsnvPlantedTest, TumorOnlyAndMoreInfo) {
  ASSERT_EQ(call("-t 4", "solo", "", false).status, 0);
  const std::string header = commandOutput("zcat " + file("solo.vcf.gz") + " | grep '^#CHROM'");
  // Nine fixed VCF columns including FORMAT, and one sample.
  EXPECT_EQ(fields(header).size(), 10u) << header;
  const std::string stats = readFile(file("solo.call_stats.txt"));
  // The inner find ends the title line and the outer one the column names, so the text starts at
  // the first locus. It runs on to the end of the file, so only fields before the row's last are
  // usable.
  const std::vector<std::string> first = fields(stats.substr(stats.find('\n', stats.find('\n') + 1) + 1));
  ASSERT_GE(first.size(), 7u);
  EXPECT_EQ(first[6], "none");
  // The pattern drops the track and fixedStep lines. What remains, made unique, must be a single
  // 0: without a normal no position counts as covered.
  const std::string q20 = commandOutput("grep -v '^[tf]' " + file("solo.q20cov.wig") + " | sort -u");
  EXPECT_EQ(q20, "0\n");
  // Every FILTER name a record uses is declared, and QUAL is a number.
  ASSERT_EQ(call("-t 4", "more", "--more_info_in_vcf").status, 0);
  // A record can carry several names joined by semicolons, so they are put on lines of their own
  // first. PASS is looked up like the others and must be declared too.
  const std::string filters = commandOutput("bcftools query -f '%FILTER\\n' " + file("more.vcf.gz") +
                                            " | tr ';' '\\n' | sort -u");
  const std::string declared = commandOutput("zcat " + file("more.vcf.gz") + " | grep '^##FILTER'");
  std::stringstream fs(filters);
  for (std::string f; std::getline(fs, f);)
    EXPECT_NE(declared.find("ID=" + f + ","), std::string::npos) << f;
  EXPECT_EQ(commandOutput("bcftools view " + file("more.vcf.gz") + " 2>&1 >/dev/null"), "");
  EXPECT_EQ(runCommand("bcftools norm -c e -f " + fx_ + "/ref.fa " + file("more.vcf.gz") + " -o /dev/null 2>/dev/null").status, 0);
  EXPECT_EQ(runCommand("vcf-validator " + file("more.vcf.gz") + " >/dev/null 2>&1").status, 0);
  EXPECT_EQ(runCommand("PicardCommandLine SortVcf I=" + file("more.vcf.gz") + " O=" + file("sorted.vcf") +
                       " >/dev/null 2>&1").status, 0);
  const std::string all = outputs("more");
  EXPECT_FALSE(hasNonFinite(all));
}

// Over the first 40 kb of the planted set (a fifth of its 72 MB of every-locus
// lines), an allele fraction taken over no reads already comes out as a
// hundred nan.
TEST_F(TNsnvPlantedTest, EveryLocusAndAlleleWithoutNonFiniteValues) {
  const std::string driver = "-t 4 --interval h1:1-40000";
  // The tool writes loci here that it would otherwise leave out, among them places with few or no
  // reads, where a fraction or a mean has nothing to divide by.
  ASSERT_EQ(call(driver, "all", "--out_all_locus --more_info_in_vcf").status, 0);
  EXPECT_FALSE(hasNonFinite(outputs("all")));
  // Run without the normal, so values that come from normal reads have no data at any locus.
  ASSERT_EQ(call(driver, "alleles", "--out_all_locus --out_all_allele", false).status, 0);
  EXPECT_FALSE(hasNonFinite(outputs("alleles")));
}

TEST_F(TNsnvPlantedTest, FailuresLeaveNoOutput) {
  // An output in a folder that does not exist fails at start-up.
  ToolResult r = call("-t 2", "nodir/x");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nodir"), std::string::npos) << r.err;
  // An unreadable known-site file fails before any output exists.
  const std::string args = "-r " + fx_ + "/ref.fa -i " + fx_ + "/tumor.bam -i " + fx_ +
                           "/normal.bam --algo TNsnv --tumor_sample TUMOR --normal_sample NORMAL --dbsnp " +
                           file("missing.vcf.gz") + " --call_stats_out " + file("bad.txt") + " " + file("bad.vcf.gz");
  r = runTool(args, file("bad.err"));
  EXPECT_NE(r.status, 0);
  // The index and the call_stats table are checked as well, because each is a file of its own that
  // could be left behind.
  EXPECT_FALSE(std::filesystem::exists(file("bad.vcf.gz")));
  EXPECT_FALSE(std::filesystem::exists(file("bad.vcf.gz.tbi")));
  EXPECT_FALSE(std::filesystem::exists(file("bad.txt")));
}

// The dbgloc traces over the planted SNV at h1:2055 (0-based 2054), one bit
// at a time: each bit's lines in their layout, and the calls of a run
// without tracing.
TEST_F(TNsnvPlantedTest, DebugTracesByBitLeaveTheCallsAlone) {
  struct Run {
    std::string calls, stats, err;
  };
  // An empty level gives the run without tracing that the others are compared with.
  const auto run = [&](const std::string& level) {
    const std::string name = "trace" + level;
    // The variable is unset explicitly, so a dbgloc inherited from the caller's environment cannot
    // trace the plain run. Otherwise the assignment holds for this one command.
    const std::string env = level.empty() ? "unset dbgloc; " : "dbgloc='h1:2050-2060#" + level + "' ";
    const std::string cmd = env + KESTROVA_BINARY + " -r " + fx_ + "/ref.fa -i " + fx_ + "/tumor.bam -i " + fx_ +
                            "/normal.bam --interval h1:1-5000 --algo TNsnv --tumor_sample TUMOR --normal_sample "
                            "NORMAL --call_stats_out " + file(name + ".txt") + " " + file(name + ".vcf.gz") + " 2>" +
                            file(name + ".err") + " >/dev/null";
    // An ASSERT would not compile here, as it returns no value and the lambda returns a Run.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Run r;
    r.stats = readFile(file(name + ".txt"));
    r.calls = r.stats + commandOutput("zcat " + file(name + ".vcf.gz") + " | grep -v '^##KestrovaCommandLine'");
    r.err = readFile(file(name + ".err"));
    return r;
  };
  const Run plain = run("");
  EXPECT_EQ(plain.err.find("debugLevel="), std::string::npos);
  std::string site;  // the call_stats line of the planted SNV
  for (const std::string& l : splitLines(plain.stats))
    if (l.rfind("h1\t2055\t", 0) == 0) site = l;
  ASSERT_FALSE(site.empty()) << plain.stats;
  const std::vector<std::string> column = fields(site);
  const auto has = [](const std::string& err, const std::string& pattern) {
    return std::regex_search(err, std::regex(pattern));
  };
  // One likelihood for each of the ten genotypes, with six decimals and a space after each, the
  // last one included.
  const std::string values10 = "(-?[0-9]+\\.[0-9]{6} ){10}\n";

  const Run one = run("1");
  EXPECT_SAME_TEXT(one.calls, plain.calls);
  // The range in dbgloc is 1-based and the trace 0-based, so 2050 appears as 2049.
  EXPECT_NE(one.err.find("debugLevel=1 at h1:2049\n"), std::string::npos);
  // The pileup dumps in their order, each sorted and counted.
  std::size_t at = 0;
  for (const char* title :
       {"c org tumor pileup", "c noOverlapPileup tumor pileup", "c qualityScoreFilteredPileup tumor",
        "c qualityScoreFilteredPileup normal", "c final tumor pileup", "c final normal pileup",
        "c finalPileupPositiveStrand tumor", "c finalPileupNegativeStrand tumor", "c finalPileupPositiveStrand normal",
        "c finalPileupNegativeStrand normal"}) {
    // Searching on from the previous title makes the order of the dumps part of the test, not just
    // their presence.
    at = one.err.find(title, at);
    ASSERT_NE(at, std::string::npos) << title;
  }
  const std::size_t ins = one.err.find("c tumor ins reads at 2054\n");
  ASSERT_NE(ins, std::string::npos);
  EXPECT_NE(one.err.find("c tumor del reads at 2054\n", ins), std::string::npos);
  std::smatch dump;
  // Group 1 is the block of read lines (name, base, quality, strand) and group 3 the printed
  // total. The lines must follow the title directly and the total must follow them.
  ASSERT_TRUE(std::regex_search(
      one.err, dump, std::regex("c org tumor pileup at 2054\n((\\S+ [ACGTN] [0-9]+ [NP]\n)+)Total cnt = ([0-9]+)\n")));
  const std::vector<std::string> piled = splitLines(dump[1].str());
  EXPECT_TRUE(std::is_sorted(piled.begin(), piled.end()));
  EXPECT_EQ(std::to_string(piled.size()), dump[3].str());
  EXPECT_TRUE(has(one.err, "c ref A alt C tumorFrac 0\\.[0-9]{6}\nref A alt C tumorFrac 0\\.[0-9]{6} tumorLOD "));
  EXPECT_TRUE(has(one.err, "c t2 pileup at 2054 for alt C\n"));
  std::smatch offsets;
  ASSERT_TRUE(std::regex_search(one.err, offsets, std::regex("c forwardOffset at locus 2054 alt C \n(([0-9]+ )+)\n")));
  std::vector<long> forward;
  for (std::istringstream in(offsets[1].str()); in;) {
    long v;
    // The list ends with a space, so one more read fails after the last number; the check keeps
    // that failed read from adding a 0.
    if (in >> v) forward.push_back(v);
  }
  // Compared as numbers, since as text 10 would sort before 9.
  EXPECT_TRUE(std::is_sorted(forward.begin(), forward.end()));
  EXPECT_NE(one.err.find("c reverseOffset at locus 2054 alt C \n"), std::string::npos);
  // The candidate's score and call_stats line, and after the output the line as written.
  EXPECT_NE(one.err.find("candidate score = " + column.at(17) + "\nh1\t2055\t"), std::string::npos);
  EXPECT_NE(one.err.find("\n" + site + "\n"), std::string::npos);

  const Run two = run("2");
  EXPECT_SAME_TEXT(two.calls, plain.calls);
  EXPECT_EQ(two.err.find("c org tumor pileup"), std::string::npos);  // bit 1's
  // The ten values come directly after the line that names the base, so a trace of the update
  // alone does not match.
  const std::string update = "likelihood after update with base [ACGT] qual [0-9]+ mapqual [0-9]+ cnt 1\n" + values10;
  // The values of columns 34 and 17 are put into the patterns as text, so the traced LODs must
  // print the same digits as call_stats. Their decimal point matches any character in a regex.
  for (const std::string& pattern :
       {"c calc contaminant likelihood at locus 2054 alt C readsToKeep [0-9]+\n" + update,
        "c calc normal likelihood at locus 2054 alt C\n" + update,
        "c normal likelihood at locus 2054 alt C\n" + values10 +
            "refHetHom\\[\\]=[-0-9.]+,[-0-9.]+,[-0-9.]+ refVsAlt=" + column.at(34) + "\n",
        "c calc t2 likelihood at locus 2054 alt C\n" + update,
        "c tumorLOD at locus 2054 alt C is " + column.at(17) + "\n"}) {
    SCOPED_TRACE(pattern);
    EXPECT_TRUE(has(two.err, pattern));
  }

  const Run four = run("4");
  EXPECT_SAME_TEXT(four.calls, plain.calls);
  EXPECT_EQ(four.err.find("c calc"), std::string::npos);
  for (const char* kind : {"single", "overlaps"}) {
    SCOPED_TRACE(kind);
    std::smatch m;
    // The reads are listed for the window 2000-3000, wider than the 2050-2060 that was asked for.
    ASSERT_TRUE(std::regex_search(four.err, m, std::regex(std::string(kind) + " reads in h1:2000-3000 ([0-9]+)\n")));
    const long count = std::stol(m[1].str());
    EXPECT_GT(count, 0);
    if (std::string(kind) == "overlaps") {
      EXPECT_EQ(count % 2, 0);  // both mates of each pair
    }
    const std::vector<std::string> lines = splitLines(m.suffix().str());
    // Lines are taken from just behind the count. Other trace output may follow them, so there can
    // be more lines than reads but not fewer.
    ASSERT_GE(static_cast<long>(lines.size()), count);
    for (long i = 0; i < count; ++i) {
      const std::vector<std::string> f = fields(lines[static_cast<std::size_t>(i)]);
      ASSERT_EQ(f.size(), 12u) << lines[static_cast<std::size_t>(i)];
      // Rows are numbered from 0 within each list.
      EXPECT_EQ(f[0], std::to_string(i));
      EXPECT_EQ(f[3], "h1");
      EXPECT_EQ(f[7], "h1");
      EXPECT_EQ(f[10].size(), f[11].size());  // a quality per base
    }
  }
}

}  // namespace
