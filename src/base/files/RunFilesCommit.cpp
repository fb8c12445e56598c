// RunFilesCommit.cpp: putting a successful run's results in place. Each
// result is on the disk before it takes its name; each output's stale
// indexes are set aside first and come back when the output is not put in
// place (or the process ends before it is); a refused rename is copied
// without ever destroying the file it replaces; the folders are synced after.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/files/PathPlace.h"
#include "base/files/RunFiles.h"
#include "base/files/RunFilesImpl.h"
#include "base/files/RunFolders.h"

using runfiles::Entry;
using runfiles::FileState;
using runfiles::Format;

namespace {

Format formatOf(const Entry& e) {
  if (e.output.index == RunFiles::Index::kVariants) return e.output.path.ends_with(".gz") ? Format::kTabix
                                                                                           : Format::kLinearIndex;
  // A reader tells a CRAM file by its first bytes, whatever its name.
  char magic[4] = {};
  const int fd = ::open(e.staging.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::read(fd, magic, sizeof magic);
    ::close(fd);
  }
  return std::memcmp(magic, "CRAM", 4) == 0 ? Format::kCram : Format::kBam;
}

bool present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Puts `path`'s data (a file's, or a folder's names) on the disk; false with
// errno set.
bool syncToDisk(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  // EINVAL: a file that cannot be synced, a pipe say, has nothing to lose.
  int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  errno = error;
  return error == 0;
}

// The first bytes of an old index written over in place: zeroed, they make
// it no index any reader takes (every index format starts with a magic
// number), with no block of it freed, so that writing them back cannot fail
// for want of space.
struct Head {
  static constexpr int kSize = 4;
  char bytes[kSize] = {};
  std::atomic<int> size{-1};  // how many were read; -1 while the file is untouched
};

// One output's part of the commit, for an end that comes in the middle of it
// (a crash signal): read by settleCommit without a lock. Filled before it is
// published; only the atomics change after.
struct Step {
  std::string target;  // the file the output replaces
  dev_t device = 0;    // the result as staged, to tell whether it took its name
  ino_t inode = 0;
  std::vector<std::string> from, aside;  // old indexes and where each is set aside
  // Per old index: it keeps its name (another user's in a sticky folder, a
  // mount point), so it is copied aside and its first bytes, kept in
  // `heads`, are zeroed, and it is written over.
  std::vector<char> inPlace;
  std::unique_ptr<Head[]> heads;
  // Its new indexes, which follow it (links beside a link's names last);
  // where a rename onto the target is refused, `indexCopy` is copied in.
  std::vector<std::string> indexStaging, indexTarget, indexCopy;
  std::atomic<std::size_t> setAside{0};  // how many of `from` may have been moved
  std::atomic<bool> placed{false};
};

std::atomic<Step*> gStep{nullptr};
// A rename of the commit is under way, in gCommitter; set before the
// ending is checked, so that an end either stops the next one or waits for
// this one.
std::atomic<bool> gRenaming{false};
std::atomic<bool> gEnding{false};
std::atomic<pid_t> gCommitter{0};

// Every step of the current commit, kept until the next one: a handler may
// still be reading one.
std::vector<std::unique_ptr<Step>>& steps() {
  static auto* kept = new std::vector<std::unique_ptr<Step>>;
  return *kept;
}

// Runs `change` (a rename, a copy into a file) unless the process is ending,
// in which case the commit goes no further: the end settles the step from
// where it stands and ends the process.
template <class Change>
bool guarded(Change change) {
  gRenaming.store(true);
  if (gEnding.load()) {
    gRenaming.store(false);
    for (;;) ::pause();
  }
  const bool done = change();
  gRenaming.store(false);
  return done;
}

// Copies `from` into `to` in place (a rename the file system refused: a
// file bind-mounted into a container, another user's file in a sticky
// folder). The space is reserved first, so that a full disk leaves `to` as
// it was; `touched` says whether any byte of it was written. False with
// errno set.
bool copyInto(const std::string& from, const std::string& to, bool& touched) {
  touched = false;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int error = 0;
  const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
  struct stat st;
  if (out < 0 || ::fstat(in, &st) != 0) {
    error = errno;
  } else if (st.st_size > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0) {
    error = errno;
  } else {
    char buffer[1 << 16];
    off_t at = 0;
    for (ssize_t n; error == 0 && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno != EINTR) error = errno;
        continue;
      }
      for (ssize_t done = 0; error == 0 && done < n;) {
        const ssize_t w = ::pwrite(out, buffer + done, static_cast<std::size_t>(n - done), at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          error = w < 0 ? errno : EIO;
          break;
        }
        touched = true;
        done += w;
        at += w;
      }
    }
    if (error == 0 && ::ftruncate(out, at) != 0) error = errno;
    if (error == 0) touched = true;
    if (error == 0 && ::fsync(out) != 0 && errno != EINVAL) error = errno;
  }
  if (out >= 0 && ::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  errno = error;
  return error == 0;
}

// Puts `staging` in place of `target`, where the rename is refused by a
// copy of `copy` into it: false with `renameError` and, when a copy was
// tried, `copyError` set; `touched` says whether the file was written into.
// Async-signal-safe.
bool putFile(const std::string& staging, const std::string& target, const std::string& copy, int& renameError,
             int& copyError, bool& touched) {
  touched = false;
  copyError = 0;
  if (::rename(staging.c_str(), target.c_str()) == 0) return true;
  renameError = errno;
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!copyInto(copy, target, touched)) {
    copyError = errno;
    return false;
  }
  ::unlink(staging.c_str());
  return true;
}

// As putFile, with on failure `why`.
bool put(const std::string& staging, const std::string& target, const std::string& copy, std::string& why,
         bool& touched) {
  int renameError = 0, copyError = 0;
  if (putFile(staging, target, copy, renameError, copyError, touched)) return true;
  why = std::strerror(renameError);
  if (copyError != 0) why += ", and copying the result into it failed: " + std::string(std::strerror(copyError));
  return false;
}

bool put(const Entry& e, std::string& why, bool& touched) {
  return put(e.staging, e.place.file, e.staging, why, touched);
}

// Sets aside old index `from` that keeps its name: a copy goes to `aside`,
// and its first bytes are kept in `head` and zeroed, so that no reader takes
// it for the new file's index. False with errno set, `from` as it was.
bool setAsideInPlace(const std::string& from, const std::string& aside, Head& head) {
  const int made = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (made < 0) return false;
  ::close(made);
  bool touched = false;
  int error = 0;
  const int fd = ::open(from.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || !copyInto(from, aside, touched)) {
    error = errno;
  } else {
    const ssize_t n = ::pread(fd, head.bytes, Head::kSize, 0);
    const char zeros[Head::kSize] = {};
    if (n < 0) {
      error = errno;
    } else {
      head.size.store(static_cast<int>(n));
      if (::pwrite(fd, zeros, static_cast<std::size_t>(n), 0) != n || (::fsync(fd) != 0 && errno != EINVAL))
        error = errno != 0 ? errno : EIO;
    }
  }
  if (fd >= 0) ::close(fd);
  if (error != 0 && head.size.load() < 0) ::unlink(aside.c_str());
  errno = error;
  return error == 0;
}

// Puts old index k of `step`, set aside, back where it was. Async-signal-safe.
bool putBackOne(const Step& step, std::size_t k) {
  if (step.inPlace[k] == 0) return ::rename(step.aside[k].c_str(), step.from[k].c_str()) == 0;
  const Head& head = step.heads[k];
  const int size = head.size.load();
  if (size > 0) {
    const int fd = ::open(step.from[k].c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ::pwrite(fd, head.bytes, static_cast<std::size_t>(size), 0) == size &&
                      (::fsync(fd) == 0 || errno == EINVAL);
    ::close(fd);
    if (!done) return false;
  }
  ::unlink(step.aside[k].c_str());
  return true;
}

// The result `staging` is the user's now: out of the run's folder, which
// goes. Says where it is, or that it could not be kept.
std::string keepResult(const std::string& staging) {
  const std::string kept = runFiles().keep(staging, {});
  if (!kept.empty()) return "kept as " + kept;
  return "lost: it could not be moved out of the run's folder (" + std::string(std::strerror(errno)) + ")";
}

// Says on standard error that `e` was not put in place, why, what became of
// the file it would have replaced, and where its result (with its indexes)
// is kept.
void reportNotReplaced(const Entry& e, const std::string& why, bool touched,
                       const std::vector<const Entry*>& indexes) {
  const std::string& target = e.place.file;
  std::string result = keepResult(e.staging);
  for (const Entry* index : indexes) result += ", its index " + keepResult(index->staging);
  std::fprintf(stderr, "Cannot replace %s: %s; %s; the run's result for it is %s\n", e.output.path.c_str(),
               why.c_str(),
               touched ? (target + " was partly overwritten and is damaged").c_str()
                       : (target + " is left as it was").c_str(),
               result.c_str());
}

// As reportNotReplaced, for an output the run made or removed (`made`
// false: a writer with nothing to keep, whose old file was to go).
void reportNotDone(const Entry& e, bool made, const std::string& why, bool touched,
                   const std::vector<const Entry*>& indexes) {
  if (made) reportNotReplaced(e, why, touched, indexes);
  else std::fprintf(stderr, "Cannot remove %s: %s; it is left as it was\n", e.output.path.c_str(), why.c_str());
}

// Puts the old indexes of `step` set aside so far back where they were.
void putBack(Step& step) {
  for (std::size_t k = step.setAside.load(); k-- > 0;) {
    if (!present(step.aside[k])) continue;
    if (!guarded([&] { return putBackOne(step, k); }))
      std::fprintf(stderr, "Cannot put the old index %s back; it is %s\n", step.from[k].c_str(),
                   keepResult(step.aside[k]).c_str());
  }
  step.setAside.store(0);
}

}  // namespace

void runfiles::settleCommit() noexcept {
  gEnding.store(true);
  Step* step = gStep.load();
  if (step == nullptr) return;
  // A rename under way in another thread ends first; a handler that
  // interrupted the commit's own thread finds it between two.
  if (gCommitter.load() != ::gettid()) {
    const struct timespec wait = {0, 1000000};
    for (int i = 0; i < 5000 && gRenaming.load(); ++i) ::nanosleep(&wait, nullptr);
  }
  struct stat st;
  const bool placed = step->placed.load() || (::stat(step->target.c_str(), &st) == 0 &&
                                              st.st_dev == step->device && st.st_ino == step->inode);
  if (placed) {
    // The new file has its name: its new indexes follow it.
    for (std::size_t k = 0; k < step->indexStaging.size(); ++k) {
      int renameError = 0, copyError = 0;
      bool touched = false;
      (void)putFile(step->indexStaging[k], step->indexTarget[k], step->indexCopy[k], renameError, copyError,
                    touched);
    }
  } else {
    // The old file stays: its old indexes come back.
    for (std::size_t k = step->setAside.load(); k-- > 0;) (void)putBackOne(*step, k);
  }
}

void runfiles::reopenCommit() { gEnding.store(false); }

bool RunFiles::commit() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<Entry>& entries = impl_->entries;
  steps().clear();
  gCommitter.store(::gettid());
  std::vector<std::string> folders;  // whose names changed, to sync at the end
  auto noteFolder = [&folders](const std::string& path) {
    const std::string folder = folderOf(path);
    for (const std::string& f : folders)
      if (f == folder) return;
    folders.push_back(folder);
  };
  int aside = 0;
  bool ok = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (!e.indexOf.empty() || e.staging.empty()) continue;
    // What is not put in place goes with the run's folders.
    std::vector<const Entry*> writtenIndexes;  // an index left empty is no index
    for (std::size_t j : impl_->indexesOf(i)) {
      struct stat st;
      if (!entries[j].staging.empty() && ::stat(entries[j].staging.c_str(), &st) == 0 && st.st_size > 0)
        writtenIndexes.push_back(&entries[j]);
    }
    const bool made = present(e.staging);
    if (e.output.ifWritten && (!e.written || !made)) {
      // Not made by this run, or made and removed again: what was there stays.
      continue;
    }
    if (!made && !e.discarded) {
      // Removed by someone else: the run has no result to put there.
      std::fprintf(stderr, "Cannot replace %s: the file it was written under, %s, is gone; %s is left as it was\n",
                   e.output.path.c_str(), e.staging.c_str(), e.place.file.c_str());
      ok = false;
      continue;
    }
    if (made && !e.written && FileState::of(e.staging) == e.stagingBefore &&
        !(FileState::of(e.place.file) == e.targetBefore)) {
      // Nothing wrote the run's file while the file itself was written (a
      // script that wrote its output by name): that file is the result.
      std::fprintf(stderr,
                   "Warning: %s was written directly rather than under the name given for it (%s); it is kept as "
                   "written\n",
                   e.output.path.c_str(), e.staging.c_str());
      continue;
    }
    // Every old index a reader may open for the new file, through the
    // file's own name or a link to it, goes before the file is replaced.
    std::vector<Format> formats;
    std::vector<const Entry*> ours;  // the indexes written for the new file
    std::vector<runfiles::LinkIndex> links;
    if (e.output.index != Index::kNone) {
      if (made) {
        formats.push_back(formatOf(e));
        ours = writtenIndexes;
        links = impl_->linkIndexes(i, formats.front(), ours);
      } else if (e.output.index == Index::kReads) {
        formats = {Format::kBam, Format::kCram};
      } else {
        formats.push_back(formatOf(e));
      }
    }
    std::vector<std::string> stale;
    for (Format format : formats)
      for (const std::string& index : impl_->staleIndexes(i, format, ours))
        if (std::find(stale.begin(), stale.end(), index) == stale.end()) stale.push_back(index);
    std::vector<std::string> receiving;  // names a new index takes
    for (const Entry* index : ours) receiving.push_back(e.place.file + index->suffix);
    for (const runfiles::LinkIndex& link : links) receiving.push_back(link.path);
    // Nothing takes its name before its data is on the disk.
    std::string why;
    if (made && !syncToDisk(e.staging, false)) why = "writing it to the disk failed: " + std::string(std::strerror(errno));
    for (const Entry* index : writtenIndexes)
      if (why.empty() && !syncToDisk(index->staging, false))
        why = "writing its index " + index->output.path + " to the disk failed: " + std::strerror(errno);
    // An old index that must stay would be read for the new file: then the
    // new file does not take its name.
    auto step = std::make_unique<Step>();
    step->target = e.place.file;
    for (const std::string& index : stale) {
      bool inPlace = false;
      const std::string kept = impl_->whyKept(
          i, index, std::find(receiving.begin(), receiving.end(), index) != receiving.end(), &inPlace);
      if (why.empty() && !kept.empty()) why = "a reader would take " + index + " for its index, and " + kept;
      const std::string folder = runFolderIn(folderOf(index));
      if (why.empty() && folder.empty())
        why = "its old index " + index + " cannot be set aside: " + std::strerror(errno);
      step->from.push_back(index);
      step->aside.push_back(joinPath(folder, runfiles::fittingName("old-index-" + std::to_string(aside++) + "-" +
                                                                   baseNameOf(index))));
      step->inPlace.push_back(inPlace ? 1 : 0);
    }
    step->heads = std::make_unique<Head[]>(stale.size());
    for (const Entry* index : writtenIndexes) {
      step->indexStaging.push_back(index->staging);
      step->indexTarget.push_back(index->place.file);
      step->indexCopy.push_back(index->staging);
    }
    // Each link beside a link's name is made in the run's folder there and
    // follows the index it leads to; where its name is held fast, that
    // index is copied in.
    for (const runfiles::LinkIndex& link : links) {
      const std::string folder = runFolderIn(folderOf(link.path));
      const std::string staged =
          folder.empty() ? folder
                         : joinPath(folder, runfiles::fittingName("new-index-" + std::to_string(aside++) + "-" +
                                                                  baseNameOf(link.path)));
      if (why.empty() && (folder.empty() || ::symlink(link.text.c_str(), staged.c_str()) != 0))
        why = "its index cannot be linked beside " + link.path + ": " + std::strerror(errno);
      step->indexStaging.push_back(staged);
      step->indexTarget.push_back(link.path);
      step->indexCopy.push_back(e.place.file + runfiles::indexSuffixOf(formats.front()));
    }
    if (!why.empty()) {
      reportNotDone(e, made, why, false, writtenIndexes);
      ok = false;
      continue;
    }
    struct stat st;
    if (made && ::stat(e.staging.c_str(), &st) == 0) {
      step->device = st.st_dev;
      step->inode = st.st_ino;
    }
    Step& s = *step;
    steps().push_back(std::move(step));
    gStep.store(&s);
    for (std::size_t k = 0; k < s.from.size() && why.empty(); ++k) {
      s.setAside.store(k + 1);
      const bool done = guarded([&] {
        return s.inPlace[k] != 0 ? setAsideInPlace(s.from[k], s.aside[k], s.heads[k])
                                 : ::rename(s.from[k].c_str(), s.aside[k].c_str()) == 0;
      });
      if (!done) why = "its old index " + s.from[k] + " cannot be set aside: " + std::strerror(errno);
      noteFolder(s.from[k]);
    }
    bool touched = false;
    if (!why.empty()) {
      putBack(s);
      reportNotDone(e, made, why, false, writtenIndexes);
      ok = false;
    } else if (!made) {
      // The run removed its own output (a writer with nothing to keep).
      guarded([&] { return ::unlink(e.place.file.c_str()) == 0; });
      noteFolder(e.place.file);
    } else if (guarded([&] { return put(e, why, touched); })) {
      s.placed.store(true);
      noteFolder(e.place.file);
      // Every index its writer wrote goes beside it (a CRAM writer may
      // write a .bai too), then the links beside a link's names.
      for (std::size_t k = 0; k < s.indexStaging.size(); ++k) {
        std::string indexWhy;
        bool indexTouched = false;
        if (guarded([&] { return put(s.indexStaging[k], s.indexTarget[k], s.indexCopy[k], indexWhy, indexTouched); })) {
          noteFolder(s.indexTarget[k]);
          continue;
        }
        // Its old index was set aside or made unreadable before: nothing
        // stands there that a reader would take for the new file's.
        const std::string& target = s.indexTarget[k];
        const auto old = std::find(s.from.begin(), s.from.end(), target);
        const bool zeroed = old != s.from.end() && s.inPlace[static_cast<std::size_t>(old - s.from.begin())] != 0;
        std::fprintf(stderr, "Cannot put the index %s of %s in place: %s; %s%s\n", target.c_str(),
                     e.output.path.c_str(), indexWhy.c_str(),
                     indexTouched ? (target + " was partly overwritten and is damaged").c_str()
                     : zeroed     ? (target + " is left with its first bytes zeroed, no index a reader takes").c_str()
                                  : "no index stands there",
                     k < writtenIndexes.size() ? ("; the run's index is " + keepResult(s.indexStaging[k])).c_str()
                                               : "");
        ok = false;
      }
    } else {
      putBack(s);
      reportNotReplaced(e, why, touched, writtenIndexes);
      ok = false;
    }
    gStep.store(nullptr);
  }
  // The new names last through a power cut before the run says it is done.
  for (const std::string& folder : folders)
    if (!syncToDisk(folder, true)) {
      std::fprintf(stderr, "Cannot write the new names in %s to the disk: %s\n", folder.c_str(), std::strerror(errno));
      ok = false;
    }
  entries.clear();
  impl_->byPath.clear();
  impl_->inputs.clear();
  // The run is over: nothing more is made or written through this object;
  // outside a run (a test, a tool) it is ready for the next.
  if (impl_->guarded.load()) {
    runfiles::gEnded.store(true);
    removeRunFolders();
  } else {
    removeRunFolders();
    reopenRunFolders();
  }
  return ok;
}
