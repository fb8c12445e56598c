// PathPlace.h: where writing a path leads, decided by what the path reaches
// rather than by how it is spelled. Pure: it looks at the file system and
// changes nothing.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct PathPlace {
  enum class Kind {
    // A regular file, or a name that is free: writing it replaces `file`.
    kFile,
    // A pipe, FIFO, socket or character device (a terminal, /dev/null,
    // standard output into a pipe): written as it is, nothing to replace.
    kStream,
    // Nothing a run may write: `why` says what it is.
    kRefused,
  };
  Kind kind = Kind::kFile;
  // For kFile: the file replaced, absolute, its folder resolved as the
  // kernel resolves it ("lnk/.." is the folder above lnk's target) and the
  // links of its last component followed, a link to nothing yet too. Two
  // spellings of one file give one `file`.
  std::string file;
  // For kRefused: why, as an error text ("Is a directory", "it is a block
  // device", a link loop, a folder that does not exist).
  std::string why;
  int error = 0;  // the errno behind `why`
  // What the path reaches now; `exists` is false for a free name.
  bool exists = false;
  bool characterDevice = false;  // /dev/null, a terminal: any number may write it
  dev_t device = 0;
  ino_t inode = 0;
};

// `dashIsStandardOutput`: "-" names standard output (the read writers take it
// so) rather than a file named "-" in the current folder.
PathPlace placeOf(const std::string& path, bool dashIsStandardOutput = false);

// The folder holding `path` as spelled: "." for a bare name, "/" for one at
// the root.
std::string folderOf(const std::string& path);
// The last component of `path`.
std::string baseNameOf(const std::string& path);
// `name` in `folder`.
std::string joinPath(const std::string& folder, const std::string& name);
// `folder` as the kernel resolves it, absolute, its links followed; "" with
// errno set when it cannot be.
std::string resolvedFolder(const std::string& folder);
// `path` with its folder resolved, its last component kept as it is (not
// followed when it is a link); `path` itself when the folder cannot be
// resolved.
std::string withResolvedFolder(const std::string& path);
// The mount that `path` (as statx takes it: `flags`, relative to `at`) is on;
// a bind mount inside one file system is a mount of its own. Its device where
// the kernel cannot say, 0 when it cannot be looked at. Async-signal-safe.
unsigned long long mountOf(int at, const char* path, int flags);
// Whether `path` itself (not followed when it is a link) is mounted over its
// name, as a file bind-mounted into a container is: it can be neither renamed
// nor removed.
bool isMountPoint(const std::string& path);
// The names `path` passes through: itself, then what each link of its last
// component names, followed one by one (a link to nothing yet too), ending
// with a name that is no link. `loop` is set when the links go on for longer
// than the kernel follows them.
std::vector<std::string> linkChain(const std::string& path, bool* loop = nullptr);
