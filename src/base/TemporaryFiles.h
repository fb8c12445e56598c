// TemporaryFiles.h: the files and directories a run makes for its own use
// (shard parts, the job directory), recorded so that a run ending at once on a
// failure, when no destructor runs, can still remove them.
#pragma once
#include <string>

// Records `path` for removal by removeTemporaryFiles. Record a file before
// creating it where that can be done, so that none is made after the clean-up
// unseen: once removeTemporaryFiles has run, a caller here removes `path` and
// waits for the process to end. Recording a path twice records it once.
// Thread-safe.
void addTemporaryFile(const std::string& path);

// Forgets `path` (it was removed, or it is to stay). Unknown paths are ignored.
void dropTemporaryFile(const std::string& path);

// Removes every recorded path, newest first, so files go before the directory
// holding them (a directory only when it is empty), ignoring failures. For the
// one failure path that ends the process; later additions wait for its end.
void removeTemporaryFiles();
