// OutputStreamTest.cpp: an output opened for writing starts empty, and an
// already empty file is left untruncated.
#include "base/OutputStream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

void writeAndClose(std::FILE* f, const char* text) {
  ASSERT_NE(f, nullptr);
  std::fputs(text, f);
  ASSERT_EQ(std::fclose(f), 0);
}

TEST(OutputStreamTest, StartsEveryFileEmpty) {
  TempDir dir("output_stream");
  dir.write("longer", std::string(100000, 'x'));
  dir.write("empty", "");
  for (const char* name : {"absent", "longer", "empty"}) {
    SCOPED_TRACE(name);
    writeAndClose(openOutputStream(dir.file(name)), "new\n");
    EXPECT_EQ(readFile(dir.file(name)), "new\n");
  }
}

// Truncating an empty file changes its times (and makes ext4 flush it at
// close); the stream must not do it.
TEST(OutputStreamTest, LeavesAnEmptyFileUntruncated) {
  TempDir dir("output_stream");
  const std::string path = dir.write("empty", "");
  const timespec old[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  writeAndClose(openOutputStream(path), "");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
}

TEST(OutputStreamTest, MissingFolderFailsWithErrno) {
  TempDir dir("output_stream");
  errno = 0;
  EXPECT_EQ(openOutputStream(dir.file("no/such/file")), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
