// StaleIndexes.cpp: the old indexes a reader would open for an output's new
// file, whether the run may take them away, and the links to the new index
// that stand beside a link's own name where an index stood.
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
// its extension, then the format's own index the same two ways. htsjdk (Java
// readers) takes the index beside the name without its extension first: for
// a BAM "x.bai", "x.csi", then "x.bam.bai", "x.bam.csi"; for a CRAM
// "x.crai", "x.cram.crai", then the ".bai" form "x.cram.bai" and
// "x.cram.csi". A linear index is read only beside the name.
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
  if (format == Format::kCram) out.push_back(name + ".bai");
  return out;
}

std::string whyNotRemovable(const std::string& path, const struct stat& st, bool* writableInPlace) {
  if (writableInPlace != nullptr) *writableInPlace = false;
  const std::string folder = resolvedFolder(folderOf(path));
  if (folder.empty()) return std::strerror(errno);
  // Taking a file out of a folder needs the right to change the folder.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  struct stat in;
  if (::stat(folder.c_str(), &in) != 0) return std::strerror(errno);
  const uid_t self = ::geteuid();
  std::string why;
  if ((in.st_mode & S_ISVTX) != 0 && self != 0 && st.st_uid != self && in.st_uid != self)
    why = "it is another user's file in a folder where only its owner may remove it";
  else if (isMountPoint(path))
    why = "it is a mount point";
  // Such a file keeps its name but may still be written, as samtools writes
  // an index over it.
  if (!why.empty() && writableInPlace != nullptr && S_ISREG(st.st_mode) &&
      ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0)
    *writableInPlace = true;
  return why;
}

std::string relativePath(const std::string& folder, const std::string& path) {
  auto parts = [](const std::string& p) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < p.size();) {
      const std::size_t slash = std::min(p.find('/', at), p.size());
      if (slash > at) out.push_back(p.substr(at, slash - at));
      at = slash + 1;
    }
    return out;
  };
  const std::vector<std::string> from = parts(folder), to = parts(path);
  std::size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
  std::string out;
  for (std::size_t k = common; k < from.size(); ++k) out += "../";
  for (std::size_t k = common; k < to.size(); ++k) out += (k == common ? "" : "/") + to[k];
  return out;
}

}  // namespace runfiles

using runfiles::Entry;
using runfiles::Format;

namespace {

// Whether the index `path` leads to (through its links) is one of `ours`.
bool leadsToOurs(const std::string& path, const std::vector<const Entry*>& ours) {
  const std::string file = placeOf(path).file;
  return std::any_of(ours.begin(), ours.end(), [&](const Entry* o) { return o->place.file == file; });
}

}  // namespace

std::vector<std::string> RunFiles::Impl::staleIndexes(std::size_t i, Format format,
                                                      const std::vector<const Entry*>& ours) const {
  const Entry& e = entries[i];
  std::vector<std::string> stale;
  auto add = [&stale](const std::string& path) {
    if (std::find(stale.begin(), stale.end(), path) == stale.end()) stale.push_back(path);
  };
  // Through the file's own name, every one a reader may open; the old one a
  // new index replaces too, unless it is a link that the new one is written
  // through.
  for (const std::string& index : runfiles::readerIndexes(e.place.file, format)) {
    const bool oursHere = std::any_of(ours.begin(), ours.end(),
                                      [&](const Entry* o) { return index == e.place.file + o->suffix; });
    struct stat st;
    if (::lstat(index.c_str(), &st) == 0 && !(oursHere && S_ISLNK(st.st_mode))) add(index);
  }
  // Through each name of a link, every one but one leading to ours.
  const std::vector<std::string> chain = linkChain(e.output.path);
  for (std::size_t k = 0; k + 1 < chain.size(); ++k)
    for (const std::string& index : runfiles::readerIndexes(chain[k], format)) {
      struct stat st;
      if (::lstat(index.c_str(), &st) == 0 && !leadsToOurs(index, ours)) add(withResolvedFolder(index));
    }
  return stale;
}

std::vector<runfiles::LinkIndex> RunFiles::Impl::linkIndexes(std::size_t i, Format format,
                                                             const std::vector<const Entry*>& ours) const {
  const Entry& e = entries[i];
  const char* suffix = runfiles::indexSuffixOf(format);
  if (std::none_of(ours.begin(), ours.end(), [&](const Entry* o) { return o->suffix == suffix; })) return {};
  std::vector<runfiles::LinkIndex> links;
  const std::vector<std::string> chain = linkChain(e.output.path);
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
    // Where an old index stood beside the link's name, and none that leads
    // to the new one, a region query through that name would find none.
    bool stood = false, leads = false;
    for (const std::string& index : runfiles::readerIndexes(chain[k], format)) {
      struct stat st;
      if (::lstat(index.c_str(), &st) != 0) continue;
      if (leadsToOurs(index, ours)) leads = true;
      else stood = true;
    }
    if (!stood || leads) continue;
    const std::string path = withResolvedFolder(chain[k] + suffix);
    if (std::any_of(links.begin(), links.end(), [&](const runfiles::LinkIndex& l) { return l.path == path; }))
      continue;
    // Relative, as the user's own link to the file usually is, so that the
    // pair keeps working wherever the tree is moved.
    links.push_back({path, runfiles::relativePath(folderOf(path), e.place.file + suffix)});
  }
  return links;
}

std::string RunFiles::Impl::whyKept(std::size_t i, const std::string& path, bool receivesNew, bool* inPlace) const {
  if (inPlace != nullptr) *inPlace = false;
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
  // One that keeps its name but may be written, where a new index takes
  // that name, is written over as the new index is put there.
  bool writable = false;
  const std::string why = runfiles::whyNotRemovable(path, st, receivesNew ? &writable : nullptr);
  if (!why.empty() && writable && inPlace != nullptr) {
    *inPlace = true;
    return {};
  }
  return why.empty() ? why : "this run cannot remove it: " + why;
}
