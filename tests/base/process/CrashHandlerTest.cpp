// CrashHandlerTest.cpp: crash reports of child processes that die of a signal or
// of an uncaught exception.
#include "base/process/CrashHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/mman.h>

#include "base/files/RunFiles.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

// The register dump in its order, then the backtrace, which names this test.
const char* const kReport =
    "Registers:\n"
    " rax    [0-9a-f]{16}\n rcx    [0-9a-f]{16}\n rdx    [0-9a-f]{16}\n"
    " rbx    [0-9a-f]{16}\n rsp    [0-9a-f]{16}\n rbp    [0-9a-f]{16}\n"
    " rsi    [0-9a-f]{16}\n rdi    [0-9a-f]{16}\n r8     [0-9a-f]{16}\n"
    " r9     [0-9a-f]{16}\n r10    [0-9a-f]{16}\n r11    [0-9a-f]{16}\n"
    " r12    [0-9a-f]{16}\n r13    [0-9a-f]{16}\n r14    [0-9a-f]{16}\n"
    " r15    [0-9a-f]{16}\n rip    [0-9a-f]{16}\n rflags [0-9a-f]{16}\n"
    "Backtrace:\n.*base_tests.*\n";


}  // namespace

TEST(CrashHandlerDeathTest, RaisedSegvPrintsRegistersAndBacktraceThenDies) {
  EXPECT_EXIT(
      {
        installCrashHandlers();
        std::raise(SIGSEGV);
        std::fprintf(stderr, "survived the signal\n");
        std::exit(0);
      },
      testing::KilledBySignal(SIGSEGV), std::string("^") + kReport);
}

TEST(CrashHandlerDeathTest, RealFaultPrintsTheReport) {
  EXPECT_EXIT(
      {
        installCrashHandlers();
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
      },
      testing::KilledBySignal(SIGSEGV), std::string("^") + kReport);
}

TEST(CrashHandlerDeathTest, UncaughtExceptionPrintsItsLineThenTheReport) {
  struct Case { void (*thrower)(); const char* line; };
  const Case cases[] = {
      {[] { throw std::runtime_error("cannot open x.bam"); },
       "Uncaught exception \"std::runtime_error\": cannot open x.bam\n"},
      {[] { throw 42; }, "Uncaught exception \"int\": \n"},
      {[] { throw std::invalid_argument("Dedup: unknown option"); },
       "Uncaught exception \"std::invalid_argument\": Dedup: unknown option\n"},
      // A remote input's secrets stay hidden in the report too.
      {[] { throw std::runtime_error("Failed to read https://u:pw@h/x.bam?X-Amz-Signature=abc123"); },
       "Uncaught exception \"std::runtime_error\": Failed to read https://u:<hidden>@h/x\\.bam\\?X-Amz-Signature=<hidden>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EXIT(
        {
          installCrashHandlers();
          // Out of reach of the death test's own catch, as at the top of a thread.
          [&]() noexcept { c.thrower(); }();
        },
        testing::KilledBySignal(SIGABRT), std::string("^") + c.line + kReport);
  }
}

// A crash still removes the run's folders with all they hold (a folder made
// in one of them too), leaves a file kept for the user and the old outputs.
TEST(CrashHandlerDeathTest, CrashRemovesTheRunsFolders) {
  namespace fs = std::filesystem;
  TempDir dir;
  dir.write("out.bam", "old");
  EXPECT_EXIT(
      {
        installCrashHandlers();
        RunFiles& files = runFiles();
        files.declareOutput({"Test", "output file", dir.file("out.bam")});
        const std::string part = files.makeFile({}, dir.file("out.bam"), 0);
        fs::create_directory(part + ".d");
        dir.write(part.substr(dir.path().size() + 1) + ".d/inner", "x");
        files.keep(files.makeFile({}, dir.file("kept.txt"), 0), dir.file("kept.txt"));
        std::raise(SIGSEGV);
      },
      testing::KilledBySignal(SIGSEGV), "Backtrace:");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "out.bam"}));
  EXPECT_EQ(readFile(dir.file("out.bam")), "old");
}
