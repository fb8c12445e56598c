// LoggerEngine.cpp: the stream log back end and the process's engine on stderr.
#include "base/log/LoggerEngine.h"

#include <ctime>
#include <sys/time.h>

namespace {

const char* levelName(int level) {
  static const char* const kNames[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
  return level >= 0 && level <= kLogTrace ? kNames[level] : "?????";
}

// Line-buffers stderr before main, ahead of any output.
[[maybe_unused]] FileLoggerEngine& kStandardErrorAtStartUp = FileLoggerEngine::standardError();

}  // namespace

LoggerEngine::~LoggerEngine() = default;

FileLoggerEngine::FileLoggerEngine(FILE* stream) : stream_(stream) {}

FileLoggerEngine::~FileLoggerEngine() {
  if (stream_) std::fclose(stream_);
}

FileLoggerEngine& FileLoggerEngine::standardError() {
  static FileLoggerEngine* const engine = [] {
    std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
    // Deliberately never destroyed: its destructor would close standard error
    // while other objects' destructors may still write to it.
    return new FileLoggerEngine(stderr);
  }();
  return *engine;
}

void FileLoggerEngine::log(int level, const char* text, const char* tag) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  logAt(now.tv_sec, static_cast<int>(now.tv_usec), level, text, tag);
}

void FileLoggerEngine::logAt(std::int64_t seconds, int micros, int level, const char* text,
                             const char* tag) {
  std::time_t t = static_cast<std::time_t>(seconds);
  struct tm local;
  char stamp[80] = "";
  if (localtime_r(&t, &local)) std::strftime(stamp, sizeof stamp, "%F/%T", &local);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(stream_, "%s.%06d %s %s:%s\n", stamp, micros, tag, levelName(level), text);
}
