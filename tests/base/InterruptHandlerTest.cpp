// InterruptHandlerTest.cpp: a process asked to stop removes what it recorded
// as temporary and ends with one line and status 128 + N.
#include "base/InterruptHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/TemporaryFiles.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

TEST(InterruptHandlerDeathTest, StopSignalsRemoveRecordedFilesAndExitWith128PlusN) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int signal;
    const char* line;
  };
  const Case cases[] = {
      {SIGINT, "^prog: interrupted by signal 2 \\(Interrupt\\)\n$"},
      {SIGTERM, "^prog: interrupted by signal 15 \\(Terminated\\)\n$"},
      {SIGHUP, "^prog: interrupted by signal 1 \\(Hangup\\)\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    EXPECT_EXIT(
        {
          installInterruptHandler("/some/where/prog");
          {
            TemporaryFileScope making;
            making.add(dir.file("out.vcf"));
            dir.write("out.vcf", "##fileformat=VCFv4.2\n");
          }
          // From another thread, as when a run's workers are busy.
          std::thread([&] { ::kill(::getpid(), c.signal); }).join();
          std::this_thread::sleep_for(std::chrono::seconds(10));
          std::_Exit(0);
        },
        testing::ExitedWithCode(128 + c.signal), c.line);
    EXPECT_FALSE(fs::exists(dir.file("out.vcf")));
  }
}

// A signal ignored at start-up (as under nohup) stays ignored.
TEST(InterruptHandlerDeathTest, IgnoredSignalStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        installInterruptHandler("prog");
        ::kill(::getpid(), SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(0);
      },
      testing::ExitedWithCode(143), "^prog: interrupted by signal 15 \\(Terminated\\)\n$");
}
