// PathPlaceTest.cpp: a path is what it reaches, not how it is spelled: links
// of the last component followed (to nothing yet too), folders resolved as
// the kernel resolves them, descriptors by what they were opened on; streams,
// directories, block devices and link loops told apart.
#include "base/files/PathPlace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testutil/BlockDevice.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

TEST(PathPlaceTest, APathIsWhatItReaches) {
  TempDir dir;
  const std::string file = dir.write("out.bam", "x");
  fs::create_directories(dir.file("a/b"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_symlink("out.bam", dir.file("relative"));
  fs::create_symlink(dir.file("relative"), dir.file("chain"));
  fs::create_symlink(dir.file("later.bam"), dir.file("dangling"));
  fs::create_symlink(dir.file("a/b"), dir.file("lnk"));
  fs::create_symlink("loop2", dir.file("loop1"));
  fs::create_symlink("loop1", dir.file("loop2"));
  fs::create_symlink("/dev/null", dir.file("to_null"));
  // Descriptors as a shell passes them: on a file, on a pipe, on a folder.
  const int onFile = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const int onFolder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
  // One whose file was deleted has no name to replace.
  const std::string gone = dir.write("gone.txt", "x");
  const int onGone = ::open(gone.c_str(), O_RDONLY | O_CLOEXEC);
  fs::remove(gone);

  using Kind = PathPlace::Kind;
  struct Case {
    std::string path;
    Kind kind;
    std::string file;  // for a file
    bool dash = false;
  };
  const Case cases[] = {
      {file, Kind::kFile, file},
      {dir.file("absent.bam"), Kind::kFile, dir.file("absent.bam")},
      {dir.file("relative"), Kind::kFile, file},
      {dir.file("chain"), Kind::kFile, file},
      {dir.file("dangling"), Kind::kFile, dir.file("later.bam")},
      // "lnk/.." is the folder above lnk's target, not the folder holding lnk.
      {dir.file("lnk/../x.vcf.gz"), Kind::kFile, dir.file("a/x.vcf.gz")},
      {"/dev/fd/" + std::to_string(onFile), Kind::kFile, file},
      {self + std::to_string(onFolder) + "/out.bam", Kind::kFile, file},
      {self + std::to_string(onFolder) + "/new.bam", Kind::kFile, dir.file("new.bam")},
      {"-", Kind::kFile, fs::current_path().string() + "/-"},
      {"-", Kind::kStream, "", true},
      {"/dev/null", Kind::kStream, ""},
      {dir.file("to_null"), Kind::kStream, ""},
      {dir.file("fifo"), Kind::kStream, ""},
      {"/dev/fd/" + std::to_string(pipe[1]), Kind::kStream, ""},
      {"/dev/fd/" + std::to_string(onGone), Kind::kStream, ""},
      {dir.path(), Kind::kRefused, ""},
      {dir.file("loop1"), Kind::kRefused, ""},
      {dir.file("missing/x.vcf"), Kind::kRefused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathPlace place = placeOf(c.path, c.dash);
    EXPECT_EQ(place.kind, c.kind) << place.why;
    if (c.kind == Kind::kFile) {
      EXPECT_EQ(place.file, c.file);
    }
  }
  EXPECT_EQ(placeOf(dir.file("loop1")).error, ELOOP);
  EXPECT_EQ(placeOf(dir.path()).error, EISDIR);
  EXPECT_EQ(placeOf(dir.file("missing/x.vcf")).error, ENOENT);
  // Two spellings of one file reach one device and inode.
  const PathPlace direct = placeOf(file), through = placeOf("/dev/fd/" + std::to_string(onFile));
  EXPECT_TRUE(direct.exists && through.exists && direct.device == through.device && direct.inode == through.inode);
  for (int fd : {onFile, pipe[0], pipe[1], onFolder, onGone}) ::close(fd);

  const std::string block = someBlockDevice();
  if (block.empty()) GTEST_SKIP() << "no block device to look at";
  EXPECT_EQ(placeOf(block).kind, Kind::kRefused);
  EXPECT_EQ(placeOf(block).why, "it is a block device");
}

TEST(PathPlaceTest, FoldersAndNames) {
  EXPECT_EQ(folderOf("x.vcf"), ".");
  EXPECT_EQ(folderOf("/x.vcf"), "/");
  EXPECT_EQ(folderOf("a/b/x.vcf"), "a/b");
  EXPECT_EQ(baseNameOf("a/b/x.vcf"), "x.vcf");
  EXPECT_EQ(baseNameOf("x.vcf"), "x.vcf");
  TempDir dir;
  fs::create_directories(dir.file("a/b"));
  fs::create_symlink(dir.file("a/b"), dir.file("lnk"));
  fs::create_symlink("elsewhere", dir.file("a/name"));
  // The folder resolved; the last component kept as it is, link or not.
  EXPECT_EQ(withResolvedFolder(dir.file("lnk/../name")), dir.file("a/name"));
  EXPECT_EQ(withResolvedFolder(dir.file("missing/name")), dir.file("missing/name"));
}
