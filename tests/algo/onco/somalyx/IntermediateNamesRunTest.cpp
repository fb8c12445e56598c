// IntermediateNamesRunTest.cpp: TNsv and Somalyx, with and without a
// temporary folder, never touch a file that holds a name their parts and
// intermediates were once given after the output (beside it, and in the run's
// own temporary folder): a run that succeeds, one that fails midway on a
// damaged input and one stopped by SIGINT leave every such file byte for byte,
// and the success adds its outputs and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;  // path under the case's folder -> bytes ("/" ends a folder)

const std::string kFixture = KESTROVA_SV_FIXTURE;
const std::string kRef = kFixture + "/ref.fa";
const std::string kOut = "out.vcf.gz";
// Shards small enough that every run makes many parts, and that the slowed
// run is still making them when it is stopped.
constexpr long kShardSize = 20000;

// The fixture's contigs: one shard per kShardSize bases of each, one sorter
// bucket per contig.
struct Layout {
  int shards = 0;
  int contigs = 0;
};

Layout fixtureLayout() {
  Layout l;
  for (const std::string& line : splitLines(readFile(kRef + ".fai"))) {
    std::istringstream f(line);
    std::string contig;
    long length = 0;
    if (!(f >> contig >> length)) continue;
    ++l.contigs;
    l.shards += static_cast<int>((length + kShardSize - 1) / kShardSize);
  }
  return l;
}

// Every name the two algorithms once gave the files they made for
// themselves, for the output kOut (TNsv takes it as the stem of its two
// evidence files): shard parts "<file>_<n>" (the unmapped reads' shard is -1),
// a sorter's chunks, buckets and their compressed copies, the unsorted SV
// calls, the aligner's stem with its FASTQ and SAM, and the intermediates
// with their indexes.
std::set<std::string> oldNames(const Layout& layout) {
  std::set<std::string> names;
  auto parts = [&](const std::string& file) {
    for (int n = -1; n <= layout.shards; ++n) names.insert(file + "_" + std::to_string(n));
  };
  auto sorted = [&](const std::string& file) {
    names.insert(file);
    names.insert(file + ".tbi");
    for (int b = 0; b < layout.contigs; ++b)
      for (const std::string& bucket : {file + "_tmp_" + std::to_string(b), file + "_tmp_" + std::to_string(b) + "_0"})
        for (const char* suffix : {"", ".idx", ".gz", ".gz.tbi"}) names.insert(bucket + suffix);
  };
  // TNsv's evidence, alone (stem kOut) and inside Somalyx (stem kOut_sv.data).
  for (const std::string& stem : {kOut, kOut + "_sv.data"}) {
    names.insert(stem);
    for (const char* kind : {".data.vcf.gz", ".mat.vcf.gz"}) {
      sorted(stem + kind);
      parts(stem + kind);
    }
  }
  // Somalyx's small-variant part and its shards, then its SV calls.
  const std::string pre = kOut + "_pre.vcf.gz";
  names.insert(pre);
  names.insert(pre + ".tbi");
  parts(pre);
  sorted(kOut + "_sv.vcf.gz");
  for (const std::string& calls : {kOut, kOut + "_sv.vcf.gz"})
    for (const char* suffix : {".unsorted", "_map_tmp", "_map_tmp.fq", "_map_tmp.sam"}) names.insert(calls + suffix);
  return names;
}

struct Row {
  const char* name;
  Words algo;  // the words after --algo; "@" stands for the output folder
  std::set<std::string> outputs;
  bool tempDir;
  Words stopsItself;  // the same, for a run that stops itself late with SIGINT; empty: none
};

// Every file and folder under `root` with its bytes; a job folder, named
// after a process (and for the run's own, random characters), reads
// "tmp/job".
Tree contents(const std::string& root) {
  Tree tree;
  static const std::regex job("^tmp/job[0-9]+(_[A-Za-z0-9]{6})?");
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = std::regex_replace(fs::relative(e.path(), root).string(), job, "tmp/job");
    if (e.is_directory()) tree[rel + "/"] = "";
    else tree[rel] = readFile(e.path().string());
  }
  return tree;
}

// What differs between `got` and `want`, a line per path ("" when nothing).
std::string differences(const Tree& got, const Tree& want) {
  std::string text;
  for (const auto& [path, bytes] : got) {
    auto w = want.find(path);
    if (w == want.end()) text += "new " + path + "\n";
    else if (w->second != bytes) text += "changed " + path + "\n";
  }
  for (const auto& [path, bytes] : want)
    if (!got.count(path)) text += "gone " + path + "\n";
  return text;
}

// Whether the run has begun making files of its own: beside the outputs'
// staging files (made at start-up) a file appeared, or a decoy changed.
bool makingFiles(const Tree& now, const Tree& before, const Row& row) {
  for (const auto& [path, bytes] : now) {
    auto old = before.find(path);
    if (old != before.end()) {
      if (old->second != bytes) return true;
      continue;
    }
    bool staging = path.ends_with("/");
    for (const std::string& output : row.outputs) staging |= path.starts_with("out/." + output + ".");
    if (!staging) return true;
  }
  return false;
}

struct Case {
  TempDir root{"intermediate_names"};
  std::string out = root.file("out");
  std::string tmp = root.file("tmp");
  Tree before;

  Case(const std::set<std::string>& decoys, bool withTemp) {
    fs::create_directory(out);
    if (withTemp) fs::create_directory(tmp);
    for (const std::string& name : decoys) writeFile(out + "/" + name, "decoy " + name + "\n");
    before = contents(root.path());
  }

  // The words of a run of `row` with the algorithm's words `algo` over
  // `tumor`, `more` after them. With a temporary folder, a shell first makes
  // a job folder named after the run's process id holding the same decoys
  // (another run of that id may have made it), then becomes the run (its
  // process, and so that name, stay): the run makes its own beside it.
  Words words(const Row& row, const Words& algo, const std::string& tumor, const Words& more) const {
    Words w;
    if (row.tempDir)
      w = {"/bin/sh", "-c", "mkdir \"$0/job$$\" && cp -p \"$1\"/* \"$0/job$$\"/ && shift && exec \"$@\"", tmp,
           out};
    for (const std::string& word : {std::string(KESTROVA_TEST_DRIVER), std::string("-t"), std::string("2"),
                                    std::string("--traverse_param"), std::to_string(kShardSize), std::string("-r"),
                                    kRef, std::string("-i"), tumor, std::string("-i"), kFixture + "/normal.bam"})
      w.push_back(word);
    if (row.tempDir) w.insert(w.end(), {"--temp_dir", tmp});
    w.push_back("--algo");
    for (const std::string& word : algo) w.push_back(word.starts_with("@") ? out + word.substr(1) : word);
    w.insert(w.end(), more.begin(), more.end());
    return w;
  }

  // What the folder holds after a run: the decoys, again in the job folder
  // with a temporary folder, and `added` beside them.
  Tree expected(const Row& row, const std::set<std::string>& added) const {
    Tree tree = before;
    if (row.tempDir) {
      tree["tmp/job/"] = "";
      for (const auto& [path, bytes] : before)
        if (path.starts_with("out/") && !path.ends_with("/")) tree["tmp/job/" + path.substr(4)] = bytes;
    }
    for (const std::string& name : added) tree["out/" + name] = "";
    return tree;
  }
};

// The exit status of `words` run to its end, standard error in `errPath`.
int runToEnd(const Words& words, const std::string& errPath) {
  const pid_t pid = startTool(words, errPath);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit status of `words` stopped by SIGINT once it makes files of its
// own (or after a minute); a run that ends first gives its own status.
int stopMidway(const Words& words, const std::string& errPath, const Case& c, const Row& row) {
  const Tree start = c.expected(row, {});
  return interruptOnceUnderway(words, errPath, [&] {
    return readFile(errPath).find("\nalgo: ") != std::string::npos && makingFiles(contents(c.root.path()), start, row);
  });
}

}  // namespace

TEST(IntermediateNamesRunTest, FilesNamedAsTheOldIntermediatesSurviveEveryRun) {
  const Layout layout = fixtureLayout();
  ASSERT_GT(layout.shards, 10);
  const std::set<std::string> names = oldNames(layout);
  const Words samples = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
  auto algo = [&](const char* name, const Words& options) {
    Words w = {name};
    w.insert(w.end(), options.begin(), options.end());
    w.insert(w.end(), samples.begin(), samples.end());
    w.push_back("@/" + kOut);
    return w;
  };
  const std::set<std::string> evidence = {kOut + ".data.vcf.gz", kOut + ".data.vcf.gz.tbi", kOut + ".mat.vcf.gz",
                                          kOut + ".mat.vcf.gz.tbi"};
  const std::set<std::string> calls = {kOut, kOut + ".tbi"};
  // Somalyx realigns with an aligner that maps nothing, so that it makes the
  // FASTQ and SAM files too; or with one that stops the run (its shell's
  // parent), when every intermediate of the SV calls exists.
  const Words realign = algo("Somalyx", {"--sv_map_cmd", "true"});
  const Words stopping = algo("Somalyx", {"--sv_map_cmd", "kill -INT $PPID; sleep 1"});
  const Row rows[] = {
      {"TNsv", algo("TNsv", {}), evidence, false, {}},
      {"TNsv with a temporary folder", algo("TNsv", {}), evidence, true, {}},
      {"Somalyx", realign, calls, false, stopping},
      {"Somalyx with a temporary folder", realign, calls, true, stopping},
  };
  // The tumor's reads with 4 KiB zeroed three quarters in: its index still
  // fits, so the run starts and fails when its traversal reaches them.
  TempDir scratch("intermediate_names_damaged");
  const std::string tumor = kFixture + "/tumor.bam", damaged = scratch.file("damaged.bam");
  commandOutput("cp '" + tumor + "' '" + damaged + "' && cp '" + tumor + ".bai' '" + damaged +
                ".bai' && head -c 4096 /dev/zero | dd of='" + damaged + "' bs=1 seek=$(($(stat -c %s '" + tumor +
                "') * 3 / 4)) conv=notrunc status=none");
  const std::string errPath = scratch.file("stderr");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::set<std::string> decoys;
    for (const std::string& name : names)
      if (!row.outputs.count(name)) decoys.insert(name);

    {
      SCOPED_TRACE("on a damaged input");
      Case c(decoys, row.tempDir);
      EXPECT_NE(runToEnd(c.words(row, row.algo, damaged, {}), errPath), 0);
      const std::string err = readFile(errPath);
      EXPECT_NE(err.find("\nalgo: "), std::string::npos) << err;  // past start-up
      EXPECT_NE(err.find("Failed to read " + damaged), std::string::npos) << err;
      EXPECT_EQ(err.find("Refusing to write"), std::string::npos) << err;
      EXPECT_EQ(differences(contents(c.root.path()), c.expected(row, {})), "");
    }
    {
      SCOPED_TRACE("by SIGINT");
      Case c(decoys, row.tempDir);
      const Words words = c.words(row, row.algo, tumor, {"--algo", "_Record", "--merge_delay_us", "100000"});
      EXPECT_EQ(stopMidway(words, errPath, c, row), 128 + SIGINT) << readFile(errPath);
      EXPECT_EQ(differences(contents(c.root.path()), c.expected(row, {})), "");
    }
    if (!row.stopsItself.empty()) {
      SCOPED_TRACE("by SIGINT from its aligner");
      Case c(decoys, row.tempDir);
      EXPECT_EQ(runToEnd(c.words(row, row.stopsItself, tumor, {}), errPath), 128 + SIGINT) << readFile(errPath);
      EXPECT_EQ(differences(contents(c.root.path()), c.expected(row, {})), "");
    }
    {
      SCOPED_TRACE("when it succeeds");
      Case c(decoys, row.tempDir);
      ASSERT_EQ(runToEnd(c.words(row, row.algo, tumor, {}), errPath), 0) << readFile(errPath);
      EXPECT_EQ(readFile(errPath).find("Refusing to write"), std::string::npos) << readFile(errPath);
      Tree after = contents(c.root.path());
      for (const std::string& output : row.outputs) {
        ASSERT_TRUE(after.count("out/" + output)) << output;
        EXPECT_NE(after["out/" + output], "") << output;
        after["out/" + output] = "";
      }
      EXPECT_EQ(differences(after, c.expected(row, row.outputs)), "");
    }
  }
}
