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

}  // namespace runfiles

struct RunFiles::Impl {
  mutable std::mutex mutex;
  std::vector<std::string> inputs;       // with the indexes beside each
  std::vector<runfiles::Entry> entries;  // in declaration order: an output before its indexes
  std::unordered_map<std::string, std::size_t> byPath;
  std::string temporaryFolder;
  std::atomic<bool> guarded{false};

  // The entries of the indexes of output `i`.
  std::vector<std::size_t> indexesOf(std::size_t i) const;
};
