// TNhaplotyperRunTest.cpp: TNhaplotyper run as the tool: its options and
// their messages, the help, the binding of the samples on small crafted BAMs,
// the VCF header, the merge mode, resources that fail before any output, and
// on the planted somatic set the area-info table, the haplotype BAM and
// outputs that do not depend on threads or shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "algo/onco/CraftedSampleBams.h"
#include "algo/onco/annotators/CutReadsSite.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kTool = KESTROVA_BINARY;

using Outcome = ToolOutcome;

Outcome run(const std::string& args, const std::string& env = "") { return runTool(args, env); }

struct Crafted : CraftedSampleBams {
  Crafted() : CraftedSampleBams("tnh_run") {}
};

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// The IDs of one kind of header line, in file order, each followed by a blank.
std::string headerIds(const std::string& vcf, const char* kind) {
  std::string list;
  for (const std::string& line : splitLines(commandOutput("bcftools view -h " + vcf))) {
    const std::string prefix = std::string("##") + kind + "=<ID=";
    if (line.rfind(prefix, 0) == 0) list += line.substr(prefix.size(), line.find(',') - prefix.size()) + " ";
  }
  return list;
}

}  // namespace

// Every option failure is "TNhaplotyper" and its text, with exit status 1 and
// no output file; options that pass reach the input check instead.
TEST(TNhaplotyperRunTest, OptionsAndTheirMessages) {
  TempDir dir("tnh_opt");
  const std::string out = dir.file("out.vcf.gz");
  struct Case {
    const char* args;
    const char* text;  // the message, or null when the options pass
  };
  const Case cases[] = {
      {"--no_such_option 1", "TNhaplotyper: unknown option "},
      {"--output_original_names", "TNhaplotyper: unknown option"},
      {"--min_base_qual -1", "TNhaplotyper: invalid min_base_qual -1"},
      {"--min_base_qual 256", "TNhaplotyper: invalid min_base_qual 256"},
      {"--fg_min_base_qual 256", "TNhaplotyper: invalid fg_min_base_qual 256"},
      {"--min_base_qual 0 --fg_min_base_qual 255", nullptr},
      {"--pcr_indel_model aggressive", nullptr},
      {"--pcr_indel_model friendly", "TNhaplotyper: invalid PCR indel model friendly"},
      {"--kmer_sizes '31;33'", "TNhaplotyper: kmer size list 31;33"},
      {"--kmer_sizes +31 --kmer_sizes 0x1f", nullptr},
      {"--kmer_sizes ''", "TNhaplotyper: kmer size list "},
      {"--kmer_sizes 0", "TNhaplotyper: kmer size list 0"},
      {"--resample_read_len 0", "TNhaplotyper: invalid resample_read_len 0"},
      // A value that does not read as a number is refused, not taken as 0.
      {"--min_tumor_lod high", "Error: TNhaplotyper: Invalid min_tumor_lod value high"},
      {"--max_normal_alt_cnt x", "Error: TNhaplotyper: Invalid max_normal_alt_cnt value x"},
      {"--filter_strand_bias 1 --cosmic a.vcf --cosmic b.vcf --pon c.vcf -d d.vcf", nullptr},
      // Of two bad options the one whose name sorts first.
      {"--pcr_indel_model x --min_base_qual -1", "TNhaplotyper: invalid min_base_qual -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = run("--algo TNhaplotyper " + std::string(c.args) + " " + out);
    EXPECT_EQ(o.status, 1);
    const std::string expected = c.text ? c.text : "Error: TNhaplotyper: Missing reference and bam input";
    EXPECT_NE(o.err.find(expected + "\n"), std::string::npos) << o.err;
    EXPECT_FALSE(exists(out));
  }
  const Case words[] = {
      {"", "TNhaplotyper: missing output file"},
      {"a.vcf b.vcf", "TNhaplotyper: extra argument after output"},
      {"--merge " , "TNhaplotyper: missing output file"},
  };
  for (const Case& w : words) {
    Outcome o = run("--algo TNhaplotyper " + std::string(w.args));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(std::string(w.text) + "\n"), std::string::npos) << o.err;
  }
}

TEST(TNhaplotyperRunTest, HelpListsTheTwentyFourOptionsInTableOrder) {
  Outcome o = run("-h --algo TNhaplotyper");
  EXPECT_NE(o.err.find("Usage for TNhaplotyper:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo TNhaplotyper [algo_options] output.vcf[.gz]\n\nOptions for TNhaplotyper:\n"),
            std::string::npos)
      << o.err;
  const std::vector<std::string> listed = {
      "min_base_qual", "pcr_indel_model", "phasing", "prune_factor", "normal_sample", "tumor_sample", "dbsnp",
      "cosmic", "pon", "detect_pon", "min_init_tumor_lod", "min_init_normal_lod", "min_tumor_lod", "min_normal_lod",
      "min_dbsnp_normal_lod", "tumor_contamination_frac", "normal_contamination_frac",
      "filter_clustered_read_position", "min_pir_median", "min_pir_mad", "filter_strand_bias",
      "min_strand_bias_lod", "min_strand_bias_power", "trim_soft_clip"};
  std::vector<std::string> seen;
  const std::regex option("^(  -\\w, |      )--(\\w+)");
  for (const std::string& line : splitLines(o.err)) {
    std::smatch m;
    if (std::regex_search(line, m, option)) seen.push_back(m[2]);
  }
  EXPECT_EQ(seen, listed);
  EXPECT_NE(o.err.find("  -d, --dbsnp"), std::string::npos);
  EXPECT_NE(o.err.find("(default: hostile)"), std::string::npos);
}

TEST(TNhaplotyperRunTest, SampleBinding) {
  Crafted c;
  const std::string tn = c.bam("tn", {"T", "N"});
  const std::string t2 = c.bam("t2", {"T", "T"});
  const std::string out = c.dir.file("out.vcf.gz");
  struct Case {
    std::string bams;
    const char* options;
    const char* text;  // null: the run succeeds
  };
  const Case cases[] = {
      {"-i " + tn, "--tumor_sample T --normal_sample N", nullptr},
      {"-i " + tn, "--tumor_sample X --normal_sample N", "TNhaplotyper: tumor sample SM tag \"X\" is not present in the bam file"},
      {"-i " + tn, "--tumor_sample T --normal_sample Y", "TNhaplotyper: normal sample SM tag \"Y\" is not present in the bam file"},
      {"-i " + tn, "--normal_sample N", "TNhaplotyper: tumor sample SM tag \"\" is not present in the bam file"},
      {"-i " + tn, "--tumor_sample T", "TNhaplotyper: the input bam file has SM tags that are not being used"},
      {"-i " + tn, "--detect_pon", "TNhaplotyper: multiple tumor sample id"},
      {"-i " + tn, "--tumor_sample T --normal_sample T", "TNhaplotyper: normal sample SM tag \"T\" is not present in the bam file"},
      {"-i " + t2, "--tumor_sample T", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    std::filesystem::remove(out);
    Outcome o = run("-r " + c.ref + " " + k.bams + " --algo TNhaplotyper " + k.options + " " + out);
    if (k.text == nullptr) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(exists(out));
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.err.find(std::string(k.text) + "\n"), std::string::npos) << o.err;
      EXPECT_FALSE(exists(out));
    }
  }
}

// The FILTER, FORMAT and INFO lines with the switches that add to them, the
// tumor column first; peers read the file as it is.
TEST(TNhaplotyperRunTest, Header) {
  Crafted c;
  const std::string tn = c.bam("tn", {"N", "T"});
  const std::string out = c.dir.file("out.vcf.gz");
  const std::string filters =
      "PASS alt_allele_in_normal clustered_events germline_risk homologous_mapping_event "
      "multi_event_alt_allele_in_normal panel_of_normals str_contraction t_lod_fstar triallelic_site low_t_alt_frac ";
  struct Case {
    const char* options;
    std::string filters;
    std::vector<std::string> info;  // keys that must be there
    std::vector<std::string> noInfo;
    bool phased;
  };
  const std::vector<std::string> base = {"DB", "ECNT", "HCNT", "MAX_ED", "MIN_ED", "NLOD", "PON", "TLOD", "RPA", "RU", "STR"};
  const std::vector<std::string> pir = {"MAD_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET"};
  const std::vector<std::string> strand = {"TLOD_FWD", "TLOD_REV", "TUMOR_SB_POWER_FWD", "TUMOR_SB_POWER_REV"};
  const Case cases[] = {
      {"", filters, base, {"TLOD_FWD", "MEDIAN_LEFT_OFFSET"}, true},
      {"--filter_strand_bias 1 --phasing 0", filters + "strand_artifact ", strand, {"MEDIAN_LEFT_OFFSET"}, false},
      {"--filter_clustered_read_position 1", filters + "clustered_read_position ", pir, {"TLOD_FWD"}, true},
      {"--filter_strand_bias 0", filters, {}, {"TLOD_FWD"}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    for (const std::string& f : {out, out + ".tbi"}) std::filesystem::remove(f);
    Outcome o = run("-r " + c.ref + " -i " + tn + " --algo TNhaplotyper --tumor_sample T --normal_sample N " +
                    k.options + " " + out);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(headerIds(out, "FILTER"), k.filters);
    const std::string info = " " + headerIds(out, "INFO");
    for (const std::string& key : k.info) EXPECT_NE(info.find(" " + key + " "), std::string::npos) << key;
    for (const std::string& key : k.noInfo) EXPECT_EQ(info.find(" " + key + " "), std::string::npos) << key;
    const std::string format = " " + headerIds(out, "FORMAT");
    for (const char* key : {"AD", "AF", "ALT_F1R2", "ALT_F2R1", "DP", "FOXOG", "GQ", "GT", "PL", "QSS", "REF_F1R2", "REF_F2R1"})
      EXPECT_NE(format.find(std::string(" ") + key + " "), std::string::npos) << key;
    EXPECT_EQ(format.find(" PID ") != std::string::npos, k.phased);
    EXPECT_EQ(commandOutput("bcftools query -l " + out), "T\nN\n");
    EXPECT_EQ(commandOutput("bcftools view " + out + " 2>&1 >/dev/null"), "");
  }
  // Tumor-only: one column.
  for (const std::string& f : {out, out + ".tbi"}) std::filesystem::remove(f);
  ASSERT_EQ(run("-r " + c.ref + " -i " + c.bam("t", {"T"}) + " --algo TNhaplotyper --tumor_sample T " + out).status, 0);
  EXPECT_EQ(commandOutput("bcftools query -l " + out), "T\n");
}

TEST(TNhaplotyperRunTest, Merge) {
  Crafted c;
  const std::string bam = c.bam("t", {"T"});
  const std::string p1 = c.dir.file("p1.vcf.gz"), p2 = c.dir.file("p2.vcf.gz"), out = c.dir.file("out.vcf.gz");
  const std::string in = "-r " + c.ref + " -i " + bam;
  ASSERT_EQ(run(in + " --shard c1:1-1000 --algo TNhaplotyper --tumor_sample T " + p1).status, 0);
  ASSERT_EQ(run(in + " --shard c1:1001-2000 --algo TNhaplotyper --tumor_sample T " + p2).status, 0);
  Outcome o = run("--algo TNhaplotyper --merge " + out + " " + p1 + " " + p2);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(commandOutput("bcftools view " + out + " 2>&1 >/dev/null"), "");
  EXPECT_EQ(commandOutput("bcftools query -l " + out), "T\n");
  o = run("--algo TNhaplotyper --merge " + c.dir.file("none.vcf.gz"));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("TNhaplotyper: no partial files for merge\n"), std::string::npos) << o.err;
  o = run("-r " + c.ref + " --algo TNhaplotyper --merge " + c.dir.file("o2.vcf.gz") + " " + p1);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("TNhaplotyper: --merge must not have input reference or bam files\n"), std::string::npos)
      << o.err;
  EXPECT_FALSE(exists(c.dir.file("o2.vcf.gz")));
}

// Resources that cannot be used, and an area-info table that cannot be made,
// fail before any output exists.
TEST(TNhaplotyperRunTest, BadResources) {
  Crafted c;
  const std::string bam = c.bam("t", {"T"});
  const std::string other = c.dir.write("other.vcf", "##fileformat=VCFv4.2\n##contig=<ID=zz,length=10>\n"
                                                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nzz\t5\t.\tA\tC\t.\t.\t.\n");
  commandOutput("bgzip -f " + other + " && tabix -p vcf " + other + ".gz");
  const std::string out = c.dir.file("out.vcf.gz"), hap = c.dir.file("hap.bam"), area = c.dir.file("area.tsv");
  const std::string missing = c.dir.file("missing.vcf.gz");
  struct Case {
    std::string options;
    std::string text;
  };
  const Case cases[] = {
      {"--dbsnp " + missing, missing},
      {"--cosmic " + missing, missing},
      {"--pon " + missing, missing},
      {"-d " + other + ".gz", "TNhaplotyper: Contigs in vcf " + other + ".gz are not compatible with reference"},
      {"--area_info /no/such/dir/a.tsv", "TNhaplotyper: failed to create area info file."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    Outcome o = run("-r " + c.ref + " -i " + bam + " --algo TNhaplotyper --tumor_sample T --bam_output " + hap +
                    " --area_info " + area + " " + k.options + " " + out);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(k.text), std::string::npos) << o.err;
    for (const std::string& f : {out, hap, area}) EXPECT_FALSE(exists(f)) << f;
  }
}

// The read-position statistics describe the reads as sequenced, not the
// region's window that realignment cuts them to: on 200-base reads, some with
// a leading soft clip, they equal what pysam measures on the tumor BAM.
TEST(TNhaplotyperRunTest, ReadOffsetsAreThoseOfWholeReads) {
  const CutReadsSite fx("tnh_offsets");
  const std::string& tumor = fx.tumor;
  const std::string out = fx.dir.file("out.vcf.gz");
  const int site = CutReadsSite::kSite;
  const char alt = fx.alt;
  const Outcome o = run("-r " + fx.ref + " -i " + tumor + " -i " + fx.normal + " --algo TNhaplotyper --tumor_sample TUMOR "
                        "--normal_sample NORMAL --filter_clustered_read_position 1 " + out);
  ASSERT_EQ(o.status, 0) << o.err;
  // The four values as written.
  const std::string info =
      commandOutput("zcat " + out + " | awk -F '\\t' '$2 == " + std::to_string(site) + " { print $8 }'");
  std::string got;
  for (const char* key : {"MEDIAN_LEFT_OFFSET=", "MAD_LEFT_OFFSET=", "MEDIAN_RIGHT_OFFSET=", "MAD_RIGHT_OFFSET="}) {
    const std::size_t at = info.find(std::string(";") + key);
    ASSERT_NE(at, std::string::npos) << key << " in " << info;
    const std::size_t from = at + 1 + std::strlen(key);
    got += (got.empty() ? "" : " ") + info.substr(from, info.find(';', from) - from);
  }
  const std::string want =
      commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                    "/algo/onco/annotators/read_offsets_oracle.py " + tumor + " c1 " + std::to_string(site) + " " + alt);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got + "\n", want);
  EXPECT_EQ(commandOutput("bcftools query -f '%FILTER\\n' -i 'POS==" + std::to_string(site) + "' " + out), "PASS\n");
}

#ifdef KESTROVA_SOMATIC_FIXTURE
namespace {

const std::string kFixture = KESTROVA_SOMATIC_FIXTURE;

// The first 40 kb of the planted set: ten planted variants, 137 records and
// six shards of 7777 whose borders cut active runs; enough for the faults of
// shard borders, region jobs on idle threads and the haplotype BAM, at a
// fifth of the whole set's cost.
const std::string kStretch = " --interval h1:1-40000";

struct Outputs {
  std::string vcf;   // records
  std::string area;  // the area-info table
  std::string bam;   // the haplotype BAM as samtools prints it
};

Outputs runFixture(const std::string& options, const TempDir& dir, const std::string& extra = "") {
  const std::string out = dir.file("f.vcf.gz"), hap = dir.file("f.bam"), area = dir.file("f.tsv");
  for (const std::string& f : {out, out + ".tbi", hap, hap + ".bai", area}) std::filesystem::remove(f);
  CommandResult r = runCommand(kTool + " " + options + " -r " + kFixture + "/ref.fa -i " + kFixture + "/tumor.bam -i " +
                               kFixture + "/normal.bam --algo TNhaplotyper --tumor_sample TUMOR --normal_sample "
                               "NORMAL --bam_output " + hap + " --area_info " + area + " " + extra + " " + out +
                               " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return {commandOutput("bcftools view -H " + out), readFile(area), commandOutput("samtools view " + hap)};
}

}  // namespace

// VCF, area-info table and haplotype BAM are the same for one thread or
// eight (regions cut into jobs for idle threads) and for small shards (runs
// over borders); the table's lines hold together.
TEST(TNhaplotyperRunTest, OutputsDoNotDependOnThreadsOrShards) {
  TempDir dir("tnh_fixture");
  const Outputs one = runFixture("-t 1" + kStretch, dir);
  ASSERT_FALSE(one.vcf.empty());
  const std::vector<std::string> lines = splitLines(one.area);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\t"
                      "poor_read_ratio\tentropy\thap_cnt\tphase_span");
  long last = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> f;
    std::stringstream in(lines[i]);
    for (std::string w; std::getline(in, w, '\t');) f.push_back(w);
    ASSERT_EQ(f.size(), 11u) << lines[i];
    const long start = std::stol(f[1]);
    EXPECT_GE(start, last) << lines[i];  // genome order
    last = start;
    const int total = std::stoi(f[3]), diploid = std::stoi(f[4]), poor = std::stoi(f[5]);
    EXPECT_GT(total, 0);
    EXPECT_LE(diploid, total);
    EXPECT_LE(poor, total);
    EXPECT_NEAR(std::stod(f[6]), static_cast<double>(diploid) / total, 1e-6);
    EXPECT_NEAR(std::stod(f[7]), static_cast<double>(poor) / total, 1e-6);
    const double entropy = std::stod(f[8]);
    EXPECT_GE(entropy, 0.0);
    EXPECT_LE(entropy, std::log(total) + 1e-6);
    if (std::stoi(f[9]) <= 2) { EXPECT_EQ(diploid, total - poor) << lines[i]; }
  }
  for (const char* options : {"-t 8", "-t 8 --traverse_param 10000", "-t 3 --traverse_param 7777"}) {
    SCOPED_TRACE(options);
    const Outputs other = runFixture(options + kStretch, dir);
    EXPECT_SAME_TEXT(other.vcf, one.vcf);
    EXPECT_SAME_TEXT(other.area, one.area);
    EXPECT_SAME_TEXT(other.bam, one.bam);
  }
  // Every FILTER written is declared; bcftools reads the file without a word.
  const std::string out = dir.file("f.vcf.gz");
  EXPECT_EQ(commandOutput("bcftools view " + out + " 2>&1 >/dev/null"), "");
  const std::string declared = " " + headerIds(out, "FILTER");
  for (const std::string& f : splitLines(commandOutput("bcftools query -f '%FILTER\\n' " + out + " | tr ';' '\\n' | sort -u")))
    EXPECT_NE(declared.find(" " + f + " "), std::string::npos) << f;
}

// The haplotype BAM: valid and indexable, every record tagged, every mapping
// quality within 0..254.
TEST(TNhaplotyperRunTest, HaplotypeBam) {
  TempDir dir("tnh_hapbam");
  const Outputs o = runFixture("-t 4" + kStretch, dir);
  const std::string hap = dir.file("f.bam");
  EXPECT_EQ(runCommand("samtools quickcheck " + hap).status, 0);
  std::filesystem::remove(hap + ".bai");
  EXPECT_EQ(runCommand("samtools index " + hap).status, 0);
  std::size_t records = 0;
  for (const std::string& line : splitLines(o.bam)) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string w; std::getline(in, w, '\t');) f.push_back(w);
    ASSERT_GE(f.size(), 11u);
    const int mapq = std::stoi(f[4]);
    EXPECT_TRUE(mapq >= 0 && mapq <= 254) << line.substr(0, 80);
    EXPECT_NE(line.find("\tZH:Z:A"), std::string::npos);
    if (f[0] != "HAPLOTYPE") { EXPECT_NE(line.find("\tZR:Z:A"), std::string::npos); }
    ++records;
  }
  EXPECT_GT(records, 100u);
}

// The reference runs out half way: the run fails with the fetch's message and
// leaves no VCF, index, area-info table, haplotype BAM or shard part behind.
TEST(TNhaplotyperRunTest, AFailedRunLeavesNothing) {
  TempDir dir("tnh_failed");
  commandOutput("head -c 100000 " + kFixture + "/ref.fa > " + dir.file("cut.fa") + " && cp " + kFixture +
                "/ref.fa.fai " + dir.file("cut.fa.fai"));
  CommandResult r = runCommand("cd " + dir.path() + " && " + kTool + " -t 4 --traverse_param 20000 -r cut.fa -i " +
                               kFixture + "/tumor.bam -i " + kFixture + "/normal.bam --algo TNhaplotyper "
                               "--tumor_sample TUMOR --normal_sample NORMAL --bam_output hap.bam --area_info a.tsv "
                               "out.vcf.gz 2>&1");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("TNhaplotyper"), std::string::npos) << r.out;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.path().filename() != "cut.fa" && e.path().filename() != "cut.fa.fai") left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
}
// dbgloc bit 0x100 over the planted SNV at h1:2055: the genotype likelihoods,
// the germline test, the annotation reads with their rows on the next line,
// and the annotators' read lines it switches on; the calls stay those of a
// run without tracing.
TEST(TNhaplotyperRunTest, SiteTracesSwitchOnTheAnnotatorsAndLeaveTheCallsAlone) {
  TempDir dir("tnh_trace");
  const std::string args = "-r " + kFixture + "/ref.fa -i " + kFixture + "/tumor.bam -i " + kFixture +
                           "/normal.bam --interval h1:1-5000 --algo TNhaplotyper --tumor_sample TUMOR "
                           "--normal_sample NORMAL ";
  const Outcome plain = run(args + dir.file("plain.vcf.gz"), "unset dbgloc;");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Outcome traced = run(args + dir.file("traced.vcf.gz"), "dbgloc='h1:2050-2060#256'");
  ASSERT_EQ(traced.status, 0) << traced.err;
  EXPECT_SAME_TEXT(commandOutput("bcftools view -H " + dir.file("traced.vcf.gz")),
                   commandOutput("bcftools view -H " + dir.file("plain.vcf.gz")));
  EXPECT_EQ(plain.err.find("Calculated"), std::string::npos);
  const std::string row = "(\t-?[0-9]+\\.[0-9]{6}){2,}\n";
  for (const std::string& pattern :
       {std::string("dbsnp f cosmic f germlineAtRisk f\n"),
        "Calculated tumorGLs :" + row + "Calculated normalGLs :" + row,
        "annotation read likelihoods per allele\nANN R[0-9]+ \\S+\t[0-9]+\t[0-9]+\t\\S+\tT\n" + row,
        std::string("org read likelihoods per allele\nR[0-9]+ .*\n") + row,
        std::string("\nAD alt for TUMOR : R[0-9]+ \\S+ \n")}) {
    SCOPED_TRACE(pattern);
    EXPECT_TRUE(std::regex_search(traced.err, std::regex(pattern)));
  }
}

#endif
