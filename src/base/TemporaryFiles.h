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
  // Records `path`, just made exclusively by this run (mkstemp and the like):
  // the run may write and remove it (isTemporaryFile).
  void addMade(const std::string& path);
};

// A new empty file the run makes for itself (a shard part, an intermediate),
// created exclusively so that it is never a file that existed: in `dir`, or
// with an empty `dir` beside the file `file` names (its links followed),
// hidden by a leading "."; named after the last component of `file` with "_"
// and six random characters before its last `suffixLength` characters.
// Recorded, so that a failing run removes it. An empty string with errno set
// when it cannot be made.
std::string makeTemporaryFile(const std::string& dir, const std::string& file, int suffixLength);

// A file named `made` followed by `suffix`, beside `made`, a file the run
// made (makeTemporaryFile): for a companion that must be found by name (a
// weight file beside its data, an aligner's output beside its input). Made
// exclusively and recorded the same way; an empty string with errno set when
// it cannot be.
std::string makeCompanionFile(const std::string& made, const std::string& suffix);

// Keeps `made`, a file the run made, for the user (an intermediate asked to be
// kept, data left for inspection by a failed step): under `name` when no file
// has that name (a link made there, never over anything, not even a link to
// nothing), otherwise under its own; the record forgets it either way. Returns
// the name it is kept under.
std::string keepTemporaryFile(const std::string& made, const std::string& name);

// Whether `path` is a file this run made exclusively (makeTemporaryFile, a
// staged output's temporary file, TemporaryFileScope::addMade) and has not
// dropped since. Thread-safe.
bool isTemporaryFile(const std::string& path);

// Removes `path` and forgets it when the run made it; a file the run did not
// make stays (outside a guarded run, see guardRunFiles, it is removed when it
// is a regular file, as a writer used on its own removes what it wrote).
void removeTemporaryFile(const std::string& path);

// Forgets `path` (it was removed, or it is to stay). Unknown paths are ignored.
void dropTemporaryFile(const std::string& path);

// Makes `index` go with `path`: whenever a failing run removes `path` because
// it is recorded (before or after this call), it removes `index` too, since
// an index left beside a rewritten or removed file describes another file.
// While `path` is not recorded, neither goes. Thread-safe.
void removeIndexWithFile(const std::string& path, const std::string& index);

// Removes every recorded path with the indexes that go with it, files before
// the directories holding them (a directory only when it is empty), ignoring
// failures. For a run failing at start-up, before its threads work; nothing
// more is made after it.
void removeTemporaryFiles();

// The same removal for a path that ends the process right after it
// (quick_exit, _exit): every other thread of the process is first held for
// good, so that none writes a removed file again by its name (a script's own
// open(), a writer opening its output late) before the end. Nothing but
// async-signal-safe calls may follow it.
void removeTemporaryFilesBeforeExit();

// The same removal without waiting for the scopes and without locks or
// allocation, for a crash signal's handler: async-signal-safe. A file being
// made at that moment may be left.
void removeTemporaryFilesFromSignal() noexcept;

// Whether `path` is staged, or a regular file, a link to one or a name that is
// still free (base/StagedOutputs.h, placeOfOutput): only such an output may be
// removed on failure and get an index written beside it. A device, a pipe, a
// directory, a descriptor the shell passed (/dev/stdout, /dev/fd/N) and "-"
// (standard output) are not.
bool isRegularFileOrAbsent(const std::string& path);

// Removes what a writer made of output `path` when it cannot finish it, or
// has nothing to keep: its temporary file when it was staged
// (base/StagedOutputs.h), so that the file it would have replaced stays;
// otherwise `path` as removeTemporaryFile does.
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
