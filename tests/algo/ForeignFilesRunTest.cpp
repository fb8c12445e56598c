// ForeignFilesRunTest.cpp: whole runs touch no file that is not their own:
// parts never take a user's file names, an output given as a link is indexed
// beside the file it replaces, outputs that are streams are written as they
// are, a result that vanished before the end fails the run, and a folder that
// refuses the temporary file is named with the reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/RunFolders.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

const std::string kReads = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kRef = kReads + "ref.fa";
const std::string kBam = kReads + "short.bam";

// Every file of `dir` (hidden ones too) with its bytes.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> bytes;
  for (const auto& e : fs::directory_iterator(dir))
    if (!e.is_directory()) bytes[e.path().filename().string()] = readFile(e.path().string());
  return bytes;
}

std::string records(const std::string& vcf) {
  return commandOutput("bcftools view -H '" + vcf + "' 2>&1");
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

}  // namespace

// The parts of a haplotype BAM were once named after it beside it
// (sample_1.bam, sample_2.bam, ...), and one of them was the input: the run
// deleted it and called nothing. Parts are the run's own files now.
TEST(ForeignFilesRunTest, PartsNeverTakeTheNameOfAUsersFile) {
  TempDir dir("foreign_parts");
  fs::copy_file(kBam, dir.file("sample_1.bam"));
  fs::copy_file(kBam + ".bai", dir.file("sample_1.bam.bai"));
  dir.write("sample_2.bam", "a neighbour");
  dir.write("sample_-1.bam", "another");
  const auto before = contents(dir.path());
  const Words algo = {"--algo", "Haplotyper", "--bam_output", dir.file("sample.bam"), dir.file("calls.vcf.gz")};
  Words words = {"-r", kRef, "-i", dir.file("sample_1.bam"), "-t", "4", "--traverse_param", "10000"};
  words.insert(words.end(), algo.begin(), algo.end());
  ToolResult r = runTool(KESTROVA_BINARY, words);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, bytes] : before) EXPECT_SAME_TEXT(readFile(dir.file(name)), bytes) << name;

  // The same calls as from the input under another name, and nothing left.
  TempDir other("foreign_parts_ref");
  Words reference = {"-r", kRef, "-i", kBam, "-t", "4", "--traverse_param", "10000", "--algo", "Haplotyper",
                     "--bam_output", other.file("sample.bam"), other.file("calls.vcf.gz")};
  ASSERT_EQ(runTool(KESTROVA_BINARY, reference).status, 0);
  EXPECT_NE(records(dir.file("calls.vcf.gz")), "");
  EXPECT_SAME_TEXT(records(dir.file("calls.vcf.gz")), records(other.file("calls.vcf.gz")));
  auto after = contents(dir.path());
  for (const char* made : {"calls.vcf.gz", "calls.vcf.gz.tbi", "sample.bam", "sample.bam.bai"})
    EXPECT_EQ(after.erase(made), 1u) << made;
  EXPECT_EQ(after, before);
}

// The check of clashing outputs follows a link to nothing yet as staging does,
// and an output given as a link gets its index beside the file it replaces.
TEST(ForeignFilesRunTest, LinksMeanOneFileToTheCheckAndToTheStaging) {
  TempDir dir("foreign_links");
  fs::create_symlink(dir.file("m.txt"), dir.file("link.txt"));
  ToolResult r = runTool(KESTROVA_BINARY, {"-r", kRef, "-i", kBam, "--algo", "QualDistribution", dir.file("link.txt"),
                                           "--algo", "AlignmentStat", dir.file("m.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("AlignmentStat: output file " + dir.file("m.txt") + " is also the output file " +
                       dir.file("link.txt") + " of QualDistribution"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir.file("m.txt")));
  // Relative names too, where the file does not exist yet.
  r = runTool("/bin/sh", {"-c", "cd " + quoted(dir.path()) + " && " + quoted(KESTROVA_BINARY) + " -r " + quoted(kRef) +
                                    " -i " + quoted(kBam) +
                                    " --algo QualDistribution link.txt --algo AlignmentStat ./m.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("AlignmentStat: output file ./m.txt is also the output file link.txt of QualDistribution"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir.file("m.txt")));

  // An old BAM with another file's index; the output names it through a link.
  TempDir elsewhere("foreign_links_target");
  const std::string target = elsewhere.file("real.bam");
  fs::copy_file(kReads + "long.bam", target);
  fs::copy_file(kReads + "overlap.bam.bai", target + ".bai");
  fs::create_symlink(target, dir.file("out.bam"));
  r = runTool(KESTROVA_BINARY, {"-r", kRef, "-i", kBam, "--algo", "ReadWriter", dir.file("out.bam")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.file("out.bam")));
  EXPECT_FALSE(fs::exists(dir.file("out.bam.bai")));
  EXPECT_EQ(commandOutput("samtools idxstats " + quoted(target)), commandOutput("samtools idxstats " + quoted(kBam)));
  EXPECT_EQ(commandOutput("samtools view -c " + quoted(target) + " chr2"),
            commandOutput("samtools view -c " + quoted(kBam) + " chr2"));
}

// Standard output, a pipe, a FIFO and a descriptor the shell passed are
// written as they are: no staging, no index, and no refusal.
TEST(ForeignFilesRunTest, StreamsAreWrittenAsTheyAre) {
  TempDir dir("foreign_streams");
  const std::string expected = commandOutput("samtools view -c " + quoted(kBam));
  const std::string run = quoted(KESTROVA_BINARY) + " -r " + quoted(kRef) + " -i " + quoted(kBam) + " --algo ReadWriter ";
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string command;
  };
  const Case cases[] = {
      {"/dev/stdout into a pipe", run + "/dev/stdout | samtools view -c -"},
      {"a process substitution", run + ">(samtools view -c -); wait $!"},
      {"a FIFO", "samtools view -c " + quoted(fifo) + " > count & " + run + quoted(fifo) + " && wait $! && cat count"},
      {"a descriptor", run + "/dev/fd/3 3>&1 | samtools view -c -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult r = runTool("/bin/bash", {"-c", "set -o pipefail; cd " + quoted(dir.path()) + " || exit 9; " + c.command});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("cannot"), std::string::npos) << r.err;
  }
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().filename() == "fifo" || e.path().filename() == "count") << e.path();
}

// A result whose temporary file is removed behind the run's back is no
// result: the run fails and the old output stays.
TEST(ForeignFilesRunTest, AResultThatVanishedFailsTheRunAndTheOldOutputStays) {
  TempDir dir("foreign_vanished");
  const std::string out = dir.write("out.bam", "old output");
  const std::string errPath = dir.file("stderr");
  // A second algorithm slows the merge, so that the temporary file can be
  // removed once the pass has begun: its writer opened it at init and holds
  // it open.
  const pid_t pid = startTool({KESTROVA_TEST_DRIVER, "-r", kRef, "-i", kBam, "-t", "2", "--traverse_param", "2000",
                               "--algo", "ReadWriter", out, "--algo", "_Record", "--merge_delay_us", "20000"},
                              errPath);
  ASSERT_GT(pid, 0);
  std::string staging;
  for (int i = 0; i < 4000; ++i) {
    staging = stagingOf(dir.path(), "out.bam");
    if (!staging.empty() && readFile(errPath).find("\nprogress ") != std::string::npos) break;
    staging.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(staging, "");
  fs::remove(staging);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(out), "old output");
  // Met when its writer opens it, or at the end if it was open already.
  const std::string err = readFile(errPath);
  EXPECT_TRUE(err.find("Cannot write " + out + ": the file it is written under") != std::string::npos ||
              err.find("Cannot replace " + out + ": the file it was written under") != std::string::npos)
      << err;
}

// An output is written beside the file it replaces first: a folder that
// refuses new files is named, with the reason, even when the file is writable.
TEST(ForeignFilesRunTest, AFolderThatRefusesTheTemporaryFileIsNamed) {
  TempDir dir("foreign_folder");
  const std::string folder = dir.file("locked");
  fs::create_directory(folder);
  const std::string out = folder + "/out.txt";
  writeFile(out, "old");
  ::chmod(out.c_str(), 0666);
  ::chmod(folder.c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  Words words = {KESTROVA_BINARY, "-r", kRef, "-i", kBam, "--algo", "QualDistribution", out};
  // The superuser's writes ignore permissions: run as nobody there.
  if (::geteuid() == 0) words.insert(words.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  ToolResult r = runTool(words[0], Words(words.begin() + 1, words.end()));
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("QualDistribution: cannot write output file " + out + ": its folder " + folder +
                       " does not let this run make a file (Permission denied)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(out), "old");
}

// A single file bind-mounted over an output (as containers mount them)
// refuses the rename: the result is copied into it, not lost.
TEST(ForeignFilesRunTest, AResultIsCopiedIntoAFileThatCannotBeReplaced) {
  if (runTool("/usr/bin/unshare", {"-m", "true"}).status != 0) GTEST_SKIP() << "no mount namespaces here";
  TempDir dir("foreign_mount");
  const std::string out = dir.write("out.txt", "old"), mounted = dir.write("mounted.txt", "old");
  ToolResult r = runTool("/usr/bin/unshare",
                         {"-m", "/bin/sh", "-c",
                          "mount --bind " + quoted(mounted) + " " + quoted(out) + " && exec " + quoted(KESTROVA_BINARY) +
                              " -r " + quoted(kRef) + " -i " + quoted(kBam) + " --algo QualDistribution " + quoted(out)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(mounted).find("QUALITY\tCOUNT_OF_Q"), std::string::npos) << readFile(mounted);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().filename() == "out.txt" || e.path().filename() == "mounted.txt") << e.path();
}
