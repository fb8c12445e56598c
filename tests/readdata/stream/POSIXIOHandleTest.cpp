// POSIXIOHandleTest.cpp: buffered local files: transfers, seeks, clones, errors.
#include "readdata/stream/POSIXIOHandle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <string>

#include "readdata/stream/StreamTestUtil.h"
#include "testutil/SameText.h"

// This test binary's write(): for the one descriptor a test names, its next
// calls take nothing and report no error, as a device may (a bounded number,
// so that a writer that keeps asking fails the test instead of hanging it);
// every other call goes to the system as usual.
static std::atomic<int> zeroWriteFd{-1};
static std::atomic<int> zeroWritesLeft{0};

extern "C" ssize_t write(int fd, const void* buf, std::size_t n) {
  if (fd == zeroWriteFd.load() && zeroWritesLeft.fetch_sub(1) > 0) return 0;
  return syscall(SYS_write, fd, buf, n);
}

namespace {

std::unique_ptr<IOHandle> openOrFail(const std::string& path, const char* mode) {
  std::unique_ptr<IOHandle> s = openIOHandle(path.c_str(), mode);
  EXPECT_TRUE(s) << path << ": " << std::strerror(errno);
  return s;
}

TEST(POSIXIOHandleTest, WriteAndReadBackAcrossBuffers) {
  TempDir dir;
  const std::string data = sampleData(100000);
  {
    auto out = openOrFail(dir.file("a"), "w");
    EXPECT_EQ(out->write(data.data(), 0), 0);
    // Chunks that end inside, exactly at and across the 16 KiB buffer.
    std::size_t at = 0;
    for (std::size_t chunk : {100u, 16284u, 16384u, 40000u}) {
      ASSERT_EQ(out->write(data.data() + at, chunk), static_cast<ssize_t>(chunk));
      at += chunk;
    }
    ASSERT_EQ(out->write(data.data() + at, data.size() - at),
              static_cast<ssize_t>(data.size() - at));
    EXPECT_EQ(out->seek(0, SEEK_CUR), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(out->close(), 0);
  }
  EXPECT_SAME_TEXT(readFile(dir.file("a")), data);

  auto in = openOrFail(dir.file("a"), "r");
  EXPECT_EQ(in->size(), static_cast<std::int64_t>(data.size()));
  std::string back(data.size() + 10, '\0');
  char dummy;
  EXPECT_EQ(in->read(&dummy, 0), 0);
  ASSERT_EQ(in->read(back.data(), 30000), 30000);
  ASSERT_EQ(in->read(back.data() + 30000, 80000), 70000);  // short at the end
  EXPECT_EQ(in->read(back.data(), 10), 0);
  back.resize(data.size());
  EXPECT_EQ(back, data);
  EXPECT_EQ(in->close(), 0);
}

// A file opened for writing starts empty; one that already is empty is not
// truncated (its times would change, and ext4 would flush it at close).
TEST(POSIXIOHandleTest, WritingStartsEmptyWithoutTruncatingAnEmptyFile) {
  TempDir dir;
  const std::string longer = dir.file("longer"), empty = dir.file("empty");
  writeFile(longer, sampleData(100000));
  writeFile(empty, "");
  const timespec old[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, empty.c_str(), old, 0), 0);
  {
    auto out = openOrFail(longer, "w");
    ASSERT_EQ(out->write("new", 3), 3);
    EXPECT_EQ(out->close(), 0);
    EXPECT_EQ(openOrFail(empty, "w")->close(), 0);
  }
  EXPECT_EQ(readFile(longer), "new");
  struct stat st;
  ASSERT_EQ(::stat(empty.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(st.st_size, 0);
}

TEST(POSIXIOHandleTest, ReadUntilFindsDelimitersAcrossFills) {
  TempDir dir;
  writeFile(dir.file("lines"), "ab\ncdefgh\n\nxyz");
  auto in = openOrFail(dir.file("lines"), "r");
  ASSERT_EQ(in->set_buffer_size(3), 0);  // delimiters land on fill edges
  char buf[16];
  struct Want {
    std::size_t n;
    const char* text;
  };
  for (Want w : {Want{16, "ab\n"}, Want{4, "cdef"}, Want{16, "gh\n"}, Want{16, "\n"},
                 Want{16, "xyz"}, Want{16, ""}}) {
    ssize_t got = in->read_until(buf, w.n, '\n');
    ASSERT_GE(got, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got)), w.text);
  }
}

TEST(POSIXIOHandleTest, SeeksInAndOutOfBufferAndBeyondEnds) {
  TempDir dir;
  const std::string data = sampleData(50000);
  writeFile(dir.file("f"), data);
  auto in = openOrFail(dir.file("f"), "r");
  char buf[100];
  ASSERT_EQ(in->read(buf, 100), 100);
  EXPECT_EQ(in->seek(10, SEEK_SET), 10);  // inside the buffered data
  ASSERT_EQ(in->read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), data.substr(10, 5));
  EXPECT_EQ(in->seek(30000, SEEK_CUR), 30015);  // outside: the next read fills there
  ASSERT_EQ(in->read(buf, 20), 20);
  EXPECT_EQ(std::string(buf, 20), data.substr(30015, 20));
  EXPECT_EQ(in->seek(-100, SEEK_END), 49900);
  ASSERT_EQ(in->read(buf, 100), 100);
  EXPECT_EQ(std::string(buf, 100), data.substr(49900));

  EXPECT_EQ(in->seek(0, SEEK_END), 50000);
  EXPECT_EQ(in->read(buf, 1), 0);
  for (auto [pos, whence] : {std::pair{1, SEEK_END}, std::pair{-1, SEEK_SET}}) {
    EXPECT_EQ(in->seek(pos, whence), -1);
    EXPECT_EQ(in->error(), EINVAL);
    EXPECT_EQ(in->seek(0, SEEK_CUR), 50000);  // unchanged
  }
}

TEST(POSIXIOHandleTest, WrongDirectionAndUseAfterCloseFailWithEBADF) {
  TempDir dir;
  auto out = openOrFail(dir.file("w"), "w");
  char buf[4] = {'a', 'b', 'c', 'd'};
  ASSERT_EQ(out->write(buf, 4), 4);
  EXPECT_EQ(out->seek(0, SEEK_CUR), 4);  // counts the buffered bytes
  EXPECT_EQ(out->seek(0, SEEK_SET), -1);
  EXPECT_EQ(out->error(), EBADF);
  EXPECT_EQ(out->read(buf, 4), -1);
  EXPECT_EQ(out->clone(), nullptr);
  // The earlier failure shows at close, though the data was written.
  EXPECT_EQ(out->close(), -1);
  EXPECT_EQ(readFile(dir.file("w")), "abcd");

  auto in = openOrFail(dir.file("w"), "r");
  EXPECT_EQ(in->write(buf, 1), -1);
  EXPECT_EQ(in->error(), EBADF);
  EXPECT_EQ(in->flush(), -1);
  auto again = openOrFail(dir.file("w"), "r");
  EXPECT_EQ(again->close(), 0);
  EXPECT_EQ(again->read(buf, 1), -1);
  EXPECT_EQ(again->error(), EBADF);
  EXPECT_EQ(again->close(), -1);
}

TEST(POSIXIOHandleTest, ClonesReadIndependently) {
  TempDir dir;
  const std::string data = sampleData(40000);
  writeFile(dir.file("f"), data);
  auto in = openOrFail(dir.file("f"), "r");
  char buf[20000];
  ASSERT_EQ(in->read(buf, 20000), 20000);
  auto clone = in->clone();
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->size(), 40000);
  ASSERT_EQ(clone->seek(25000, SEEK_SET), 25000);
  ASSERT_EQ(clone->read(buf, 100), 100);
  EXPECT_EQ(std::string(buf, 100), data.substr(25000, 100));
  ASSERT_EQ(in->read(buf, 100), 100);  // the source did not move
  EXPECT_EQ(std::string(buf, 100), data.substr(20000, 100));
  clone.reset();
  EXPECT_EQ(in->close(), 0);
}

// A write() that takes nothing would be asked again forever: an error instead.
TEST(POSIXIOHandleTest, WriteTakingNothingFailsTheFlush) {
  TempDir dir;
  auto out = openOrFail(dir.file("zero"), "w");
  ASSERT_EQ(out->write("abc", 3), 3);
  int fd = ::open(dir.file("zero").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  POSIXIOHandle adopted(fd, true);
  ASSERT_EQ(adopted.write("xyz", 3), 3);
  zeroWritesLeft = 100000;
  zeroWriteFd = fd;
  EXPECT_EQ(adopted.flush(), -1);
  EXPECT_EQ(adopted.error(), EIO);
  EXPECT_EQ(adopted.close(), -1);
  zeroWriteFd = -1;
  EXPECT_EQ(out->close(), 0);  // other descriptors write as ever
  EXPECT_EQ(readFile(dir.file("zero")), "abc");
}

TEST(POSIXIOHandleTest, AdoptedDescriptorAndMtime) {
  TempDir dir;
  std::string tmpl = dir.file("part_XXXXXX.txt");
  int fd = mkstemps(tmpl.data(), 4);
  ASSERT_GE(fd, 0);
  POSIXIOHandle out(fd, true);
  EXPECT_EQ(out.printf("%s=%d\n", "x", 42), 5);
  EXPECT_EQ(out.close(), 0);
  EXPECT_EQ(readFile(tmpl), "x=42\n");
  POSIXIOHandle in(tmpl.c_str(), "r");
  EXPECT_GT(in.mtime(), 1500000000);
}

}  // namespace
