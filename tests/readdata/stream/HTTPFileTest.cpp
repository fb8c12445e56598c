// HTTPFileTest.cpp: remote objects as streams: ranged reads of 1 MiB, seeks
// and clones without requests, sizes and dates from the HEAD, and the replies
// that must never become data (a range not exactly the one asked for, a HEAD
// without a size) or that fail the open (404, 403, 500).
#include "readdata/stream/HTTPFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "readdata/stream/StreamTestUtil.h"
#include "testutil/RemoteServers.h"
#include "testutil/SameText.h"

namespace {

// The Range headers of the GETs the stub received, in order.
std::vector<std::string> ranges(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& line : stubRequests(dir)) {
    std::size_t at = line.find(R"("Range": ")");
    if (line.find(R"("method": "GET")") != std::string::npos)
      out.push_back(at == std::string::npos ? "-" : line.substr(at + 10, line.find('"', at + 10) - at - 10));
  }
  return out;
}

std::unique_ptr<IOHandle> openQuietly(const std::string& url, const char* mode, std::string* printed = nullptr) {
  testing::internal::CaptureStderr();
  std::unique_ptr<IOHandle> f = openIOHandle(url.c_str(), mode);
  std::string text = testing::internal::GetCapturedStderr();
  if (printed) *printed = text;
  return f;
}

class HTTPFileTest : public testing::Test {
 protected:
  HTTPFileTest() : big(sampleData(2621440)) {  // 2.5 MiB
    writeFile(dir.file("big"), big);
    writeFile(dir.file("small"), big.substr(0, 5000));
    writeFile(dir.file("empty"), "");
  }
  TempDir dir;
  std::string big;
  ScopedEnv noProxy{"http_proxy", nullptr};
};

TEST_F(HTTPFileTest, ReadsByMebibyteRanges) {
  auto stub = startStub(dir, R"({"/big": {"file": ")" + dir.file("big") + R"("},
                                 "/empty": {"file": ")" + dir.file("empty") + R"("}})");
  auto f = openIOHandle(stub->url("/big").c_str(), "r");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 2621440);
  EXPECT_EQ(f->mtime(), 1136214245);  // Mon, 02 Jan 2006 15:04:05 GMT
  ASSERT_EQ(f->set_buffer_size(65536), 0);  // stays 1 MiB
  EXPECT_SAME_TEXT(readAll(*f, 100000), big);
  char c;
  EXPECT_EQ(f->read(&c, 1), 0);
  EXPECT_EQ(ranges(dir), (std::vector<std::string>{"bytes=0-1048575", "bytes=1048576-2097151",
                                                   "bytes=2097152-2621439"}));
  auto empty = openIOHandle(stub->url("/empty").c_str(), "r");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0);
  EXPECT_EQ(empty->read(&c, 1), 0);
  EXPECT_EQ(ranges(dir).size(), 3u);  // no GET for an empty object
}

TEST_F(HTTPFileTest, SeeksAndClonesSendNoRequest) {
  auto nginx = startNginx(dir, dir.path());
  auto f = openIOHandle(nginx->url("/big").c_str(), "r");
  ASSERT_TRUE(f);
  auto requests = [&] {
    std::string log = settledAccessLog(dir);
    return std::count(log.begin(), log.end(), '\n');
  };
  const auto afterHead = requests();
  char buf[100];
  ASSERT_EQ(f->seek(2000000, SEEK_SET), 2000000);
  EXPECT_EQ(requests(), afterHead);
  ASSERT_EQ(f->read(buf, 100), 100);
  EXPECT_EQ(std::string(buf, 100), big.substr(2000000, 100));
  const auto afterGet = requests();
  ASSERT_EQ(f->seek(-50, SEEK_CUR), 2000050);  // inside the fetched data
  ASSERT_EQ(f->read(buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), big.substr(2000050, 10));
  EXPECT_EQ(f->seek(0, SEEK_CUR), 2000060);
  EXPECT_EQ(f->seek(0, SEEK_END), 2621440);
  EXPECT_EQ(f->read(buf, 10), 0);
  EXPECT_EQ(f->seek(1, SEEK_END), -1);
  EXPECT_EQ(f->error(), EINVAL);
  EXPECT_EQ(f->seek(0, SEEK_CUR), 2621440);
  auto clone = f->clone();
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->size(), 2621440);
  EXPECT_EQ(requests(), afterGet);
  EXPECT_SAME_TEXT(readAll(*clone), big);
  EXPECT_EQ(f->write("x", 1), -1);
  EXPECT_EQ(clone->close(), 0);
}

TEST_F(HTTPFileTest, RangeRepliesMustMatchExactly) {
  auto stub = startStub(dir, R"({
      "/ignored": {"file": ")" + dir.file("big") + R"(", "range": "ignore"},
      "/shifted": {"file": ")" + dir.file("big") + R"(", "range": "shifted"},
      "/short": {"file": ")" + dir.file("big") + R"(", "range": "short"},
      "/small": {"file": ")" + dir.file("small") + R"(", "range": "ignore"}})");
  for (const char* path : {"/ignored", "/shifted", "/short"}) {
    SCOPED_TRACE(path);
    auto f = openIOHandle(stub->url(path).c_str(), "r");
    ASSERT_TRUE(f);
    std::string out(100, '\0');
    std::size_t before = ranges(dir).size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(f->read(out.data(), 100), -1);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f->error(), EIO);
    EXPECT_EQ(ranges(dir).size() - before, 3u);  // tried three times
    EXPECT_NE(printed.find("not the 1048576 bytes of bytes=0-1048575"), std::string::npos) << printed;
    EXPECT_EQ(f->close(), -1);
  }
  // A 200 with the whole object is right when the range is the whole object.
  auto small = openIOHandle(stub->url("/small").c_str(), "r");
  ASSERT_TRUE(small);
  EXPECT_SAME_TEXT(readAll(*small), big.substr(0, 5000));
}

TEST_F(HTTPFileTest, OpenFailuresAndSizes) {
  auto stub = startStub(dir, R"({
      "/missing": [{"status": 404, "body": "gone\n"}],
      "/denied": [{"status": 403}],
      "/broken": [{"status": 500}],
      "/nolength": [{"no_length": true}],
      "/rangesize": [{"no_length": true, "headers": {"Content-Range": "bytes */1234"}}],
      "/date1": [{"headers": {"Content-Length": "0", "Last-Modified": "Sun, 06 Nov 1994 08:49:37 GMT"}}],
      "/date2": [{"headers": {"Content-Length": "0", "Last-Modified": "Sunday, 06-Nov-94 08:49:37 GMT"}}],
      "/date3": [{"headers": {"Content-Length": "0", "Last-Modified": "Sun Nov  6 08:49:37 1994"}}],
      "/date4": [{"headers": {"Content-Length": "0", "Last-Modified": "yesterday"}}],
      "/get416": [{"headers": {"Content-Length": "10"}}, {"status": 416}]})");
  struct Case {
    const char* path;
    int error;
  };
  for (Case c : {Case{"/missing", ENOENT}, Case{"/denied", EACCES}, Case{"/broken", EIO}, Case{"/nolength", EIO}}) {
    SCOPED_TRACE(c.path);
    errno = 0;
    std::string printed;
    EXPECT_EQ(openQuietly(stub->url(c.path), "r", &printed), nullptr);
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(printed.empty());
  }
  std::string printed;
  EXPECT_EQ(openQuietly(stub->url("/missing"), "r", &printed), nullptr);
  EXPECT_NE(printed.find("Request HEAD\nHOST: 127.0.0.1\nPATH: /missing\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Response 404 Not Found\n"), std::string::npos) << printed;

  errno = 0;
  EXPECT_EQ(openIOHandle(stub->url("/big").c_str(), "w"), nullptr);
  EXPECT_EQ(errno, EROFS);
  auto sized = openIOHandle(stub->url("/rangesize").c_str(), "q");
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->size(), 1234);
  EXPECT_EQ(getFileSize(stub->url("/rangesize").c_str()), 1234);
  for (const char* path : {"/date1", "/date2", "/date3"}) {
    auto f = openIOHandle(stub->url(path).c_str(), "r");
    ASSERT_TRUE(f) << path;
    EXPECT_EQ(f->mtime(), 784111777) << path;
  }
  EXPECT_EQ(openIOHandle(stub->url("/date4").c_str(), "r")->mtime(), -1);

  auto f = openIOHandle(stub->url("/get416").c_str(), "r");
  ASSERT_TRUE(f);
  char buf[10];
  testing::internal::CaptureStderr();
  EXPECT_EQ(f->read(buf, 10), -1);
  printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(f->error(), EIO);
  EXPECT_NE(printed.find("Range: bytes=0-9\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Response 416"), std::string::npos) << printed;
}

}  // namespace
