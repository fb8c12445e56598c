// InterruptRunTest.cpp: a run stopped by SIGINT, SIGTERM or SIGHUP while it
// writes leaves neither its output, nor an index, nor a shard part, nor the
// temporary file it writes the output under; an output that was there stays as
// it was, index and all; the run ends with one line and status 128 + N.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/RunFolders.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";

// The regular files under `dir`, however deep.
std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    files.push_back(it->path().string());
  return files;
}

bool hasPart(const std::string& tempDir) {
  for (const std::string& f : filesUnder(tempDir))
    if (f.find("out.bam_") != std::string::npos) return true;
  return false;
}

}  // namespace

// The merge is slowed down (the recording algorithm sleeps in it), so shard
// parts wait in the temporary folder while the output is open; the signal
// comes once both exist.
TEST(InterruptRunTest, StopSignalRemovesOutputAndPartsAndExitsWith128PlusN) {
  struct Case {
    int signal;
    const char* name;
  };
  const Case cases[] = {{SIGINT, "Interrupt"}, {SIGTERM, "Terminated"}, {SIGHUP, "Hangup"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string tempDir = dir.file("tmp");
    fs::create_directory(tempDir);
    const std::string out = dir.file("out.bam");
    const std::string errPath = dir.file("stderr");
    pid_t pid = startTool({KESTROVA_TEST_DRIVER, "-t", "2", "-r", kData + "ref.fa", "-i", kData + "short.bam",
                       "--temp_dir", tempDir, "--traverse_param", "2000", "--algo", "_Record",
                       "--merge_delay_us", "100000", "--algo", "ReadWriter", out},
                      errPath);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto writing = [&] { return stagingOf(dir.path(), "out.bam") != "" && hasPart(tempDir); };
    while (!writing() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool ready = writing();
    ::kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(ready) << readFile(errPath);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    const std::string err = readFile(errPath);
    const std::string line = "kestrova_testdriver: interrupted by signal " + std::to_string(c.signal) + " (" +
                             c.name + ")\n";
    ASSERT_GE(err.size(), line.size()) << err;
    EXPECT_EQ(err.substr(err.size() - line.size()), line) << err;
    EXPECT_EQ(err.find("interrupted"), err.size() - line.size() + line.find("interrupted")) << err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".bai"));
    EXPECT_EQ(filesUnder(tempDir), std::vector<std::string>{});
    EXPECT_EQ(stagingOf(dir.path(), "out.bam"), "");
  }
}

// Over an existing output the writer writes a file of its own beside it;
// stopped while the pass runs, the run removes that one and leaves the old
// output and its index as they were.
TEST(InterruptRunTest, StopOverAnExistingOutputLeavesItAndItsIndexAsTheyWere) {
  TempDir dir;
  const std::string out = dir.write("out.vcf.gz", "old output");
  dir.write("out.vcf.gz.tbi", "old index");
  const std::string errPath = dir.file("stderr");
  pid_t pid = startTool({KESTROVA_TEST_DRIVER, "-t", "2", "-r", kData + "ref.fa", "-i", kData + "short.bam",
                     "--traverse_param", "2000", "--algo", "_Record", "--merge_delay_us", "100000", "--algo",
                     "_PileupCaller", out},
                    errPath);
  ASSERT_GT(pid, 0);
  // Its file beside the output is made at start-up; the run log follows.
  auto opened = [&] {
    return stagingOf(dir.path(), "out.vcf.gz") != "" && readFile(errPath).find("\nalgo: ") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!opened() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool ready = opened();
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(ready) << readFile(errPath);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << readFile(errPath);
  EXPECT_EQ(readFile(out), "old output");
  EXPECT_EQ(readFile(out + ".tbi"), "old index");
  EXPECT_EQ(stagingOf(dir.path(), "out.vcf.gz"), "");
}
