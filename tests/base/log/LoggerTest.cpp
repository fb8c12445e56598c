// LoggerTest.cpp: the log line format, level filtering and the null-tag exit.
#include "base/log/Logger.h"
#include "base/log/LoggerEngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Collects what a FileLoggerEngine writes, through an in-memory stream it owns.
struct Captured {
  // open_memstream brings data and size up to date only on a flush or close, so text() is read
  // after the engine's scope has ended.
  char* data = nullptr;
  std::size_t size = 0;
  std::string text() const { return std::string(data, size); }
  // The stream's buffer comes from malloc and stays the caller's to free after the stream is
  // closed.
  ~Captured() { std::free(data); }
};

struct RecordingEngine : LoggerEngine {
  std::vector<std::string> lines;
  void log(int level, const char* text, const char* tag) override {
    lines.push_back(std::to_string(level) + " " + tag + " " + text);
  }
};

}  // namespace

TEST(LoggerTest, LineCarriesLocalTimeMicrosecondsTagAndLevel) {
  // The expected text is in UTC, where 1700000000 is 2023-11-14 22:13:20; without this the result
  // would depend on the machine's zone.
  setenv("TZ", "UTC", 1);
  tzset();
  Captured out;
  {
    FileLoggerEngine engine(open_memstream(&out.data, &out.size));
    // Small values show the padding: 5 microseconds become 000005, and WARN gets a space to match
    // the width of ERROR.
    engine.logAt(1700000000, 5, kLogWarn, "graph has 3 cycles", "HCAssembler");
    engine.logAt(1700000001, 999999, kLogError, "", "Trimmer");
    // The percent sign must come out unchanged, which fails if the text is ever used as a printf
    // format.
    engine.logAt(1700000002, 0, kLogTrace, "100% done", "Dummy");
  }
  EXPECT_EQ(out.text(),
            "2023-11-14/22:13:20.000005 HCAssembler WARN :graph has 3 cycles\n"
            "2023-11-14/22:13:21.999999 Trimmer ERROR:\n"
            "2023-11-14/22:13:22.000000 Dummy TRACE:100% done\n");
}

TEST(LoggerTest, WritesErrorWarnInfoButNotDebugOrTrace) {
  Logger logger("Haplotyper");
  EXPECT_EQ(logger.level, kLogInfo);
  EXPECT_EQ(logger.engine, &FileLoggerEngine::standardError());
  RecordingEngine recorder;
  logger.engine = &recorder;
  // Passes every level from error to trace; with the default level kLogInfo only 0, 1 and 2 reach
  // the recorder.
  for (int level = kLogError; level <= kLogTrace; ++level) logger.log(level, "m");
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"0 Haplotyper m", "1 Haplotyper m",
                                                      "2 Haplotyper m"}));
}

TEST(LoggerTest, ConcurrentLinesDoNotInterleave) {
  Captured out;
  {
    FileLoggerEngine engine(open_memstream(&out.data, &out.size));
    std::string text(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) engine.log(kLogInfo, text.c_str(), "T");
      });
    for (auto& t : threads) t.join();
  }
  std::string all = out.text();
  std::size_t lines = 0;
  for (std::size_t pos = 0, nl; (nl = all.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string line = all.substr(pos, nl - pos);
    // The time stamp takes 26 characters: 10 for the date, a slash, 8 for the time, a dot and 6
    // digits. A space, the tag T, a space, "INFO :" and the 300 x's follow.
    ASSERT_EQ(line.size(), 26 + 1 + 1 + 1 + 6 + 300) << line;
    ASSERT_EQ(line.substr(26), " T INFO :" + std::string(300, 'x'));
    ++lines;
  }
  EXPECT_EQ(lines, 800u);
}

TEST(LoggerDeathTest, NullTagEndsTheProcess) {
  // The constructor runs in a child process, and the anchored pattern allows nothing else on its
  // stderr.
  EXPECT_EXIT(Logger logger(nullptr), testing::ExitedWithCode(255),
              "^[0-9]{4}-[0-9]{2}-[0-9]{2}/[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} "
              "INIT ERROR:Initial logger with NULL tag\\.\n$");
}
