// TemporaryFiles.h: the files and directories a run makes for its own use
// (shard parts, the job directory) and the outputs it has not yet closed
// whole, recorded so that a run ending at once on a failure or a signal, when
// no destructor runs, can still remove them.
#pragma once
#include <string>
#include <type_traits>

// Held while temporary files are made and recorded. The clean-up of a failing
// run waits for every such scope to end, so a file is either made and recorded
// before it or never made: once the clean-up has run, making a scope waits for
// the end of the process. Scopes nest within a thread; never end the run from
// inside one. Thread-safe.
class TemporaryFileScope {
 public:
  TemporaryFileScope();
  ~TemporaryFileScope();
  TemporaryFileScope(const TemporaryFileScope&) = delete;
  TemporaryFileScope& operator=(const TemporaryFileScope&) = delete;

  // Records `path` for removal by removeTemporaryFiles; recording a path twice
  // records it once. Record it right before or right after making it.
  void add(const std::string& path);
};

// With an empty `dir`, `file` itself (nothing is created). Otherwise a new
// empty file in `dir` named after the last component of `file`, with "_" and
// six random characters before its last `suffixLength` characters; an empty
// string (errno set) when it cannot be created, never the name of the file
// it is named after. Not recorded: see TemporaryFileScope.
std::string makeTemporaryFile(const std::string& dir, const std::string& file, int suffixLength);

// Forgets `path` (it was removed, or it is to stay). Unknown paths are ignored.
void dropTemporaryFile(const std::string& path);

// Makes `index` go with `path`: whenever a failing run removes `path` because
// it is recorded (before or after this call), it removes `index` too, since
// an index left beside a rewritten or removed file describes another file.
// While `path` is not recorded, neither goes. Thread-safe.
void removeIndexWithFile(const std::string& path, const std::string& index);

// Removes every recorded path with the indexes that go with it, files before
// the directories holding them (a directory only when it is empty), ignoring
// failures. For the failure and
// interruption paths that end the process.
void removeTemporaryFiles();

// The same removal without waiting for the scopes and without locks or
// allocation, for a crash signal's handler: async-signal-safe. A file being
// made at that moment may be left.
void removeTemporaryFilesFromSignal() noexcept;

// Whether `path` is a regular file or names nothing yet: only such an output
// may be removed on failure and get an index written beside it. A device, a
// pipe, a directory, a symbolic link (/dev/stdout is one, and its target may
// be any file the shell opened) and "-" (standard output) are not.
bool isRegularFileOrAbsent(const std::string& path);

// Removes what a writer made of output `path` when it cannot finish it: its
// temporary file when it was staged (base/StagedOutputs.h), so that the file
// it would have replaced stays; otherwise `path` when it is a regular file.
void removeOutputFile(const std::string& path);

// Opens an output through `open` (which throws when it cannot) and records
// `path` for a failing run's clean-up, in one scope so that an interrupted run
// cannot slip between the two: until the output is closed whole it is no
// result. A device or a pipe is never recorded. Returns what `open` returns.
template <class Open>
auto openRecordedOutput(const std::string& path, Open&& open) {
  if (!isRegularFileOrAbsent(path)) return open();
  TemporaryFileScope making;
  if constexpr (std::is_void_v<decltype(open())>) {
    open();
    making.add(path);
  } else {
    auto opened = open();
    making.add(path);
    return opened;
  }
}
