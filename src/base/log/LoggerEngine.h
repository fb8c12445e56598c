// LoggerEngine.h: the back end that named loggers write through, and its one
// implementation, which writes time-stamped lines to a stdio stream.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>

// Log levels; a logger writes the levels up to and including its own.
enum LogLevel : int { kLogError = 0, kLogWarn = 1, kLogInfo = 2, kLogDebug = 3, kLogTrace = 4 };

// The level every logger starts with; nothing changes it, so ERROR, WARN and
// INFO are written and DEBUG and TRACE are not.
constexpr int kDefaultLogLevel = kLogInfo;

class LoggerEngine {
 public:
  virtual ~LoggerEngine();
  // `text` is written unchanged; `tag` names the logger. Safe from any thread.
  virtual void log(int level, const char* text, const char* tag) = 0;
};

// Writes "YYYY-MM-DD/HH:MM:SS.uuuuuu <tag> <LEVEL>:<text>\n" in local time, each
// line with one formatted write so lines of concurrent threads never mix.
class FileLoggerEngine : public LoggerEngine {
 public:
  // Takes ownership of `stream`: the destructor flushes and closes it.
  explicit FileLoggerEngine(FILE* stream);
  ~FileLoggerEngine() override;
  FileLoggerEngine(const FileLoggerEngine&) = delete;
  FileLoggerEngine& operator=(const FileLoggerEngine&) = delete;

  // The process's engine on standard error, which it sets to line buffering.
  // Made on first use (before main) and never destroyed, so that loggers stay
  // usable from other objects' destructors at exit.
  static FileLoggerEngine& standardError();

  void log(int level, const char* text, const char* tag) override;
  // As log, stamped with the given clock reading (seconds since the epoch and
  // microseconds).
  void logAt(std::int64_t seconds, int micros, int level, const char* text, const char* tag);

 private:
  // Each line is one formatted write; the lock makes its atomicity explicit
  // rather than resting on stdio's internal stream lock.
  std::mutex mutex_;
  FILE* stream_;
};
