// RunFilesImpl.h: what RunFiles records of each output, shared by its
// declaration and its commit. Private to base/files.
#pragma once
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/files/PathPlace.h"
#include "base/files/RunFiles.h"

namespace runfiles {

// What a file was when it was looked at, to tell whether it changed since.
struct FileState {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};

  static FileState of(const std::string& path);
  bool operator==(const FileState& o) const;
};

// A declared output, or an index beside one.
struct Entry {
  RunFiles::Output output;  // as declared; an index's is its output's, path aside
  std::string label;        // "<what> <path>", or "index <path> of <what> <output>"
  std::string indexOf;      // an index: the path of its output
  std::string suffix;       // an index: ".bai", ".crai", ".tbi" or ".idx"
  bool again = false;       // the path declared before: checked, not staged
  bool confirmed = false;   // early, and declared again alike (see RunFiles::declareOutput)
  PathPlace place;          // where it leads; an index's, beside its output's file
  std::string staging;      // the file it is written under; empty when not staged
  int error = 0;            // why it could not be staged (errno)
  FileState targetBefore;   // place.file when it was staged
  FileState stagingBefore;  // `staging` as made, empty
  bool written = false;     // its name was handed out for writing
  bool discarded = false;   // its writer had no result for it
};

// Async-signal-safe; set by abandon() and by the commit of a run.
extern std::atomic<bool> gEnded;

// A file the run reads, or a name beside one that a reader may take for its
// index.
struct Input {
  std::string path;
  std::string of;  // for an index: the input it is beside; empty for the input
};

// What a reader makes of a result, for the indexes it looks for beside it.
enum class Format { kBam, kCram, kTabix, kLinearIndex };
const char* indexSuffixOf(Format format);
// The indexes a reader of `name` looks for, in the order it looks.
std::vector<std::string> readerIndexes(const std::string& name, Format format);

// `base` with `suffix` after it, the base cut so that the name fits in a
// file name's length.
std::string fittingName(const std::string& base, const std::string& suffix = {});

// Whether the run may remove the old index `path` (its lstat `st`) from its
// folder: empty when it may, else why not ("Permission denied", another
// user's file in a sticky folder, a mount point). `writableInPlace`, when
// given, is set where only its name is held fast (sticky folder, mount
// point) and the file itself is a regular file the run may write.
std::string whyNotRemovable(const std::string& path, const struct stat& st, bool* writableInPlace = nullptr);

// `path` (absolute, its folder resolved) as a link in `folder` (absolute,
// resolved) would name it.
std::string relativePath(const std::string& folder, const std::string& path);

// Where an index stood beside a link's own name before the run, a link to
// the new file's index stands after it.
struct LinkIndex {
  std::string path;  // beside the link's name, its folder resolved
  std::string text;  // what it says: the new index, relative to its folder
};

// Ends of the commit: called by RunFiles::abandon before the run's folders
// go, so that an end during the commit (a crash signal) leaves each output
// its old or its new file with its index. Async-signal-safe.
void settleCommit() noexcept;
// For a process that is no run (a test), after settleCommit: commits may
// run again.
void reopenCommit();

}  // namespace runfiles

struct RunFiles::Impl {
  mutable std::mutex mutex;
  std::vector<runfiles::Input> inputs;   // with the indexes beside each
  std::vector<runfiles::Entry> entries;  // in declaration order: an output before its indexes
  std::unordered_map<std::string, std::size_t> byPath;
  // Each own file made for a declared output: that output's path. Kept
  // after the file goes, as a failure's message may still name it.
  std::unordered_map<std::string, std::string> madeFor;
  std::string temporaryStem;    // as set; the folder's name without its random part
  std::string temporaryFolder;  // made by prepare()
  std::atomic<bool> guarded{false};

  // The entries of the indexes of output `i`.
  std::vector<std::size_t> indexesOf(std::size_t i) const;
  // The old indexes, present now, where a reader of output `i`'s new file
  // of `format` may look for its index (`ours`: the indexes written for it):
  // through the file's own name every one, but a link a new index is
  // written through; through each name of a link leading to it every one
  // but those leading to ours. Each once, its folder resolved.
  std::vector<std::string> staleIndexes(std::size_t i, runfiles::Format format,
                                        const std::vector<const runfiles::Entry*>& ours) const;
  // The links to the new index of `format` (one of `ours`) that go beside
  // the names of a link leading to output `i`: one beside each name where
  // an index stood and none leads to ours.
  std::vector<runfiles::LinkIndex> linkIndexes(std::size_t i, runfiles::Format format,
                                               const std::vector<const runfiles::Entry*>& ours) const;
  // Why old index `path` of output `i` must stay: an input, an index beside
  // one, another output or its index, or no file the run may remove (a
  // folder); empty when it may go. Where a new index takes its name
  // (`receivesNew`), one that cannot be removed but can be written may stay
  // to be written over: then empty, with `inPlace` set.
  std::string whyKept(std::size_t i, const std::string& path, bool receivesNew = false,
                      bool* inPlace = nullptr) const;
  // The start-up check of where readers of the new files will look for
  // their indexes: no other output there (std::invalid_argument), and what
  // is there now a file the run may take away (std::runtime_error naming
  // it); the run's folder beside each made.
  void checkOldIndexes() const;
};
