// PartNamesRunTest.cpp: every algorithm that writes shard parts or
// intermediates makes them under names of its own. A folder that holds every
// name such files once took beside an output (the output with "_<shard>"
// before the extension it kept, its "_tmp_" chunks and buckets, ".unsorted",
// the same in the temporary folder) keeps those files byte for byte through a
// run that succeeds, one that fails midway on a damaged input and one stopped by
// SIGINT; the successful run adds its outputs and nothing else, and the
// others leave the folder as the successful run left it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algo/RunFixtures.h"
#include "algo/metrics/ContaminationSim.h"
#include "driver/RunTool.h"
#include "testutil/Argv.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Above the shard count of every row's run, and the "_-1" of a header part.
constexpr int kShardBound = 20;

const std::string kReads = kData + "/readdata/bam/";

// One algorithm's run: its words after the program, "@" standing for the
// output folder; the files a successful run leaves there; further stems the
// old part names were made from (an output prefix) and suffixes they took
// after "_<shard>"; the input file (by name) that the failing run gets damaged;
// whether the run makes parts, so that the signal waits for one.
struct Row {
  const char* name;
  std::function<Words()> words;
  std::vector<std::string> outputs;
  std::string damaged;
  std::vector<std::string> stems = {};
  std::vector<std::string> partSuffixes = {};
  bool tempDir = false;
  bool parts = true;
  int damagedShare = 2;  // the damaged input keeps 1/damagedShare of its bytes
};

Words readsOf(const std::string& ref, const std::string& bam, const Words& more = {}) {
  return with({"-t", "2", "-r", ref, "-i", bam}, more);
}
Words shortBam(const Words& algo) {
  return with(readsOf(kReads + "ref.fa", kReads + "short.bam", {"--traverse_param", "20000", "--algo"}), algo);
}
Words genotyperReads(const Words& algo) {
  return with(readsOf(genotyper("ref.fa"), genotyper("S1.bam"), {"--traverse_param", "1000", "--algo"}), algo);
}
// A stretch of the somatic pair, in four shards; the damaged tumor keeps its
// first bytes, which hold only the start of the stretch.
Words somaticPair(const Words& algo) {
  return with({"-t", "2", "-r", somatic("ref.fa"), "-i", somatic("tumor.bam"), "-i", somatic("normal.bam"),
               "--interval", "h1:1-8000", "--traverse_param", "2000", "--algo"},
              with(algo, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"}));
}
constexpr int kSomaticKept = 400;

std::function<Words()> fixed(Words words) {
  return [words] { return words; };
}

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      {"ReadWriter to BAM", fixed(shortBam({"ReadWriter", "@/out.bam"})), {"out.bam", "out.bam.bai"}, "short.bam"},
      {"ReadWriter to BAM with a temporary folder", fixed(shortBam({"ReadWriter", "@/out.bam"})),
       {"out.bam", "out.bam.bai"}, "short.bam", {}, {}, true},
      // The CRAM writer puts both indexes beside its output.
      {"ReadWriter to CRAM", fixed(shortBam({"ReadWriter", "@/out.cram"})),
       {"out.cram", "out.cram.bai", "out.cram.crai"}, "short.bam"},
      {"Haplotyper", fixed(genotyperReads({"Haplotyper", "-d", genotyper("dbsnp.vcf.gz"), "@/out.vcf.gz"})),
       {"out.vcf.gz", "out.vcf.gz.tbi"}, "S1.bam"},
      {"Haplotyper with a BAM output",
       fixed(genotyperReads({"Haplotyper", "--bam_output", "@/sample.bam", "@/calls.vcf.gz"})),
       {"calls.vcf.gz", "calls.vcf.gz.tbi", "sample.bam", "sample.bam.bai"}, "S1.bam"},
      {"Haplotyper with a BAM output and a temporary folder",
       fixed(genotyperReads({"Haplotyper", "--bam_output", "@/sample.bam", "@/calls.vcf.gz"})),
       {"calls.vcf.gz", "calls.vcf.gz.tbi", "sample.bam", "sample.bam.bai"}, "S1.bam", {}, {}, true},
      {"Genotyper", fixed(genotyperReads({"Genotyper", "-d", genotyper("dbsnp.vcf.gz"), "@/out.vcf.gz"})),
       {"out.vcf.gz", "out.vcf.gz.tbi"}, "S1.bam"},
      {"Germalyx", fixed(genotyperReads({"Germalyx", "@/out.vcf.gz"})), {"out.vcf.gz", "out.vcf.gz.tbi"}, "S1.bam"},
      {"DARAreded", fixed({"-t", "2", "-r", joint("ref.fa"), "--traverse_param", "3000", "--algo", "DARAreded", "-v",
                           joint("S1.g.vcf.gz"), "-v", joint("S2.g.vcf.gz"), "-v", joint("S3.g.vcf.gz"),
                           "@/out.vcf.gz"}),
       {"out.vcf.gz", "out.vcf.gz.tbi"}, "S1.g.vcf.gz"},
      {"TNhaplotyper with area info",
       fixed(somaticPair({"TNhaplotyper", "-d", somatic("dbsnp.vcf.gz"), "--area_info", "@/area.txt",
                          "@/out.vcf.gz"})),
       {"out.vcf.gz", "out.vcf.gz.tbi", "area.txt"}, "tumor.bam", {}, {}, false, true, kSomaticKept},
      {"TNhaplotyper2 with a BAM output",
       fixed(somaticPair({"TNhaplotyper2", "--germline_vcf", somatic("af.vcf.gz"), "--pon", somatic("pon.vcf.gz"),
                          "--bam_output", "@/tn.bam", "@/out.vcf.gz"})),
       {"out.vcf.gz", "out.vcf.gz.tbi", "tn.bam", "tn.bam.bai"}, "tumor.bam", {}, {}, false, true, kSomaticKept},
      {"TNsnv with call stats",
       fixed(somaticPair({"TNsnv", "-d", somatic("dbsnp.vcf.gz"), "--cosmic", somatic("cosmic.vcf.gz"),
                          "--call_stats_out", "@/stats.txt", "@/out.vcf.gz"})),
       {"out.vcf.gz", "out.vcf.gz.tbi", "stats.txt"}, "tumor.bam", {}, {}, false, true, kSomaticKept},
      {"LocusCollector", fixed({"-t", "2", "-i", kDedupReads, "--traverse_param", "20000", "--algo", "LocusCollector",
                                "@/score.gz"}),
       {"score.gz", "score.gz.tbi"}, "sim.bam"},
      {"LocusCollector with a temporary folder",
       fixed({"-t", "2", "-i", kDedupReads, "--traverse_param", "20000", "--algo", "LocusCollector", "@/score.gz"}),
       {"score.gz", "score.gz.tbi"}, "sim.bam", {}, {}, true},
      {"Dedup",
       [] {
         return Words{"-t", "2", "-i", kDedupReads, "--traverse_param", "20000", "--algo", "Dedup", "--score_info",
                      scoreInfo(), "--metrics", "@/metrics.txt", "@/out.bam"};
       },
       {"out.bam", "out.bam.bai", "metrics.txt"}, "sim.bam"},
      {"Realigner",
       fixed(with(readsOf(realign("ref.fa"), realign("input.bam"), {"--traverse_param", "10000", "--algo"}),
                  {"Realigner", "-k", realign("known.vcf.gz"), "@/out.bam"})),
       {"out.bam", "out.bam.bai"}, "input.bam"},
      {"RNASplitReadsAtJunction",
       fixed(genotyperReads({"RNASplitReadsAtJunction", "--reassign_mapq", "255:60", "@/out.bam"})),
       {"out.bam", "out.bam.bai"}, "S1.bam"},
      {"QualCal", fixed(genotyperReads({"QualCal", "-k", genotyper("dbsnp.vcf.gz"), "@/recal.table"})),
       {"recal.table"}, "S1.bam", {}, {}, false, false},
      {"CoverageMetrics", fixed(shortBam({"CoverageMetrics", "@/cov"})),
       {"cov", "cov.sample_summary", "cov.sample_statistics", "cov.sample_cumulative_coverage_counts",
        "cov.sample_cumulative_coverage_proportions", "cov.sample_interval_summary", "cov.sample_interval_statistics"},
       "short.bam"},
      {"ContaminationAssessment with a base report",
       [] {
         const contaminationsim::Simulation& s = contamination();
         return Words{"-t", "2", "-r", s.ref(), "-i", contaminationReads(), "--traverse_param",
                      "2000", "--algo", "ContaminationAssessment", "--pop_vcf", s.popVcf(), "--genotype_vcf",
                      s.genotypeVcf(), "--base_report", "@/base.txt", "@/out.txt"};
       },
       {"out.txt", "base.txt"}, "mixed.bam"},
      {"VarCal",
       fixed(with({"-t", "2", "-r", varcal("ref.fa"), "--algo"}, varCalWords("@/snp.tranches", "@/recal.vcf.gz"))),
       {"recal.vcf.gz", "recal.vcf.gz.tbi", "snp.tranches"}, "calls.vcf.gz", {}, {}, false, false},
      {"ApplyVarCal",
       [] {
         return Words{"-t", "2", "-r", varcal("ref.fa"), "--traverse_param", "100000", "--algo", "ApplyVarCal", "-v",
                      varcal("calls.vcf.gz"), "--recal", varCalRecal(), "--tranches_file", varCalTranches(),
                      "@/out.vcf.gz"};
       },
       {"out.vcf.gz", "out.vcf.gz.tbi"}, "calls.vcf.gz"},
      {"DNAModelTrain",
       [] {
         return with({"-t", "2", "-r", training("ref.fa"), "--traverse_param", "5000", "--algo"},
                     dnaTrainWords("@/out.model"));
       },
       {"out.model"}, "calls.vcf.gz", {}, {".SNP.train", ".INDEL.train", ".SNP.valid", ".INDEL.valid", ".SNP.test",
                                        ".INDEL.test"}},
      {"DNAModelApply",
       [] {
         return Words{"-t", "2", "-r", training("ref.fa"), "--traverse_param", "5000", "--algo", "DNAModelApply", "-m",
                      dnaModel(), "-v", training("calls.vcf.gz"), "@/out.vcf.gz"};
       },
       {"out.vcf.gz", "out.vcf.gz.tbi"}, "calls.vcf.gz"},
      {"TNModelApply",
       [] {
         return Words{"-t", "2", "-r", tnmodel("ref.fa"), "--traverse_param", "100000", "--algo", "TNModelApply", "-m",
                      tnModel(), "-v", tnmodel("calls.vcf.gz"), "@/out.vcf.gz"};
       },
       {"out.vcf.gz", "out.vcf.gz.tbi"}, "calls.vcf.gz"},
      {"CNV",
       [] {
         return with(readsOf(tncnv("ref.fa"), cnvTumor(), {"--traverse_param", "10000", "--algo"}),
                     {"CNV", "--pon", cnvPanel(), "@/out"});
       },
       {"out", "out.tn.tsv", "out.targetWeights"}, "tumor.bam", {}, {}, false, false},
      {"CNV creating a panel",
       fixed(with(readsOf(tncnv("ref.fa"), tncnv("pair.bam"), {"--traverse_param", "10000", "--algo"}),
                  {"CNV", "--target", tncnv("targets.bed"), "--create_pon", "@/pon.h5"})),
       {"pon.h5", "pon.h5.targetWeights"}, "pair.bam", {}, {}, false, false},
      {"TNcnv",
       fixed(with(readsOf(tncnv("ref.fa"), tncnv("pair.bam"),
                          {"--interval", tncnv("targets.bed"), "--traverse_param", "10000", "--algo"}),
                  {"TNcnv", "--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", tncnv("tn.tsv"), "--cnv",
                   tncnv("seg.tsv"), "@/out"})),
       {"out_normal.het", "out_tumor.het", "out.seg", "out.af.param", "out.cr.param"}, "pair.bam", {"out"}, {},
       false, false},
      {"Python with context.tempfile",
       fixed(shortBam({"Python", kData + "/algo/python/part_files.py", "PartCounter", "@/out.txt"})), {"out.txt"},
       "short.bam"},
  };
  return all;
}

// The index a writer puts beside `name`, as a part of it would have had one.
std::string indexBeside(const std::string& name) {
  if (name.ends_with(".bam")) return ".bai";
  if (name.ends_with(".cram")) return ".crai";
  if (name.ends_with(".gz")) return ".tbi";
  if (name.ends_with(".vcf")) return ".idx";
  return "";
}

// Every name a part or an intermediate of `stem` once took beside it: "_<n>"
// before the last 0, 4 or 7 characters (the extension the code kept: ".bam",
// ".vcf.gz") for each shard from the header part's -1 on, with its index and
// each of `partSuffixes` after it; the sorter's chunks and buckets
// ("_tmp_<bucket>", "_tmp_<bucket>_<chunk>", a bucket's ".gz" and its
// indexes); the unsorted copy.
std::set<std::string> oldPartNames(const std::string& stem, const std::vector<std::string>& partSuffixes) {
  std::set<std::string> names;
  const std::string index = indexBeside(stem);
  for (int n = -1; n <= kShardBound; ++n)
    for (std::size_t kept : {0, 4, 7}) {
      if (kept != 0 && (stem.size() <= kept || stem[stem.size() - kept] != '.')) continue;
      const std::string name = stem.substr(0, stem.size() - kept) + "_" + std::to_string(n) +
                               stem.substr(stem.size() - kept);
      names.insert(name);
      if (!index.empty()) names.insert(name + index);
      for (const std::string& suffix : partSuffixes) names.insert(name + suffix);
    }
  for (int bucket = 0; bucket < 3; ++bucket) {
    const std::string name = stem + "_tmp_" + std::to_string(bucket);
    for (const char* more : {"", ".idx", ".gz", ".gz.tbi"}) names.insert(name + more);
    for (int chunk = 0; chunk < 3; ++chunk) names.insert(name + "_" + std::to_string(chunk));
  }
  names.insert(stem + ".unsorted");
  return names;
}

// The decoys of a row: the old part names of each of its outputs and stems,
// none of them an output itself.
std::set<std::string> decoysOf(const Row& row) {
  std::set<std::string> decoys;
  std::vector<std::string> stems = row.stems;
  for (const std::string& out : row.outputs)
    if (!isIndex(out)) stems.push_back(out);
  for (const std::string& stem : stems)
    for (const std::string& name : oldPartNames(stem, row.partSuffixes)) decoys.insert(name);
  for (const std::string& out : row.outputs) decoys.erase(out);
  return decoys;
}

void writeDecoys(const std::string& folder, const std::set<std::string>& decoys) {
  for (const std::string& name : decoys) writeFile(folder + "/" + name, "decoy " + name + "\n");
}

// Every file of `dir`, hidden ones too, with its bytes; a folder inside is
// named with a trailing "/".
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> bytes;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory()) bytes[name + "/"] = "";
    else bytes[name] = readFile(e.path().string());
  }
  return bytes;
}

// The names whose bytes differ between two folders' contents, or that only
// one of them holds: what a failed comparison of the two should show.
std::vector<std::string> differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) names.push_back(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) names.push_back(name);
  return names;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

// A copy of `path` in `dir` whose bytes after the first 1/share are zeros,
// but for the BGZF end-of-file block: its size and its index still fit it, so
// the run starts and fails only where a shard reads past the damage.
std::string damagedCopy(const std::string& path, int share, const std::string& dir) {
  const std::string damaged = dir + "/damaged_" + fs::path(path).filename().string();
  std::string bytes = readFile(path);
  constexpr std::size_t kEofBlock = 28;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / static_cast<std::size_t>(share)),
            bytes.end() - kEofBlock, '\0');
  writeFile(damaged, bytes);
  for (const char* index : {".bai", ".tbi", ".csi", ".crai"})
    if (fs::exists(path + index)) fs::copy_file(path + index, damaged + index);
  return damaged;
}

// Starts the program `words[0]` with `words` in the folder `cwd`, standard
// output and error to the file `logPath`; -1 when it cannot be started.
pid_t startIn(Words words, const std::string& cwd, const std::string& logPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv = argvOf(words);
  pid_t pid = -1;
  if (posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int runIn(const Words& words, const std::string& cwd, const std::string& logPath) {
  const pid_t pid = startIn(words, cwd, logPath);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return exitStatus(status);
}

// Runs `words` a few milliseconds at a time, stopped (SIGSTOP) in between;
// once `underway` holds while it is stopped, it gets SIGINT and goes on. So
// the signal comes while the run is in the state `underway` saw, however
// short the run. The exit status; `stopped` tells whether `underway` held
// before the run ended by itself (after two minutes it is stopped anyway).
int interruptedWhen(const Words& words, const std::string& cwd, const std::string& logPath,
                    const std::function<bool()>& underway, bool& stopped) {
  stopped = false;
  const pid_t pid = startIn(words, cwd, logPath);
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGSTOP);
    int status = 0;
    if (::waitpid(pid, &status, WUNTRACED) != pid) return -1;
    if (!WIFSTOPPED(status)) return exitStatus(status);
    stopped = underway();
    const bool stopping = stopped || std::chrono::steady_clock::now() > deadline;
    if (stopping) ::kill(pid, SIGINT);
    ::kill(pid, SIGCONT);
    if (stopping) {
      if (::waitpid(pid, &status, 0) != pid) return -1;
      return exitStatus(status);
    }
  }
}

std::string testName(const testing::TestParamInfo<std::size_t>& info) { return asTestName(rows()[info.param].name); }

class PartNamesRunTest : public testing::TestWithParam<std::size_t> {};

TEST_P(PartNamesRunTest, OldPartNamesSurviveEveryEndOfTheRun) {
  const Row& row = rows()[GetParam()];
  TempDir dir("part_names");
  const std::string folder = dir.file("out"), tmp = dir.file("tmp"), logPath = dir.file("log");
  fs::create_directories(folder);
  const std::set<std::string> decoys = decoysOf(row);
  writeDecoys(folder, decoys);
  Words words = with({KESTROVA_BINARY}, inFolder(row.words(), folder));
  if (row.tempDir) {
    fs::create_directories(tmp);
    writeDecoys(tmp, decoys);
    words.insert(words.begin() + 1, {"--temp_dir", tmp});
  }
  const auto decoyBytes = contents(folder);

  // The run works in the folder: a file it makes in its working folder shows.
  ASSERT_EQ(runIn(words, folder, logPath), 0) << readFile(logPath);
  auto done = contents(folder);
  std::vector<std::string> touched;
  for (const auto& [name, bytes] : decoyBytes)
    if (!done.count(name) || done.at(name) != bytes) touched.push_back(name);
  EXPECT_EQ(touched, std::vector<std::string>{}) << "decoys removed or rewritten";
  std::set<std::string> left;
  for (const auto& [name, bytes] : done)
    if (!decoyBytes.count(name)) left.insert(name);
  EXPECT_EQ(left, std::set<std::string>(row.outputs.begin(), row.outputs.end()));
  if (row.tempDir) {
    EXPECT_EQ(differing(contents(tmp), decoyBytes), std::vector<std::string>{});
  }

  struct Failure {
    const char* what;
    std::function<int()> run;
  };
  const std::set<std::string> before = namesIn(folder);
  // Every file below each folder, by its path from it.
  auto filesBelow = [](const std::string& d) {
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(d, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (!it->is_directory(ec)) files.insert(it->path().lexically_relative(d).string());
    return files;
  };
  const std::set<std::string> beforeInFolder = filesBelow(folder), beforeInTmp = filesBelow(tmp);
  // Once the pass has begun, a part or an intermediate: a new file that is
  // neither the file an output is written under (named as the output, in
  // the run's folder) nor an old index the commit set aside. A side output
  // the run does not write counts too; a stop that then comes while the
  // outputs are put in place is tried again.
  auto partExists = [&] {
    if (readFile(logPath).find("\nalgo: ") == std::string::npos) return false;
    for (const std::string& d : {folder, tmp})
      for (const std::string& file : filesBelow(d)) {
        if ((d == folder ? beforeInFolder : beforeInTmp).count(file)) continue;
        const std::string name = fs::path(file).filename().string();
        if (name.starts_with("old-index-") ||
            (d == folder && std::count(row.outputs.begin(), row.outputs.end(), name) != 0))
          continue;
        return true;
      }
    return false;
  };
  auto writing = [&] {
    if (row.parts) return partExists();
    const std::set<std::string> now = namesIn(folder);
    return now.size() > before.size() && readFile(logPath).find("\nalgo: ") != std::string::npos;
  };
  bool stopped = false;
  const std::vector<Failure> failures = {
      {"on a damaged input",
       [&] {
         Words damaged = words;
         for (std::string& w : damaged)
           if (w.ends_with("/" + row.damaged)) {
             w = damagedCopy(w, row.damagedShare, dir.path());
             break;
           }
         return runIn(damaged, folder, logPath);
       }},
      {"by SIGINT",
       [&] {
         // On a loaded machine a short run can end by itself between two looks;
         // it then left what a successful run leaves, and is tried again.
         // A stop that comes as the outputs are put in place ends a complete
         // run (status 0): tried again too.
         int status = 0;
         for (int attempt = 0; attempt < 5; ++attempt) {
           status = interruptedWhen(words, folder, logPath, writing, stopped);
           if (status != 0) break;
           // A complete run put its own outputs in place: those are what the
           // next, stopped one must leave as they are.
           done = contents(folder);
         }
         return status;
       }},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    const int status = failure.run();
    const std::string log = readFile(logPath);
    EXPECT_NE(status, 0) << log;
    // Failed midway, with its outputs made and the pass begun.
    EXPECT_NE(log.find("\nalgo: "), std::string::npos) << log;
    if (std::string(failure.what) == "by SIGINT") {
      EXPECT_TRUE(stopped) << "the run was never seen writing before it ended or was stopped\n" << log;
      EXPECT_EQ(status, 128 + SIGINT) << log;
    }
    EXPECT_EQ(differing(contents(folder), done), std::vector<std::string>{});
    if (row.tempDir) {
      EXPECT_EQ(differing(contents(tmp), decoyBytes), std::vector<std::string>{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPartWriter, PartNamesRunTest, testing::Range<std::size_t>(0, rows().size()), testName);

}  // namespace
