// Logger.cpp: named loggers over the shared log back end.
#include "base/log/Logger.h"

#include <cstdlib>

#include "base/log/LoggerEngine.h"

// Ties a tag to the shared standard-error engine and drops messages above the logger's level
// before they reach it.
Logger::Logger(const char* tagName) : level(kDefaultLogLevel), engine(nullptr), tag(tagName) {
  if (!tag) {
    FileLoggerEngine::standardError().log(kLogError, "Initial logger with NULL tag.", "INIT");
    std::exit(-1);
  }
  engine = &FileLoggerEngine::standardError();
  level = kDefaultLogLevel;
}

void Logger::log(int messageLevel, const char* text) const {
  // At level 2, messages of 0 to 2 pass.
  if (messageLevel <= level) engine->log(messageLevel, text, tag);
}
