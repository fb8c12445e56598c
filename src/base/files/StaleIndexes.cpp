// StaleIndexes.cpp: the old indexes a reader would open for an output's new
// file, and whether the run may take them away.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/PathPlace.h"
#include "base/files/RunFilesImpl.h"

namespace runfiles {

const char* indexSuffixOf(Format format) {
  switch (format) {
    case Format::kBam: return ".bai";
    case Format::kCram: return ".crai";
    case Format::kTabix: return ".tbi";
    case Format::kLinearIndex: return ".idx";
  }
  return "";
}

// htslib takes a ".csi" first, beside the name and beside the name without
// its extension, then the format's own index the same two ways; a linear
// index is read only beside the name.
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

std::string whyNotRemovable(const std::string& path, const struct stat& st) {
  const std::string folder = resolvedFolder(folderOf(path));
  if (folder.empty()) return std::strerror(errno);
  // Taking a file out of a folder needs the right to change the folder.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  struct stat in;
  if (::stat(folder.c_str(), &in) != 0) return std::strerror(errno);
  const uid_t self = ::geteuid();
  if ((in.st_mode & S_ISVTX) != 0 && self != 0 && st.st_uid != self && in.st_uid != self)
    return "it is another user's file in a folder where only its owner may remove it";
  if (isMountPoint(path)) return "it is a mount point";
  return {};
}

}  // namespace runfiles

using runfiles::Entry;
using runfiles::Format;

std::vector<std::string> RunFiles::Impl::staleIndexes(std::size_t i, Format format, const Entry* ours) const {
  const Entry& e = entries[i];
  std::vector<std::string> stale;
  auto add = [&stale](const std::string& path) {
    if (std::find(stale.begin(), stale.end(), path) == stale.end()) stale.push_back(path);
  };
  // Through the file's own name, those a reader would open before ours; the
  // old one ours replaces too, unless it is a link that ours is written
  // through.
  for (const std::string& index : runfiles::readerIndexes(e.place.file, format)) {
    const bool oursHere = ours != nullptr && index == e.place.file + runfiles::indexSuffixOf(format);
    struct stat st;
    if (::lstat(index.c_str(), &st) == 0 && !(oursHere && S_ISLNK(st.st_mode))) add(index);
    if (oursHere) break;
  }
  // Through each name of a link, every one but one leading to ours.
  const std::vector<std::string> chain = linkChain(e.output.path);
  for (std::size_t k = 0; k + 1 < chain.size(); ++k)
    for (const std::string& index : runfiles::readerIndexes(chain[k], format)) {
      struct stat st;
      if (::lstat(index.c_str(), &st) == 0 && !(ours != nullptr && placeOf(index).file == ours->place.file))
        add(withResolvedFolder(index));
    }
  return stale;
}

std::string RunFiles::Impl::whyKept(std::size_t i, const std::string& path) const {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return "it is no regular file";
  // A file the run reads or writes is never swept, by whatever name it is
  // declared.
  const std::string name = withResolvedFolder(path);
  for (const runfiles::Input& input : inputs)
    if (withResolvedFolder(input.path) == name)
      return input.of.empty() ? "it is an input of this run" : "it is the index of input file " + input.of;
  const std::string& output = entries[i].output.path;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const Entry& other = entries[j];
    if (j == i || other.indexOf == output) continue;
    if (other.place.file == name || withResolvedFolder(other.output.path) == name)
      return "it is the " + other.label + " of " + other.output.owner;
  }
  const std::string why = runfiles::whyNotRemovable(path, st);
  return why.empty() ? why : "this run cannot remove it: " + why;
}
