// TemporaryFilesTest.cpp: the clean-up of a failing run: recorded paths go,
// with the indexes named to go with them, files before their directories,
// dropped ones stay, and nothing is made after it; which outputs count as
// regular files.
#include "base/TemporaryFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

// What a failing run does, in `dir`; true when the clean-up did its part.
bool cleanUpAsAFailingRun(const TempDir& dir) {
  const std::string job = dir.file("job1"), other = dir.file("job2");
  {
    TemporaryFileScope making;
    making.add(job);
    fs::create_directory(job);
    for (const char* name : {"a", "b", "kept"}) {
      TemporaryFileScope nested;  // as a part named and made inside a wider scope
      nested.add(job + "/" + name);
      dir.write(std::string("job1/") + name, "x");
    }
    making.add(other);
    fs::create_directory(other);
  }
  dropTemporaryFile(job + "/kept");  // merged and kept elsewhere, say
  dir.write("job2/unrecorded", "x");

  // A thread in the middle of making a file holds the clean-up off until it
  // has recorded it.
  std::atomic<bool> inScope{false}, release{false};
  std::thread maker([&] {
    TemporaryFileScope making;
    inScope = true;
    while (!release) std::this_thread::yield();
    making.add(dir.file("late"));
    dir.write("late", "x");
  });
  while (!inScope) std::this_thread::yield();
  std::thread cleaner([] { removeTemporaryFiles(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  maker.join();
  cleaner.join();

  // Files before their directory; a directory only when it is empty.
  bool ok = !fs::exists(job + "/a") && !fs::exists(job + "/b") && fs::exists(job + "/kept") &&
            fs::exists(other + "/unrecorded") && !fs::exists(dir.file("late"));

  // After the clean-up nothing more is made: a new scope waits for the end.
  std::atomic<bool> made{false};
  std::thread([&] {
    TemporaryFileScope making;
    made = true;
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ok && !made;
}

// A failing run's end with threads still writing a part by the name they were
// given (a script's own open()), reached late as on a loaded machine; true when
// the part stayed removed.
bool removedPartStaysRemoved(const TempDir& dir) {
  const std::string part = makeTemporaryFile(dir.path(), "part.txt", 4);
  std::atomic<int> writes{0};
  for (int i = 0; i < 2; ++i)
    std::thread([&] {
      for (;;) {
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        writes.fetch_add(1);
      }
    }).detach();
  while (writes.load() < 100) std::this_thread::yield();
  removeTemporaryFilesBeforeExit();
  const timespec lateEnd = {0, 100000000};
  ::nanosleep(&lateEnd, nullptr);
  return ::access(part.c_str(), F_OK) != 0;
}

}  // namespace

// The clean-up is for a process about to end (later scopes wait for that
// end), so it runs in a child process.
TEST(TemporaryFilesTest, FailingRunRemovesWhatIsStillRecorded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(std::_Exit(cleanUpAsAFailingRun(dir) ? 0 : 1), ::testing::ExitedWithCode(0), "");

  // And a directory whose recorded files are all gone goes too.
  TempDir dir2;
  EXPECT_EXIT(
      {
        {
          TemporaryFileScope making;
          making.add(dir2.file("job"));
          fs::create_directory(dir2.file("job"));
          making.add(dir2.file("job/part_1"));
          dir2.write("job/part_1", "x");
        }
        removeTemporaryFiles();
        std::_Exit(fs::exists(dir2.file("job")) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Before a failing run's end every other thread is held, so none makes a
// removed file again.
TEST(TemporaryFilesTest, NoThreadWritesARemovedFileAgainBeforeTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(std::_Exit(removedPartStaysRemoved(dir) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// An index goes with its file only when the file goes: recorded before or
// after the index is named, never while the file is unrecorded or dropped.
TEST(TemporaryFilesTest, IndexGoesWithItsFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(
      {
        for (const char* name : {"before", "after", "unrecorded", "dropped"}) {
          dir.write(name, "x");
          dir.write(std::string(name) + ".tbi", "x");
        }
        removeIndexWithFile(dir.file("before"), dir.file("before.tbi"));
        removeIndexWithFile(dir.file("unrecorded"), dir.file("unrecorded.tbi"));
        removeIndexWithFile(dir.file("dropped"), dir.file("dropped.tbi"));
        {
          TemporaryFileScope making;
          for (const char* name : {"before", "after", "dropped"}) making.add(dir.file(name));
        }
        removeIndexWithFile(dir.file("after"), dir.file("after.tbi"));
        dropTemporaryFile(dir.file("dropped"));
        removeTemporaryFiles();
        bool ok = true;
        for (const char* name : {"before", "after"})
          ok = ok && !fs::exists(dir.file(name)) && !fs::exists(dir.file(std::string(name) + ".tbi"));
        for (const char* name : {"unrecorded", "dropped"})
          ok = ok && fs::exists(dir.file(name)) && fs::exists(dir.file(std::string(name) + ".tbi"));
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A unique empty file named after the output, its suffix kept last, made
// exclusively and recorded as the run's own; without a directory beside the
// output, hidden; never the output's own name, nor a name that exists.
TEST(TemporaryFilesTest, MakeTemporaryFileNamesAfterTheOutput) {
  TempDir dir;
  const std::string a = makeTemporaryFile(dir.path(), "out/x.vcf.gz", 3);
  ASSERT_EQ(a.size(), dir.file("x.vcf_XXXXXX.gz").size());
  EXPECT_EQ(a.substr(0, dir.file("x.vcf_").size()), dir.file("x.vcf_"));
  EXPECT_EQ(a.substr(a.size() - 3), ".gz");
  EXPECT_TRUE(fs::is_regular_file(a));
  EXPECT_TRUE(isTemporaryFile(a));
  EXPECT_NE(makeTemporaryFile(dir.path(), "out/x.vcf.gz", 3), a);
  EXPECT_EQ(makeTemporaryFile(dir.file("missing"), "x.vcf", 0), "");

  // Beside the output, where a user's files named like the old parts stay.
  const std::string taken = dir.write("sample_1.bam", "input");
  const std::string beside = makeTemporaryFile("", dir.file("sample_1.bam"), 4);
  ASSERT_EQ(beside.size(), dir.file(".sample_1_XXXXXX.bam").size());
  EXPECT_EQ(beside.substr(0, dir.file(".sample_1_").size()), dir.file(".sample_1_"));
  EXPECT_EQ(readFile(taken), "input");
  EXPECT_EQ(makeTemporaryFile("", dir.file("missing/x.vcf"), 0), "");
  EXPECT_EQ(errno, ENOENT);

  // A companion of a made file is made the same way, and only once.
  const std::string weight = makeCompanionFile(a, ".weight");
  EXPECT_EQ(weight, a + ".weight");
  EXPECT_TRUE(isTemporaryFile(weight));
  EXPECT_EQ(makeCompanionFile(a, ".weight"), "");
  EXPECT_EQ(errno, EEXIST);
  for (const std::string& made : {a, beside, weight}) removeTemporaryFile(made);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(isTemporaryFile(a));
}

// Only a regular file, or a name that is still free, may be removed on
// failure or get an index beside it.
TEST(TemporaryFilesTest, RegularFileOrAbsent) {
  TempDir dir;
  const std::string file = dir.write("out.bam", "x");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(file.c_str(), dir.file("link").c_str()), 0);
  struct Case {
    std::string path;
    bool expected;
  };
  const Case cases[] = {
      {file, true},
      {dir.file("absent.bam"), true},
      {"/dev/null", false},
      {"/dev/stdout", false},     // a link to whatever the shell opened
      {dir.file("link"), true},  // written through: the file it names is replaced
      {dir.file("fifo"), false},
      {dir.path(), false},
      {"-", false},  // standard output
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isRegularFileOrAbsent(c.path), c.expected);
  }
}

// An output opened through openRecordedOutput goes with a failing run until
// it is dropped; one whose opening threw, or a pipe, is never recorded.
TEST(TemporaryFilesTest, OpenRecordedOutputRecordsOnlyOpenedRegularFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string opened = dir.file("opened.txt"), refused = dir.file("refused.txt"), kept = dir.file("kept.txt");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        const int value = openRecordedOutput(opened, [&] {
          dir.write("opened.txt", "x");
          return 7;
        });
        openRecordedOutput(kept, [&] { dir.write("kept.txt", "x"); });
        dropTemporaryFile(kept);
        try {
          openRecordedOutput(refused, [&]() -> int {
            dir.write("refused.txt", "x");  // made by someone else, say: not ours to remove
            throw std::runtime_error("cannot open");
          });
        } catch (const std::runtime_error&) {
        }
        openRecordedOutput(fifo, [] {});
        removeTemporaryFiles();
        std::_Exit(value == 7 && !fs::exists(opened) && fs::exists(kept) && fs::exists(refused) &&
                           fs::exists(fifo)
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
