// RunFiles.cpp: the start-up check that no output of a run overwrites one of
// its inputs or another of its outputs, and the staging of outputs.
#include "algo/RunFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "algo/AlgoContext.h"
#include "base/StagedOutputs.h"
#include "base/TemporaryFiles.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/InputHeaderSet.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/stream/IOHandle.h"

namespace {

// What stat says of a path, and for an output the file it names once its
// links are followed (as staging follows them), resolved.
struct Identity {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string resolved;
};

// Resolving costs a system call per path component; only outputs are ever
// compared by their resolved paths, and each input brings nine index
// candidates.
Identity identify(const std::string& path, bool output, const std::string& indexOf = {}) {
  Identity id;
  std::string named = path;
  // "-" is standard output to writers that take it and a file named "-" to
  // the others: two of them clash either way.
  if (output && path != "-") {
    const OutputPlace place = placeOfIndex(path, indexOf);
    // A stream or a directory clashes with nothing here: the first is
    // written as it is, the second is refused when it is made.
    if (place.kind != OutputPlace::Kind::kFile) {
      id.exists = true;
      return id;
    }
    named = place.target;
  }
  struct stat st;
  if (::stat(named.c_str(), &st) == 0) {
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  if (output) {
    // From the current folder first: a relative path whose first part does
    // not exist yet would stay relative, and "m.txt" would not meet "/d/m.txt".
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(named, error).lexically_normal();
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    id.resolved = error ? absolute.string() : resolved.string();
  }
  return id;
}

bool sameFile(const Identity& a, const Identity& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// Every index a reader may open beside an input: readers look for
// "<path><suffix>" and, for .bai and .fai, the path with its extension replaced.
std::vector<std::string> indexesBeside(const std::string& path) {
  std::vector<std::string> out;
  for (const char* suffix : {".bai", ".crai", ".csi", ".tbi", ".idx", ".fai", ".gzi"})
    out.push_back(path + suffix);
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    out.push_back(path.substr(0, dot) + ".bai");
    out.push_back(path.substr(0, dot) + ".fai");
  }
  return out;
}

}  // namespace

RunFiles::RunFiles(const AlgoContext& context) {
  if (context.reference) addInput(context.reference->path());
  if (context.reads)
    for (const BAMHandle* input : context.reads->headerSet().inputs()) addInput(input->path());
}

void RunFiles::addInput(const std::string& path) {
  if (path.empty()) return;
  inputs_.push_back(path);
  for (const std::string& index : indexesBeside(path)) inputs_.push_back(index);
}

void RunFiles::addOutput(const std::string& owner, const std::string& what, const std::string& path,
                         Algo::IndexBeside index, bool ifWritten) {
  // Standard output to writers that take it, a file named "-" to the others:
  // either way one file for two outputs, but nothing to make at start-up and
  // no index beside it.
  const bool standardOutput = path == "-";
  outputs_.push_back({owner, path, what + " " + path, {}, ifWritten});
  if (standardOutput) return;
  std::vector<std::string> indexes;
  if (index == Algo::IndexBeside::kReads) {
    // The output format option may disagree with the name: either index.
    indexes = {path + ".bai", path + ".crai"};
  } else if (index == Algo::IndexBeside::kVariants) {
    indexes = {path + (hasGzExtension(path.c_str()) ? ".tbi" : ".idx")};
  }
  for (const std::string& p : indexes)
    outputs_.push_back({owner, p, "index " + p + " of " + what + " " + path, path, false});
}

void RunFiles::addAlgo(const Algo& algo) {
  for (const Algo::NamedFile& file : algo.namedFiles()) {
    if (file.output) {
      addOutput(algo.name(), file.what, file.path, file.index, file.ifWritten);
    } else {
      addInput(file.path);
    }
  }
}

void RunFiles::refuseClashes() const {
  std::vector<Identity> inputIds;
  for (const std::string& input : inputs_) inputIds.push_back(identify(input, false));
  std::vector<Identity> outputIds;
  for (const Entry& output : outputs_) outputIds.push_back(identify(output.path, true, output.indexOf));

  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const Entry& output = outputs_[i];
    const Identity& id = outputIds[i];
    // Writing to a device or a pipe destroys no file.
    if (id.exists && !id.regular) continue;
    for (const Identity& input : inputIds)
      if (sameFile(id, input))
        throw std::invalid_argument(output.owner + ": " + output.label + " is also an input file");
    for (std::size_t j = 0; j < i; ++j) {
      const Identity& other = outputIds[j];
      if (other.exists && !other.regular) continue;
      const bool same = id.exists && other.exists ? sameFile(id, other) : id.resolved == other.resolved;
      if (same)
        throw std::invalid_argument(output.owner + ": " + output.label + " is also the " + outputs_[j].label +
                                    " of " + outputs_[j].owner);
    }
  }
}

void RunFiles::createOutputs() const {
  for (const Entry& output : outputs_) {
    if (output.path == "-") continue;
    const bool index = !output.indexOf.empty();
    // An index of a device or a pipe is written where its writer puts it.
    if (index && !isStagedOutput(output.indexOf)) continue;
    const OutputPlace place = placeOfIndex(output.path, output.indexOf);
    const bool exists = !index && ::access(place.target.c_str(), F_OK) == 0;
    // An existing file the user may not write is not replaced behind their back.
    if (exists && place.kind == OutputPlace::Kind::kFile && ::access(place.target.c_str(), W_OK) != 0)
      throw std::runtime_error(output.owner + ": cannot write " + output.label + ": " + std::strerror(errno));
    if (stageOutput(output.path, output.indexOf, output.ifWritten)) continue;
    const int error = errno;
    const std::string folder = folderOf(place.target);
    // The output is written beside the file it replaces first, so it is the
    // folder that must take a new file.
    if (error == EACCES || error == EROFS || error == EPERM)
      throw std::runtime_error(output.owner + ": cannot write " + output.label + ": its folder " + folder +
                               " does not let this run make a file (" + std::strerror(error) +
                               "), and an output is written there under a temporary name first, then renamed over "
                               "the file it replaces");
    throw std::runtime_error(output.owner + (exists ? ": cannot write " : ": cannot create ") + output.label + ": " +
                             std::strerror(error));
  }
}
