// Logger.h: a named logger, made as a global object by each component that logs.
#pragma once

class LoggerEngine;

// A plain record, set up before main and only read afterwards, so any thread
// may log through it without a lock.
struct Logger {
  // Writes through the process's standard-error engine at the default level.
  // `tag` must outlive the logger; a null tag is a programming error that ends
  // the process with status -1 after saying so.
  explicit Logger(const char* tag);

  // Writes `text` (formatted by the caller, written unchanged) when `level` is
  // at most the logger's level.
  void log(int level, const char* text) const;

  int level;
  LoggerEngine* engine;  // not owned
  const char* tag;
};
