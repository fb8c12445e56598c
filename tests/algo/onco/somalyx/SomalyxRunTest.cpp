// SomalyxRunTest.cpp: Somalyx run as the tool: help, failures that leave no
// output, the sample checks on crafted BAMs, the small-variant VCF header as
// bcftools reads it, the haplotype BAM header, syndbgmode, and on the SV
// fixture a failing aligner, a stopped run, the aligner's signals, the split
// runs (shards, the three merge kinds, the SV solver) and the single run; the
// read positions on reads longer than a region's window, against pysam.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/CraftedSampleBams.h"
#include "algo/onco/annotators/CutReadsSite.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixture = KESTROVA_SV_FIXTURE;
const std::string kRef = kFixture + "/ref.fa";
const std::string kPair = "-r " + kRef + " -i " + kFixture + "/tumor.bam -i " + kFixture + "/normal.bam";
const std::string kSamples = " --tumor_sample TUMOR --normal_sample NORMAL ";

using Outcome = ToolOutcome;

Outcome run(const std::string& args, const std::string& env = "") { return runTool(args, env); }

std::vector<std::string> records(const std::string& vcf) {
  std::vector<std::string> out;
  for (const std::string& l : splitLines(commandOutput("bcftools view -H " + vcf)))
    if (!l.empty()) out.push_back(l);
  return out;
}

std::vector<std::string> dataLines(const std::string& gz) {
  std::vector<std::string> out;
  for (const std::string& l : splitLines(commandOutput("gzip -dc " + gz)))
    if (!l.empty() && l[0] != '#') out.push_back(l);
  return out;
}

// The crafted reference and BAMs, with one-record VCFs.
struct Crafted : CraftedSampleBams {
  Crafted() : CraftedSampleBams("somalyx_crafted") {}

  // A bgzipped, indexed VCF with one record on `contig`.
  std::string vcf(const std::string& name, const std::string& contig) {
    const std::string text = "##fileformat=VCFv4.2\n##contig=<ID=" + contig +
                             ",length=5000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + contig +
                             "\t200\t.\tA\tC\t.\t.\t.\n";
    dir.write(name + ".vcf", text);
    const std::string gz = dir.file(name + ".vcf.gz");
    commandOutput("bgzip -c " + dir.file(name + ".vcf") + " > " + gz + " && tabix -p vcf " + gz);
    return gz;
  }
};

}  // namespace

TEST(SomalyxRunTest, HelpListsTheRowsWithHelpInOrder) {
  Outcome o = run("-h --algo Somalyx");
  EXPECT_NE(o.err.find("Usage for Somalyx:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo Somalyx [algo_options] output.vcf[.gz]\n\nOptions for Somalyx:\n"),
            std::string::npos)
      << o.err;
  const char* listed[] = {"normal_sample", "tumor_sample", "min_base_qual", "pcr_indel_model", "phasing",
                          "prune_factor", "trim_soft_clip", "dbsnp", "cosmic", "pon", "min_init_tumor_lod",
                          "min_init_normal_lod", "min_tumor_lod", "min_normal_lod", "min_dbsnp_normal_lod",
                          "tumor_contamination_frac", "normal_contamination_frac", "given", "sv_mask_ext",
                          "sv_map_cmd", "disable_detector"};
  std::size_t at = 0;
  for (const char* option : listed) {
    std::smatch m;
    const std::string rest = o.err.substr(at);
    ASSERT_TRUE(std::regex_search(rest, m, std::regex("--" + std::string(option) + "[ \n]"))) << option;
    at += static_cast<std::size_t>(m.position(0)) + 1;
  }
  std::size_t rows = 0;
  const std::size_t table = o.err.find("Options for Somalyx:\n");
  ASSERT_NE(table, std::string::npos);
  for (const std::string& l : splitLines(o.err.substr(table)))
    if (std::regex_search(l, std::regex("^\\s*(-[a-z], )?--[A-Za-z_:]+"))) ++rows;
  EXPECT_EQ(rows, 21u) << o.err;
  for (const char* hidden : {"--syn_mode", "--min_base_qual_asm", "--kmer_sizes", "--merge", "--enable_detector"})
    EXPECT_EQ(o.err.find(std::string(hidden) + " "), std::string::npos) << hidden;
}

TEST(SomalyxRunTest, FailuresHaveTheirTextStatusOneAndNoOutput) {
  Crafted c;
  const std::string out = c.dir.file("out.vcf.gz");
  const std::string other = c.vcf("other", "chrA");  // chrA of another length
  struct Case {
    std::string args;
    std::string text;
  };
  const Case cases[] = {
      {kPair + " --algo Somalyx" + kSamples, "Somalyx: missing output file"},
      {kPair + " --algo Somalyx" + kSamples + out + " extra.vcf", "Somalyx: extra argument after output"},
      {kPair + " --algo Somalyx --merge" + kSamples + out + " part.vcf.gz",
       "Somalyx: --merge must not have input reference or bam files"},
      {"--algo Somalyx --merge_sv_data " + out, "Somalyx: no partial files for merge"},
      {kPair + " --algo Somalyx --disable_detector sv,snv_indel" + kSamples + out,
       "Somalyx: sv and snv_indel detectors cannot be both disabled"},
      {kPair + " --algo Somalyx --disable_detector snp" + kSamples + out, "Somalyx: Unknown detector snp"},
      {kPair + " --algo Somalyx --phasing 2" + kSamples + out, "Error: Somalyx: phasing val 2 is out of range [0, 1]"},
      {kPair + " --algo Somalyx --sv_solver" + kSamples + out,
       "Somalyx: --sv_solver requires options --pre_output --sv_data_tmp_output --sv_mate_tmp_output"},
      {kPair + " --shard chrA:1-1000 --algo Somalyx --sv_solver --pre_output p --sv_data_tmp_output d "
               "--sv_mate_tmp_output m" + kSamples + out,
       "Somalyx: --sv_solver and sharded mode are exclusive"},
      {kPair + " --shard chrA:1-1000 --algo Somalyx --disable_detector sv --pre_output p" + kSamples + out,
       "Somalyx: sharded mode doesn't need --pre_output"},
      {kPair + " --algo Somalyx -d " + other + kSamples + out,
       "Somalyx: Contigs in vcf " + other + " are not compatible with reference"},
      {kPair + " --algo Somalyx --given " + other + kSamples + out,
       "Somalyx: contigs in vcf " + other + " are not compatible with the reference"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args);
    Outcome o = run(k.args, "unset syndbgmode dbgloc;");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(k.text + "\n"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(SomalyxRunTest, SampleChecks) {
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
      {"-i " + t2, "--tumor_sample T", nullptr},  // two read groups of one sample
      {"-i " + tn, "--tumor_sample X --normal_sample N", "Somalyx: tumor sample SM tag \"X\" is not present in the bam file"},
      {"-i " + tn, "--tumor_sample T --normal_sample Y", "Somalyx: normal sample SM tag \"Y\" is not present in the bam file"},
      {"-i " + tn, "--tumor_sample T", "Somalyx: the input bam file has SM tags that are not being used"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    fs::remove(out);
    Outcome o = run("-r " + c.ref + " " + k.bams + " --algo Somalyx --disable_detector sv " + k.options + " " + out);
    if (k.text == nullptr) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(fs::exists(out + ".tbi"));
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.err.find(std::string(k.text) + "\n"), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// The small-variant VCF as the detector writes it: SV off, so the detector
// writes the output itself.
TEST(SomalyxRunTest, HeaderOfTheSmallVariantVcf) {
  TempDir dir("somalyx_header");
  struct Case {
    const char* name;
    std::string args;
    bool lowMq;
    bool entropy;
    const char* samples;
  };
  const Case cases[] = {
      {"default", kSamples, false, false, "TUMOR\tNORMAL"},
      {"syn", kSamples + "--syn_mode --ann_entropy ", true, true, "TUMOR\tNORMAL"},
      {"tumor_only", " --tumor_sample TUMOR ", false, false, "TUMOR"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string out = dir.file(std::string(k.name) + ".vcf.gz");
    const std::string inputs =
        k.samples == std::string("TUMOR") ? "-r " + kRef + " -i " + kFixture + "/tumor.bam" : kPair;
    Outcome o = run("-t 2 " + inputs + " --algo Somalyx --disable_detector sv" + k.args + out,
                    "unset syndbgmode dbgloc;");
    ASSERT_EQ(o.status, 0) << o.err;
    CommandResult view = runCommand("bcftools view " + out + " 2>&1 >/dev/null");
    EXPECT_EQ(view.out, "");
    const std::string h = commandOutput("bcftools view -h " + out);
    for (const char* f : {"PASS", "alt_allele_in_normal", "clustered_events", "germline_risk",
                          "homologous_mapping_event", "multi_event_alt_allele_in_normal", "panel_of_normals",
                          "str_contraction", "t_lod_fstar", "triallelic_site", "low_t_alt_frac"})
      EXPECT_NE(h.find(std::string("##FILTER=<ID=") + f + ","), std::string::npos) << f;
    EXPECT_NE(h.find("##FORMAT=<ID=AF,Number=1,Type=Float,Description=\"Allele fraction of the event in the tumor\">"),
              std::string::npos);
    for (const char* id : {"GQ", "GT", "PL", "AFDP", "DPHC", "ALTHC", "AFLOWMQ", "AFDPLOWMQ", "DPHCLOWMQ", "ALTHCLOWMQ"})
      EXPECT_NE(h.find(std::string("##FORMAT=<ID=") + id + ","), std::string::npos) << id;
    EXPECT_NE(h.find("##INFO=<ID=ECNT,Number=1,Type=Integer,Description=\"Number of events in this haplotype\">"),
              std::string::npos);
    for (const char* id : {"DB", "HCNT", "MAX_ED", "MIN_ED", "NLOD", "PON", "TLOD", "NLODF", "PV", "PV2"})
      EXPECT_NE(h.find(std::string("##INFO=<ID=") + id + ","), std::string::npos) << id;
    for (const char* id : {"NLODLOWMQ", "NLODFLOWMQ", "TLODLOWMQ", "PVLOWMQ", "PVLOWMQ2"})
      EXPECT_EQ(h.find(std::string("##INFO=<ID=") + id + ",") != std::string::npos, k.lowMq) << id;
    EXPECT_EQ(h.find("##FORMAT=<ID=HENTROPY,") != std::string::npos, k.entropy);
    EXPECT_NE(h.find("##KestrovaCommandLine.Somalyx=<ID=Somalyx,"), std::string::npos);
    EXPECT_NE(h.find("--algo Somalyx --disable_detector sv"), std::string::npos);
    EXPECT_NE(h.find(std::string("FORMAT\t") + k.samples + "\n"), std::string::npos) << h;
  }
}

// The haplotype BAM and the area-info file, whose shard parts are appended
// and removed.
TEST(SomalyxRunTest, DetectorSideOutputs) {
  TempDir dir("somalyx_side");
  const std::string out = dir.file("out.vcf.gz");
  const std::string bam = dir.file("hap.bam");
  const std::string area = dir.file("area.txt");
  const std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  Outcome o = run("-t 3 --temp_dir " + tmp + " " + kPair + " --algo Somalyx --disable_detector sv --bam_output " +
                  bam + " --area_info " + area + kSamples + out);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string h = commandOutput("samtools view -H " + bam);
  EXPECT_NE(h.find("kestrova-Somalyx"), std::string::npos) << h;
  // The header, then the called regions' lines.
  const std::string areaText = readFile(area);
  EXPECT_EQ(areaText.rfind("#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\t"
                           "poor_read_ratio\tentropy\thap_cnt\tphase_span\n",
                           0),
            0u);
  EXPECT_NE(areaText.find("\nchrA\t"), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(tmp))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// An area-info file that cannot be written fails the run (the shard part
// or the tail, whichever is written first).
TEST(SomalyxRunTest, AreaInfoWriteFailureFailsTheRun) {
  TempDir dir("somalyx_full");
  Outcome o = run(kPair + " --algo Somalyx --disable_detector sv --area_info /dev/full" + kSamples +
                  dir.file("out.vcf.gz"));
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("Somalyx: Failed to write to file /dev/full"), std::string::npos) << o.err;
}

// syndbgmode is read once, in C syntax: 0x3 is 3 for the options and the
// detector alike.
TEST(SomalyxRunTest, SynDebugModeReadOnce) {
  TempDir dir("somalyx_syndbg");
  std::vector<std::string> texts;
  for (const char* mode : {"3", "0x3"}) {
    SCOPED_TRACE(mode);
    const std::string out = dir.file(std::string(mode) + ".vcf.gz");
    Outcome o = run(kPair + " --algo Somalyx --disable_detector sv" + kSamples + out,
                    std::string("unset dbgloc; export syndbgmode=") + mode + ";");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string text =
        commandOutput("bcftools view --no-version " + out + " | grep -v '^##KestrovaCommandLine'");
    EXPECT_NE(text.find("##INFO=<ID=TLODLOWMQ,"), std::string::npos);
    texts.push_back(text);
  }
  EXPECT_SAME_TEXT(texts[0], texts[1]);
}

// A failing aligner drops only the candidates it was to confirm: the calls
// are those of a run without one, and no intermediate file is left.
TEST(SomalyxRunTest, FailingAlignerKeepsEveryOtherCall) {
  TempDir dir("somalyx_aligner");
  const std::string without = dir.file("without.vcf.gz"), failing = dir.file("failing.vcf.gz");
  Outcome a = run(kPair + " --algo Somalyx" + kSamples + without);
  ASSERT_EQ(a.status, 0) << a.err;
  Outcome b = run(kPair + " --algo Somalyx --sv_map_cmd /bin/false" + kSamples + failing);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.err.find("Error in realigning: command exited with status 1; the candidates it was to confirm are "
                       "dropped\n"),
            std::string::npos)
      << b.err;
  const std::vector<std::string> calls = records(failing);
  EXPECT_NE(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& r) { return r.find("SVTYPE=") != std::string::npos; }),
            0);
  EXPECT_EQ(calls, records(without));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"failing.vcf.gz", "failing.vcf.gz.tbi", "without.vcf.gz",
                                            "without.vcf.gz.tbi"}));
}

// A run stopped while the aligner runs leaves nothing: neither the output nor
// the intermediates closed before (the small-variant part, the evidence
// files) nor the aligner's files.
TEST(SomalyxRunTest, StoppedRunLeavesNoIntermediates) {
  TempDir dir("somalyx_stopped");
  // The shell's parent is the run: the aligner stops it and waits.
  Outcome o = run(kPair + " --algo Somalyx --sv_map_cmd 'kill -TERM $PPID; sleep 2; exit 0;'" + kSamples +
                  dir.file("out.vcf.gz"));
  EXPECT_EQ(o.status, 128 + 15) << o.err;
  for (const auto& entry : fs::directory_iterator(dir.path())) ADD_FAILURE() << entry.path();
}

// --keep_tmp_output keeps the intermediates under their plain names beside
// the output where those are free; a second run, finding them taken, keeps
// its own under names of their own and says so, replacing nothing.
TEST(SomalyxRunTest, KeptIntermediatesTakeTheirPlainNamesWhenFree) {
  TempDir dir("somalyx_kept");
  const std::string out = dir.file("out.vcf.gz");
  const std::string command = "-t 2 " + kPair + " --algo Somalyx --keep_tmp_output" + kSamples + out;
  Outcome o = run(command);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> kept = {"out.vcf.gz_pre.vcf.gz", "out.vcf.gz_sv.vcf.gz",
                                         "out.vcf.gz_sv.data.data.vcf.gz", "out.vcf.gz_sv.data.mat.vcf.gz"};
  std::map<std::string, std::string> first;
  for (const std::string& name : kept)
    for (const std::string& file : {name, name + ".tbi"}) {
      ASSERT_TRUE(fs::exists(dir.file(file))) << file << "\n" << o.err;
      first[file] = readFile(dir.file(file));
    }
  EXPECT_NE(records(dir.file("out.vcf.gz_sv.vcf.gz")), std::vector<std::string>{});

  o = run(command);
  ASSERT_EQ(o.status, 0) << o.err;
  for (const auto& [file, bytes] : first) EXPECT_SAME_TEXT(readFile(dir.file(file)), bytes) << file;
  for (const std::string& name : kept)
    EXPECT_NE(o.err.find(dir.file(name) + " is taken: the intermediate file is kept as " + dir.path() + "/."),
              std::string::npos)
        << o.err;
}

// The aligner starts as it would from the user's shell: what the run changed
// is put back (SIGPIPE at its default, so that a pipeline inside the command
// ends when its reader does; no signal blocked), what the shell set stays (a
// hangup or interrupt ignored under nohup or in a background job), and it
// runs in a process group of its own, which a run that ends early ends. The
// command records the signal masks and groups of its own process and of its
// shell's parent, the run.
TEST(SomalyxRunTest, AlignerStartsWithTheUsersSignals) {
  struct Case {
    const char* what;
    const char* shell;        // run before the tool, in its shell
    unsigned long long kept;  // ignored in the aligner
  };
  const unsigned long long pipe = 1ull << (SIGPIPE - 1), hangup = 1ull << (SIGHUP - 1),
                           interrupt = 1ull << (SIGINT - 1);
  const Case cases[] = {
      {"from a terminal", "", 0},
      {"under nohup, in the background", "trap '' HUP INT;", hangup | interrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("somalyx_signals");
    const std::string aligner = dir.file("aligner.txt"), runner = dir.file("run.txt");
    Outcome o = run(kPair + " --algo Somalyx --disable_detector snv_indel --sv_map_cmd '(grep ^Sig /proc/self/status; "
                                "ps -o pgid= $$) > " + aligner + "; (grep ^Sig /proc/$PPID/status; ps -o pgid= $PPID) > " +
                    runner + "; true'" + kSamples + dir.file("out.vcf.gz"),
                    c.shell);
    ASSERT_EQ(o.status, 0) << o.err;
    // A mask line of /proc/<pid>/status: bit n - 1 stands for signal n.
    auto mask = [](const std::string& status, const std::string& key) {
      const std::size_t at = status.find(key + ":\t");
      return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + key.size() + 2, 16), nullptr, 16);
    };
    // The process group, the last line.
    auto group = [](const std::string& status) {
      std::string last;
      for (const std::string& l : splitLines(status))
        if (l.find_first_not_of(' ') != std::string::npos) last = l.substr(l.find_first_not_of(' '));
      return last;
    };
    const std::string a = readFile(aligner), r = readFile(runner);
    EXPECT_EQ(mask(a, "SigBlk"), 0u) << a;
    EXPECT_EQ(mask(a, "SigIgn") & (pipe | hangup | interrupt), c.kept) << a;
    EXPECT_EQ(mask(r, "SigIgn") & pipe, pipe) << r;
    EXPECT_NE(group(a), group(r)) << a << r;
  }
}

// A run stopped while its aligner runs ends the aligner too, whatever it
// started, however the run ends: before, the aligner went on after the run
// had ended, and after a SIGKILL (which no handler sees) it went on in its
// own process group under init.
TEST(SomalyxRunTest, AStoppedRunEndsItsAligner) {
  for (const int signal : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir("somalyx_stop");
    const std::string pid = dir.file("pid");
    const std::vector<std::string> words = {KESTROVA_BINARY, "-r", kRef, "-i", kFixture + "/tumor.bam", "-i",
                                            kFixture + "/normal.bam", "--algo", "Somalyx", "--disable_detector",
                                            "snv_indel", "--sv_map_cmd", "echo $$ > " + pid + "; exec sleep 60 #",
                                            "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                                            dir.file("out.vcf.gz")};
    const int status =
        interruptOnceUnderway(words, dir.file("err"), [&] { return !readFile(pid).empty(); }, signal);
    EXPECT_EQ(status, signal == SIGKILL ? -1 : 128 + signal) << readFile(dir.file("err"));
    const std::string stat = "/proc/" + splitLines(readFile(pid)).front() + "/stat";
    // Gone, or a zombie waiting for init, within a second or two.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      const std::string text = readFile(stat);
      gone = text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z";
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << readFile(stat);
    if (!gone) ::kill(std::stoi(splitLines(readFile(pid)).front()), SIGKILL);
    EXPECT_FALSE(fs::exists(dir.file("out.vcf.gz")));
  }
}

// Split runs of the SV fixture: the evidence of four shards merged by kinds 2
// and 3 equals what one evidence scan writes; kind 1 joins the partial VCFs
// as bcftools concat does; then the SV solver finishes the analysis.
TEST(SomalyxRunTest, SplitRunsGiveTheSingleRunsEvidence) {
  TempDir dir("somalyx_split");
  // The evidence scan alone, at Somalyx's defaults.
  Outcome single = run(kPair + " --algo TNsv" + kSamples + dir.file("single"));
  ASSERT_EQ(single.status, 0) << single.err;

  // Each contig in two halves.
  std::vector<std::string> shards;
  for (const std::string& l : splitLines(readFile(kRef + ".fai"))) {
    if (l.empty()) continue;
    std::istringstream f(l);
    std::string contig;
    long length = 0;
    f >> contig >> length;
    shards.push_back(contig + ":1-" + std::to_string(length / 2));
    shards.push_back(contig + ":" + std::to_string(length / 2 + 1) + "-" + std::to_string(length));
  }
  ASSERT_EQ(shards.size(), 4u);
  std::string parts, data, mate;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    const std::string part = dir.file("part" + n + ".vcf.gz");
    Outcome o = run(kPair + " --shard " + shards[i] + " --algo Somalyx --disable_detector snv_indel" + kSamples +
                    "--sv_data_tmp_output " + dir.file("data" + n + ".vcf.gz") + " --sv_mate_tmp_output " +
                    dir.file("mate" + n + ".vcf.gz") + " " + part);
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(fs::exists(dir.file("data" + n + ".vcf.gz")));
    parts += " " + part;
    data += " " + dir.file("data" + n + ".vcf.gz");
    mate += " " + dir.file("mate" + n + ".vcf.gz");
  }

  const std::string merged = dir.file("merged.vcf.gz");
  Outcome m = run("--algo Somalyx --merge " + merged + parts);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_TRUE(fs::exists(merged + ".tbi"));
  commandOutput("bcftools concat -o " + dir.file("concat.vcf") + parts);
  EXPECT_EQ(records(merged), records(dir.file("concat.vcf")));
  // The first part's header, but its description of the part.
  EXPECT_SAME_TEXT(commandOutput("bcftools view -h " + merged + " | grep -v '^##bcftools'"),
                   commandOutput("bcftools view -h " + dir.file("part0.vcf.gz") +
                                 " | grep -v '^##bcftools' | grep -v '^##KestrovaPart='"));

  const struct {
    const char* option;
    std::string parts;
    std::string expected;
  } kinds[] = {{"--merge_sv_data", data, dir.file("single.data.vcf.gz")},
               {"--merge_sv_mate", mate, dir.file("single.mat.vcf.gz")}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.option);
    const std::string outPath = dir.file(std::string(k.option).substr(2) + ".vcf.gz");
    Outcome o = run("--algo Somalyx " + std::string(k.option) + " " + outPath + k.parts);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("hdr contig set size 1\n"), std::string::npos) << o.err;
    EXPECT_EQ(dataLines(outPath), dataLines(k.expected));
    EXPECT_FALSE(dataLines(outPath).empty());
  }

  const std::string final = dir.file("final.vcf.gz");
  Outcome s = run(kPair + " --algo Somalyx --sv_solver --pre_output " + merged + " --sv_data_tmp_output " +
                  dir.file("merge_sv_data.vcf.gz") + " --sv_mate_tmp_output " + dir.file("merge_sv_mate.vcf.gz") +
                  kSamples + final);
  // The files the options named outlive the solver, whatever its end.
  EXPECT_TRUE(fs::exists(merged));
  EXPECT_TRUE(fs::exists(dir.file("merge_sv_data.vcf.gz")));
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_FALSE(records(final).empty());
}

TEST(SomalyxRunTest, MergeOfEvidenceWithoutContigLinesNamesTheFile) {
  TempDir dir("somalyx_nocontig");
  // The one part of a run over a small stretch, its contig lines taken out.
  Outcome made = run(kPair + " --interval chrA:1-2000 --shard chrA:1-2000 --algo Somalyx --disable_detector snv_indel" +
                     kSamples + "--sv_data_tmp_output " + dir.file("data.vcf.gz") + " --sv_mate_tmp_output " +
                     dir.file("mate.vcf.gz") + " " + dir.file("part.vcf.gz"));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string part = dir.file("part.vcf");
  commandOutput("gzip -dc " + dir.file("data.vcf.gz") + " | grep -v '^##contig' > " + part);
  Outcome o = run("--algo Somalyx --merge_sv_data " + dir.file("out.vcf.gz") + " " + part);
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("Somalyx: no contig lines in the header of " + part), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir.file("out.vcf.gz")));
}

// Every partial evidence file is checked whole before the merge: a line on a
// contig the first part's header lacks was passed over, a damaged number
// merged on to the SV solver run, a part out of order merged unsorted.
TEST(SomalyxRunTest, MergeOfDamagedEvidenceNamesThePartAndTheLine) {
  TempDir dir("somalyx_merge_damaged");
  // The evidence of a run split in two, chrA and chrB.
  for (const char* contig : {"chrA", "chrB"}) {
    const std::string c = contig;
    Outcome part = run(kPair + " --shard " + c + " --algo Somalyx --disable_detector snv_indel" + kSamples +
                       "--sv_data_tmp_output " + dir.file(c + ".data.vcf.gz") + " --sv_mate_tmp_output " +
                       dir.file(c + ".mat.vcf.gz") + " " + dir.file(c + ".vcf.gz"));
    ASSERT_EQ(part.status, 0) << part.err;
  }
  const struct {
    const char* why;
    const char* option;
    const char* file;
    std::string what, with;
    std::string message;
  } cases[] = {
      {"a contig the header lacks", "--merge_sv_data", ".data.vcf.gz", "\nchrB\t", "\nchrQ\t",
       "contig \"chrQ\" is not in the contig lines of "},
      {"a count that is no number", "--merge_sv_data", ".data.vcf.gz", "rct=3;", "rct=3x;",
       "rct \"3x\" is not a whole number"},
      {"a position past the contig", "--merge_sv_data", ".data.vcf.gz", "\nchrB\t80001\t", "\nchrB\t180001\t",
       "POS 180001 is out of range (from 1 to 150000, the length of chrB)"},
      {"a pair kind out of range", "--merge_sv_mate", ".mat.vcf.gz", "AR=0;", "AR=5;",
       "AR 5 is out of range (from 0 to 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The part that holds the text is damaged; its description stays.
    std::string parts[2] = {dir.file(std::string("chrA") + c.file), dir.file(std::string("chrB") + c.file)};
    const std::string part = dir.file("part.vcf");
    bool damaged = false;
    for (std::string& p : parts) {
      std::string text = commandOutput("gzip -dc " + p);
      const std::size_t at = text.find(c.what);
      if (damaged || at == std::string::npos) continue;
      text.replace(at, c.what.size(), c.with);
      p = dir.write("part.vcf", text);
      damaged = true;
    }
    ASSERT_TRUE(damaged) << c.what;
    const std::string outPath = dir.file("merged.vcf.gz");
    Outcome o = run("--algo Somalyx " + std::string(c.option) + " " + outPath + " " + parts[0] + " " + parts[1]);
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find(part + " line "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(outPath));
  }
}

// One run with the SV detector only: its SV calls merged into an empty
// small-variant VCF.
TEST(SomalyxRunTest, SingleRunCallsTheSvs) {
  TempDir dir("somalyx_single");
  const std::string out = dir.file("out.vcf.gz");
  Outcome o = run("-t 4 " + kPair + " --algo Somalyx --disable_detector snv_indel" + kSamples + out);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> calls = records(out);
  EXPECT_GE(calls.size(), 10u);
  for (const std::string& r : calls) EXPECT_NE(r.find("SVTYPE="), std::string::npos) << r;
  // A breakend at every planted junction.
  for (const char* junction : {"chrA\t60000\t", "chrA\t160001\t", "chrA\t210000\t", "chrB\t80000\t"})
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& l) { return l.rfind(junction, 0) == 0; }))
        << junction;
}

// One thread or four, default shards or small ones: the same bytes after the
// header's command line.
TEST(SomalyxRunTest, OutputDoesNotDependOnThreadsOrShards) {
  TempDir dir("somalyx_det");
  const char* setups[] = {"-t 1", "-t 4 --traverse_param 100000"};
  std::vector<std::string> texts;
  for (int i = 0; i < 2; ++i) {
    const std::string out = dir.file("out" + std::to_string(i) + ".vcf.gz");
    Outcome o = run(std::string(setups[i]) + " " + kPair + " --algo Somalyx" + kSamples + out);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string text = commandOutput("gzip -dc " + out + " | grep -v '^##KestrovaCommandLine'");
    EXPECT_NE(text.find("SVTYPE="), std::string::npos);
    texts.push_back(text);
  }
  EXPECT_EQ(texts[0], texts[1]);
}

// --given turns the SV detector off: the small-variant detector writes the
// output itself and no evidence is gathered.
TEST(SomalyxRunTest, GivenAllelesRunWithoutSvs) {
  Crafted c;
  const std::string given = c.dir.write("given.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chrA>\n"
                                                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchrA\t100\t.\tA\tC\t.\t.\t.\n");
  commandOutput("bgzip " + given + " && tabix -p vcf " + given + ".gz");
  const std::string out = c.dir.file("out.vcf.gz");
  Outcome o = run(kPair + " --algo Somalyx --given " + given + ".gz" + kSamples + out);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::exists(out + ".tbi"));
  EXPECT_EQ(o.err.find("TNsv"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(c.dir.path()))
    EXPECT_EQ(entry.path().string().find("_sv."), std::string::npos) << entry.path();
}

// dbgloc over the planted SNV at h1:2055. Bit 0x100: the site's read rows,
// each read's values on the line after it, and the annotators' read lines,
// which the first traced site switches on. Bit 4: the graph assembly's end is
// logged. The calls stay those of a run without tracing.
TEST(SomalyxRunTest, SiteTracesSwitchOnTheAnnotatorsAndLeaveTheCallsAlone) {
  TempDir dir("somalyx_trace");
  const std::string fx = KESTROVA_SOMATIC_FIXTURE;
  const std::string args = "-r " + fx + "/ref.fa -i " + fx + "/tumor.bam -i " + fx +
                           "/normal.bam --interval h1:1-5000 --algo Somalyx --disable_detector sv" + kSamples;
  std::string plain;
  for (const char* level : {"", "256", "4"}) {
    SCOPED_TRACE(level);
    const std::string out = dir.file(std::string("t") + level + ".vcf.gz");
    const Outcome o = run(args + out, *level ? std::string("dbgloc='h1:2050-2060#") + level + "'" : "unset dbgloc;");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string calls = commandOutput("bcftools view -H " + out);
    if (!*level) {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(o.err.find("org read likelihoods"), std::string::npos);
      plain = calls;
      continue;
    }
    EXPECT_SAME_TEXT(calls, plain);
    std::smatch rows;
    if (std::string(level) == "256") {
      ASSERT_TRUE(std::regex_search(o.err, rows, std::regex("org read likelihoods per allele\n"
                                                             "R[0-9]+ \\S+\t[0-9]+\t[0-9]+\t\\S+\t[TN]\n"
                                                             "(\t-?[0-9]+\\.[0-9]{6}){2,}\n")));
      const std::string after = rows.suffix().str();
      EXPECT_TRUE(std::regex_search(after, std::regex("\nAD alt for TUMOR : R[0-9]+ \\S+ \n")));
      EXPECT_TRUE(std::regex_search(after, std::regex("\nQSS alt : \\S+ [0-9]+\n")));
    } else {
      const std::size_t local = o.err.find("after local assembler, got ");
      ASSERT_NE(local, std::string::npos);
      EXPECT_NE(o.err.find("after hc assembler, got ", local), std::string::npos);
      EXPECT_EQ(o.err.find("AD alt for"), std::string::npos);
    }
  }
}

// The read-position rank sum and mean end distance describe the reads as
// sequenced, not the region's window that realignment cuts them to: on 200-base
// reads, some with a leading soft clip, they equal what pysam measures on each
// sample's BAM.
TEST(SomalyxRunTest, ReadPositionsAreThoseOfWholeReads) {
  const CutReadsSite fx("somalyx_positions");
  const std::string out = fx.dir.file("out.vcf.gz"), site = std::to_string(CutReadsSite::kSite);
  const Outcome o =
      run("-r " + fx.ref + " -i " + fx.tumor + " -i " + fx.normal + " --algo Somalyx --disable_detector sv" + kSamples + out);
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> fields;
  {
    std::istringstream line(commandOutput("gzip -dc " + out + " | awk -F '\\t' '$2 == " + site + "' | tr -d '\\n'"));
    for (std::string f; std::getline(line, f, '\t');) fields.push_back(f);
  }
  ASSERT_EQ(fields.size(), 11u);
  EXPECT_EQ(fields[4], std::string(1, fx.alt));
  // A key's value in a sample column as written, "." when absent.
  auto value = [&fields](const std::string& key, std::size_t column) {
    std::istringstream keys(fields[8]), values(fields[column]);
    for (std::string k, v; std::getline(keys, k, ':') && std::getline(values, v, ':');)
      if (k == key) return v;
    return std::string(".");
  };
  const struct {
    std::size_t column;
    const std::string& bam;
    const char* options;
  } samples[] = {{9, fx.tumor, ""}, {10, fx.normal, " --normal"}};  // tumor first
  for (const auto& s : samples) {
    SCOPED_TRACE(s.bam);
    const std::string want = commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                           "/algo/onco/annotators/read_offsets_oracle.py --rank-sum " +
                                           fields[3] + s.options + " " + s.bam + " c1 " + site + " " + fx.alt);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(value("ReadPosRankSumPS", s.column) + " " + value("ReadPosEndDistPS", s.column) + "\n", want);
  }
}
