// HTTPFileTest.cpp: remote objects as streams: ranged reads of 1 MiB, seeks
// and clones without requests, sizes and dates from the HEAD, the replies
// that must never become data (a range not exactly the one asked for, a HEAD
// without a size) or that fail the open (404, 403, 500), what the errors say
// of the server's answer, URLs with user information, and servers that go
// silent.
#include "readdata/stream/HTTPFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/http/HTTPOpener.h"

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
  // The failure's words are the cause the caller reports, printed nowhere
  // else; the request and its answer are printed (a 404 needs no dump).
  struct Case {
    const char* path;
    int error;
    const char* cause;
    const char* dump;  // what the printed dump holds, or null: nothing printed
  };
  const Case cases[] = {
      {"/missing", ENOENT, "No such file or directory: the server answered 404 Not Found to HEAD", nullptr},
      {"/denied", EACCES, "Permission denied: the server answered 403 Forbidden to HEAD",
       "Request HEAD\nHOST: 127.0.0.1\nPATH: /denied\n"},
      {"/broken", EIO, "Input/output error: the server answered 500 Internal Server Error to HEAD",
       "Response 500 Internal Server Error\n"},
      {"/nolength", EIO, "Input/output error: the server's reply to HEAD gives no usable size", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    std::string printed;
    EXPECT_EQ(openQuietly(stub->url(c.path), "r", &printed), nullptr);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(openFailureText(stub->url(c.path)), c.cause);
    if (c.dump) {
      EXPECT_NE(printed.find(c.dump), std::string::npos) << printed;
    } else {
      EXPECT_EQ(printed, "");
    }
    EXPECT_EQ(printed.find(c.cause), std::string::npos) << printed;
  }
  std::string printed;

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

// What the server answered to a failed ranged GET is the stream's error
// text: the status and reason, and an object store's error code and message
// on a line of their own; the dump's body ends its line.
TEST_F(HTTPFileTest, FailedReadsSayWhatTheServerAnswered) {
  const std::string xml = R"(<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>)"
                          R"(<Message>Access Denied</Message><RequestId>4442587FB7D0A2F9</RequestId></Error>)";
  auto stub = startStub(dir, R"({
      "/store403": {"file": ")" + dir.file("small") + R"(", "get": [{"status": 403, "reason": "Forbidden",
                    "headers": {"Content-Type": "application/xml"}, "body": ")" + xml + R"("}]},
      "/fail500": {"file": ")" + dir.file("small") + R"(", "get": [{"status": 500, "body": "<html>oops</html>"}]},
      "/range416": {"file": ")" + dir.file("small") + R"(", "get": [{"status": 416,
                    "headers": {"Content-Range": "bytes */5000"}}]}})");
  struct Case {
    const char* path;
    const char* error;  // the stream's error text
  };
  const Case cases[] = {
      {"/store403", "the server answered 403 Forbidden to GET bytes=0-4999\nAccessDenied: Access Denied"},
      {"/fail500", "the server answered 500 Internal Server Error to GET bytes=0-4999"},
      {"/range416", "the server answered 416 Requested Range Not Satisfiable to GET bytes=0-4999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = openIOHandle(stub->url(c.path).c_str(), "r");
    ASSERT_TRUE(f);
    char buf[10];
    testing::internal::CaptureStderr();
    EXPECT_EQ(f->read(buf, 10), -1);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f->error(), EIO);
    EXPECT_EQ(std::string(f->error_text()), c.error);
    // The body printed in the dump ends its line: nothing runs into the next.
    EXPECT_EQ(printed.back(), '\n') << printed;
  }
  // A HEAD that fails says so in the cause of the open's failure.
  std::string printed;
  EXPECT_EQ(openQuietly(stub->url("/absent"), "r", &printed), nullptr);
  EXPECT_EQ(openFailureText(stub->url("/absent")), "No such file or directory: the server answered 404 Not Found to HEAD");
  EXPECT_EQ(printed, "");
}

// Requests to servers carry no credentials of their own: a URL's user name
// and password would never be used, only printed and stored. Such a URL is
// refused before any request, without showing the password.
TEST_F(HTTPFileTest, UserInformationIsRefusedBeforeAnyRequest) {
  auto stub = startStub(dir, R"({"/small": {"file": ")" + dir.file("small") + R"("}})");
  const std::string url = "http://alice:s3cret-pw@127.0.0.1:" + std::to_string(stub->port()) + "/small";
  errno = 0;
  std::string printed;
  EXPECT_EQ(openQuietly(url, "r", &printed), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(openFailureText(url),
            "Invalid argument: a user name or password in the URL is not supported: requests to servers carry no "
            "credentials; give the URL without them (a presigned URL carries its own)");
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(stubRequests(dir).empty());
}

// A proxy's refusal of the tunnel is said to be the proxy's, with its status,
// and without the proxy's password.
TEST_F(HTTPFileTest, ProxyRefusalsAreTheProxys) {
  auto stub = startStub(dir, R"({"/small": {"file": ")" + dir.file("small") + R"("}})");
  auto proxy = startTinyproxy(dir, "alice", "right-pw");
  const std::string route = "http://alice:wrong-pw@127.0.0.1:" + std::to_string(proxy->port());
  ScopedEnv via("http_proxy", route.c_str());
  errno = 0;
  std::string printed;
  EXPECT_EQ(openQuietly(stub->url("/small"), "r", &printed), nullptr);
  EXPECT_EQ(errno, EIO);
  const std::string cause = openFailureText(stub->url("/small"));
  EXPECT_EQ(cause, "Input/output error: the proxy http://alice:<hidden>@127.0.0.1:" + std::to_string(proxy->port()) +
                       " refused the tunnel to 127.0.0.1:" + std::to_string(stub->port()) + " with 401 Unauthorized");
  EXPECT_EQ(printed.find("wrong-pw"), std::string::npos) << printed;
  EXPECT_TRUE(stubRequests(dir).empty());
}

struct Outcome {
  bool done = false;
  double seconds = 0;
};

// Runs `work` (which must hold its data by value) on a thread of its own for
// at most limitSeconds: a client that waits for ever fails the test instead
// of hanging it.
Outcome within(int limitSeconds, std::function<void()> work) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto start = std::chrono::steady_clock::now();
  std::thread([finished, work] {
    work();
    *finished = true;
  }).detach();
  Outcome o;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(limitSeconds) && !*finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  o.done = *finished;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return o;
}

// A test-only stall bound of 1 s (KESTROVA_HTTP_STALL_SECONDS) stands for the
// 60 s of a run.
class SilentServerTest : public HTTPFileTest {
 protected:
  ScopedEnv stall{"KESTROVA_HTTP_STALL_SECONDS", "1"};
};

TEST_F(SilentServerTest, ASilentServerFailsEachAttemptThenIsNotAskedAgain) {
  ASSERT_EQ(httpStallSeconds(), 1) << "the stall bound was read before this test set it";
  auto stub = startStub(dir, R"({"/silent": {"silent": true}, "/other": {"silent": true},
      "/stall": {"file": ")" + dir.file("big") + R"(", "range": "stall"}})");
  auto other = startStub(dir, R"({"/stall": {"file": ")" + dir.file("big") + R"(", "range": "stall"}})", "other");
  auto silentOpen = std::make_shared<int>(0);
  auto cause = std::make_shared<std::string>();
  const std::string silentUrl = stub->url("/silent");
  testing::internal::CaptureStderr();
  Outcome o = within(30, [=] {
    errno = 0;
    std::unique_ptr<IOHandle> f = openIOHandle(silentUrl.c_str(), "r");
    *silentOpen = f ? 0 : errno;
    *cause = openFailureText(silentUrl);  // the thread's own
  });
  std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(o.done) << "the open still waits after " << o.seconds << " s";
  EXPECT_EQ(*silentOpen, ETIMEDOUT);
  EXPECT_LT(o.seconds, 10);
  EXPECT_EQ(stubRequests(dir).size(), 3u);  // three attempts, each ended by the bound
  EXPECT_EQ(*cause, "Connection timed out: No answer from 127.0.0.1 within 1 s");

  // Another object of the same server fails at once, without a request.
  errno = 0;
  EXPECT_EQ(openQuietly(stub->url("/other"), "r", &printed), nullptr);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(stubRequests(dir).size(), 3u);
  EXPECT_NE(openFailureText(stub->url("/other")).find("stayed silent earlier in this run and is not asked again"),
            std::string::npos)
      << openFailureText(stub->url("/other"));

  // One that stops before its headers end: no answer, not a short one.
  TempDir third;
  auto partial = startStub(third, R"({"/x": {"silent": "after headers"}})");
  errno = 0;
  EXPECT_EQ(openQuietly(partial->url("/x"), "r", &printed), nullptr);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(stubRequests(third).size(), 3u);

  // A server that stops in the middle of a body: the read fails.
  std::shared_ptr<IOHandle> f = openIOHandle(other->url("/stall").c_str(), "r");
  ASSERT_TRUE(f);
  auto readResult = std::make_shared<std::pair<ssize_t, int>>(0, 0);
  testing::internal::CaptureStderr();
  o = within(30, [=] {
    char buf[100];
    readResult->first = f->read(buf, sizeof buf);
    readResult->second = f->error();
  });
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(o.done) << "the read still waits after " << o.seconds << " s";
  EXPECT_EQ(readResult->first, -1);
  EXPECT_EQ(readResult->second, ETIMEDOUT);
  EXPECT_EQ(std::string(f->error_text()), "No answer from 127.0.0.1 within 1 s");
}

// A body that stops midway is waited for once per attempt, not once for
// every piece the client asks for: 3 attempts of a 2 s bound end in about
// 6 s, not 12.
class StallTwoSecondsTest : public HTTPFileTest {
 protected:
  ScopedEnv stall{"KESTROVA_HTTP_STALL_SECONDS", "2"};
};

TEST_F(StallTwoSecondsTest, AStalledBodyIsWaitedForOncePerAttempt) {
  ASSERT_EQ(httpStallSeconds(), 2) << "the stall bound was read before this test set it";
  // Half of 5000 bytes comes: a read that gets part of what it asked for and
  // then meets the bound.
  auto stub = startStub(dir, R"({"/stall": {"file": ")" + dir.file("small") + R"(", "range": "stall"}})");
  std::shared_ptr<IOHandle> f = openIOHandle(stub->url("/stall").c_str(), "r");
  ASSERT_TRUE(f);
  auto failed = std::make_shared<bool>(false);
  testing::internal::CaptureStderr();
  Outcome o = within(60, [=] {
    char buf[100];
    *failed = f->read(buf, sizeof buf) == -1;
  });
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(o.done) << "the read still waits after " << o.seconds << " s";
  EXPECT_TRUE(*failed);
  EXPECT_EQ(ranges(dir).size(), 3u);
  EXPECT_GE(o.seconds, 5.9);
  EXPECT_LT(o.seconds, 10.5);
}

// A connect that never completes (the server's queue of connections is full,
// so its kernel drops our handshake) is bounded too.
TEST_F(SilentServerTest, AConnectThatNeverCompletesFails) {
  ASSERT_EQ(httpStallSeconds(), 1) << "the stall bound was read before this test set it";
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // Fill the queue: connections completed by the kernel and never accepted.
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x.bam";
  auto result = std::make_shared<int>(0);
  auto cause = std::make_shared<std::string>();
  testing::internal::CaptureStderr();
  Outcome o = within(30, [=] {
    errno = 0;
    *result = openIOHandle(url.c_str(), "r") ? 0 : errno;
    *cause = openFailureText(url);  // the thread's own
  });
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(o.done) << "the open still waits after " << o.seconds << " s";
  EXPECT_EQ(*result, ETIMEDOUT);
  EXPECT_EQ(*cause, "Connection timed out: Failed to connect: Connection timed out");
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

}  // namespace
