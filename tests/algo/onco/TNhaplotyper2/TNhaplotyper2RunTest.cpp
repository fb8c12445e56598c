// TNhaplotyper2RunTest.cpp: TNhaplotyper2 run as the tool: its options and
// their messages, the binding of the samples on small crafted BAMs, the VCF
// header as bcftools reads it, the merge mode, failures that must leave no
// output, and on the planted somatic set the regions processed whatever the
// threads and shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "algo/onco/CraftedSampleBams.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

// Each test starts the built tool as a separate process and judges it from outside: by its exit
// status, the text of its messages and the files it writes or must not write. The tests of
// options, samples, header, merge and resources go through run() on small BAMs in a temporary
// directory. Those on the planted set build their shell command themselves and are compiled only
// when KESTROVA_SOMATIC_FIXTURE is defined. Outputs are read back with bcftools, samtools, tabix
// and vcf-validator, which must therefore be installed. Several tests use one output path for many
// runs and delete the old file first, so that a leftover cannot pass for new output.
const std::string kTool = KESTROVA_BINARY;

using Outcome = ToolOutcome;

Outcome run(const std::string& args, const std::string& env = "") { return runTool(args, env); }

// Default-constructible, so a test needs only a local Crafted for its own working directory,
// reference and BAM maker, all taken from the base.
struct Crafted : CraftedSampleBams {
  Crafted() : CraftedSampleBams("tnh2_run") {}
};

// A missing path gives false; a path that cannot be queried at all makes the standard call throw,
// which fails the test.
bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace

// Every option failure is "TNhaplotyper2" and its text, with exit status 1 and
// no output file; options that pass reach the input check instead.
TEST(TNhaplotyper2RunTest, OptionsAndTheirMessages) {
  TempDir dir("tnh2_opt");
  const std::string out = dir.file("out.vcf.gz");
  struct Case {
    const char* args;
    const char* text;  // the message, or null when the options pass
  };
  // Base qualities run from 0 to 255: both ends pass for each of the two options, and the values
  // one step outside, -1 and 256, fail. A k-mer size may carry a plus sign or be hexadecimal,
  // while zero, an empty list or a word fails. The rejected +0 is reported as 0, but 10,x is
  // reported as typed.
  const Case cases[] = {
      {"--min_base_qual -1", "TNhaplotyper2: invalid min_base_qual -1"},
      {"--min_base_qual 256", "TNhaplotyper2: invalid min_base_qual 256"},
      {"--fg_min_base_qual -1", "TNhaplotyper2: invalid fg_min_base_qual -1"},
      {"--fg_min_base_qual 256", "TNhaplotyper2: invalid fg_min_base_qual 256"},
      {"--min_base_qual 0 --fg_min_base_qual 255", nullptr},
      {"--min_base_qual 255 --fg_min_base_qual 0", nullptr},
      {"--pcr_indel_model hostile", nullptr},
      {"--pcr_indel_model friendly", "TNhaplotyper2: invalid PCR indel model friendly"},
      {"--kmer_sizes 12,20", nullptr},
      {"--kmer_sizes +31", nullptr},
      {"--kmer_sizes 0x10", nullptr},
      {"--kmer_sizes 10,x", "TNhaplotyper2: kmer size list 10,x"},
      {"--kmer_sizes +0", "TNhaplotyper2: kmer size list 0"},
      {"--kmer_sizes ''", "TNhaplotyper2: kmer size list "},
      {"--resample_read_len 0", "TNhaplotyper2: invalid resample_read_len 0"},
      {"--phmm_chunk_size x12", "Error: TNhaplotyper2: Invalid phmm_chunk_size value x12"},
      {"--min_init_tumor_lod high", "Error: TNhaplotyper2: Invalid min_init_tumor_lod value high"},
      {"--filter_t_alt_frac 0.5 --pon a.vcf --pon b.vcf", nullptr},
      {"--output_original_names", "TNhaplotyper2: unknown option"},
      {"--no_such_option 1", "TNhaplotyper2: unknown option "},
      // Of two bad options the one whose name sorts first.
      {"--pcr_indel_model x --min_base_qual -1", "TNhaplotyper2: invalid min_base_qual -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = run("--algo TNhaplotyper2 " + std::string(c.args) + " " + out);
    EXPECT_EQ(o.status, 1);
    // No -r or -i is ever given here, so a run with good options ends with status 1 as well. The
    // missing-input message is what tells that the options were accepted, and it does so without
    // the cost of a calling run.
    const std::string expected = c.text ? c.text : "Error: TNhaplotyper2: Missing reference and bam input";
    // The line break pins the end of the message, so a trailing space counts: the empty k-mer list
    // and --no_such_option expect one, --output_original_names does not. The start is left open,
    // and text before the expected words is allowed.
    EXPECT_NE(o.err.find(expected + "\n"), std::string::npos) << o.err;
    EXPECT_FALSE(exists(out));
  }
  struct Words {
    const char* args;
    const char* text;
  };
  // These cases bring their own output words, so `out` is not appended to the command: the first
  // has none and the second has two, where exactly one is accepted.
  const Words words[] = {
      {"", "TNhaplotyper2: missing output file"},
      {"a.vcf b.vcf", "TNhaplotyper2: extra argument after output"},
  };
  for (const Words& w : words) {
    Outcome o = run("--algo TNhaplotyper2 " + std::string(w.args));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(std::string(w.text) + "\n"), std::string::npos) << o.err;
  }
}

TEST(TNhaplotyper2RunTest, MissingInputs) {
  Crafted c;
  const std::string bam = c.bam("t", {"T"});
  const std::string out = c.dir.file("out.vcf.gz");
  struct Case {
    std::string inputs;
    const char* text;
  };
  const Case cases[] = {
      {"", "Error: TNhaplotyper2: Missing reference and bam input"},
      {"-i " + bam, "Error: TNhaplotyper2: Missing reference"},
      {"-r " + c.ref, "Error: TNhaplotyper2: Missing bam input"},
  };
  for (const Case& k : cases) {
    Outcome o = run(k.inputs + " --algo TNhaplotyper2 --tumor_sample T " + out);
    EXPECT_EQ(o.status, 1);
    // The line break keeps the cases apart: without it "Missing reference" would also match inside
    // "Missing reference and bam input", and the second case could pass with the first one's
    // message.
    EXPECT_NE(o.err.find(std::string(k.text) + "\n"), std::string::npos) << o.err;
    EXPECT_FALSE(exists(out));
  }
}

TEST(TNhaplotyper2RunTest, HelpListsOptionsWithHelpInTableOrder) {
  Outcome o = run("-h --algo TNhaplotyper2");
  EXPECT_NE(o.err.find("Usage for TNhaplotyper2:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo TNhaplotyper2 [algo_options] output.vcf[.gz]\n\nOptions for TNhaplotyper2:\n"),
            std::string::npos)
      << o.err;
  const char* listed[] = {"--min_base_qual", "--pcr_indel_model", "--prune_factor", "--normal_sample",
                          "--tumor_sample", "--germline_vcf", "--default_af", "--max_germline_af", "--pon",
                          "--call_pon_sites", "--min_init_tumor_lod", "--min_normal_lod",
                          "--tumor_contamination_frac", "--normal_contamination_frac", "--trim_soft_clip"};
  // Each search starts just past the previous hit, so the options must appear in the order of the
  // list and not merely somewhere in the text.
  std::size_t at = 0;
  for (const char* option : listed) {
    const std::size_t found = o.err.find(std::string(option) + " ", at);
    const std::size_t foundEol = o.err.find(std::string(option) + "\n", at);
    // A name is followed by a space or ends its line, and demanding one of the two keeps it from
    // matching the start of a longer name. Since npos is the largest value, the minimum is the
    // nearer hit, or the only one; it is npos only when both searches fail.
    const std::size_t next = std::min(found, foundEol);
    ASSERT_NE(next, std::string::npos) << option;
    at = next + 1;
  }
  // The tool accepts these options, as other tests here use them, but its help must stay silent
  // about them. The bare names are sought in the whole text, so a mention within another option's
  // help would fail too.
  for (const char* hidden : {"--phasing", "--kmer_sizes", "--bam_output", "--merge", "--detect_pon"})
    EXPECT_EQ(o.err.find(hidden), std::string::npos) << hidden;
}

TEST(TNhaplotyper2RunTest, SampleBinding) {
  Crafted c;
  const std::string tn = c.bam("tn", {"T", "N"});
  const std::string t2 = c.bam("t2", {"T", "T"});
  const std::string out = c.dir.file("out.vcf.gz");
  struct Case {
    std::string bams;
    const char* options;
    const char* text;  // null: the run succeeds
  };
  // Binding is strict both ways: a named sample must occur in the input, and a sample in the input
  // must be named. So `tn` with only --tumor_sample T fails over its unused N. With --detect_pon
  // the given name is not looked up: OTHER is absent from `t2` and still passes, while `tn` fails
  // because it holds two samples.
  const Case cases[] = {
      {"-i " + tn, "--tumor_sample T --normal_sample N", nullptr},
      {"-i " + tn + " -i " + c.bam("t", {"T"}), "--tumor_sample T --normal_sample N", nullptr},
      {"-i " + tn, "--tumor_sample X --normal_sample N", "TNhaplotyper2: tumor sample SM tag \"X\" is not present in the bam file"},
      {"-i " + tn, "--tumor_sample T --normal_sample Y", "TNhaplotyper2: normal sample SM tag \"Y\" is not present in the bam file"},
      {"-i " + tn, "--tumor_sample T", "TNhaplotyper2: the input bam file has SM tags that are not being used"},
      {"-i " + tn, "--detect_pon --tumor_sample T", "TNhaplotyper2: multiple tumor sample id"},
      // Several read groups of one sample bind once.
      {"-i " + t2, "--tumor_sample T", nullptr},
      {"-i " + t2, "--detect_pon --tumor_sample OTHER", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    // The previous case may have succeeded and left its VCF, which would make a later failing case
    // look as if it had written output.
    std::filesystem::remove(out);
    Outcome o = run("-r " + c.ref + " " + k.bams + " --algo TNhaplotyper2 " + k.options + " " + out);
    if (k.text == nullptr) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(exists(out));
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.err.find(std::string(k.text) + "\n"), std::string::npos) << o.err;
      EXPECT_FALSE(exists(out));
    }
  }
  // The panel-of-normals mode names the column after the only sample.
  ASSERT_EQ(run("-r " + c.ref + " -i " + t2 + " --algo TNhaplotyper2 --detect_pon --tumor_sample OTHER " + out).status, 0);
  EXPECT_EQ(commandOutput("bcftools query -l " + out), "T\n");
}

// The header lines, the column order by name and the meta lines; bcftools,
// vcf-validator and tabix read the file as it is.
TEST(TNhaplotyper2RunTest, Header) {
  Crafted c;
  const std::string out = c.dir.file("out.vcf.gz");
  // Lists the IDs of one kind of header line in file order, each followed by a space, so comparing
  // the string checks order as well as presence. For INFO the prefix has 11 characters; in a line
  // starting "##INFO=<ID=DP," the comma is at 13, which leaves the two characters DP. It reads
  // `out` as it stands at the time of the call.
  auto ids = [&](const char* kind) {
    std::string list;
    for (const std::string& line : splitLines(commandOutput("bcftools view -h " + out))) {
      const std::string prefix = std::string("##") + kind + "=<ID=";
      if (line.rfind(prefix, 0) == 0) list += line.substr(prefix.size(), line.find(',') - prefix.size()) + " ";
    }
    return list;
  };
  struct Case {
    std::vector<std::string> sms;
    const char* options;
    const char* samples;
  };
  // The first two cases together show that columns follow the name and not the role: the tumor T
  // comes after the normal N, but the tumor A comes before the normal B.
  const Case cases[] = {
      {{"T", "N"}, "--tumor_sample T --normal_sample N", "N\tT\n"},
      {{"A", "B"}, "--tumor_sample A --normal_sample B", "A\tB\n"},
      {{"A"}, "--tumor_sample A", "A\n"},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    const std::string bam = c.bam("h" + std::to_string(n++), k.sms);
    std::filesystem::remove(out);
    std::filesystem::remove(out + ".tbi");
    Outcome o = run("-r " + c.ref + " -i " + bam + " --algo TNhaplotyper2 " + k.options + " " + out);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ids("INFO"), "DP ECNT IN_PON NLOD N_ART_LOD POP_AF P_GERMLINE RPA RU STR TLOD ");
    EXPECT_EQ(ids("FORMAT"), "AD AF F1R2 F2R1 GQ GT MBQ MFRL MMQ MPOS PGT PID PL SA_MAP_AF SA_POST_PROB ");
    std::string names;
    for (const std::string& s : splitLines(commandOutput("bcftools query -l " + out))) names += s + "\t";
    // Turns the last tab into the line end that the expected strings carry: "N\tT\t" becomes
    // "N\tT\n".
    names.back() = '\n';
    EXPECT_EQ(names, k.samples);
    const std::string meta = commandOutput("bcftools view -h " + out + " | grep -E '^##(tumor|normal)_sample='");
    EXPECT_NE(meta.find("##tumor_sample="), std::string::npos);
    // Compares two truths: the normal's meta line must be there when the case has two samples and
    // must be absent when the tumor is alone.
    EXPECT_EQ(meta.find("##normal_sample=") != std::string::npos, k.sms.size() == 2);
    // The order of the redirections matters: standard error goes to the captured stream first,
    // then standard output is thrown away. What remains is bcftools' warnings, and a single one
    // fails the test.
    EXPECT_EQ(commandOutput("bcftools view " + out + " 2>&1 >/dev/null"), "");
    EXPECT_EQ(runCommand("vcf-validator " + out + " 2>&1").out, "");
    // Without -f, tabix refuses to replace an index that is up to date, so the tool's own index
    // has to go before tabix can show that it can index the file.
    std::filesystem::remove(out + ".tbi");
    EXPECT_EQ(runCommand("tabix -p vcf " + out).status, 0);
  }
  // Phasing, on by default, brings PID and PGT.
  std::filesystem::remove(out);
  ASSERT_EQ(run("-r " + c.ref + " -i " + c.bam("p", {"T"}) + " --algo TNhaplotyper2 --phasing 0 --tumor_sample T " +
                out).status,
            0);
  EXPECT_EQ(ids("FORMAT"), "AD AF F1R2 F2R1 GQ GT MBQ MFRL MMQ MPOS PL SA_MAP_AF SA_POST_PROB ");
}

// Shard outputs merged hold the records of bcftools concat; merge needs its
// partial files and no inputs.
TEST(TNhaplotyper2RunTest, Merge) {
  Crafted c;
  const std::string bam = c.bam("t", {"T"});
  const std::string p1 = c.dir.file("p1.vcf.gz"), p2 = c.dir.file("p2.vcf.gz"), out = c.dir.file("out.vcf.gz");
  const std::string in = "-r " + c.ref + " -i " + bam;
  // The two shards meet at 1000 and 1001 without overlap, so the merged file should hold the
  // records of both parts, one after the other, with nothing to drop or repeat.
  ASSERT_EQ(run(in + " --shard c1:1-1000 --algo TNhaplotyper2 --tumor_sample T " + p1).status, 0);
  ASSERT_EQ(run(in + " --shard c1:1001-2000 --algo TNhaplotyper2 --tumor_sample T " + p2).status, 0);
  // In merge mode the first word is the output and the rest are the parts, given here in genome
  // order.
  Outcome o = run("--algo TNhaplotyper2 --merge " + out + " " + p1 + " " + p2);
  ASSERT_EQ(o.status, 0) << o.err;
  // Shard parts carry the writer's own marker lines, which bcftools cannot read.
  EXPECT_SAME_TEXT(commandOutput("bcftools view -H " + out), commandOutput("zcat " + p1 + " " + p2 + " | grep -v '^#' || true"));
  EXPECT_EQ(commandOutput("bcftools view " + out + " 2>&1 >/dev/null"), "");
  EXPECT_EQ(commandOutput("bcftools query -l " + out), "T\n");
  o = run("--algo TNhaplotyper2 --merge " + c.dir.file("none.vcf.gz"));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("TNhaplotyper2: no partial files for merge\n"), std::string::npos) << o.err;
  // The part `p1` is a good one, so the reference alone is what gets this merge refused.
  o = run("-r " + c.ref + " --algo TNhaplotyper2 --merge " + c.dir.file("o2.vcf.gz") + " " + p1);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("TNhaplotyper2: --merge must not have input reference or bam files\n"), std::string::npos)
      << o.err;
  EXPECT_FALSE(exists(c.dir.file("o2.vcf.gz")));
}

// Resources that cannot be used fail before any output exists.
TEST(TNhaplotyper2RunTest, BadResources) {
  Crafted c;
  const std::string bam = c.bam("t", {"T"});
  // The resource is well formed, and it is compressed and indexed below, so its contig zz is the
  // only thing left to object to.
  const std::string other = c.dir.write("other.vcf", "##fileformat=VCFv4.2\n##contig=<ID=zz,length=10>\n"
                                                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nzz\t5\t.\tA\tC\t.\t.\tAF=0.5\n");
  commandOutput("bgzip -f " + other + " && tabix -p vcf " + other + ".gz");
  const std::string out = c.dir.file("out.vcf.gz"), hap = c.dir.file("hap.bam");
  struct Case {
    std::string options;
    std::string text;
  };
  // For a missing file only its path must appear in the message, whatever the wording around it;
  // the contig mismatch is held to its full text.
  const Case cases[] = {
      {"--germline_vcf " + c.dir.file("missing.vcf.gz"), c.dir.file("missing.vcf.gz")},
      {"--pon " + c.dir.file("missing.vcf.gz"), c.dir.file("missing.vcf.gz")},
      {"--germline_vcf " + other + ".gz",
       "TNhaplotyper2: Contigs in vcf " + other + ".gz are not compatible with reference"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    Outcome o = run("-r " + c.ref + " -i " + bam + " --algo TNhaplotyper2 --tumor_sample T --bam_output " + hap +
                    " " + k.options + " " + out);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(k.text), std::string::npos) << o.err;
    EXPECT_FALSE(exists(out));
    // The haplotype BAM is a second output with its own path, so it is checked apart from the VCF.
    EXPECT_FALSE(exists(hap));
  }
}

#ifdef KESTROVA_SOMATIC_FIXTURE
namespace {

const std::string kFixture = KESTROVA_SOMATIC_FIXTURE;
// The first 40 kb of the planted set, a fifth of it: ten planted variants,
// 188 active regions, a thousand haplotypes.
const std::string kStretch = " --interval h1:1-40000";

// The sorted region lines (dbgloc level 1) of a run over the planted set, and
// its haplotype BAM as samtools prints it.
struct Regions {
  std::string lines;
  std::string bam;
};

// The region lines come from standard error and are sorted, because threads finish regions in
// varying order. The BAM's records are kept in file order, so comparing them also compares their
// order. samtools view leaves out the header, where differing command lines could otherwise make
// equal runs look different.
Regions regionsOf(const std::string& options, const TempDir& dir) {
  const std::string out = dir.file("r.vcf.gz"), hap = dir.file("r.bam");
  for (const std::string& f : {out, out + ".tbi", hap, hap + ".bai"}) std::filesystem::remove(f);
  CommandResult r = runCommand("dbgloc='*#1' " + kTool + " " + options + " -r " + kFixture + "/ref.fa -i " +
                               kFixture + "/tumor.bam -i " + kFixture +
                               "/normal.bam --algo TNhaplotyper2 --tumor_sample TUMOR --normal_sample NORMAL "
                               "--bam_output " + hap + " " + out + " 2>&1 >/dev/null | grep '^@' | sort");
  EXPECT_EQ(r.status, 0);
  return {r.out, commandOutput("samtools view " + hap)};
}

}  // namespace

// One shard or many, one thread or eight: the same regions, each once, and
// the same haplotype BAM. The first 40 kb of the planted set (188 regions,
// four shards of 10000, six of 7777) show a region called by two shards or
// by none.
TEST(TNhaplotyper2RunTest, RegionsDoNotDependOnShards) {
  TempDir dir("tnh2_shards");
  const Regions one = regionsOf("-t 1" + kStretch, dir);
  ASSERT_FALSE(one.lines.empty());
  ASSERT_FALSE(one.bam.empty());
  std::vector<std::string> lines = splitLines(one.lines);
  // Sorting has put equal lines side by side, so finding no equal neighbours proves that no region
  // was reported twice anywhere in the run.
  EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());
  // Shards of 10000 and 7777 place their borders at different positions, 10000, 20000 and 30000
  // against 7777, 15554 and so on, so a region cut by a border in one run lies whole within a
  // shard in another.
  for (const char* options : {"-t 8", "-t 8 --traverse_param 10000", "-t 3 --traverse_param 7777"}) {
    SCOPED_TRACE(options);
    const Regions other = regionsOf(options + kStretch, dir);
    EXPECT_SAME_TEXT(other.lines, one.lines);
    EXPECT_SAME_TEXT(other.bam, one.bam);
  }
}

// The haplotype BAM: valid and indexable, every record tagged with its region
// and haplotype, every mapping quality a known one.
TEST(TNhaplotyper2RunTest, HaplotypeBam) {
  TempDir dir("tnh2_hapbam");
  const std::string hap = dir.file("h.bam");
  CommandResult r = runCommand(kTool + " -t 4 --traverse_param 10000" + kStretch + " -r " + kFixture +
                               "/ref.fa -i " + kFixture + "/tumor.bam -i " +
                               kFixture + "/normal.bam --algo TNhaplotyper2 --tumor_sample TUMOR --normal_sample "
                               "NORMAL --bam_output " + hap + " " + dir.file("o.vcf.gz") + " 2>/dev/null");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(runCommand("samtools quickcheck " + hap).status, 0);
  std::filesystem::remove(hap + ".bai");
  EXPECT_EQ(runCommand("samtools index " + hap).status, 0);
  const std::regex hapTag("\\tZH:Z:A(\\d+)_(\\d+)_H\\d+(\\t|$)");
  // The back-references tie a read's two tags together: ZH:Z:A1_250_H3 needs a later
  // ZR:Z:A1_250_H3_R followed by a number, and a ZR with A1_251 or H4 does not match. Other tags
  // may stand between them. Unlike on a haplotype record, the number after H may be negative here.
  const std::regex readTags("\\tZH:Z:A(\\d+)_(\\d+)_H(-?\\d+)(\\t.*)?\\tZR:Z:A\\1_\\2_H\\3_R\\d+(\\t|$)");
  std::size_t haplotypes = 0, reads = 0;
  // Below every position, so the first record passes. One running value is enough because the
  // stretch lies on the single contig h1; across contigs positions would start again from the
  // beginning.
  long last = -1;
  for (const std::string& line : splitLines(commandOutput("samtools view " + hap))) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string w; std::getline(in, w, '\t');) f.push_back(w);
    // A SAM line has 11 mandatory fields, and the loop reads the fourth and fifth of them by
    // index.
    ASSERT_GE(f.size(), 11u);
    const long pos = std::stol(f[3]);
    EXPECT_GE(pos, last);  // genome order across the shards' parts
    last = pos;
    const int mapq = std::stoi(f[4]);
    // In SAM 255 means that the mapping quality is unavailable, so the upper bound is 254.
    EXPECT_TRUE(mapq >= 0 && mapq <= 254) << line.substr(0, 80);
    if (f[0] == "HAPLOTYPE") {
      ++haplotypes;
      EXPECT_TRUE(std::regex_search(line, hapTag)) << line.substr(0, 80);
    } else {
      ++reads;
      EXPECT_TRUE(std::regex_search(line, readTags)) << line.substr(0, 80);
    }
  }
  // These floors keep the checks in the loop from passing merely because there were few or no
  // records to look at.
  EXPECT_GT(haplotypes, 50u);
  EXPECT_GT(reads, haplotypes);
}

// Without bam_output no haplotype BAM is made.
TEST(TNhaplotyper2RunTest, NoBamWithoutBamOutput) {
  TempDir dir("tnh2_nobam");
  // The run starts inside the temporary directory with a relative output name, so a BAM written to
  // the working directory or next to the VCF would be found by the listing below.
  CommandResult r = runCommand("cd " + dir.path() + " && " + kTool + kStretch + " -r " + kFixture + "/ref.fa -i " +
                               kFixture + "/tumor.bam --algo TNhaplotyper2 --tumor_sample TUMOR o.vcf.gz 2>/dev/null");
  ASSERT_EQ(r.status, 0);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(e.path().extension() == ".bam", false) << e.path();
  }
  EXPECT_EQ(files, 2u);  // the VCF and its index
}
// The reference runs out half way: the run fails with the fetch's message
// and leaves no VCF, index, haplotype BAM or shard part behind.
TEST(TNhaplotyper2RunTest, AFailedRunLeavesNothing) {
  TempDir dir("tnh2_failed");
  // The index is that of the whole reference while the sequence stops after 100000 bytes. Opening
  // the files and looking up contig lengths can thus succeed, and the error comes only when bases
  // past the cut are fetched, after earlier shards may already have produced parts.
  commandOutput("head -c 100000 " + kFixture + "/ref.fa > " + dir.file("cut.fa") + " && cp " + kFixture +
                "/ref.fa.fai " + dir.file("cut.fa.fai"));
  CommandResult r = runCommand("cd " + dir.path() + " && " + kTool + " -t 4 --traverse_param 20000 -r cut.fa -i " +
                               kFixture + "/tumor.bam -i " + kFixture + "/normal.bam --algo TNhaplotyper2 "
                               "--tumor_sample TUMOR --normal_sample NORMAL --bam_output hap.bam out.vcf.gz 2>&1");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("TNhaplotyper2"), std::string::npos) << r.out;
  std::vector<std::string> left;
  // The walk is recursive so that a file in a leftover subdirectory counts too; only the two files
  // made above as input are excepted.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.path().filename() != "cut.fa" && e.path().filename() != "cut.fa.fai") left.push_back(e.path().string());
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(left.empty()) << left.front();
}
#endif
