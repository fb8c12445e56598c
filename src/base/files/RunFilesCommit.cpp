// RunFilesCommit.cpp: putting a successful run's results in place, each
// output's stale indexes gone first, a refused rename copied without ever
// destroying the file it replaces.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/files/PathPlace.h"
#include "base/files/RunFiles.h"
#include "base/files/RunFilesImpl.h"
#include "base/files/RunFolders.h"

using runfiles::Entry;
using runfiles::FileState;

namespace {

// What a reader makes of a result, for the indexes it looks for beside it.
enum class Format { kBam, kCram, kTabix, kLinearIndex };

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

const char* indexSuffixOf(Format format) {
  switch (format) {
    case Format::kBam: return ".bai";
    case Format::kCram: return ".crai";
    case Format::kTabix: return ".tbi";
    case Format::kLinearIndex: return ".idx";
  }
  return "";
}

// The indexes a reader of `name` looks for, in the order it looks: htslib
// takes a ".csi" first, beside the name and beside the name without its
// extension, then the format's own index the same two ways; a linear index
// is read only beside the name.
std::vector<std::string> readerIndexes(const std::string& name, Format format) {
  if (format == Format::kLinearIndex) return {name + ".idx"};
  const std::string base = baseNameOf(name);
  const std::size_t dot = base.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? std::string()
                                                               : name.substr(0, name.size() - (base.size() - dot));
  const char* own = indexSuffixOf(format);
  std::vector<std::string> out{name + ".csi"};
  if (!stem.empty()) out.push_back(stem + ".csi");
  out.push_back(name + own);
  if (!stem.empty()) out.push_back(stem + own);
  return out;
}

bool present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Copies `from` into a new file `to`, permission bits too; false when it
// cannot.
bool copyToNew(const std::string& from, const std::string& to) {
  std::error_code error;
  return std::filesystem::copy_file(from, to, error) && !error;
}

// Old indexes set aside before their output is replaced, put back if it is
// not; those left go with the run's folders.
class SetAside {
 public:
  // Moves `path` (a link as the link) into the run's folder beside it, by a
  // copy where the rename is refused; a stale index must not outlive the
  // commit, so one that can be neither is removed.
  void add(const std::string& path) {
    const std::string folder = runFolderIn(folderOf(path));
    const std::string aside = folder + "/old-index-" + std::to_string(moved_.size()) + "-" + baseNameOf(path);
    struct stat st;
    if (!folder.empty() && ::rename(path.c_str(), aside.c_str()) == 0) {
      moved_.push_back({path, aside, false});
    } else if (!folder.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               copyToNew(path, aside) && ::unlink(path.c_str()) == 0) {
      moved_.push_back({path, aside, true});
    } else {
      ::unlink(path.c_str());
    }
  }
  void putBack() {
    for (const Moved& m : moved_)
      if (m.copied ? !copyToNew(m.aside, m.path) : ::rename(m.aside.c_str(), m.path.c_str()) != 0)
        std::fprintf(stderr, "Cannot put the old index %s back; it is kept as %s\n", m.path.c_str(),
                     runFiles().keep(m.aside, {}).c_str());
    moved_.clear();
  }

 private:
  struct Moved {
    std::string path, aside;
    bool copied;
  };
  std::vector<Moved> moved_;
};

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

// Puts the result `e.staging` in place of `e.place.file`; on failure says
// on standard error what became of the file and where the result is kept.
bool put(const Entry& e) {
  const std::string& target = e.place.file;
  if (::rename(e.staging.c_str(), target.c_str()) == 0) return true;
  const int refused = errno;
  struct stat st;
  bool touched = false;
  std::string why = std::strerror(refused);
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (copyInto(e.staging, target, touched)) {
      ::unlink(e.staging.c_str());
      return true;
    }
    why += ", and copying the result into it failed: " + std::string(std::strerror(errno));
  }
  // The result is the user's now: out of the run's folder, which goes.
  const std::string kept = runFiles().keep(e.staging, {});
  std::fprintf(stderr, "Cannot replace %s: %s; %s; the run's result for it is kept as %s\n", e.output.path.c_str(),
               why.c_str(),
               touched ? (target + " was partly overwritten and is damaged").c_str()
                       : (target + " is left as it was").c_str(),
               kept.c_str());
  return false;
}

}  // namespace

bool RunFiles::commit() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<Entry>& entries = impl_->entries;
  bool ok = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (!e.indexOf.empty() || e.staging.empty()) continue;
    // What is not put in place goes with the run's folders.
    std::vector<Entry*> writtenIndexes;  // an index left empty is no index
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
    // Every old index a reader would open for the new file, through the
    // file's own name or a link to it, goes before the file is replaced.
    std::vector<Format> formats;
    const Entry* ours = nullptr;  // the index written for the new file
    if (e.output.index != Index::kNone) {
      if (made) {
        const Format format = formatOf(e);
        formats.push_back(format);
        for (const Entry* index : writtenIndexes)
          if (index->suffix == indexSuffixOf(format)) ours = index;
      } else if (e.output.index == Index::kReads) {
        formats = {Format::kBam, Format::kCram};
      } else {
        formats.push_back(formatOf(e));
      }
    }
    std::unordered_set<std::string> stale;
    for (Format format : formats) {
      // Through the file's name, only those a reader would open before ours.
      // The old index ours replaces goes first too, unless it is a link that
      // ours is written through.
      for (const std::string& index : readerIndexes(e.place.file, format)) {
        const bool oursHere = ours && index == e.place.file + indexSuffixOf(format);
        struct stat st;
        if (::lstat(index.c_str(), &st) == 0 && !(oursHere && S_ISLNK(st.st_mode))) stale.insert(index);
        if (oursHere) break;
      }
      // Through each name of a link, every one but one leading to ours.
      const std::vector<std::string> chain = linkChain(e.output.path);
      for (std::size_t k = 0; k + 1 < chain.size(); ++k)
        for (const std::string& index : readerIndexes(chain[k], format))
          if (present(index) && !(ours && placeOf(index).file == ours->place.file))
            stale.insert(withResolvedFolder(index));
    }
    SetAside setAside;
    for (const std::string& index : stale) setAside.add(index);
    if (!made) {
      // The run removed its own output (a writer with nothing to keep).
      ::unlink(e.place.file.c_str());
      continue;
    }
    if (!put(e)) {
      setAside.putBack();
      ok = false;
      continue;
    }
    // Every index its writer wrote goes beside it (a CRAM writer may write
    // a .bai too).
    for (const Entry* index : writtenIndexes) ok = put(*index) && ok;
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
