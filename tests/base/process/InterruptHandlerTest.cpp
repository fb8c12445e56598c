// InterruptHandlerTest.cpp: a process asked to stop removes the run's own
// files and ends with one line and status 128 + N.
#include "base/process/InterruptHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "base/files/RunFiles.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

// Every signal whose default would end the process ends the run as a stop
// does: its folders go, what it replaces stays, one line, 128 + N.
TEST(InterruptHandlerDeathTest, SignalsThatEndAProcessEndTheRunAsAStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int signals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                         SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR, SIGRTMIN + 3};
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const std::string out = dir.write("out.vcf", "old");
    EXPECT_EXIT(
        {
          // As a shell leaves it (the death test's parent ignores SIGPROF).
          ::signal(signal, SIG_DFL);
          installInterruptHandler("/some/where/prog");
          runFiles().declareOutput({"Test", "output file", out});
          writeFile(runFiles().nameToWrite(out), "new");
          writeFile(runFiles().makeFile({}, out, 0), "part");
          // From another thread, as when a run's workers are busy.
          std::thread([&] { ::kill(::getpid(), signal); }).join();
          std::this_thread::sleep_for(std::chrono::seconds(10));
          std::_Exit(0);
        },
        testing::ExitedWithCode(128 + signal),
        "^prog: interrupted by signal " + std::to_string(signal) + " \\(" + strsignal(signal) + "\\)\n$");
    // The child ran this test again, up to its own death test: its folder is
    // the one inside ours. (In a child these checks have nothing to check.)
    if (testing::internal::InDeathTestChild()) continue;
    std::string child;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.is_directory()) child = e.path().string();
    ASSERT_NE(child, "");
    EXPECT_EQ(readFile(child + "/out.vcf"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(child), fs::directory_iterator()), 1);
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
