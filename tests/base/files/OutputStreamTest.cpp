// OutputStreamTest.cpp: an output opened for writing starts empty, and an
// already empty file is left untruncated; a stream keeps the cause of its
// first failed write, and a write a signal interrupts is made again.
#include "base/files/OutputStream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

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

// A write that failed (here past the file size limit, EFBIG) fails the
// flush and the close with its own cause, even when the file could take the
// bytes again by then (the limit raised, as space freed on a full disk).
// Before, the close succeeded and the lost bytes went unreported, and
// callers that saw the stream's error flag named "Input/output error".
TEST(OutputStreamTest, TheFirstFailedWriteFailsTheCloseWithItsCause) {
  TempDir dir("output_stream");
  const std::string path = dir.file("limited");
  // In a process of its own: the limit is the process's.
  auto writeOverTheLimit = [&path] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(10);
    struct rlimit small = limit;
    small.rlim_cur = 4096;
    std::FILE* f = openOutputStream(path);
    if (f == nullptr || ::setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(11);
    const std::string text(100000, 'x');
    if (std::fwrite(text.data(), 1, text.size(), f) == text.size() || errno != EFBIG) std::_Exit(12);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(13);
    std::fputs("more\n", f);
    if (std::fflush(f) == 0 || errno != EFBIG) std::_Exit(14);
    std::_Exit(closeOutputStream(f) == EFBIG && errno == EFBIG ? 0 : 15);
  };
  EXPECT_EXIT(writeOverTheLimit(), ::testing::ExitedWithCode(0), "");
  // /dev/full: every write fails with ENOSPC, at the close when buffered.
  std::FILE* f = openOutputStream("/dev/full");
  ASSERT_NE(f, nullptr);
  std::fputs("a line\n", f);
  EXPECT_EQ(std::fclose(f), EOF);
  EXPECT_EQ(errno, ENOSPC);
}

// A signal that interrupts a write (to a pipe the reader has not emptied)
// is no failure: the write is made again and every byte arrives. Before,
// stdio gave up on EINTR and the stream failed.
TEST(OutputStreamTest, AWriteASignalInterruptsIsMadeAgain) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::size_t size = 1 << 20;  // many times what the pipe holds
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(fds[0]);
    struct sigaction action = {};
    action.sa_handler = [](int) {};  // no SA_RESTART: a blocked write ends in EINTR
    ::sigaction(SIGUSR1, &action, nullptr);
    std::FILE* f = openOutputStream("/dev/fd/" + std::to_string(fds[1]));
    if (f == nullptr) std::_Exit(10);
    const std::string text(size, 'x');
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    std::_Exit(closeOutputStream(f) == 0 && wrote ? 0 : 11);
  }
  ::close(fds[1]);
  // Signals while the writer waits on the full pipe (its state 'S'), then
  // everything read; a writer that gave up is a zombie ('Z').
  auto state = [&] {
    const std::string stat = readFile("/proc/" + std::to_string(writer) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 'Z';
  };
  for (int i = 0; i < 20; ++i) {
    char now;
    while ((now = state()) != 'S' && now != 'Z') ::sched_yield();
    if (now == 'Z') break;
    ::kill(writer, SIGUSR1);
  }
  std::size_t got = 0;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got += static_cast<std::size_t>(n);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, size);
}

TEST(OutputStreamTest, MissingFolderFailsWithErrno) {
  TempDir dir("output_stream");
  errno = 0;
  EXPECT_EQ(openOutputStream(dir.file("no/such/file")), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
