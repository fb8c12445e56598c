// RunFiles.cpp: declaring a run's inputs and outputs, the start-up check,
// the names writers get, and the files a run makes for itself.
#include "base/files/RunFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/files/PathPlace.h"
#include "base/files/RunFilesImpl.h"
#include "base/files/RunFolders.h"

namespace runfiles {

std::atomic<bool> gEnded{false};

FileState FileState::of(const std::string& path) {
  FileState s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified = st.st_mtim;
  return s;
}

bool FileState::operator==(const FileState& o) const {
  return exists == o.exists && (!exists || (device == o.device && inode == o.inode && size == o.size &&
                                            modified.tv_sec == o.modified.tv_sec &&
                                            modified.tv_nsec == o.modified.tv_nsec));
}

std::string fittingName(const std::string& base, const std::string& suffix) {
  std::string name = base;
  if (name.size() + suffix.size() > NAME_MAX) name.resize(NAME_MAX - std::min<std::size_t>(suffix.size(), NAME_MAX));
  return name + suffix;
}

}  // namespace runfiles

using runfiles::Entry;
using runfiles::FileState;
using runfiles::Format;
using runfiles::gEnded;

namespace {

// The indexes its writer may put beside an output, the one its name implies
// first. A read output's format option may disagree with its name: either.
std::vector<std::string> indexSuffixes(const RunFiles::Output& output) {
  switch (output.index) {
    case RunFiles::Index::kReads:
      if (output.path.ends_with(".cram")) return {".crai", ".bai"};
      return {".bai", ".crai"};
    case RunFiles::Index::kVariants:
      return {output.path.ends_with(".gz") ? ".tbi" : ".idx"};
    case RunFiles::Index::kNone:
      break;
  }
  return {};
}

// Every index a reader may open beside an input: readers look for
// "<path><suffix>" and, for some, the path with its extension replaced.
std::vector<std::string> indexesBesideInput(const std::string& path) {
  std::vector<std::string> out;
  for (const char* suffix : {".bai", ".crai", ".csi", ".tbi", ".idx", ".fai", ".gzi"}) out.push_back(path + suffix);
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string stem = path.substr(0, dot);
    for (const char* suffix : {".bai", ".crai", ".csi", ".tbi", ".fai"}) out.push_back(stem + suffix);
  }
  return out;
}

// The process's umask, read once, at start-up.
mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

// The permission bits a file made by open(..., 0666) gets.
mode_t newFileMode() { return static_cast<mode_t>(0666 & ~processUmask()); }

// Makes the file `e` is written under, in the run's folder beside the file
// it replaces, named as that file; false with errno set.
bool stage(Entry& e) {
  const std::string folder = runFolderIn(folderOf(e.place.file));
  if (folder.empty()) return false;
  const std::string staging = joinPath(folder, baseNameOf(e.place.file));
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A replaced file keeps its owner where the run may give it (as root), its
  // group where the user belongs to it, and its permission bits; a new one
  // gets the usual ones. Owners first: a change of owner clears set-id bits.
  struct stat st;
  if (::stat(e.place.file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::geteuid() == 0) (void)!::fchown(fd, st.st_uid, st.st_gid);
    else if (st.st_gid != ::getegid()) (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    (void)::fchmod(fd, st.st_mode & 07777);
  } else {
    (void)::fchmod(fd, newFileMode());
  }
  ::close(fd);
  e.staging = staging;
  e.targetBefore = FileState::of(e.place.file);
  e.stagingBefore = FileState::of(staging);
  return true;
}

// Whether writing `a` and `b` writes one file: one that exists by its
// device and inode (but a character device, which any number may write), a
// free name by its resolved path.
bool sameFile(const PathPlace& a, const PathPlace& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return !a.characterDevice && !b.characterDevice && a.device == b.device && a.inode == b.inode;
  return !a.file.empty() && a.file == b.file;
}

bool isStandardOutput(const RunFiles::Output& output) {
  return output.path == "-" && output.dashIsStandardOutput;
}

// The format an output's name says it holds, for the indexes a reader would
// look for beside it.
Format formatByName(const RunFiles::Output& output) {
  if (output.index == RunFiles::Index::kReads) return output.path.ends_with(".cram") ? Format::kCram : Format::kBam;
  return output.path.ends_with(".gz") ? Format::kTabix : Format::kLinearIndex;
}

// Moves `from`, an own file, to `to` when nothing has that name; false with
// errno set (EEXIST when something has).
bool moveToFreeName(const std::string& from, const std::string& to) {
  // A link never replaces anything, not even a link to nothing; a file
  // system without links takes a rename that may not replace.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return false;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

std::vector<std::size_t> RunFiles::Impl::indexesOf(std::size_t i) const {
  std::vector<std::size_t> out;
  for (std::size_t j = i + 1; j < entries.size() && !entries[j].indexOf.empty(); ++j)
    if (entries[j].indexOf == entries[i].output.path && !entries[j].again) out.push_back(j);
  return out;
}

RunFiles::RunFiles() : impl_(std::make_unique<Impl>()) {}
RunFiles::~RunFiles() = default;

RunFiles& RunFiles::instance() {
  // Never destroyed: a failing thread may ask for names while statics go.
  static RunFiles* files = new RunFiles;
  return *files;
}

void RunFiles::declareInput(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->inputs.push_back({path, {}});
  for (const std::string& index : indexesBesideInput(path)) impl_->inputs.push_back({index, path});
}

bool RunFiles::declareOutput(const Output& output) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<Entry>& entries = impl_->entries;
  // A declaration alike an earlier one made while its algorithm was built
  // confirms it, and the output takes its place among the others.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& first = entries[i];
    if (!first.output.early || first.confirmed || !first.indexOf.empty() || first.output.owner != output.owner ||
        first.output.what != output.what || first.output.path != output.path)
      continue;
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].indexOf == output.path) ++end;
    std::vector<Entry> moved(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(i)),
                             std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(end)));
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i), entries.begin() + static_cast<std::ptrdiff_t>(end));
    moved.front().confirmed = true;
    for (Entry& m : moved) entries.push_back(std::move(m));
    impl_->byPath.clear();
    for (std::size_t k = 0; k < entries.size(); ++k)
      if (!entries[k].again) impl_->byPath.emplace(entries[k].output.path, k);
    errno = entries[entries.size() - (end - i)].error;
    return errno == 0;
  }
  Entry e;
  e.output = output;
  e.label = output.what + " " + output.path;
  e.place = placeOf(output.path, output.dashIsStandardOutput);
  e.again = impl_->byPath.count(output.path) != 0;
  if (!e.again) {
    if (e.place.kind == PathPlace::Kind::kRefused) e.error = e.place.error;
    else if (e.place.kind == PathPlace::Kind::kFile && !stage(e)) e.error = errno;
  }
  const bool indexed = e.place.kind == PathPlace::Kind::kFile && !e.again;
  const std::string target = e.place.file;
  if (!e.again) impl_->byPath.emplace(output.path, entries.size());
  const int error = e.error;
  entries.push_back(std::move(e));
  // An index goes beside the file its output replaces, whatever names it.
  if (indexed) {
    bool first = true;
    for (const std::string& suffix : indexSuffixes(output)) {
      Entry index;
      index.output = output;
      index.output.path = output.path + suffix;
      index.output.ifWritten = false;
      index.label = "index " + index.output.path + " of " + output.what + " " + output.path;
      index.indexOf = output.path;
      index.suffix = suffix;
      index.place = placeOf(target + suffix);
      const bool fits = baseNameOf(target + suffix).size() <= NAME_MAX;
      // A name longer than a file's may be is no index that could exist:
      // only the one the output's name implies must be made.
      if (!fits && !first) continue;
      first = false;
      index.again = impl_->byPath.count(index.output.path) != 0;
      if (!index.again) {
        if (!fits) index.error = ENAMETOOLONG;
        else if (index.place.kind == PathPlace::Kind::kRefused) index.error = index.place.error;
        else if (index.place.kind == PathPlace::Kind::kFile && error == 0 && !stage(index)) index.error = errno;
        impl_->byPath.emplace(index.output.path, entries.size());
      }
      entries.push_back(std::move(index));
    }
  }
  errno = error;
  return error == 0;
}

void RunFiles::setTemporaryFolder(const std::string& stem) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->temporaryStem = stem;
}

std::string RunFiles::temporaryFolder() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->temporaryFolder;
}

void RunFiles::prepare() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::vector<Entry>& entries = impl_->entries;
  // No output may reach an input or another output, by any spelling.
  std::vector<PathPlace> inputs;
  for (const runfiles::Input& input : impl_->inputs) inputs.push_back(placeOf(input.path));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.place.kind == PathPlace::Kind::kRefused) continue;
    for (const PathPlace& input : inputs)
      if (input.exists && sameFile(e.place, input))
        throw std::invalid_argument(e.output.owner + ": " + e.label + " is also an input file");
    for (std::size_t j = 0; j < i; ++j)
      if (entries[j].place.kind != PathPlace::Kind::kRefused &&
          (sameFile(e.place, entries[j].place) || (isStandardOutput(e.output) && isStandardOutput(entries[j].output))))
        throw std::invalid_argument(e.output.owner + ": " + e.label + " is also the " + entries[j].label + " of " +
                                    entries[j].output.owner);
  }
  for (const Entry& e : entries) {
    if (e.again) continue;
    const bool exists = e.place.exists;
    if (e.place.kind == PathPlace::Kind::kRefused && e.place.error != ENOENT)
      throw std::runtime_error(e.output.owner + ": cannot write " + e.label + ": " + e.place.why);
    // An existing file the user may not write is not replaced behind their back.
    if (e.place.kind == PathPlace::Kind::kFile && exists && ::access(e.place.file.c_str(), W_OK) != 0)
      throw std::runtime_error(e.output.owner + ": cannot write " + e.label + ": " + std::strerror(errno));
    if (e.error == 0) continue;
    const std::string folder = folderOf(e.place.file);
    // The output is written in the run's folder beside the file it replaces
    // first, so it is that folder that must take a new one.
    if (e.error == EACCES || e.error == EROFS || e.error == EPERM)
      throw std::runtime_error(e.output.owner + ": cannot write " + e.label + ": its folder " + folder +
                               " does not let this run make a file (" + std::strerror(e.error) +
                               "), and an output is written there under a temporary name first, then renamed over "
                               "the file it replaces");
    throw std::runtime_error(e.output.owner + (exists ? ": cannot write " : ": cannot create ") + e.label + ": " +
                             std::strerror(e.error));
  }
  impl_->checkOldIndexes();
  if (!impl_->temporaryStem.empty()) {
    // A name of the process id alone may be another's: a run of that id in
    // another PID namespace (a container) sharing the mount, or a folder
    // another user left under it. A fresh name is the run's own.
    const std::string pattern = impl_->temporaryStem + "_XXXXXX";
    std::string folder = pattern;
    if (::mkdtemp(folder.data()) == nullptr)
      throw std::runtime_error("Failed to create temporary directory " + pattern + ": " + std::strerror(errno));
    // The bits mkdir(0755) gives, not mkdtemp's 0700: what the run writes
    // in it is in the run's own folder, made 0700.
    (void)::chmod(folder.c_str(), static_cast<mode_t>(0755 & ~processUmask()));
    removeWhenEmpty(folder);
    if (runFolderIn(folder).empty())
      throw std::runtime_error("Failed to create temporary directory " + folder + ": " + std::strerror(errno));
    impl_->temporaryFolder = folder;
  }
  impl_->guarded.store(true);
}

void RunFiles::Impl::checkOldIndexes() const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!e.indexOf.empty() || e.again || e.staging.empty() || e.output.index == Index::kNone) continue;
    const Format format = formatByName(e.output);
    std::vector<const Entry*> ours;
    for (std::size_t j : indexesOf(i))
      if (!entries[j].staging.empty()) ours.push_back(&entries[j]);
    // No other output may be where a reader looks for this one's index:
    // the sweep of old indexes would take it, or leave it to be read.
    std::vector<std::string> names;
    for (const std::string& index : runfiles::readerIndexes(e.place.file, format))
      if (std::none_of(ours.begin(), ours.end(), [&](const Entry* o) { return index == e.place.file + o->suffix; }))
        names.push_back(index);
    const std::vector<std::string> chain = linkChain(e.output.path);
    for (std::size_t k = 0; k + 1 < chain.size(); ++k)
      for (const std::string& index : runfiles::readerIndexes(chain[k], format))
        names.push_back(withResolvedFolder(index));
    for (const Entry& other : entries) {
      if (other.indexOf == e.output.path || &other == &e || other.place.kind != PathPlace::Kind::kFile) continue;
      const std::string spelled = withResolvedFolder(other.output.path);
      if (std::find(names.begin(), names.end(), other.place.file) != names.end() ||
          std::find(names.begin(), names.end(), spelled) != names.end())
        throw std::invalid_argument(other.output.owner + ": " + other.label +
                                    " is also where a reader looks for the index of the " + e.label + " of " +
                                    e.output.owner);
    }
    // What is there now goes at the commit, or is written over where a new
    // index takes its name: it must be a file the run may take away or
    // write, never a folder, an input or another user's file it may not.
    std::vector<std::string> receiving;
    for (const Entry* o : ours) receiving.push_back(e.place.file + o->suffix);
    for (const runfiles::LinkIndex& link : linkIndexes(i, format, ours)) receiving.push_back(link.path);
    for (const std::string& index : staleIndexes(i, format, ours)) {
      bool inPlace = false;
      std::string why =
          whyKept(i, index, std::find(receiving.begin(), receiving.end(), index) != receiving.end(), &inPlace);
      if (why.empty() && runFolderIn(folderOf(index)).empty())
        why = std::string("this run cannot remove it: ") + std::strerror(errno);
      if (!why.empty())
        throw std::runtime_error(e.output.owner + ": cannot write " + e.label + ": a reader would take " + index +
                                 " for its index, and " + why);
    }
  }
}

std::string RunFiles::nameToWrite(const std::string& path) {
  if (gEnded.load()) {
    errno = EPERM;
    return {};
  }
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (auto found = impl_->byPath.find(path); found != impl_->byPath.end()) {
      Entry& e = impl_->entries[found->second];
      if (e.staging.empty()) return e.place.kind == PathPlace::Kind::kStream ? path : (errno = EPERM, std::string());
      // Made at start-up: when it is gone, someone removed it, and making it
      // anew would hide that the run's result may be lost.
      if (!e.discarded && ::access(e.staging.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "Cannot write %s: the file it is written under, %s, is gone\n", path.c_str(),
                     e.staging.c_str());
        errno = ENOENT;
        return {};
      }
      e.written = true;
      e.discarded = false;
      return e.staging;
    }
  }
  if (!impl_->guarded.load() || inRunFolder(path)) return path;
  if (placeOf(path).kind == PathPlace::Kind::kStream) return path;
  // A name no file may have fails where it is opened, with that reason.
  if (baseNameOf(path).size() > NAME_MAX) return path;
  // A writer reaching for a path the run was not given would destroy a file
  // that is not the run's: a fault of the program, refused loudly.
  std::fprintf(stderr, "Refusing to write %s: it is neither an output of this run nor a file the run made\n",
               path.c_str());
  errno = EPERM;
  return {};
}

std::string RunFiles::nameOf(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->byPath.find(path);
  if (found == impl_->byPath.end() || impl_->entries[found->second].staging.empty()) return path;
  return impl_->entries[found->second].staging;
}

bool RunFiles::writesToFile(const std::string& path) const {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (auto found = impl_->byPath.find(path); found != impl_->byPath.end())
      return !impl_->entries[found->second].staging.empty();
  }
  // "-" given to a writer that was never declared is standard output.
  if (path.empty() || path == "-") return false;
  return inRunFolder(path) || placeOf(path).kind == PathPlace::Kind::kFile;
}

std::string RunFiles::makeFile(const std::string& folder, const std::string& near, int suffixLength) {
  if (gEnded.load()) {
    errno = EPERM;
    return {};
  }
  // `near` is named after the file it belongs to, mostly a declared output
  // ("out.bam_3"): the longest such gives the place, then `near` itself.
  PathPlace place;
  std::string owner;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const Entry& e : impl_->entries)
      if (e.output.path.size() > owner.size() && near.starts_with(e.output.path) &&
          e.place.kind != PathPlace::Kind::kRefused) {
        owner = e.output.path;
        place = e.place;
      }
  }
  std::string where = folder;
  if (where.empty()) {
    if (owner.empty()) place = placeOf(near);
    // A stream's go in the current folder.
    where = place.kind == PathPlace::Kind::kFile    ? folderOf(place.file)
            : place.kind == PathPlace::Kind::kStream ? std::string(".")
                                                     : folderOf(near);
  }
  const std::string runFolder = runFolderIn(where);
  if (runFolder.empty()) return {};
  const std::string base = baseNameOf(near);
  const std::size_t suffix = std::min<std::size_t>(static_cast<std::size_t>(std::max(suffixLength, 0)), base.size());
  std::string stem = base.substr(0, base.size() - suffix);
  std::string tail = base.substr(base.size() - suffix);
  // Within a file name's length: the stem gives way, then the suffix.
  constexpr std::size_t kRandom = 7;  // "_XXXXXX"
  if (tail.size() + kRandom > NAME_MAX) tail.resize(NAME_MAX - kRandom);
  if (stem.size() + kRandom + tail.size() > NAME_MAX) stem.resize(NAME_MAX - kRandom - tail.size());
  std::string path = runFolder + "/" + stem + "_XXXXXX" + tail;
  const int fd = ::mkstemps(path.data(), static_cast<int>(tail.size()));
  if (fd < 0) return {};
  ::close(fd);
  if (!owner.empty()) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->madeFor[path] = owner;
  }
  return path;
}

std::string RunFiles::withOutputNames(std::string message) const {
  // Said on the way out of a failed run: never waits on a thread that holds
  // the lock (the message then names the part).
  std::unique_lock<std::mutex> lock(impl_->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return message;
  for (const auto& [made, output] : impl_->madeFor)
    for (std::size_t at = message.find(made); at != std::string::npos; at = message.find(made, at + output.size()))
      message.replace(at, made.size(), output);
  return message;
}

std::string RunFiles::makeCompanion(const std::string& made, const std::string& suffix) {
  const std::string path = made + suffix;
  if (gEnded.load() || !inRunFolder(path)) {
    errno = EPERM;
    return {};
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

std::string RunFiles::keep(const std::string& made, const std::string& name) {
  if (!inRunFolder(made)) return made;
  if (!name.empty() && name != made && moveToFreeName(made, name)) return name;
  // Hidden beside the run's folder, under a name that fits.
  const std::string folder = folderOf(folderOf(made));
  const std::string hidden = "." + baseNameOf(made);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string kept =
        joinPath(folder, runfiles::fittingName(hidden, attempt == 0 ? std::string() : "." + std::to_string(attempt)));
    if (moveToFreeName(made, kept)) return kept;
    if (errno != EEXIST) break;
  }
  return {};
}

bool RunFiles::isOwnFile(const std::string& path) const { return inRunFolder(path); }

void RunFiles::removeOwnFile(const std::string& path) {
  if (inRunFolder(path)) ::unlink(path.c_str());
}

void RunFiles::discardOutput(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (auto found = impl_->byPath.find(path); found != impl_->byPath.end()) {
      Entry& e = impl_->entries[found->second];
      if (!e.staging.empty()) {
        ::unlink(e.staging.c_str());
        e.discarded = true;
      }
      return;
    }
  }
  if (inRunFolder(path) || (!impl_->guarded.load() && placeOf(path).kind == PathPlace::Kind::kFile))
    ::unlink(path.c_str());
}

void RunFiles::reset() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->entries.clear();
  impl_->byPath.clear();
  impl_->madeFor.clear();
  impl_->inputs.clear();
  impl_->temporaryStem.clear();
  impl_->temporaryFolder.clear();
  impl_->guarded.store(false);
  removeRunFolders();
  reopenRunFolders();
  runfiles::reopenCommit();
  gEnded.store(false);
}

void RunFiles::abandon() noexcept {
  gEnded.store(true);
  runfiles::settleCommit();
  removeRunFolders();
}
