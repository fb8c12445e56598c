// TemporaryFilesTest.cpp: the clean-up of a failing run: recorded paths go,
// newest first, dropped ones stay, and nothing recorded later survives it.
#include "base/TemporaryFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

// What a failing run does, in `dir`; true when the clean-up did its part.
bool cleanUpAsAFailingRun(const TempDir& dir) {
  const std::string job = dir.file("job1"), other = dir.file("job2");
  addTemporaryFile(job);  // recorded before it is made, like a part
  fs::create_directory(job);
  fs::create_directory(other);
  for (const char* name : {"a", "b", "kept"}) {
    addTemporaryFile(job + "/" + name);
    dir.write(std::string("job1/") + name, "x");
  }
  dropTemporaryFile(job + "/kept");  // merged and kept elsewhere, say
  addTemporaryFile(other);
  dir.write("job2/unrecorded", "x");
  removeTemporaryFiles();
  // Files before their directory; a directory only when it is empty.
  bool ok = !fs::exists(job + "/a") && !fs::exists(job + "/b") && fs::exists(job + "/kept") &&
            fs::exists(other + "/unrecorded");

  // A file made after the clean-up and recorded late goes at once; its
  // recording thread waits for the end of the process.
  const std::string late = dir.write("late", "x");
  std::thread([late] { addTemporaryFile(late); }).detach();
  for (int i = 0; i < 10000 && fs::exists(late); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ok && !fs::exists(late);
}

}  // namespace

// The clean-up is for a process about to end (later recordings wait for that
// end), so it runs in a child process.
TEST(TemporaryFilesTest, FailingRunRemovesWhatIsStillRecorded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(std::_Exit(cleanUpAsAFailingRun(dir) ? 0 : 1), ::testing::ExitedWithCode(0), "");

  // And a directory whose recorded files are all gone goes too.
  TempDir dir2;
  EXPECT_EXIT(
      {
        addTemporaryFile(dir2.file("job"));
        fs::create_directory(dir2.file("job"));
        addTemporaryFile(dir2.file("job/part_1"));
        dir2.write("job/part_1", "x");
        removeTemporaryFiles();
        std::_Exit(fs::exists(dir2.file("job")) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
