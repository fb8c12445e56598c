// StagedOutputsTest.cpp: outputs written under a temporary name beside the
// file they replace, and put in place at the end: through a link its target,
// an index with its output, a side file only when written, permissions kept;
// a result copied in where the rename is refused, never lost; once guarded,
// writers reach only the run's own files.
#include "base/StagedOutputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "base/OutputStream.h"
#include "base/TemporaryFiles.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

void writeOutput(const std::string& path, const std::string& text) {
  std::FILE* f = openOutputStream(path);
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  ASSERT_EQ(std::fclose(f), 0);
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

mode_t permissions(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(StagedOutputsTest, OutputsTakeTheirNamesOnlyAtCommit) {
  TempDir dir, elsewhere;
  const std::string fresh = dir.file("new.txt"), old = dir.write("old.bam", "old bam");
  const std::string index = dir.write("old.bam.bai", "old index"), stale = dir.write("old.bam.crai", "stale");
  const std::string link = dir.file("link.txt"), target = elsewhere.write("target.txt", "old target");
  const std::string unwritten = dir.write("side.txt", "old side"), written = dir.file("side2.txt");
  const std::string removed = dir.write("gone.txt", "old gone");
  fs::create_symlink(target, link);
  ::chmod(old.c_str(), 0640);

  for (const std::string& path : {fresh, old, link, removed}) ASSERT_TRUE(stageOutput(path)) << path;
  ASSERT_TRUE(stageOutput(index, old));
  ASSERT_TRUE(stageOutput(stale, old));
  ASSERT_TRUE(stageOutput(unwritten, {}, true));
  ASSERT_TRUE(stageOutput(written, {}, true));
  // Devices and standard output are written where they are.
  for (const char* path : {"-", "/dev/null"}) {
    ASSERT_TRUE(stageOutput(path));
    EXPECT_FALSE(isStagedOutput(path));
    EXPECT_EQ(stagedName(path), path);
  }
  EXPECT_EQ(stagedName(dir.file("other")), dir.file("other"));
  // Beside the file it replaces: a link's in its target's folder.
  EXPECT_EQ(fs::path(stagedName(old)).parent_path(), fs::path(dir.path()));
  EXPECT_EQ(fs::path(stagedName(link)).parent_path(), fs::path(elsewhere.path()));

  writeOutput(fresh, "new");
  writeOutput(old, "new bam");
  writeOutput(index, "new index");
  writeOutput(link, "new target");
  writeOutput(written, "new side");
  removeOutputFile(removed);
  // Until the commit, nothing that was there changed and nothing new shows.
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(readFile(old), "old bam");
  EXPECT_EQ(readFile(target), "old target");
  EXPECT_EQ(readFile(removed), "old gone");

  ASSERT_TRUE(commitStagedOutputs());
  EXPECT_EQ(readFile(fresh), "new");
  EXPECT_EQ(readFile(old), "new bam");
  EXPECT_EQ(permissions(old), 0640u);
  EXPECT_EQ(readFile(index), "new index");
  EXPECT_FALSE(fs::exists(stale));  // it described the old file
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target), "new target");
  EXPECT_EQ(readFile(unwritten), "old side");
  EXPECT_EQ(readFile(written), "new side");
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"new.txt", "old.bam", "old.bam.bai", "link.txt", "side.txt",
                                                         "side2.txt"}));
  EXPECT_EQ(namesIn(elsewhere.path()), std::set<std::string>{"target.txt"});
  EXPECT_FALSE(isStagedOutput(old));
}

TEST(StagedOutputsTest, AnOutputThatCannotBeStagedSaysWhy) {
  TempDir dir;
  errno = 0;
  EXPECT_FALSE(stageOutput(dir.file("missing/out.txt")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(isStagedOutput(dir.file("missing/out.txt")));
}

// The check of clashing outputs and the staging resolve a path alike: links
// followed, a link to nothing yet too; streams and descriptors as they are.
TEST(StagedOutputsTest, PlaceOfOutputFollowsLinksAsStagingDoes) {
  TempDir dir;
  const std::string file = dir.write("out.bam", "x");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_symlink("out.bam", dir.file("relative"));
  fs::create_symlink(dir.file("relative"), dir.file("chain"));
  fs::create_symlink(dir.file("later.bam"), dir.file("dangling"));
  fs::create_symlink("/dev/stdout", dir.file("to_stdout"));
  using Kind = OutputPlace::Kind;
  struct Case {
    std::string path;
    Kind kind;
    std::string target;  // for a file
  };
  const Case cases[] = {
      {file, Kind::kFile, file},
      {dir.file("absent.bam"), Kind::kFile, dir.file("absent.bam")},
      {dir.file("relative"), Kind::kFile, dir.file("out.bam")},
      {dir.file("chain"), Kind::kFile, dir.file("out.bam")},
      {dir.file("dangling"), Kind::kFile, dir.file("later.bam")},
      {"-", Kind::kStream, ""},
      {"/dev/null", Kind::kStream, ""},
      {"/dev/stdout", Kind::kStream, ""},  // whatever the shell opened, a file too
      {"/dev/fd/2", Kind::kStream, ""},
      {dir.file("to_stdout"), Kind::kStream, ""},
      {dir.file("fifo"), Kind::kStream, ""},
      {dir.path(), Kind::kDirectory, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const OutputPlace place = placeOfOutput(c.path);
    EXPECT_EQ(place.kind, c.kind);
    if (c.kind == Kind::kFile) {
      EXPECT_EQ(place.target, c.target);
    }
  }
  // An index goes beside the file its output replaces.
  EXPECT_EQ(placeOfIndex(dir.file("chain.bai"), dir.file("chain")).target, dir.file("out.bam.bai"));
  EXPECT_EQ(placeOfIndex(dir.file("own.idx"), dir.file("chain")).target, dir.file("own.idx"));
}

// An output given as a link is indexed beside the file it replaces, and that
// file's old index goes; nothing appears beside the link.
TEST(StagedOutputsTest, AnIndexGoesBesideTheFileALinkedOutputReplaces) {
  TempDir dir, elsewhere;
  const std::string target = elsewhere.write("real.bam", "old bam");
  elsewhere.write("real.bam.bai", "old index");
  elsewhere.write("real.bam.crai", "stale");
  const std::string link = dir.file("link.bam");
  fs::create_symlink(target, link);
  ASSERT_TRUE(stageOutput(link));
  ASSERT_TRUE(stageOutput(link + ".bai", link));
  ASSERT_TRUE(stageOutput(link + ".crai", link));
  EXPECT_TRUE(isRegularFileOrAbsent(link));  // so its writer indexes it
  writeOutput(link, "new bam");
  writeOutput(link + ".bai", "new index");
  ASSERT_TRUE(commitStagedOutputs());
  EXPECT_EQ(readFile(target), "new bam");
  EXPECT_EQ(readFile(target + ".bai"), "new index");
  EXPECT_FALSE(fs::exists(target + ".crai"));
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"link.bam"});
  EXPECT_TRUE(fs::is_symlink(link));
}

// A temporary file that vanished is no result: the run fails and the file it
// would have replaced stays. One that nothing wrote does not replace a file
// written during the run (a script that wrote its output by name).
TEST(StagedOutputsTest, NothingReplacesAFileWithAResultThatIsGoneOrNeverWritten) {
  TempDir dir;
  const std::string vanished = dir.write("vanished.txt", "old");
  ASSERT_TRUE(stageOutput(vanished));
  writeOutput(vanished, "new");
  fs::remove(stagedName(vanished));
  EXPECT_FALSE(commitStagedOutputs());
  EXPECT_EQ(readFile(vanished), "old");

  const std::string script = dir.write("script.txt", "old"), fresh = dir.file("fresh.txt");
  const std::string untouched = dir.write("untouched.txt", "old");
  for (const std::string& path : {script, fresh, untouched}) ASSERT_TRUE(stageOutput(path));
  const std::string handedOut = stagedName(untouched);  // as context.output gives it
  writeFile(script, "written by name");
  writeFile(fresh, "written by name");
  ASSERT_TRUE(commitStagedOutputs());
  EXPECT_EQ(readFile(script), "written by name");
  EXPECT_EQ(readFile(fresh), "written by name");
  EXPECT_EQ(readFile(untouched), "");  // an empty result is a result
  EXPECT_FALSE(fs::exists(handedOut));
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"vanished.txt", "script.txt", "fresh.txt", "untouched.txt"}));
}

namespace {
// Renames fail with this while it is set, as a bind-mounted file refuses them.
int gRenameFailure = 0;
}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (gRenameFailure != 0) {
    errno = gRenameFailure;
    return -1;
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

// Where the rename is refused the result is copied in; where that fails too
// the result stays, named, and the run fails: it is never deleted.
TEST(StagedOutputsTest, ARefusedRenameCopiesTheResultInAndNeverLosesIt) {
  TempDir dir;
  for (int error : {EBUSY, EXDEV, EPERM}) {
    SCOPED_TRACE(error);
    const std::string mounted = dir.write("mounted.txt", "old");
    const std::string fresh = dir.file("fresh.txt");
    ::chmod(mounted.c_str(), 0640);
    for (const std::string& path : {mounted, fresh}) ASSERT_TRUE(stageOutput(path));
    writeOutput(mounted, "new");
    writeOutput(fresh, "new fresh");
    gRenameFailure = error;
    const bool committed = commitStagedOutputs();
    gRenameFailure = 0;
    EXPECT_TRUE(committed);
    EXPECT_EQ(readFile(mounted), "new");
    EXPECT_EQ(permissions(mounted), 0640u);
    EXPECT_EQ(readFile(fresh), "new fresh");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"mounted.txt", "fresh.txt"}));
    fs::remove(fresh);
  }

  // A target that became a folder takes neither: the result is kept.
  const std::string output = dir.file("out.txt");
  ASSERT_TRUE(stageOutput(output));
  writeOutput(output, "result");
  const std::string staging = stagedName(output);
  fs::create_directory(output);
  EXPECT_FALSE(commitStagedOutputs());
  EXPECT_EQ(readFile(staging), "result");
}

// Once guarded, a writer gets only the names of the run's own files, and
// only files the run made are removed. For the rest of a process: a child.
TEST(StagedOutputsTest, AGuardedRunWritesAndRemovesOnlyItsOwnFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string output = dir.file("out.vcf.gz"), user = dir.write("user.txt", "mine");
  EXPECT_EXIT(
      {
        bool ok = stageOutput(output);
        const std::string part = makeTemporaryFile("", output + "_3", 7);
        guardRunFiles();
        ok = ok && stagedName(output, true) == stagedName(output) && stagedName(part, true) == part &&
             stagedName(part + ".tbi", true) == part + ".tbi" && stagedName("/dev/null", true) == "/dev/null";
        errno = 0;
        ok = ok && stagedName(user, true).empty() && errno == EPERM;
        ok = ok && openOutputStream(dir.file("other.txt")) == nullptr && errno == EPERM;
        removeTemporaryFile(user);
        removeOutputFile(user);
        ok = ok && readFile(user) == "mine" && !fs::exists(dir.file("other.txt"));
        removeTemporaryFile(part);
        std::_Exit(ok && !fs::exists(part) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Refusing to write");
}
