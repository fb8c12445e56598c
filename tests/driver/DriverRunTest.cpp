// DriverRunTest.cpp: whole runs of the driver with test algorithms (the
// driver's test build): the phases, their threads, failures, the temporary
// directory and the end-of-run report.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "RunTool.h"
#include "testutil/TempDir.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The names in a directory, without "." and "..".
std::vector<std::string> entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.')
        names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

ToolResult runDriver(const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}) {
  return runTool(KESTROVA_TEST_DRIVER, args, env);
}

}  // namespace

TEST(DriverRunTest, PassthruRunsOnTheMainThreadAlone) {
  ToolResult r = runDriver({"--algo", "Probe", "--property", "one", "--algo", "QuietProbe"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& e = r.err;
  EXPECT_TRUE(contains(e, std::string("cmdline: ") + KESTROVA_TEST_DRIVER +
                              " --algo Probe --property one --algo QuietProbe\n"));
  EXPECT_TRUE(contains(e, "sw version: kestrova-genomics-201808.07\n")) << e;
  EXPECT_TRUE(contains(e, "threads: 1 max ")) << e;
  EXPECT_TRUE(contains(e, "algo: Probe QuietProbe\nreads: 0\n")) << e;
  // Init and close of both algorithms, in order, with no other thread alive
  // than the one that waits for stop signals (and ThreadSanitizer's own, in
  // that build).
#if defined(__SANITIZE_THREAD__)
  const std::string threads = "3 threads";
#else
  const std::string threads = "2 threads";
#endif
  EXPECT_TRUE(std::regex_search(
      e, std::regex("Probe init: main thread, " + threads + ", tempdir  missing\n"
                    "QuietProbe init: main thread, " + threads + ", tempdir  missing\n"
                    "Probe close: main thread, " + threads + "[^\n]*\n"
                    "QuietProbe close: main thread, " + threads + "[^\n]*\n"
                    "probe: one\n")))
      << e;
  EXPECT_TRUE(std::regex_search(e, std::regex("\ndone: 1 calls [^\n]*\nidle: 0 calls [^\n]*\n"
                                              "init: 1 calls [^\n]*\n"
                                              "overall: \\d+ mem [^\n]*real\n$")))
      << e;
  EXPECT_FALSE(contains(e, "execute:"));
}

TEST(DriverRunTest, PassthruWithThreadsRunsOnWorkers) {
  ToolResult r = runDriver({"-t", "3", "--passthru", "--algo", "Probe", "--algo", "Probe"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "threads: 3 max ")) << r.err;
  // The main thread, the one that waits for stop signals and three workers
  // (and ThreadSanitizer's own thread, once threads were started, in that
  // build).
#if defined(__SANITIZE_THREAD__)
  const std::string threads = "6 threads";
#else
  const std::string threads = "5 threads";
#endif
  EXPECT_TRUE(contains(r.err, "Probe init: worker thread, " + threads)) << r.err;
  EXPECT_TRUE(contains(r.err, "Probe close: worker thread, " + threads)) << r.err;
  EXPECT_FALSE(contains(r.err, "main thread"));
}

TEST(DriverRunTest, FailuresAndTheirStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      // A task failing in a phase ends the process at once with -1.
      {{"--algo", "Probe", "--modes", "1"}, 255, "Algo Probe does not support non-traversal mode\n"},
      {{"-t", "2", "--algo", "Probe", "--modes", "4", "--algo", "Probe", "--fail_init"}, 255,
       "Probe: init failed\n"},
      {{"--algo", "Probe", "--fail_close"}, 255, "Probe: close failed\n"},
      // Option errors of an algorithm, and inputs that cannot be read, are start-up errors.
      {{"--algo", "Probe", "--bogus"}, 1, "Probe: unknown option\n"},
      {{"--algo", "Probe", "--algo"}, 1, "Missing algo name\n"},
      {{"--algo", "Probe", "--algo", "Nope"}, 1, "Unknown algo Nope\n"},
      {{"-r", "ref.fa", "--algo", "Probe"}, 1, "Failed to open FASTA file ref.fa"},
      // The reference opens beside the inputs; its error still comes first.
      {{"-r", "ref.fa", "-i", "in.bam", "--algo", "Probe"}, 1, "Failed to open FASTA file ref.fa"},
      {{"--algo", "_Broken"}, 1, "Broken: cannot be made\n"},
      {{"-h", "--algo", "_Broken"}, 1, "Broken: cannot be made\n"},
      // A help topic that fails is a fault of the program, not of the command line.
      {{"--help", "algo", "_Broken"}, 255, "Broken: cannot be made\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ToolResult r = runDriver(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(contains(r.err, "overall:")) << r.err;
  }
}

TEST(DriverRunTest, ThreadCountTheMachineCannotServe) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#else
  // Under a 400 MB address-space limit thread stacks run out long before the
  // most threads a run may ask for, 1024.
  TempDir dir;
  ToolResult r = runTool("/bin/sh", {"-c", "ulimit -v 400000 && exec \"$0\" \"$@\"",
                                     KESTROVA_TEST_DRIVER, "-t", "1024", "--temp_dir", dir.path(),
                                     "--passthru", "--algo", "Probe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("\nCannot start the threads for thread count 1024: [^\n]+\n$")))
      << r.err;
  EXPECT_FALSE(contains(r.err, "Uncaught")) << r.err;
  EXPECT_FALSE(contains(r.err, "init:")) << r.err;
  EXPECT_TRUE(entries(dir.path()).empty());  // the job directory went too
#endif
}

// The job folder is "job<pid>" with six random characters after it: a name
// no folder had, so that what is there under the name of the process id
// alone (another run's, another user's) is never taken.
TEST(DriverRunTest, TemporaryDirectoryIsPerJobAndRemoved) {
  TempDir dir;
  const std::regex made("tempdir (" + dir.path() + "/job[0-9]+_[A-Za-z0-9]{6}) exists\n");
  std::smatch m;

  ToolResult r = runDriver({"--temp_dir", dir.path(), "--algo", "Probe"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, m, made)) << r.err;
  EXPECT_TRUE(entries(dir.path()).empty());

  // The environment gives the default; the option wins over it.
  r = runDriver({"--algo", "Probe"}, {"KESTROVA_TMPDIR=" + dir.path()});
  EXPECT_TRUE(std::regex_search(r.err, m, made)) << r.err;
  // A folder or a file already named after this process id (left by an
  // earlier process, or another's) is neither used nor removed. Before, a
  // folder was used, and a file failed the run ("File exists").
  for (const char* make : {"mkdir \"$0/job$$\" && touch \"$0/job$$/mine\"", "echo mine > \"$0/job$$\""}) {
    SCOPED_TRACE(make);
    r = runTool("/bin/sh", {"-c", std::string(make) + " && exec \"$@\" --temp_dir \"$0\" --algo Probe --leave_file",
                            dir.path(), KESTROVA_TEST_DRIVER});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::regex_search(r.err, m, made)) << r.err;
    const std::vector<std::string> left = entries(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(std::regex_match(left[0], std::regex("job[0-9]+"))) << left[0];
    EXPECT_NE(dir.file(left[0]), m[1].str());
    if (std::filesystem::is_directory(dir.file(left[0])))
      EXPECT_EQ(entries(dir.file(left[0])), std::vector<std::string>{"mine"});
    else
      EXPECT_EQ(readFile(dir.file(left[0])), "mine\n");
    std::filesystem::remove_all(dir.file(left[0]));
  }

  r = runDriver({"--temp_dir", dir.path() + "/x", "--algo", "Probe"},
                {"KESTROVA_TMPDIR=/nonexistent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("Failed to create temporary directory " + dir.path() +
                        "/x/job[0-9]+_XXXXXX: No such file or directory\n")))
      << r.err;

  // A file left in it goes with it: the folder is the run's own, removed
  // whole.
  r = runDriver({"--temp_dir", dir.path(), "--algo", "Probe", "--leave_file"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(std::regex_search(r.err, m, made));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
}

// Two users whose runs have one process id (each the first process of its
// own PID namespace, as in containers) share a --temp_dir: the second finds
// the first's job folder under the name of that id, which it may not write.
// It runs in a folder of its own and leaves the other's as it was. Before,
// it stopped at start-up: "Failed to create temporary directory .../job1:
// Permission denied".
TEST(DriverRunTest, AnotherUsersJobFolderOfTheSameProcessIdIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as two users: needs the superuser";
  if (runTool("/usr/bin/setpriv", {"--reuid=4102", "--regid=4102", "--clear-groups", "true"}).status != 0)
    GTEST_SKIP() << "setpriv cannot change the user here";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);  // a shared scratch folder
  // The first user's folder, holding its run's folder; then the second
  // user's run, under the same process id.
  const std::string script =
      "mkdir -m 0755 \"$0/job$$\" \"$0/job$$/.kestrova-unfinished-other\" && chown -R 4101:4101 \"$0/job$$\" && "
      "exec setpriv --reuid=4102 --regid=4102 --clear-groups \"$@\" --temp_dir \"$0\" --algo Probe --leave_file";
  std::vector<std::string> words = {"-c", script, dir.path(), KESTROVA_TEST_DRIVER};
  // As the first process of a PID namespace too, where the tool allows it.
  std::vector<std::vector<std::string>> runs = {words};
  if (runTool("/usr/bin/unshare", {"--pid", "--fork", "true"}).status == 0) {
    std::vector<std::string> inNamespace = {"--pid", "--fork", "/bin/sh"};
    inNamespace.insert(inNamespace.end(), words.begin(), words.end());
    runs.push_back(inNamespace);
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "same process id" : "PID 1 of its own namespace");
    ToolResult r = runTool(i == 0 ? "/bin/sh" : "/usr/bin/unshare", runs[i]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Probe init: main thread")) << r.err;
    const std::vector<std::string> left = entries(dir.path());
    ASSERT_EQ(left.size(), 1u);
    const std::string other = dir.file(left[0]);
    struct stat st;
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4101u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(std::filesystem::is_directory(other + "/.kestrova-unfinished-other"));
    std::filesystem::remove_all(other);
  }
}

TEST(DriverRunTest, HelpListsOnlyVisibleAlgorithms) {
  ToolResult r = runDriver({"--help", "algo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "\nAvailable algos:\n  AlignmentStat\n  BaseDistributionByCycle\n  CNV\n  CollectVCMetrics\n"
            "  ContaminationAssessment\n  CoverageMetrics\n  GCBias\n  HsMetricAlgo\n  InsertSizeMetricAlgo\n"
            "  MeanQualityByCycle\n  Probe\n  QualDistribution\n  QualityYield\n  ReadWriter\n"
            "  SequenceArtifactMetricsAlgo\n  Somalyx\n  WgsMetricsAlgo\n\nFor specific algo help information, type\n"
            "  driver --help algo algo_name\n");

  const std::string probeHelp =
      "Options for Probe:\n"
      "      --modes           Supported run modes as a bit mask\n"
      "      --fail_init       Throw from init\n"
      "      --fail_close      Throw from close\n"
      "      --property        Value of the run property \"probe\"\n";
  // Hidden algorithms still answer to their key.
  r = runDriver({"--help", "algo", "QuietProbe", "Probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Usage for QuietProbe:\n" +
                       std::string("Options for QuietProbe:\n") + probeHelp.substr(19) +
                       "Usage for Probe:\n" + probeHelp);
  // An algorithm that does not exist fails the help as it would fail a run.
  r = runDriver({"-h", "--algo", "Probe", "--algo", "Misspelt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Usage for Probe:\n" + probeHelp + "\nUnknown algo Misspelt\n");
  r = runDriver({"--algo", "_HiddenProbe"});
  EXPECT_EQ(r.status, 0) << r.err;
}
