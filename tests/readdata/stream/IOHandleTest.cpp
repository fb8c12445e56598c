// IOHandleTest.cpp: the openers, mode strings, formatted output and the
// default range copy.
#include "readdata/stream/IOHandle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "readdata/stream/StreamTestUtil.h"
#include "testutil/LocalServer.h"
#include "testutil/SameText.h"

namespace {

TEST(IOHandleTest, OpenerChoosesByCaseSensitivePrefix) {
  TempDir dir;
  // A successful call need not reset errno, so it is cleared before each open; a leftover ENOENT
  // could otherwise satisfy the check.
  errno = 0;
  EXPECT_EQ(openIOHandle(dir.file("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // URLs open remote objects, never a local file of that name (these fail
  // before or at the first request, all on this machine).
  ClosedPort closed;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/a.bam";
  struct Case {
    std::string url;
    const char* mode;
    int error;
  };
  // One failure per scheme: nothing listens on the closed port, so the read gives EIO; an https
  // URL opened for writing gives EROFS; an s3 URL with a bucket but no key gives ENOENT.
  for (const Case& c : {Case{refused, "r", EIO}, Case{"https://127.0.0.1/a", "w", EROFS},
                        Case{"s3://bucket", "r", ENOENT}}) {
    errno = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(openIOHandle(c.url.c_str(), c.mode), nullptr) << c.url;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(errno, c.error) << c.url;
  }
  // Capitals are a local name.
  errno = 0;
  EXPECT_EQ(openIOHandle("HTTP://nowhere", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(IOHandleTest, FileSize) {
  TempDir dir;
  writeFile(dir.file("empty"), "");
  writeFile(dir.file("ten"), "0123456789");
  // A missing file gives -1, which keeps it distinct from an empty one, whose size is 0.
  EXPECT_EQ(getFileSize(dir.file("missing").c_str()), -1);
  EXPECT_EQ(getFileSize(dir.file("empty").c_str()), 0);
  EXPECT_EQ(getFileSize(dir.file("ten").c_str()), 10);
}

TEST(IOHandleTest, CompressLevelFromMode) {
  struct Case {
    const char* mode;
    int level;
  };
  // With neither a digit nor u the level is -1. Digits are read as one number, so w12 gives 12 and
  // not 1, and a u overrides them: w9u gives 0.
  for (Case c : {Case{"w", -1}, Case{"r", -1}, Case{"w6", 6}, Case{"wb5", 5}, Case{"wu", 0},
                 Case{"w3u", 0}, Case{"w9u", 0}, Case{"w12", 12}})
    EXPECT_EQ(parseCompressLevel(c.mode), c.level) << c.mode;
}

TEST(IOHandleTest, PrintfShortAndLongLines) {
  TempDir dir;
  auto out = openIOHandle(dir.file("p").c_str(), "w");
  ASSERT_TRUE(out);
  // With the terminating NUL these need 1024 and 1025 bytes, so they fall on either side of a 1
  // KiB formatting buffer.
  const std::string a(1023, 'a'), b(1024, 'b');
  EXPECT_EQ(out->printf("%s", a.c_str()), 1023);
  EXPECT_EQ(out->printf("%s", b.c_str()), 1024);
  EXPECT_EQ(out->printf("%d|%s", 7, ""), 2);
  ASSERT_EQ(out->close(), 0);
  EXPECT_EQ(readFile(dir.file("p")), a + b + "7|");
}

TEST(IOHandleTest, DefaultCopyRange) {
  TempDir dir;
  const std::string data = sampleData(5000);
  writeFile(dir.file("src"), data);
  auto src = openIOHandle(dir.file("src").c_str(), "r");
  auto dst = openIOHandle(dir.file("dst").c_str(), "w");
  ASSERT_TRUE(src && dst);
  // The end offset is exclusive: 100 to 3100 copies 3000 bytes. Success returns 0, not a byte
  // count, and the next copy lands right after this one in dst.
  EXPECT_EQ(dst->copy_range(src.get(), 100, 3100, nullptr), 0);
  EXPECT_EQ(dst->copy_range(src.get(), 4000, 9000, nullptr), 0);  // ends early: what is there
  ASSERT_EQ(dst->close(), 0);
  EXPECT_SAME_TEXT(readFile(dir.file("dst")), data.substr(100, 3000) + data.substr(4000));
}

}  // namespace
