// StagedOutputsTest.cpp: outputs written under a temporary name beside the
// file they replace, and put in place at the end: through a link its target,
// an index with its output, a side file only when written, permissions kept.
#include "base/StagedOutputs.h"

#include <gtest/gtest.h>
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
