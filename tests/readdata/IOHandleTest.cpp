// IOHandleTest.cpp: the openers, mode strings, formatted output and the
// default range copy.
#include "readdata/IOHandle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "StreamTestUtil.h"

namespace {

TEST(IOHandleTest, OpenerChoosesByCaseSensitivePrefix) {
  ScratchDir dir;
  // Cleared first so that an errno left by an earlier call cannot satisfy the check.
  errno = 0;
  EXPECT_EQ(openIOHandle(dir.path("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // Remote objects are not served yet: a clear failure, not a local open.
  for (const char* url : {"http://example.com/a.bam", "https://example.com/a", "s3://b/k"}) {
    errno = 0;
    EXPECT_EQ(openIOHandle(url, "r"), nullptr) << url;
    EXPECT_EQ(errno, EPROTONOSUPPORT) << url;
  }
  // Capitals are a local name.
  errno = 0;
  // ENOENT, unlike the EPROTONOSUPPORT above, shows that the name was looked up as a local path.
  EXPECT_EQ(openIOHandle("HTTP://nowhere", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(IOHandleTest, FileSize) {
  ScratchDir dir;
  spit(dir.path("empty"), "");
  spit(dir.path("ten"), "0123456789");
  // A missing file gives -1, which keeps it distinct from an empty one at 0.
  EXPECT_EQ(getFileSize(dir.path("missing").c_str()), -1);
  EXPECT_EQ(getFileSize(dir.path("empty").c_str()), 0);
  EXPECT_EQ(getFileSize(dir.path("ten").c_str()), 10);
}

TEST(IOHandleTest, CompressLevelFromMode) {
  struct Case {
    const char* mode;
    int level;
  };
  // No digits give -1, several digits form one number ("w12" is 12), and a "u" forces 0 even after
  // a digit.
  for (Case c : {Case{"w", -1}, Case{"r", -1}, Case{"w6", 6}, Case{"wb5", 5}, Case{"wu", 0},
                 Case{"w3u", 0}, Case{"w9u", 0}, Case{"w12", 12}})
    EXPECT_EQ(parseCompressLevel(c.mode), c.level) << c.mode;
}

TEST(IOHandleTest, PrintfShortAndLongLines) {
  ScratchDir dir;
  auto out = openIOHandle(dir.path("p").c_str(), "w");
  ASSERT_TRUE(out);
  // With the closing NUL these lines need 1024 and 1025 bytes, one on each side of a 1024-byte
  // buffer.
  const std::string a(1023, 'a'), b(1024, 'b');
  EXPECT_EQ(out->printf("%s", a.c_str()), 1023);
  EXPECT_EQ(out->printf("%s", b.c_str()), 1024);
  EXPECT_EQ(out->printf("%d|%s", 7, ""), 2);
  // Closed before the file is read back, so that output still buffered in the handle has been
  // written.
  ASSERT_EQ(out->close(), 0);
  EXPECT_EQ(slurp(dir.path("p")), a + b + "7|");
}

TEST(IOHandleTest, DefaultCopyRange) {
  ScratchDir dir;
  const std::string data = sampleData(5000);
  spit(dir.path("src"), data);
  auto src = openIOHandle(dir.path("src").c_str(), "r");
  auto dst = openIOHandle(dir.path("dst").c_str(), "w");
  ASSERT_TRUE(src && dst);
  // The end offset is exclusive: 100 to 3100 copies 3000 bytes. The next call asks for 5000 bytes
  // from 4000, gets the 1000 that exist and still returns 0.
  EXPECT_EQ(dst->copy_range(src.get(), 100, 3100, nullptr), 0);
  EXPECT_EQ(dst->copy_range(src.get(), 4000, 9000, nullptr), 0);  // ends early: what is there
  ASSERT_EQ(dst->close(), 0);
  EXPECT_EQ(slurp(dir.path("dst")), data.substr(100, 3000) + data.substr(4000));
}

}  // namespace
