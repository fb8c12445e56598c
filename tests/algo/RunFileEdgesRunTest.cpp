// RunFileEdgesRunTest.cpp: whole runs at the edges of the run's file layer.
// A path is what it reaches (/proc, /dev/fd, /dev/stdout, folders through
// links, link loops, block devices, a file named "-"); old indexes that a
// reader would open for a new output go, beside a link's name too; the commit
// never destroys what it replaces (a full disk under a refused rename, a stop
// while it runs, the mode and group of the file); every signal that ends a
// process leaves nothing of the run's but what SIGKILL leaves, in a folder
// that says what it is; parts of an output under /dev go beside it, and a
// script's own temporary files go with the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/BlockDevice.h"
#include "testutil/FileText.h"
#include "testutil/RunFolders.h"
#include "testutil/SameText.h"
#include "testutil/Sanitized.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kReads = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kRef = kReads + "ref.fa";
const std::string kBam = kReads + "short.bam";

std::string quoted(const std::string& word) { return "'" + word + "'"; }

// The tool with the reference and `input`, as a shell command.
std::string tool(const std::string& input = kBam) {
  return quoted(KESTROVA_BINARY) + " -r " + quoted(kRef) + " -i " + quoted(input);
}

ToolResult bash(const std::string& dir, const std::string& command) {
  return runTool("/bin/bash", {"-c", "cd " + quoted(dir) + " || exit 9; " + command});
}

std::string md5(const std::string& path) { return commandOutput("md5sum < " + quoted(path)); }


}  // namespace

// Whatever spelling reaches the input, or another output, is refused at
// start-up, and the input is left as it was: before, /proc/self/cwd/in.bam
// and descriptors on it were written as streams over it (26 MB to 429 bytes),
// and lnk/../x.vcf.gz and a/x.vcf.gz were two files to the check.
TEST(RunFileEdgesRunTest, APathIsWhatItReaches) {
  struct Case {
    const char* what;
    std::string command;  // in a folder holding in.bam, a/b and lnk -> a/b
    int status;
    std::string message;
  };
  const std::string run = tool("in.bam");
  const std::string block = someBlockDevice();
  std::vector<Case> cases = {
      {"the input through /proc/self/cwd", run + " --algo ReadWriter /proc/self/cwd/in.bam", 1,
       "ReadWriter: output file /proc/self/cwd/in.bam is also an input file"},
      {"the input through a descriptor", run + " --algo ReadWriter /dev/fd/3 3<in.bam", 1,
       "ReadWriter: output file /dev/fd/3 is also an input file"},
      {"the input as standard output", run + " --algo ReadWriter /dev/stdout 1<>in.bam", 1,
       "ReadWriter: output file /dev/stdout is also an input file"},
      {"one new file by two spellings", run + " --algo ReadWriter lnk/../x.vcf.gz --algo QualDistribution a/x.vcf.gz",
       1, "QualDistribution: output file a/x.vcf.gz is also the output file lnk/../x.vcf.gz of ReadWriter"},
      {"a link loop", "ln -s loop loop && " + run + " --algo QualDistribution loop", 1,
       "QualDistribution: cannot write output file loop: Too many levels of symbolic links"},
  };
  if (!block.empty())
    cases.push_back({"a block device", run + " --algo QualDistribution " + block, 1,
                     "QualDistribution: cannot write output file " + block + ": it is a block device"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("edges_paths");
    fs::copy_file(kBam, dir.file("in.bam"));
    fs::copy_file(kBam + ".bai", dir.file("in.bam.bai"));
    fs::create_directories(dir.file("a/b"));
    fs::create_symlink(dir.file("a/b"), dir.file("lnk"));
    ToolResult r = bash(dir.path(), c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(md5(dir.file("in.bam")), md5(kBam));
    std::vector<std::string> left = filesLeftIn(dir.path());
    std::erase(left, "loop");
    EXPECT_EQ(left, (std::vector<std::string>{"in.bam", "in.bam.bai", "lnk"}));
  }

  // A new file through /proc is a file like any other: staged and indexed.
  TempDir dir("edges_proc");
  ToolResult r = bash(dir.path(), tool() + " --algo ReadWriter /proc/self/cwd/out.bam");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(commandOutput("samtools view -c " + quoted(dir.file("out.bam")) + " chr2"), "1610\n");
  EXPECT_EQ(filesLeftIn(dir.path()), (std::vector<std::string>{"out.bam", "out.bam.bai"}));
}

// Where "-" is a file's name (every output but a read output's, which is
// standard output), it is staged as any file: a failing run leaves the file
// named "-" as it was (before, it was emptied), a successful one replaces it.
TEST(RunFileEdgesRunTest, ADashIsAFileWhereItIsNoStandardOutput) {
  TempDir dir("edges_dash");
  const std::string dash = dir.write("-", "mine\n");
  // A reference damaged in the middle of chr2: the run fails there, its
  // output long opened.
  const std::string bad = dir.file("bad.fa");
  commandOutput("cp " + quoted(kRef) + " " + quoted(bad) + " && cp " + quoted(kRef + ".fai") + " " +
                quoted(bad + ".fai") + " && printf '\\0\\0\\0\\0' | dd of=" + quoted(bad) +
                " bs=1 seek=100000 conv=notrunc 2>/dev/null");
  ToolResult r = bash(dir.path(), quoted(KESTROVA_BINARY) + " -r bad.fa -i " + quoted(kBam) + " --algo Haplotyper -");
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("Haplotyper: failed to read the reference at chr2"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dash), "mine\n");
  EXPECT_EQ(filesLeftIn(dir.path()), (std::vector<std::string>{"-", "bad.fa", "bad.fa.fai"}));
  r = bash(dir.path(), tool() + " --algo QualDistribution -");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(dash).find("QUALITY\tCOUNT_OF_Q"), std::string::npos);
}

// An old index that a reader may open for the new output goes with the
// file it described: htslib takes a ".csi" before a ".bai" or ".tbi", a
// Java reader "out.bai" before "out.bam.bai" and "out.crai" before
// "out.cram.crai", and through a link both look beside the link's own name,
// where the old one goes and a link to the new one stands. Each old output
// holds chr1 only; the region query of the new one must find chr2. Before,
// each query found nothing there, and the one through the link failed for
// want of an index.
TEST(RunFileEdgesRunTest, OldIndexesAReaderWouldOpenGo) {
  struct Case {
    const char* what;
    std::string output;   // as the run names it
    std::string prepare;  // the old output and its index, in the run's folder
    std::string algo;
    std::string query;    // counts the new output's chr2 records
  };
  const std::string chr1 = tool() + " --interval chr1 --algo ";
  const Case cases[] = {
      {"a BAM with a .csi", "out.bam", chr1 + "ReadWriter out.bam && samtools index -c out.bam", "ReadWriter",
       "samtools view -c out.bam chr2"},
      {"a VCF with a .csi", "out.vcf.gz", chr1 + "Haplotyper out.vcf.gz && rm out.vcf.gz.tbi && bcftools index out.vcf.gz",
       "Haplotyper", "bcftools view -H -r chr2 out.vcf.gz | wc -l"},
      // samtools puts the index beside the name it is given: the new one
      // must stand there too.
      {"a BAM named by a link, its old index beside the link",
       "view/out.bam",
       "mkdir real view && " + chr1 + "ReadWriter real/out.bam && ln -s ../real/out.bam view/out.bam && "
       "samtools index view/out.bam",
       "ReadWriter", "samtools view -c view/out.bam chr2"},
      // A Java reader takes out.bai first, then out.csi.
      {"a BAM with the index Picard put beside it", "out.bam",
       chr1 + "ReadWriter out.bam && rm out.bam.bai && PicardCommandLine BuildBamIndex I=out.bam >/dev/null 2>&1 && "
       "test -e out.bai && samtools view -H out.bam | grep -v '^@PG' > chr2.interval_list && "
       "printf 'chr2\\t1\\t40000\\t+\\tx\\n' >> chr2.interval_list",
       "ReadWriter",
       "PicardCommandLine ViewSam I=out.bam INTERVAL_LIST=chr2.interval_list ALIGNMENT_STATUS=All PF_STATUS=All "
       "2>/dev/null | grep -v '^@' | grep -c \"$(printf '\\t')\""},
      {"a CRAM with the .crai and .bai a Java reader takes first", "out.cram",
       chr1 + "ReadWriter out.cram && cp out.cram.crai out.crai && mv out.cram.bai out.cram.csi && "
       "cp out.cram.crai out.cram.bai",
       "ReadWriter", "samtools view -c -T " + quoted(kRef) + " out.cram chr2; ls out.crai out.cram.csi 2>&1 | "
       "grep -c 'No such file'; cmp out.cram.bai out.cram.crai >/dev/null || echo the .bai is no .crai"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("edges_index");
    ToolResult r = bash(dir.path(), c.prepare);
    ASSERT_EQ(r.status, 0) << r.err;
    r = bash(dir.path(), tool() + " --algo " + c.algo + " " + c.output);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        c.output == "out.cram" ? "1610\n2\nthe .bai is no .crai\n"
        : c.algo == "ReadWriter"
            ? "1610\n"
            : commandOutput("cd " + quoted(dir.path()) + " && bcftools view -H out.vcf.gz | awk '$1==\"chr2\"' | wc -l");
    EXPECT_NE(expected, "0\n");
    const CommandResult found = runCommand("cd " + quoted(dir.path()) + " && " + c.query + " 2>&1");
    EXPECT_EQ(found.status, 0) << found.out;
    EXPECT_SAME_TEXT(found.out, expected);
  }
}

// A file that refuses the rename (a bind mount) on a full disk: the copy
// reserves its space first and touches nothing, so the old output stays
// whole, the result is kept beside it, and the message says both. Before,
// the target was truncated first and left cut short.
TEST(RunFileEdgesRunTest, AFullDiskNeverCostsTheFileARefusedRenameCopiesInto) {
  if (runTool("/usr/bin/unshare", {"-m", "true"}).status != 0) GTEST_SKIP() << "no mount namespaces here";
  TempDir dir("edges_full");
  const std::string folder = dir.file("small");
  fs::create_directory(folder);
  // Room for the old output, the result and its index, not for the result twice.
  const auto result = static_cast<long>(fs::file_size(kBam));
  const std::string size = std::to_string((result + 256 * 1024) / 1024) + "k";
  const std::string old(20000, 'o');
  ToolResult r = runTool(
      "/usr/bin/unshare",
      {"-m", "/bin/sh", "-c",
       "mount -t tmpfs -o size=" + size + " tmpfs " + quoted(folder) + " && cd " + quoted(folder) +
           " && printf %s " + old + " > out.bam && mount --bind out.bam out.bam && " + tool() + " --temp_dir " +
           quoted(dir.path()) + " --algo ReadWriter out.bam; echo \"status $?\"; md5sum < out.bam; ls -a; ls .out.bam* | head -1 | "
           "xargs -r samtools view -c"});
  const std::vector<std::string> said = splitLines(r.out);
  ASSERT_GE(said.size(), 3u) << r.out << r.err;
  EXPECT_EQ(said[0], "status 1") << r.err;
  EXPECT_EQ(said[1] + "\n", commandOutput("printf %s " + old + " | md5sum")) << r.err;
  EXPECT_NE(r.err.find(folder + "/out.bam is left as it was; the run's result for it is kept as " + folder +
                       "/.out.bam"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(said.back(), "5120") << r.out;  // the result, whole
}

// A stop that comes while the outputs are put in place waits for them, and
// the run then ends saying so, with the status of a complete run. Before, it
// ended "interrupted" (130) with every output replaced.
TEST(RunFileEdgesRunTest, AStopDuringTheCommitIsHonouredAfterIt) {
  if (kSanitizedBuild) GTEST_SKIP() << "a preloaded library does not go before the sanitizer's runtime";
  TempDir dir("edges_commit");
  const std::string mark = dir.file("renaming"), err = dir.file("err");
  for (const char* out : {"a.bam", "b.txt"}) dir.write(out, "old");
  const std::string command = "LD_PRELOAD=" + quoted(SLOW_RENAME) + " SLOW_RENAME_MARK=" + quoted(mark) + " exec " +
                              tool() + " --algo ReadWriter " + quoted(dir.file("a.bam")) + " --algo QualDistribution " +
                              quoted(dir.file("b.txt"));
  const int status = interruptOnceUnderway({"/bin/sh", "-c", command}, err, [&] { return fs::exists(mark); });
  EXPECT_EQ(status, 0) << readFile(err);
  EXPECT_NE(readFile(err).find("kestrova: signal 2 (Interrupt) came while the outputs were put in place; every "
                               "output is complete\n"),
            std::string::npos)
      << readFile(err);
  EXPECT_EQ(commandOutput("samtools view -c " + quoted(dir.file("a.bam")) + " chr2"), "1610\n");
  EXPECT_NE(readFile(dir.file("b.txt")).find("QUALITY\tCOUNT_OF_Q"), std::string::npos);
  EXPECT_EQ(filesLeftIn(dir.path()), (std::vector<std::string>{"a.bam", "a.bam.bai", "b.txt", "err", "renaming"}));
}

// Killed at any rename of the commit, the run never leaves the new output
// beside the old index (before, the old .bai stayed beside the new BAM when
// the run was killed right after the BAM's rename): the old index is out of
// the way first.
TEST(RunFileEdgesRunTest, AKilledCommitNeverLeavesTheNewOutputBesideItsOldIndex) {
  if (kSanitizedBuild) GTEST_SKIP() << "a preloaded library does not go before the sanitizer's runtime";
  for (const int renames : {1, 2, 3}) {
    SCOPED_TRACE(renames);
    TempDir dir("edges_killed");
    ToolResult r = bash(dir.path(), tool() + " --interval chr1 --algo ReadWriter out.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string oldBam = md5(dir.file("out.bam")), oldIndex = md5(dir.file("out.bam.bai"));
    const std::string mark = dir.file("renaming");
    const std::string command = "cd " + quoted(dir.path()) + " && LD_PRELOAD=" + quoted(SLOW_RENAME) +
                                " SLOW_RENAME_MARK=" + quoted(mark) + " exec " + tool() + " --algo ReadWriter out.bam";
    interruptOnceUnderway({"/bin/sh", "-c", command}, dir.file("err"),
                          [&] { return splitLines(readFile(mark)).size() >= static_cast<std::size_t>(renames); },
                          SIGKILL);
    const bool newOutput = md5(dir.file("out.bam")) != oldBam;
    if (newOutput && fs::exists(dir.file("out.bam.bai"))) {
      EXPECT_NE(md5(dir.file("out.bam.bai")), oldIndex);
    }
    if (!newOutput) {
      EXPECT_EQ(commandOutput("samtools view -c " + quoted(dir.file("out.bam"))), "2432\n");
    }
  }
}

// A replaced output keeps the permission bits and group of the file it
// replaces, as samtools and bcftools keep them. Before, it came back in the
// user's own group.
TEST(RunFileEdgesRunTest, AReplacedOutputKeepsItsModeAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group needs the superuser here";
  TempDir dir("edges_mode");
  const std::string out = dir.write("out.txt", "old");
  ASSERT_EQ(::chown(out.c_str(), 0, 4242), 0);
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  ToolResult r = bash(dir.path(), tool() + " --algo QualDistribution out.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, 4242u);
  EXPECT_NE(readFile(out).find("QUALITY\tCOUNT_OF_Q"), std::string::npos);
}

// Names up to a file name's limit of 255 bytes are outputs like any other;
// only an index whose own name would pass it is refused, at start-up. Before,
// names of 243 bytes and more were refused for a ".crai" no BAM has.
TEST(RunFileEdgesRunTest, LongOutputNames) {
  struct Case {
    std::size_t length;
    const char* algo;
    const char* suffix;
    int status;
  };
  const Case cases[] = {
      {243, "ReadWriter", ".bam", 0},
      {251, "ReadWriter", ".bam", 0},  // its .bai is 255 bytes long
      {253, "ReadWriter", ".bam", 1},
      {255, "QualDistribution", ".txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TempDir dir("edges_long");
    const std::string name = std::string(c.length - 4, 'n') + c.suffix;
    ToolResult r = bash(dir.path(), tool() + " --algo " + c.algo + " " + name);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(dir.file(name)));
      if (std::string(c.suffix) == ".bam") {
        EXPECT_EQ(commandOutput("samtools view -c " + quoted(dir.file(name)) + " chr2"), "1610\n");
      }
    } else {
      EXPECT_NE(r.err.find("ReadWriter: cannot create index " + name + ".bai of output file " + name +
                           ": File name too long"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(fs::is_empty(dir.path()));
    }
  }
}

// Every signal that ends a process ends a run as SIGINT does, once it is
// under way: status 128 + N, the old output as it was and nothing of the
// run's left (before, 16 to 20 hidden files the size of the outputs);
// SIGTRAP and SIGSYS (a seccomp filter's) as a crash does, killed by the
// signal and nothing left (before, 16 files). A write past the file size
// limit fails the run the same way. What SIGKILL leaves is in one folder
// whose name says what it is.
TEST(RunFileEdgesRunTest, EverySignalThatEndsAProcessLeavesNothing) {
  const int signals[] = {SIGQUIT, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS,
                         SIGKILL};
  for (const int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir("edges_signal");
    const std::string out = dir.write("out.bam", "old output"), err = dir.file("err");
    // A second algorithm slows the merge, so the run is under way for long.
    const int status = interruptOnceUnderway(
        {KESTROVA_TEST_DRIVER, "-r", kRef, "-i", kBam, "-t", "4", "--traverse_param", "2000", "--algo", "ReadWriter",
         out, "--algo", "_Record", "--merge_delay_us", "20000"},
        err,
        [&] { return stagingOf(dir.path(), "out.bam") != "" && readFile(err).find("\nprogress ") != std::string::npos; },
        signal);
    EXPECT_EQ(readFile(out), "old output");
    std::vector<std::string> left = filesLeftIn(dir.path());
    std::erase(left, "err");
    if (signal == SIGKILL) {
      EXPECT_EQ(status, -1);
      for (const std::string& file : left)
        EXPECT_TRUE(file == "out.bam" || file.starts_with(".kestrova-unfinished-")) << file;
    } else {
      // A crash signal ends the process by its own action, a stop signal with 128 + N.
      EXPECT_EQ(status, signal == SIGTRAP || signal == SIGSYS ? -1 : 128 + signal) << readFile(err);
      EXPECT_EQ(left, std::vector<std::string>{"out.bam"});
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
  }

  TempDir dir("edges_fsize");
  const std::string out = dir.write("out.bam", "old output");
  ToolResult r = bash(dir.path(), "ulimit -f 100 && " + tool() + " --algo ReadWriter out.bam");
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(out), "old output");
  EXPECT_EQ(filesLeftIn(dir.path()), std::vector<std::string>{"out.bam"});
}

// The parts of an output under /dev (here /dev/shm) go beside it like any
// other's: a run from a folder it may not write succeeds. Before, they went
// into the current folder, and the run failed naming it.
TEST(RunFileEdgesRunTest, PartsOfAnOutputUnderDevGoBesideIt) {
  if (!fs::is_directory("/dev/shm") || ::geteuid() != 0) GTEST_SKIP() << "needs /dev/shm and the superuser";
  TempDir here("edges_cwd");
  char pattern[] = "/dev/shm/edges_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string shm = pattern;
  ASSERT_EQ(::chown(shm.c_str(), 65534, 65534), 0);
  ::chmod(here.path().c_str(), 0555);
  ToolResult r = runTool("/usr/bin/setpriv",
                         {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c",
                          "cd " + quoted(here.path()) + " && exec " + tool() + " -t 4 --algo ReadWriter " +
                              quoted(shm + "/out.bam")});
  ::chmod(here.path().c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(commandOutput("samtools view -c " + quoted(shm + "/out.bam") + " chr2"), "1610\n");
  EXPECT_EQ(filesLeftIn(shm), (std::vector<std::string>{"out.bam", "out.bam.bai"}));
  EXPECT_TRUE(fs::is_empty(here.path()));
  fs::remove_all(shm);
}

// A script's context.tempfile is a file of the run's own: never in the
// current folder, and gone with the run even when the script leaves it.
TEST(RunFileEdgesRunTest, AScriptsTemporaryFilesGoWithTheRun) {
  const char* kScript = R"(
class Algo:
    def __init__(self, c, out):
        self.out = c.output(out)
        self.c = c
    def open(self):
        self.scratch = self.c.tempfile('scratch.txt', 4)
        open(self.scratch, 'w').write('left by the script')
    def engine(self, c): return E()
    def accumulate(self, *v): pass
    def close(self): open(self.out, 'w').write(self.scratch)
class E:
    def start(self): pass
    def step(self, a, b): pass
    def stop(self): return None
)";
  TempDir dir("edges_python"), cwd("edges_python_cwd");
  const std::string script = dir.write("s.py", kScript);
  ToolResult r = bash(cwd.path(), tool() + " --algo Python " + quoted(script) + " Algo " + quoted(dir.file("out.txt")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(inRunFolderOf(readFile(dir.file("out.txt")), cwd.path())) << readFile(dir.file("out.txt"));
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  EXPECT_EQ(filesLeftIn(dir.path()), (std::vector<std::string>{"out.txt", "s.py"}));
}

// Where a reader of a new output would look for its index, the run takes
// away only an old index file: a folder of the user's there, an input's own
// index or another output of the run is refused at start-up, naming it, and
// nothing is touched. Before, each run exited 0 having removed the folder of
// notes, the input's .csi, or the script's output it had just put in place.
TEST(RunFileEdgesRunTest, WhatMustStayWhereAReaderLooksForAnIndexIsNeverTouched) {
  const char* kScript = R"(
class Algo:
    def __init__(self, c, out):
        self.out = c.output(out)
    def open(self): pass
    def engine(self, c): return E()
    def accumulate(self, *v): pass
    def close(self): open(self.out, 'w').write('notes')
class E:
    def start(self): pass
    def step(self, a, b): pass
    def stop(self): return None
)";
  struct Case {
    const char* what;
    std::string prepare;  // in the case's folder, which holds in.bam (a copy of the test BAM)
    std::string command;
    std::string message;  // "D/" is the case's folder, resolved
  };
  const Case cases[] = {
      {"a folder of notes at out.csi", "cp in.bam out.bam && mkdir out.csi && echo mine > out.csi/notes.txt",
       tool() + " --algo ReadWriter out.bam",
       "ReadWriter: cannot write output file out.bam: a reader would take D/out.csi for its index, and it is a "
       "folder"},
      {"an input's own index", "samtools index in.bam && samtools index -c in.bam", tool("in.bam") + " --algo ReadWriter in.bam.bam",
       "ReadWriter: cannot write output file in.bam.bam: a reader would take D/in.bam.csi for its index, and it is "
       "the index of input file in.bam"},
      {"a script's output where a reader looks for an index", "",
       tool() + " --algo ReadWriter x.bam --algo Python s.py Algo x.bam.csi",
       "Python: output file x.bam.csi is also where a reader looks for the index of the output file x.bam of "
       "ReadWriter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("edges_sweep");
    fs::copy_file(kBam, dir.file("in.bam"));
    dir.write("s.py", kScript);
    ASSERT_EQ(bash(dir.path(), c.prepare).status, 0);
    const std::vector<std::string> before = filesLeftIn(dir.path());
    const std::string sums = commandOutput("cd " + quoted(dir.path()) + " && find . -type f | sort | xargs md5sum");
    ToolResult r = bash(dir.path(), c.command);
    EXPECT_EQ(r.status, 1) << r.err;
    std::string message = c.message;
    if (const std::size_t at = message.find("D/"); at != std::string::npos) message.replace(at, 2, dir.path() + "/");
    EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(filesLeftIn(dir.path()), before);
    EXPECT_EQ(commandOutput("cd " + quoted(dir.path()) + " && find . -type f | sort | xargs md5sum"), sums);
  }
}

// An old index that a reader would open for the new output and that the
// user's run may not remove (another user's, in a sticky folder; beside a
// link's own name in a folder the user may not write; bind-mounted) is
// refused at start-up, naming it: the new output is never left beside it.
// Before, each run exited 0 and a region query of the new file through the
// old index found nothing.
TEST(RunFileEdgesRunTest, AnOldIndexTheRunCannotRemoveIsRefusedAtStartUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give files to another user";
  const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  const bool mounts = runTool("/usr/bin/unshare", {"-m", "true"}).status == 0;
  struct Case {
    const char* what;
    std::string prepare;  // as the superuser, in the case's folder
    std::string command;
    std::string message;  // "D/" is the case's folder
    std::string oldIndex;
  };
  const std::string chr1 = tool() + " --interval chr1 --algo ReadWriter ";
  const std::string run = tool() + " --algo ReadWriter ";
  std::vector<Case> cases = {
      {"another user's old index in a sticky folder",
       "mkdir -m 1777 s && " + chr1 + "s/out.bam && rm s/out.bam.bai && samtools index -c s/out.bam && "
       "chown nobody s/out.bam",
       asNobody + run + "s/out.bam",
       "ReadWriter: cannot write output file s/out.bam: a reader would take D/s/out.bam.csi for its index, and this "
       "run cannot remove it: it is another user's file in a folder where only its owner may remove it",
       "s/out.bam.csi"},
      {"an old index beside a link's own name, in a folder the user may not write",
       "mkdir real view && " + chr1 + "real/out.bam && cp real/out.bam.bai view/out.bam.bai && "
       "ln -s ../real/out.bam view/out.bam && chown -R nobody real && chmod 555 view",
       asNobody + run + "view/out.bam",
       "ReadWriter: cannot write output file view/out.bam: a reader would take D/view/out.bam.bai for its index, and "
       "this run cannot remove it: Permission denied",
       "view/out.bam.bai"},
  };
  if (mounts)
    cases.push_back({"a bind-mounted old index", chr1 + "out.bam && samtools index -c out.bam",
                     "unshare -m sh -c 'mount --bind out.bam.csi out.bam.csi && exec " + run + "out.bam'",
                     "ReadWriter: cannot write output file out.bam: a reader would take D/out.bam.csi for its "
                     "index, and this run cannot remove it: it is a mount point",
                     "out.bam.csi"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("edges_stays");
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(bash(dir.path(), c.prepare).status, 0);
    const std::vector<std::string> before = filesLeftIn(dir.path());
    const std::string oldIndex = md5(dir.file(c.oldIndex));
    ToolResult r = bash(dir.path(), c.command);
    EXPECT_EQ(r.status, 1) << r.err;
    std::string message = c.message;
    message.replace(message.find("D/"), 2, dir.path() + "/");
    EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(filesLeftIn(dir.path()), before);
    EXPECT_EQ(md5(dir.file(c.oldIndex)), oldIndex);
    ::chmod(dir.file("view").c_str(), 0755);
  }
}

// An old index at the very name the new index takes, which the run may not
// rename over but may write (another member's in a sticky team folder,
// bind-mounted), is written over as samtools writes it, and so is the
// output: the region query of the new file finds chr2, and the files keep
// their owner. Before, both runs were refused at start-up.
TEST(RunFileEdgesRunTest, AnOldIndexAtTheNewIndexsOwnNameIsWrittenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give files to another user";
  const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  const std::string chr1 = tool() + " --interval chr1 --algo ReadWriter ";
  const std::string run = tool() + " --algo ReadWriter ";
  struct Case {
    const char* what;
    std::string prepare;  // as the superuser, in the case's folder
    std::string command;  // prints the chr2 records of the new out.bam
  };
  std::vector<Case> cases = {
      {"another member's, in a sticky team folder",
       "mkdir -m 3775 s && chgrp nogroup s && " + chr1 + "s/out.bam && chgrp nogroup s/out.bam s/out.bam.bai && "
       "chmod 664 s/out.bam s/out.bam.bai",
       asNobody + run + "s/out.bam && samtools view -c s/out.bam chr2 && stat -c %U s/out.bam.bai && ls -A s"},
  };
  if (runTool("/usr/bin/unshare", {"-m", "true"}).status == 0)
    cases.push_back({"bind-mounted", "mkdir s && " + chr1 + "s/out.bam",
                     "unshare -m sh -c 'mount --bind s/out.bam.bai s/out.bam.bai && " + run +
                         "s/out.bam && samtools view -c s/out.bam chr2 && mountpoint -q s/out.bam.bai && "
                         "stat -c %U s/out.bam.bai && ls -A s'"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("edges_in_place");
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(bash(dir.path(), c.prepare).status, 0);
    const ToolResult r = bash(dir.path(), c.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1610\nroot\nout.bam\nout.bam.bai\n") << r.err;
  }
}

// A crash signal (here sent while the outputs are put in place, renames
// slowed) leaves the output either its old file with its old indexes or its
// new file with its new index. Before, the old indexes set aside went with
// the run's folder, leaving the old BAM with none.
TEST(RunFileEdgesRunTest, ACrashDuringTheCommitLeavesTheOutputWithItsOwnIndexes) {
  if (kSanitizedBuild) GTEST_SKIP() << "a preloaded library does not go before the sanitizer's runtime";
  struct Case {
    int signal;
    std::size_t renames;  // seen before the signal
  };
  // The renames: out.bam.csi and out.bam.bai set aside, out.bam, its .bai.
  const Case cases[] = {{SIGABRT, 1}, {SIGSEGV, 2}, {SIGABRT, 3}, {SIGSEGV, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " at rename " + std::to_string(c.renames));
    TempDir dir("edges_crash");
    ASSERT_EQ(bash(dir.path(), tool() + " --interval chr1 --algo ReadWriter out.bam && samtools index -c out.bam")
                  .status,
              0);
    const std::string oldBam = md5(dir.file("out.bam")), oldBai = md5(dir.file("out.bam.bai"));
    const std::string oldCsi = md5(dir.file("out.bam.csi"));
    const std::string mark = dir.file("renaming");
    const std::string command = "cd " + quoted(dir.path()) + " && LD_PRELOAD=" + quoted(SLOW_RENAME) +
                                " SLOW_RENAME_MARK=" + quoted(mark) + " exec " + tool() + " --algo ReadWriter out.bam";
    const int status = interruptOnceUnderway({"/bin/sh", "-c", command}, dir.file("err"),
                                             [&] { return splitLines(readFile(mark)).size() >= c.renames; }, c.signal);
    EXPECT_EQ(status, -1) << readFile(dir.file("err"));
    std::vector<std::string> left = filesLeftIn(dir.path());
    std::erase(left, "err");
    std::erase(left, "renaming");
    if (md5(dir.file("out.bam")) == oldBam) {
      EXPECT_EQ(left, (std::vector<std::string>{"out.bam", "out.bam.bai", "out.bam.csi"}));
      EXPECT_EQ(md5(dir.file("out.bam.bai")), oldBai);
      EXPECT_EQ(md5(dir.file("out.bam.csi")), oldCsi);
    } else {
      EXPECT_EQ(left, (std::vector<std::string>{"out.bam", "out.bam.bai"}));
      EXPECT_EQ(commandOutput("samtools view -c " + quoted(dir.file("out.bam")) + " chr2"), "1610\n");
    }
  }
}
